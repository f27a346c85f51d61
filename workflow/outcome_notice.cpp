#include "workflow/outcome_notice.h"

#include <ctime>

#include "common/stamp.h"
#include "workflow/answer_text.h"
#include "workflow/booking.h"
#include "workflow/slot_poll.h"

namespace quilora {

namespace {

constexpr char kTitlePrefix[] = "Quilora自动预约：";

std::string LocalTime(std::chrono::system_clock::time_point when) {
    const std::tm local = LocalCalendar(std::chrono::system_clock::to_time_t(when));
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

// The outcome text, then who, which slot (date, half-day, doctor) and when.
std::string Details(const std::string& first, const std::string& patient, const std::string& slot,
                    std::chrono::system_clock::time_point now) {
    std::string text = first;
    if (!patient.empty())
        text += "\n就诊人：" + patient;
    if (!slot.empty())
        text += "\n时段：" + slot;
    text += "\n时间：" + LocalTime(now);
    return text;
}

} // namespace

Notice OutcomeNotice(const EngineOutcome& o, std::chrono::system_clock::time_point now) {
    Notice n;
    std::string first;
    switch (o.kind) {
    case OutcomeKind::Booked:
        n.event = "booked";
        n.title = "预约成功";
        first = OutcomeMessage(o); // the box's words: with the number and time booked
        break;
    case OutcomeKind::Refused:
    case OutcomeKind::Full:
        n.event = "refused";
        n.title = "预约未成功";
        first = o.message.empty() ? std::string("预约未成功") : OutcomeMessage(o);
        break;
    case OutcomeKind::Unanswered:
        n.event = "unanswered";
        n.title = "预约结果未知";
        first = kUnansweredMessage;
        break;
    case OutcomeKind::Stopped:
        n.event = "stopped";
        n.title = "已停止自动预约";
        first = kAutoBookingStoppedMessage;
        break;
    case OutcomeKind::NotSent:
    case OutcomeKind::Error:
        n.event = "error";
        n.title = "预约因错误中止";
        first = "预约因错误中止，请在程序中查看。";
        break;
    }
    n.title = kTitlePrefix + n.title + (o.patient.empty() ? "" : " " + o.patient);
    n.text = Details(first, o.patient, o.slot, now);
    return n;
}

Notice SignInRefusedNotice(const std::string& cardNo, const std::string& patient, const std::string& slot,
                           std::chrono::system_clock::time_point now) {
    std::string first = "Quilora服务器拒绝了登录密码";
    if (!cardNo.empty())
        first += "（卡号 " + cardNo + "）";
    first += "，请检查密码。";
    return {"signin_failed", std::string(kTitlePrefix) + "登录被拒绝", Details(first, patient, slot, now)};
}

Notice TestNotice(std::chrono::system_clock::time_point now) {
    return {"test", std::string(kTitlePrefix) + "测试通知",
            Details("这是一条测试通知：收到它，说明通知设置无误。", "", "", now)};
}

std::optional<Notice> OutcomeNotices::Next(const EngineSnapshot& s,
                                           std::chrono::system_clock::time_point now) {
    if (s.outcome.seq > outcome_) {
        outcome_ = s.outcome.seq;
        // 取消 of a "2、立刻预约" is what the user just did: nothing to tell.
        if (!(s.outcome.bookNow && s.outcome.kind == OutcomeKind::Stopped))
            return OutcomeNotice(s.outcome, now);
    }
    if (s.signInRefusals > refusals_) {
        refusals_ = s.signInRefusals;
        if (refusalNoticedInWatch_ != s.arming) {
            refusalNoticedInWatch_ = s.arming;
            return SignInRefusedNotice("", s.patient, s.slot, now);
        }
    }
    return std::nullopt;
}

} // namespace quilora
