// Which snapshots become a notification, and what it says.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "workflow/booking.h"
#include "workflow/outcome_notice.h"
#include "workflow/slot_poll.h"

namespace quilora {
namespace {

std::string FirstLine(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

// A snapshot as the engine publishes it: a phase, maybe a new outcome, the
// sign-ins refused so far and the watch it belongs to.
struct Published {
    EnginePhase phase;
    std::optional<OutcomeKind> outcome = std::nullopt; // a new one
    std::string message = {};
    bool bookNow = false;
    int refusals = 0;
    int arming = 1;
};

TEST(OutcomeNotices, SequencesOfSnapshotsAndTheNoticesTheyGive) {
    using P = EnginePhase;
    using K = OutcomeKind;
    const struct {
        const char* what;
        std::vector<Published> snapshots;
        std::vector<std::string> events;
        std::string_view lastFirstLine;
    } cases[] = {
        {"start-up: nothing", {{P::Idle}, {P::Idle}}, {}, ""},
        {"refused once, however often published",
         {{P::Watching}, {P::Booking}, {P::Idle, K::Refused, "对不起，已约满。"}, {P::Idle}, {P::Idle}},
         {"refused"},
         "预约未成功：对不起，已约满。"},
        {"a stop", {{P::Watching}, {P::Idle, K::Stopped}}, {"stopped"}, kAutoBookingStoppedMessage},
        {"取消 of a booking now: what the user just did",
         {{P::BookingNow}, {P::Idle, K::Stopped, "", true}},
         {},
         ""},
        {"no answer to the registration",
         {{P::Booking}, {P::Idle, K::Unanswered}},
         {"unanswered"},
         kUnansweredMessage},
        {"ended by an error", {{P::Booking}, {P::Idle, K::Error, "ConversionError"}}, {"error"}, ""},
        {"the portal never came right for a booking now",
         {{P::BookingNow}, {P::Idle, K::NotSent, "", true}},
         {"error"},
         ""},
        {"refused sign-ins: once per watch",
         {{P::Watching},
          {P::Watching, std::nullopt, "", false, 1},
          {P::Watching, std::nullopt, "", false, 2},
          {P::Watching, std::nullopt, "", false, 3},
          {P::Booking, std::nullopt, "", false, 3},
          {P::Idle, K::Booked, "", false, 3},
          {P::Watching, std::nullopt, "", false, 3, 2},
          {P::Watching, std::nullopt, "", false, 4, 2}},
         {"signin_failed", "booked", "signin_failed"},
         ""},
        {"two bookings of one watch, two outcomes",
         {{P::Booking}, {P::Watching, K::Booked}, {P::Booking}, {P::Idle, K::Refused, "不能预约"}},
         {"booked", "refused"},
         "预约未成功：不能预约"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        OutcomeNotices tracker;
        std::vector<Notice> notices;
        EngineSnapshot s;
        for (const Published& p : c.snapshots) {
            s.phase = p.phase;
            s.patient = "张三";
            s.slot = "2026-12-14 下午 王医生(主任医师)";
            s.signInRefusals = p.refusals;
            s.arming = p.arming;
            if (p.outcome) {
                ++s.outcome.seq;
                s.outcome.kind = *p.outcome;
                s.outcome.message = p.message;
                s.outcome.bookNow = p.bookNow;
                s.outcome.patient = "张三";
                s.outcome.slot = s.slot;
            }
            if (auto n = tracker.Next(s))
                notices.push_back(*n);
        }
        std::vector<std::string> events;
        for (const Notice& n : notices)
            events.push_back(n.event);
        EXPECT_EQ(events, c.events);
        if (!c.lastFirstLine.empty() && !notices.empty()) {
            EXPECT_EQ(FirstLine(notices.back().text), c.lastFirstLine);
        }
        for (const Notice& n : notices)
            EXPECT_NE(n.text.find("张三"), std::string::npos) << n.text;
    }
}

TEST(OutcomeNotices, ABookedNoticeNamesWhoWhichSlotAndWhen) {
    EngineOutcome o;
    o.seq = 1;
    o.kind = OutcomeKind::Booked;
    o.patient = "张三";
    o.slot = "2026-12-14 下午 王医生(主任医师)";
    o.answer = "1|预约成功|您已成功预约 第2号（14:15），请按时就诊";
    const Notice n = OutcomeNotice(o, std::chrono::system_clock::now());
    EXPECT_EQ(n.event, "booked");
    EXPECT_EQ(FirstLine(n.text), kBookedMessage);
    EXPECT_NE(n.text.find("\n预约号：第2号（14:15）\n"), std::string::npos) << "what the window's box says";
    EXPECT_NE(n.text.find("\n就诊人：张三\n时段：2026-12-14 下午 王医生(主任医师)\n时间："),
              std::string::npos)
        << n.text;
    EXPECT_NE(n.title.find("预约成功"), std::string::npos);
}

} // namespace
} // namespace quilora
