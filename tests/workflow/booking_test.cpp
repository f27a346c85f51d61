// The booking transaction's readers and its three requests, with canned answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/errors.h"
#include "common/normalise.h"
#include "support/fake_clock.h"
#include "workflow/booking.h"
#include "workflow/clock.h"
#include "workflow/int32_text.h"
#include "workflow/registration_answer.h"

namespace quilora {
namespace {

// A number entry as the number list writes it (five arguments).
std::string Entry(int id, const std::string& url, int province, int hospital, const std::string& time) {
    return "\t\t<LI><A href=\"javascript:void(0)\" title=\"第1号\" onclick=\"GuaHaoDiv('" +
           std::to_string(id) + "','" + url + "'," + std::to_string(province) + "," +
           std::to_string(hospital) + ",'" + time + "')\">1号&nbsp;" + time + "</A></LI>\r\n";
}
// The quick pick under the list (four arguments).
std::string QuickPick(int id) {
    return "\t<P class=\"AutoPick\"><A href=\"javascript:void(0)\" onclick=\"GuaHaoDiv('" +
           std::to_string(id) + "','GhSn9',99,9999)\">由系统分配号源</A></P>\r\n";
}
std::string List(const std::string& entries) {
    return "<DIV class=\"NumberWater\">\r\n\t<UL class=\"NumList\">\r\n" + entries + "\t</UL>\r\n</DIV>\r\n";
}

const std::string kThreeNumbers =
    List(Entry(101, "GhSnA", 1, 1001, "08:00") + Entry(102, "GhSnB", 2, 1002, "08:10") +
         Entry(103, "GhSnC", 3, 1003, "08:20")) +
    QuickPick(101);

TEST(ReadNumberList, EveryEntryInOrderWithTheLastEntrysValues) {
    const NumberList list = ReadNumberList(NormalisePage(kThreeNumbers));
    EXPECT_EQ(list.numbers, (std::vector<int>{101, 102, 103}));
    ASSERT_EQ(list.entries.size(), 3u);
    EXPECT_EQ(list.entries[0], "onclick=guahaodiv('101','ghsna',1,1001,'08:00')>");
    EXPECT_EQ(list.url, "ghsnc");
    EXPECT_EQ(list.provinceId, 3);
    EXPECT_EQ(list.hospitalId, 1003);
}

TEST(ReadNumberList, NoEntriesAndOversizedNumbers) {
    EXPECT_TRUE(ReadNumberList(NormalisePage("-1|未放号|该时段尚未放号")).numbers.empty());
    EXPECT_TRUE(ReadNumberList(NormalisePage(List("") + QuickPick(5))).numbers.empty());
    // An entry the portal garbled is passed over with a line; the others stay.
    std::vector<std::string> seen;
    const NumberList list =
        ReadNumberList("onclick=guahaodiv('2147483648','u',1,1,'x')>onclick=guahaodiv('7','v',2,3,'y')>"
                       "onclick=guahaodiv('8','w',99999999999,3,'z')>",
                       [&](std::string_view line) { seen.emplace_back(line); });
    EXPECT_EQ(list.numbers, (std::vector<int>{7}));
    EXPECT_EQ(list.url, "v");
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[1], "此预约号超出范围，已跳过。");
    EXPECT_EQ(seen[4], "此预约号超出范围，已跳过。");
}

// Form pieces as the registration form writes them.
std::string Option(int value, const std::string& selected) {
    return "<OPTION value=\"" + std::to_string(value) + "\"" + selected + ">" + std::to_string(value) +
           "</OPTION>";
}
const std::string kSel = " selected=\"selected\"";
const std::string kMonthSel = "  selected=\"selected\"";

TEST(ReadRegistrationForm, PatternsInTheirOrderWithShorteningAndDefaults) {
    const std::string certificate =
        "<INPUT type=\"text\" id=\"tbZhengJianID\" value=\"110101198502030011\" size=\"24\" />";
    const std::string identity =
        "<INPUT type=\"text\" id=\"tbIdentityNo\" value=\"110101198502030011\" size=\"24\" />"
        "<INPUT type=\"hidden\" id=\"hideOtherCard\" value=\"YB501\" />";
    struct Case {
        const char* what;
        std::string form;
        FormFields expected;
    } cases[] = {
        {"the portal's form",
         "<SELECT>" + Option(1, kSel + " label=\"身份证\"") + Option(8, "") + "</SELECT>" + certificate +
             "<SELECT>" + Option(1984, "") + Option(1985, kSel) + "</SELECT><SELECT>" + Option(1, "") +
             Option(2, kMonthSel) + "</SELECT><SELECT>" + Option(2, "") + Option(3, kSel) + "</SELECT>" +
             identity,
         {1, "110101198502030011", "1985", "2", "3", "110101198502030011", "yb501"}},
        {"nothing selected", "<SELECT>" + Option(1, "") + "</SELECT>", {8, "", "1980", "1", "1", "", ""}},
        {"month written with one blank",
         Option(1985, kSel) + Option(2, kSel) + Option(3, kSel),
         {1985, "", "1985", "1", "2", "", ""}},
        {"first selected option closes at once",
         Option(7, kSel) + Option(1990, kSel) + Option(4, kMonthSel) + Option(9, kSel),
         {7, "", "7", "4", "9", "", ""}},
        {"day before the month is not found again",
         Option(1985, kSel) + Option(3, kSel) + Option(2, kMonthSel),
         {1985, "", "1985", "2", "1", "", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const FormFields f = ReadRegistrationForm(NormalisePage(c.form));
        EXPECT_EQ(f.zhengjiantype, c.expected.zhengjiantype);
        EXPECT_EQ(f.zhengjianid, c.expected.zhengjianid);
        EXPECT_EQ(f.year, c.expected.year);
        EXPECT_EQ(f.month, c.expected.month);
        EXPECT_EQ(f.day, c.expected.day);
        EXPECT_EQ(f.identityNo, c.expected.identityNo);
        EXPECT_EQ(f.othercard, c.expected.othercard);
    }
}

// A portal of canned answers keyed by path; records what was asked and logged.
struct CannedPortal {
    std::map<std::string, std::string> answers;
    std::vector<std::string> asked;
    std::vector<AnswerRule> rules;
    std::vector<std::string> log;
    int member = 501;
    test::FakeClock clock;
    // The registration's answers in turn (the last one again after them); none: from answers.
    std::vector<std::string> registrations;
    // Each number list after the first, in turn (the last one again after them).
    std::vector<std::string> laterLists;
    int listsRead = 0, registered = 0;

    BookingIo Io() {
        BookingIo io;
        io.clock = &clock;
        io.fetch = [this](const PortalAddress& a, AnswerRule rule) {
            asked.push_back(a.url);
            rules.push_back(rule);
            log.push_back("GET " + a.shown);
            FetchedPage page;
            page.status = 200;
            page.text = "404";
            for (const auto& [path, answer] : answers)
                if (a.url.find(path) != std::string::npos)
                    page.text = answer;
            const auto inTurn = [](const std::vector<std::string>& answers, int i) {
                return answers[std::min<std::size_t>(std::size_t(i), answers.size() - 1)];
            };
            if (a.url.find("/Action/NumberWater.ashx") != std::string::npos && listsRead++ > 0 &&
                !laterLists.empty())
                page.text = inTurn(laterLists, listsRead - 2);
            if (a.url.find("/Action/Register.ashx") != std::string::npos && !registrations.empty())
                page.text = inTurn(registrations, registered++);
            return page;
        };
        io.log = [this](std::string_view line) { log.emplace_back(line); };
        io.memberId = [this] { return member; };
        return io;
    }
};

const PortalHosts kHosts{"http://portal.test", "http://portal.test:8010", "GBK"};
const SlotRef kSlot{1000005, "2024-03-05", 1, 3, 2, "ghsn5"};
const std::string kForm = "<SELECT>" + Option(1, kSel + " label=\"身份证\"") + "</SELECT>" +
                          Option(1985, kSel) + Option(2, kMonthSel) + Option(3, kSel) +
                          "<INPUT id=\"hideOtherCard\" value=\"YB501\" />";

TEST(RunBooking, ThreeRequestsInOrderWithTheDrawnNumber) {
    CannedPortal portal;
    portal.answers = {{"/Action/NumberWater.ashx", kThreeNumbers},
                      {"/Action/RegCheck.ashx", kForm},
                      {"/Action/Register.ashx", "0|OK|预约成功，请按时就诊。"}};
    portal.clock.draw = [](std::size_t count) {
        EXPECT_EQ(count, 3u);
        return std::size_t{1};
    };
    const BookingResult booked = RunBooking(kHosts, kSlot, portal.Io());
    EXPECT_EQ(booked.outcome, BookingOutcome::Booked);
    EXPECT_EQ(booked.message, kBookedMessage);
    // Only the registration is never sent twice once it may have arrived.
    EXPECT_EQ(portal.rules, (std::vector<AnswerRule>{AnswerRule::NoErrorStatus, AnswerRule::NoErrorStatus,
                                                     AnswerRule::Registration}));

    ASSERT_EQ(portal.asked.size(), 3u);
    EXPECT_EQ(
        portal.asked[0].rfind("http://portal.test/Action/NumberWater.ashx?sn=1000005&date=2024-03-05&timeid=1"
                              "&type=3&weekid=2&url=ghsn5&state=4&d=",
                              0),
        0u);
    EXPECT_EQ(portal.asked[1].rfind("http://portal.test/Action/RegCheck.ashx?id=102&mid=501&d=", 0), 0u);
    EXPECT_EQ(portal.asked[2].rfind(
                  "http://portal.test/Action/Register.ashx?up=0&cardup=1&id=102&url=ghsnc"
                  "&memberid=501&provinceid=3&ghthospitalid=1003&IdentityNo=&clinicCardNo=%B8%B4%D5%EF"
                  "&othercard=yb501&year=1985&month=2&day=3&zhengjiantype=1&zhengjianid=&d=",
                  0),
              0u);
    // The heading follows the list's address line, then one line per entry.
    ASSERT_GE(portal.log.size(), 5u);
    EXPECT_EQ(portal.log[1], kNumberListHeading);
    EXPECT_EQ(portal.log[2], "onclick=guahaodiv('101','ghsna',1,1001,'08:00')>");
    EXPECT_EQ(portal.log[4], "onclick=guahaodiv('103','ghsnc',3,1003,'08:20')>");
    EXPECT_EQ(portal.log[5].rfind("GET http://portal.test/Action/RegCheck.ashx", 0), 0u);
}

TEST(RunBooking, RefusalIsShownNormalised) {
    CannedPortal portal;
    portal.answers = {{"/Action/NumberWater.ashx", kThreeNumbers},
                      {"/Action/RegCheck.ashx", kForm},
                      {"/Action/Register.ashx", "-7|信息不符|\"证件号码\"与就诊人\r\n登记信息不符"}};
    const BookingResult refused = RunBooking(kHosts, kSlot, portal.Io());
    EXPECT_EQ(refused.outcome, BookingOutcome::Refused);
    EXPECT_EQ(refused.message, "-7|信息不符|证件号码与就诊人登记信息不符");
    EXPECT_EQ(refused.registrations, 1);
}

TEST(RunBooking, NoFreeNumberSendsNothingMore) {
    struct Case {
        const char* list;
        BookingOutcome outcome;
        std::string_view message;
    } cases[] = {
        {"-1|未放号|该时段尚未开始放号", BookingOutcome::NoNumber, kNoNumberFreeMessage},
        {"-3|已约满|该时段号源已被约满", BookingOutcome::Full, kFullMessage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        CannedPortal portal;
        portal.answers = {{"/Action/NumberWater.ashx", c.list}};
        portal.clock.draw = [](std::size_t) -> std::size_t {
            ADD_FAILURE() << "nothing to draw from";
            return 0;
        };
        const BookingResult none = RunBooking(kHosts, kSlot, portal.Io());
        EXPECT_EQ(none.outcome, c.outcome);
        EXPECT_EQ(none.message, c.message);
        EXPECT_EQ(portal.asked.size(), 1u);
        EXPECT_EQ(portal.log.back(), kNumberListHeading);
    }
}

// At a contested release others take numbers between our number list and our
// registration: a number the portal says went to someone else costs a new
// list and another registration of another listed number, never the same one,
// at most three registrations in all within the booking's 15 s. Only the
// portal's definite word leads to another registration.
TEST(RunBooking, ANumberTakenByOthersIsFollowedByAnotherListedNumber) {
    const std::string taken = "-5|已被预约|该号已被其他用户预约成功，请重新选择！";
    const std::string twoLeft =
        List(Entry(101, "GhSnA", 1, 1001, "08:00") + Entry(103, "GhSnC", 3, 1003, "08:20"));
    const std::string oneLeft = List(Entry(102, "GhSnB", 2, 1002, "08:10"));
    struct Case {
        const char* name;
        std::vector<std::string> registrations; // the portal's answers in turn
        std::vector<std::string> laterLists;
        BookingOutcome outcome;
        std::vector<std::string> registered; // the numbers sent, in turn
        std::string_view message;
    } cases[] = {
        {"taken, then booked",
         {taken, "1|预约成功|第1号"},
         {twoLeft},
         BookingOutcome::Booked,
         {"102", "103"},
         kBookedMessage},
        {"taken three times: given up",
         {taken},
         {twoLeft, List(Entry(101, "GhSnA", 1, 1001, "08:00"))},
         BookingOutcome::Refused,
         {"102", "103", "101"},
         "-5|已被预约|该号已被其他用户预约成功，请重新选择！"},
        {"taken, and the list still shows only that number: full",
         {taken},
         {oneLeft},
         BookingOutcome::Full,
         {"102"},
         kFullMessage},
        {"taken, then the slot is full",
         {taken, "-3|已约满|该时段号源已约满"},
         {twoLeft},
         BookingOutcome::Full,
         {"102", "103"},
         "-3|已约满|该时段号源已约满"},
        {"a plain refusal: never another number",
         {"-7|信息不符|证件号码不符"},
         {twoLeft},
         BookingOutcome::Refused,
         {"102"},
         "-7|信息不符|证件号码不符"},
        {"already the patient's: told so, counted as booked",
         {"-8|重复预约|您已预约过该时段，不能重复预约！"},
         {twoLeft},
         BookingOutcome::Booked,
         {"102"},
         kAlreadyYoursMessage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CannedPortal portal;
        portal.answers = {{"/Action/NumberWater.ashx", kThreeNumbers}, {"/Action/RegCheck.ashx", kForm}};
        portal.registrations = c.registrations;
        portal.laterLists = c.laterLists;
        portal.clock.draw = [](std::size_t count) { return count / 2; }; // 102 of three, 103 of 101 and 103
        const BookingResult r = RunBooking(kHosts, kSlot, portal.Io());
        EXPECT_EQ(r.outcome, c.outcome);
        EXPECT_EQ(r.message, c.message);
        std::vector<std::string> registered;
        for (const std::string& url : portal.asked)
            if (url.find("/Action/Register.ashx") != std::string::npos)
                registered.push_back(url.substr(url.find("&id=") + 4, 3));
        EXPECT_EQ(registered, c.registered);
        EXPECT_EQ(r.registrations, int(c.registered.size()));
        EXPECT_LE(r.registrations, kMaxRegistrations);
    }
}

TEST(RunBooking, NoOtherNumberOnceTheBookingsTimeIsUp) {
    CannedPortal portal;
    portal.answers = {{"/Action/NumberWater.ashx", kThreeNumbers}, {"/Action/RegCheck.ashx", kForm}};
    portal.registrations = {"-5|已被预约|该号源已被预约，请重新选择"};
    BookingIo io = portal.Io();
    const auto canned = io.fetch;
    io.fetch = [&](const PortalAddress& a, AnswerRule rule) {
        portal.clock.Advance(std::chrono::seconds(8)); // a portal slow to answer anything
        return canned(a, rule);
    };
    const BookingResult r = RunBooking(kHosts, kSlot, io);
    EXPECT_EQ(r.outcome, BookingOutcome::Refused);
    EXPECT_EQ(r.registrations, 1) << "15 s had passed";
}

TEST(RunBooking, AnOversizedNumberIsPassedOverAndAnotherBooked) {
    const std::string bad = "onclick=guahaodiv('2147483648','ghsnb',2,1002,'08:10')>";
    CannedPortal portal;
    portal.answers = {{"/Action/NumberWater.ashx", List(Entry(101, "GhSnA", 1, 1001, "08:00")) + bad},
                      {"/Action/RegCheck.ashx", kForm},
                      {"/Action/Register.ashx", "1|预约成功|第1号"}};
    const BookingResult r = RunBooking(kHosts, kSlot, portal.Io());
    EXPECT_EQ(r.outcome, BookingOutcome::Booked);
    ASSERT_GE(portal.log.size(), 5u);
    EXPECT_EQ(portal.log[1], kNumberListHeading);
    EXPECT_EQ(portal.log[2], "onclick=guahaodiv('101','ghsna',1,1001,'08:00')>");
    EXPECT_EQ(portal.log[3], bad);
    EXPECT_EQ(portal.log[4], "此预约号超出范围，已跳过。");
    EXPECT_NE(portal.asked.back().find("&id=101&"), std::string::npos);
}

TEST(RunBooking, PatientIsReadAsEachRequestIsBuilt) {
    CannedPortal portal;
    portal.answers = {{"/Action/NumberWater.ashx", kThreeNumbers},
                      {"/Action/RegCheck.ashx", kForm},
                      {"/Action/Register.ashx", "成功"}};
    BookingIo io = portal.Io();
    int reads = 0;
    io.memberId = [&] { return ++reads == 1 ? 501 : 502; };
    RunBooking(kHosts, kSlot, io);
    EXPECT_NE(portal.asked[1].find("mid=501&"), std::string::npos);
    EXPECT_NE(portal.asked[2].find("memberid=502&"), std::string::npos);
}

// The registration is not idempotent: whatever failure the fetcher gives up
// with after it may have reached the portal is an unknown outcome, told as
// such, with nothing sent again (the fetcher itself resends only what was
// turned away unread). One that certainly never got in is the portal's
// trouble: nothing was booked.
TEST(RunBooking, ARegistrationThatMayHaveArrivedIsNeverSentAgain) {
    struct Case {
        const char* name;
        FetchFailure failure;
        long status;
        bool mayHaveArrived;
        std::optional<BookingOutcome> outcome; // none: FetchError
        std::string message;
    } cases[] = {
        {"500 after it went out", FetchFailure::ErrorStatus, 500, true, BookingOutcome::Unanswered,
         "预约请求已发出，但Quilora服务器返回错误 500，请进入网页查看是否已预约成功。"},
        {"dropped", FetchFailure::Dropped, 0, true, BookingOutcome::Unanswered,
         std::string(kUnansweredMessage)},
        {"empty", FetchFailure::Empty, 200, true, BookingOutcome::Unanswered,
         std::string(kUnansweredMessage)},
        {"timed out", FetchFailure::TimedOut, 0, true, BookingOutcome::Unanswered,
         std::string(kUnansweredMessage)},
        {"503 all along: never got in", FetchFailure::ErrorStatus, 503, false, std::nullopt, ""},
        {"refused all along", FetchFailure::Refused, 0, false, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CannedPortal portal;
        portal.answers = {{"/Action/NumberWater.ashx", kThreeNumbers}, {"/Action/RegCheck.ashx", kForm}};
        BookingIo io = portal.Io();
        const auto canned = io.fetch;
        int registrations = 0;
        io.fetch = [&](const PortalAddress& a, AnswerRule rule) {
            if (a.url.find("/Action/Register.ashx") != std::string::npos) {
                ++registrations;
                throw FetchError("无法连接到Quilora服务器，请检查网络后重试。（x）", c.failure, c.status,
                                 c.mayHaveArrived);
            }
            return canned(a, rule);
        };
        if (!c.outcome) {
            EXPECT_THROW(RunBooking(kHosts, kSlot, io), FetchError);
        } else {
            const BookingResult r = RunBooking(kHosts, kSlot, io);
            EXPECT_EQ(r.outcome, *c.outcome);
            EXPECT_EQ(r.message, c.message);
        }
        EXPECT_EQ(registrations, 1);
    }
}

TEST(RunBooking, AStopBeforeTheRegistrationSendsNothing) {
    CannedPortal portal;
    portal.answers = {{"/Action/NumberWater.ashx", kThreeNumbers}, {"/Action/RegCheck.ashx", kForm}};
    BookingIo io = portal.Io();
    io.stopRequested = [] { return true; };
    try {
        RunBooking(kHosts, kSlot, io);
        ADD_FAILURE() << "no stop";
    } catch (const FetchError& e) {
        EXPECT_EQ(e.Failure(), FetchFailure::Cancelled);
    }
    ASSERT_EQ(portal.asked.size(), 2u);
    EXPECT_EQ(portal.asked.back().find("/Action/Register.ashx"), std::string::npos);
}

// Every row of the table that reads a registration's answer (status 200).
TEST(ReadRegistrationAnswer, EveryRowOfTheTable) {
    using A = RegistrationAnswer;
    struct Case {
        const char* answer;
        A read;
    } cases[] = {
        {"1|预约成功|您已成功预约2026-12-14 星期一 上午 第1号", A::Booked},
        {"成功", A::Booked},
        {"很遗憾，预约未成功", A::Refused},
        {"预约不成功", A::Refused},
        {"没有成功预约，请重试", A::Refused},
        {"预约失败：成功率太低", A::Refused},
        {"-7|信息不符|证件号码与就诊人登记信息不符", A::Refused},
        {"-10|访问频繁|您的访问过于频繁，请稍后再试", A::Refused},
        {"", A::Refused},
        // someone else's success is no success of ours
        {"-5|已被预约|该号已被其他用户预约成功，请重新选择！", A::Taken},
        {"-5|已被预约|该号源已被预约，请重新选择", A::Taken},
        {"此号已被别人抢先一步", A::Taken},
        // nothing left: never another number
        {"-3|已约满|该时段号源已约满", A::Full},
        {"该时段号源已被约满", A::Full},
        {"预约失败：号已满", A::Full},
        // the patient's own already
        {"-8|重复预约|您已预约过该时段，不能重复预约！", A::AlreadyYours},
        {"您已预约过该医生该时段", A::AlreadyYours},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReadRegistrationAnswer(NormalisePage(c.answer)), c.read) << c.answer;
}

TEST(NumberDraw, EveryIndexWithEqualChances) {
    constexpr int kDraws = 6000;
    int seen[3] = {};
    for (int i = 0; i < kDraws; ++i)
        ++seen[SystemTime().Draw(3)];
    for (const int n : seen) // expected 2000, sd about 37: a wide margin still catches a skew
        EXPECT_NEAR(n, kDraws / 3, 250);
    EXPECT_EQ(SystemTime().Draw(1), 0u);
}

} // namespace
} // namespace quilora
