// The portal's answers as the user reads them.
#include <gtest/gtest.h>

#include <string>

#include "common/normalise.h"
#include "workflow/answer_text.h"
#include "workflow/booking.h"
#include "workflow/release_time_text.h"

namespace quilora {
namespace {

TEST(AnswerText, CodeMarkupAndScriptGoTheSentenceAndTicketStay) {
    const struct {
        const char* what;
        std::string answer;
        std::string text;
        std::string ticket;
        std::optional<int> code;
    } cases[] = {
        {"a booking, as the registration answers it (normalised)",
         NormalisePage(
             "1|预约成功|您已成功预约2026-12-14 星期一 下午 第2号（14:15），请按时到东城第一人民医院就诊"),
         "您已成功预约2026-12-14 星期一 下午 第2号（14:15），请按时到东城第一人民医院就诊", "第2号（14:15）",
         1},
        {"a refusal", "-8|重复预约|您已预约过该时段，不能重复预约！", "您已预约过该时段，不能重复预约！", "",
         -8},
        {"a refusal without its sentence: the marker", "-3|已约满|", "已约满", "", -3},
        {"a refusal in a script, as the sign-in answers it",
         "<SCRIPT "
         "type=\"text/javascript\">\r\n\talert(\"卡号或密码错误，请重新输入！\");\r\n\thistory.go(-1);\r\n</"
         "SCRIPT>",
         "卡号或密码错误，请重新输入！", "", std::nullopt},
        {"the same script normalised (quotes gone)",
         NormalisePage("<SCRIPT>alert(\"卡号或密码错误，请重新输入！\");</SCRIPT>"),
         "卡号或密码错误，请重新输入！", "", std::nullopt},
        {"a code before a script", "-8|重复预约|<script>alert('您已预约过该时段');</script>",
         "您已预约过该时段", "", -8},
        {"markup, a script without alert and entities",
         "<div class=tip>对不起，&nbsp;该号源\r\n  已被预约<br/>请重新选择 &lt;1&gt;</div><script>var "
         "a=1;</script>",
         "对不起， 该号源 已被预约 请重新选择 <1>", "", std::nullopt},
        {"a number without a time, in ASCII brackets", "1|预约成功|预约号 第 12 号 (9:05)",
         "预约号 第 12 号 (9:05)", "第12号（09:05）", 1},
        {"a number alone", "预约成功，第7号", "预约成功，第7号", "第7号", std::nullopt},
        {"no number: 第 without digits", "第一次预约成功", "第一次预约成功", "", std::nullopt},
        {"a pipe that is no code", "a|b", "a|b", "", std::nullopt},
        {"nothing", "", "", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const PortalAnswer a = ReadAnswer(c.answer);
        EXPECT_EQ(a.text, c.text);
        EXPECT_EQ(a.Ticket(), c.ticket);
        EXPECT_EQ(a.code, c.code);
    }
}

TEST(AnswerText, TheOutcomeBoxSaysWhatWasBookedOrWhyNot) {
    const auto outcome = [](OutcomeKind kind, std::string message, std::string answer) {
        EngineOutcome o;
        o.kind = kind;
        o.message = std::move(message);
        o.answer = std::move(answer);
        return o;
    };
    const std::string booked(kBookedMessage);
    const struct {
        const char* what;
        EngineOutcome outcome;
        std::string box;
    } cases[] = {
        {"booked: the number and time, then the portal's words",
         outcome(OutcomeKind::Booked, booked, "1|预约成功|您已成功预约 第2号（14:15），请按时就诊"),
         booked + "\n预约号：第2号（14:15）\n网站应答：您已成功预约 第2号（14:15），请按时就诊"},
        {"booked, the answer lost to the record: the fixed words alone",
         outcome(OutcomeKind::Booked, booked, ""), booked},
        {"the slot was the patient's already",
         outcome(OutcomeKind::Booked, std::string(kAlreadyYoursMessage),
                 "-8|重复预约|您已预约过该时段，不能重复预约！"),
         std::string(kAlreadyYoursMessage) + "\n网站应答：您已预约过该时段，不能重复预约！"},
        {"refused", outcome(OutcomeKind::Refused, "-6|就诊人不存在|请先选择本账户下的就诊人", ""),
         "预约未成功：请先选择本账户下的就诊人"},
        {"refused in markup that says nothing", outcome(OutcomeKind::Refused, "<script></script>", ""),
         "预约未成功，Quilora网站没有说明原因。"},
        {"full, in the portal's words", outcome(OutcomeKind::Full, "-3|已约满|该时段号源已约满", ""),
         "预约未成功：该时段号源已约满"},
        {"full, in the program's words", outcome(OutcomeKind::Full, std::string(kFullMessage), ""),
         std::string(kFullMessage)},
        {"unanswered", outcome(OutcomeKind::Unanswered, std::string(kUnansweredMessage), ""),
         std::string(kUnansweredMessage)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(OutcomeMessage(c.outcome), c.box);
    }
}

TEST(ReleaseTimeText, AsTypedThenWrittenOneWay) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"8:00", "08:00"},          {"08:00", "08:00"},      {"08：00", "08:00"},   {"8：00：30", "08:00:30"},
        {" 23:59:59 ", "23:59:59"}, {"24:00", std::nullopt}, {"8:0", std::nullopt}, {"8点", std::nullopt},
        {"08:00:", std::nullopt},   {":", std::nullopt},     {"", std::nullopt},    {"8:00 am", std::nullopt},
    };
    for (const auto& [typed, normal] : cases) {
        SCOPED_TRACE(typed);
        EXPECT_EQ(ReleaseTimeText(typed), normal);
    }
    // The input stands apart from the example, never run into it.
    EXPECT_EQ(ReleaseTimeRefusal("8点"),
              "放号时间“8点”无法识别。请写作 时:分 或 时:分:秒，例如 08:00 或 08:00:00。");
}

} // namespace
} // namespace quilora
