// The polls of an auto-booking with a release time, against a simulated portal
// whose clock runs apart from ours.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <map>
#include <optional>
#include <vector>

#include "workflow/release_schedule.h"

namespace quilora {
namespace {

using Clock = std::chrono::system_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

// A portal whose clock is `offset` ahead of ours, `roundTrip` away: it stamps
// each answer with the whole second of its clock when the request arrives.
struct SimulatedPortal {
    milliseconds offset;
    milliseconds roundTrip;
    // A Date that lies: stuck at this moment, or running at this rate (1: true).
    std::optional<Clock::time_point> frozenAt{};
    double dateRate = 1;

    Clock::time_point Arrival(Clock::time_point sent) const { return sent + roundTrip / 2 + offset; }
    void Answer(PortalClock& clock, Clock::time_point sent) const {
        Clock::time_point date = Arrival(sent);
        if (frozenAt)
            date = *frozenAt;
        else if (dateRate != 1)
            date = kEpoch + std::chrono::duration_cast<Clock::duration>((date - kEpoch) * dateRate);
        clock.Add(sent, sent + roundTrip, std::chrono::floor<seconds>(date));
    }
    static inline const Clock::time_point kEpoch = std::chrono::sys_days{std::chrono::year{2026} / 12 / 14};
};

struct PollRun {
    std::vector<Clock::time_point> arrivals; // on the portal's clock
    Clock::time_point landed;                // the first arrival at or after the release
    std::vector<milliseconds> sentGaps;      // between the polls as they went out
};

// Polls as the schedule says from `armed` (local) until one reaches the portal
// after the release; the timer wakes `late` after each planned moment.
PollRun Simulate(const SimulatedPortal& portal, const ReleaseSchedule& schedule, Clock::time_point armed,
                 Clock::duration late = Clock::duration::zero()) {
    PortalClock clock;
    PollRun run;
    ReleaseSchedule::Past past;
    Clock::time_point planned = armed + milliseconds(800); // the first tick after arming
    for (int polls = 0; polls < 10000; ++polls) {
        const Clock::time_point now = planned + late;
        if (past.sent)
            run.sentGaps.push_back(std::chrono::duration_cast<milliseconds>(now - *past.sent));
        const Clock::time_point arrival = portal.Arrival(now);
        run.arrivals.push_back(arrival);
        if (arrival >= schedule.release) {
            run.landed = arrival;
            return run;
        }
        portal.Answer(clock, now);
        past.planned = planned;
        past.sent = now;
        if (schedule.CountsInFinalMinute(clock, planned))
            ++past.inFinalMinute;
        const Clock::time_point next =
            schedule.NextPoll(clock, now + portal.roundTrip, portal.roundTrip, past);
        EXPECT_GE(next - planned, ReleaseSchedule::kCadence) << "poll " << polls;
        planned = next;
    }
    ADD_FAILURE() << "never reached the release";
    return run;
}

Clock::time_point At(int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 11;
    t.tm_mday = 14;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = -1;
    return Clock::from_time_t(std::mktime(&t));
}

// One poll reaches the portal just after the release on its clock (by the
// clock's uncertainty and a fraction of the round trip), whatever the offset,
// however long before it was armed; a timer that wakes late every time does
// not add up.
TEST(ReleaseSchedule, OnePollLandsJustAfterTheReleaseOnThePortalsClock) {
    struct Case {
        milliseconds offset, roundTrip;
        seconds armedBefore;
    } cases[] = {
        {milliseconds(1300), milliseconds(2), seconds(300)},
        {milliseconds(1300), milliseconds(40), seconds(300)},
        {milliseconds(-250), milliseconds(2), seconds(300)},
        {milliseconds(59900), milliseconds(10), seconds(600)},
        {milliseconds(1300), milliseconds(2), seconds(40)},
        {milliseconds(-777), milliseconds(20), seconds(45)},
        {milliseconds(1300), milliseconds(2), seconds(15)},
        {milliseconds(420), milliseconds(2), seconds(12)},
    };
    const Clock::time_point release = At(8, 0, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE("offset " + std::to_string(c.offset.count()) + " ms, round trip " +
                     std::to_string(c.roundTrip.count()) + " ms, armed " +
                     std::to_string(c.armedBefore.count()) + " s before");
        const SimulatedPortal portal{c.offset, c.roundTrip};
        for (const Clock::duration late :
             {Clock::duration::zero(), Clock::duration(std::chrono::microseconds(800))}) {
            const PollRun run =
                Simulate(portal, ReleaseSchedule{release}, release - c.offset - c.armedBefore, late);
            const auto after = std::chrono::duration_cast<std::chrono::microseconds>(run.landed - release);
            EXPECT_GE(after.count(), 0);
            EXPECT_LE(after.count(), 10000 + c.roundTrip.count() * 1000 / 2)
                << "landed " << after.count() << " us after";
        }
    }
}

// Until a minute before the release at most two polls a minute; after it about
// one every 800 ms.
// Until a minute before the release at most two polls a minute; in the last
// minute at most twelve, none more than 5 s apart once the clock is pinned, so
// that a slot opening early is still seen within seconds; the polls after the
// release every 800 ms.
TEST(ReleaseSchedule, SlowUntilAMinuteBeforeThenAtMostTwelveThenTheCadence) {
    const Clock::time_point release = At(8, 0, 0);
    for (const auto lead : {std::chrono::minutes(20), std::chrono::minutes(2)}) {
        SCOPED_TRACE(std::to_string(lead.count()) + " minutes ahead");
        const SimulatedPortal portal{milliseconds(1300), milliseconds(2)};
        const PollRun run = Simulate(portal, ReleaseSchedule{release}, release - portal.offset - lead);
        std::map<long, int> perMinute; // minutes before the release -> polls
        std::vector<Clock::time_point> lastMinute;
        for (const Clock::time_point arrival : run.arrivals) {
            const auto before = release - arrival;
            if (before > seconds(60))
                ++perMinute[std::chrono::duration_cast<std::chrono::minutes>(before).count()];
            else if (before > Clock::duration::zero())
                lastMinute.push_back(arrival);
        }
        for (const auto& [minute, polls] : perMinute)
            EXPECT_LE(polls, 2) << minute << " minutes before";
        EXPECT_LE(lastMinute.size(), std::size_t(ReleaseSchedule::kFinalMinuteBudget));
        ASSERT_GE(lastMinute.size(), 10u);
        EXPECT_LE(release - lastMinute.back(), ReleaseSchedule::kProbeSpacing)
            << "checked once more shortly before";
        for (std::size_t i = 1; i < lastMinute.size(); ++i)
            EXPECT_LE(lastMinute[i] - lastMinute[i - 1], ReleaseSchedule::kProbeSpacing)
                << "an early opening is seen within seconds";
    }
}

// After the aligned poll the cadence goes on every 800 ms, planned on its grid.
TEST(ReleaseSchedule, AfterTheReleaseEvery800MsOnItsGrid) {
    const Clock::time_point release = At(8, 0, 0);
    PortalClock clock;
    const SimulatedPortal portal{milliseconds(0), milliseconds(2)};
    for (int i = 0; i < 40; ++i)
        portal.Answer(clock, release - seconds(200) + milliseconds(977) * i);
    const ReleaseSchedule schedule{release};
    const Clock::time_point aligned = schedule.AlignedPoll(clock, portal.roundTrip);
    ReleaseSchedule::Past past;
    past.planned = aligned;
    past.sent = aligned + std::chrono::microseconds(900); // the timer woke late
    EXPECT_EQ(schedule.NextPoll(clock, aligned + milliseconds(5), portal.roundTrip, past),
              aligned + milliseconds(800));
    past.sent = aligned + milliseconds(3); // later than a timer's slack: the floor holds
    EXPECT_EQ(schedule.NextPoll(clock, aligned + milliseconds(5), portal.roundTrip, past),
              aligned + milliseconds(1600));
}

// A Date that is frozen or runs at half speed is soon not trusted; whatever it
// says, polls stay 800 ms apart at least, and slow until the last minute by
// the local clock.
TEST(ReleaseSchedule, ALyingDateNeitherRaisesTheRateNorLosesTheRelease) {
    const Clock::time_point release = At(8, 0, 0);
    struct Case {
        const char* name;
        std::optional<Clock::time_point> frozenAt{};
        double rate;
    } cases[] = {
        {"frozen 61 s before", release - seconds(61), 1},
        {"half speed", std::nullopt, 0.5},
        {"double speed", std::nullopt, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimulatedPortal portal{milliseconds(0), milliseconds(2)};
        portal.frozenAt = c.frozenAt;
        portal.dateRate = c.rate;
        const PollRun run = Simulate(portal, ReleaseSchedule{release}, release - std::chrono::minutes(5));
        // A Date running ahead says at first that the release has passed: a few
        // polls at the cadence, until the clock is found out.
        int slow = 0;
        for (std::size_t i = 0; i < run.arrivals.size(); ++i) {
            if (release - run.arrivals[i] > seconds(62) && run.arrivals[i] - run.arrivals[0] > seconds(10))
                ++slow;
            if (i > 0) {
                EXPECT_GE(run.arrivals[i] - run.arrivals[i - 1], milliseconds(800)) << "poll " << i;
            }
        }
        EXPECT_LE(slow, 8) << "about 4 minutes at two a minute";
        EXPECT_LE(run.landed - release, milliseconds(850)) << "the release is still caught within a tick";
    }
}

TEST(ReleaseMoment, TodayOrTomorrowOnThePortalsClock) {
    const Clock::time_point noon = At(12, 0, 0);
    struct Case {
        const char* text;
        bool valid;
        Clock::time_point expected;
    } cases[] = {
        {"13:30", true, At(13, 30, 0)},
        {"13:30:15", true, At(13, 30, 15)},
        {"08:00:00", true, At(8, 0, 0) + std::chrono::hours(24)}, // past: tomorrow
        {"12:00:00", true, At(12, 0, 0) + std::chrono::hours(24)},
        {"24:00", false, {}},
        {"8", false, {}},
        {"08:60", false, {}},
        {"08:00:", false, {}},
        {"08:00x", false, {}},
        {"08:00:00:00", false, {}},
        {"08:000", false, {}},
        {"", false, {}},
        // as people type it: a one-digit hour, the full-width colon, blanks around
        {"8:05", true, At(8, 5, 0) + std::chrono::hours(24)},
        {"13：30", true, At(13, 30, 0)},
        {" 13:30：15 ", true, At(13, 30, 15)},
        // minutes and seconds two digits each, nothing signed
        {"1:2", false, {}},
        {"008:00", false, {}},
        {"13：3０", false, {}},
        {"08:0", false, {}},
        {"-1:-5", false, {}},
        {"0:-0", false, {}},
        {"+8:05", false, {}},
        {"08:05:-1", false, {}},
        {"00:00", true, At(0, 0, 0) + std::chrono::hours(24)},
        {"23:59:59", true, At(23, 59, 59)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto at = ReleaseMoment(c.text, noon);
        ASSERT_EQ(at.has_value(), c.valid);
        if (c.valid) {
            EXPECT_EQ(*at, c.expected);
        }
    }
}

} // namespace
} // namespace quilora
