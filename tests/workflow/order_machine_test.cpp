// The order's state machine on its own, with a fake clock and no portal: every
// phase and event, every settlement rule, and the plan of the polls with a
// release time per slot, in simulated time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "net/fetcher.h"
#include "support/fake_clock.h"
#include "workflow/booking.h"
#include "workflow/engine_snapshot.h"
#include "workflow/order_machine.h"
#include "workflow/portal_session.h"

namespace quilora {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using test::FakeClock;
using S = SlotState;
using P = EnginePhase;

WatchedSlot Slot(const std::string& key, int sn, std::string releaseAt = {}) {
    WatchedSlot w;
    w.key = key;
    w.patient = PatientEntry{"张三", 3001};
    w.slot.sn = sn;
    w.slot.date = "2026-12-20";
    w.slot.timeid = 2;
    w.slot.doctorName = "王医生(主任医师)";
    w.releaseAt = std::move(releaseAt);
    return w;
}

PollResult Answer(PollAnswer answer) {
    PollResult r;
    r.answer = answer;
    r.took = milliseconds(3);
    return r;
}

std::vector<S> States(const OrderMachine& m) {
    std::vector<S> states;
    for (const MachineSlot& s : m.Slots())
        states.push_back(s.watched.state);
    return states;
}

// A watch of A, B and C in which A opened at the first tick and is booking.
void WatchThreeAndOpenA(OrderMachine& m, FakeClock& clock, bool stopOthers) {
    ASSERT_TRUE(m.Watch({Slot("A", 1), Slot("B", 2), Slot("C", 3)}, stopOthers));
    clock.Advance(milliseconds(800));
    m.Polled("A", clock.SteadyNow(), Answer(PollAnswer::Opened));
    ASSERT_EQ(m.Phase(), P::Booking);
}

// The phases through each way an order goes, one sequence each.
TEST(OrderMachine, EveryPhaseAndItsEvents) {
    struct Step {
        const char* event;
        std::function<void(OrderMachine&, FakeClock&)> run;
        P phase;
        std::vector<S> states;
        std::optional<OutcomeKind> outcome; // the newest outcome after the step; none: no new one
    };
    const auto poll = [](const char* key, PollAnswer a) {
        return [key, a](OrderMachine& m, FakeClock& c) {
            c.Advance(milliseconds(800));
            m.Polled(key, c.SteadyNow(), Answer(a));
        };
    };
    const auto end = [](const char* key, BookingEnd e) {
        return [key, e](OrderMachine& m, FakeClock&) { m.Ended(key, e, "words"); };
    };
    const std::vector<std::vector<Step>> sequences = {
        {
            {"book now",
             [](OrderMachine& m, FakeClock&) { EXPECT_TRUE(m.BookNow(Slot("N", 9))); },
             P::BookingNow,
             {S::Booking},
             std::nullopt},
            {"a watch while busy is refused",
             [](OrderMachine& m, FakeClock&) { EXPECT_FALSE(m.Watch({Slot("A", 1)}, true)); },
             P::BookingNow,
             {S::Booking},
             std::nullopt},
            {"booked", end("N", BookingEnd::Booked), P::Idle, {S::Booked}, OutcomeKind::Booked},
        },
        {
            {"book now",
             [](OrderMachine& m, FakeClock&) { m.BookNow(Slot("N", 9)); },
             P::BookingNow,
             {S::Booking},
             std::nullopt},
            {"no number: refused, not watched",
             end("N", BookingEnd::NoNumber),
             P::Idle,
             {S::Refused},
             OutcomeKind::Refused},
        },
        {
            {"book now",
             [](OrderMachine& m, FakeClock&) { m.BookNow(Slot("N", 9)); },
             P::BookingNow,
             {S::Booking},
             std::nullopt},
            {"取消 (a stop) before the registration",
             [](OrderMachine& m, FakeClock&) { m.Stop(); },
             P::Stopping,
             {S::Booking},
             std::nullopt},
            {"stopped", end("N", BookingEnd::Stopped), P::Idle, {S::Stopped}, OutcomeKind::Stopped},
        },
        {
            {"book now",
             [](OrderMachine& m, FakeClock&) { m.BookNow(Slot("N", 9)); },
             P::BookingNow,
             {S::Booking},
             std::nullopt},
            {"the portal never came right",
             end("N", BookingEnd::NotSent),
             P::Idle,
             {S::Error},
             OutcomeKind::NotSent},
        },
        {
            {"watch",
             [](OrderMachine& m, FakeClock&) {
                 EXPECT_TRUE(m.Watch({Slot("A", 1), Slot("B", 2)}, true));
             },
             P::Watching,
             {S::Waiting, S::Waiting},
             std::nullopt},
            {"not released",
             poll("A", PollAnswer::NotReleased),
             P::Watching,
             {S::Waiting, S::Waiting},
             std::nullopt},
            {"server trouble",
             poll("B", PollAnswer::ServerTrouble),
             P::Watching,
             {S::Waiting, S::Waiting},
             std::nullopt},
            {"signed out",
             poll("A", PollAnswer::SignedOut),
             P::Watching,
             {S::Waiting, S::Waiting},
             std::nullopt},
            {"stop: at once",
             [](OrderMachine& m, FakeClock&) { m.Stop(); },
             P::Idle,
             {S::Stopped, S::Stopped},
             OutcomeKind::Stopped},
            {"a second stop changes nothing",
             [](OrderMachine& m, FakeClock&) { m.Stop(); },
             P::Idle,
             {S::Stopped, S::Stopped},
             std::nullopt},
        },
        {
            {"watch",
             [](OrderMachine& m, FakeClock&) {
                 m.Watch({Slot("A", 1), Slot("B", 2)}, true);
             },
             P::Watching,
             {S::Waiting, S::Waiting},
             std::nullopt},
            {"B opens", poll("B", PollAnswer::Opened), P::Booking, {S::Waiting, S::Booking}, std::nullopt},
            {"a poll of A meanwhile is not taken",
             poll("A", PollAnswer::Opened),
             P::Booking,
             {S::Waiting, S::Booking},
             std::nullopt},
            {"stop during the booking",
             [](OrderMachine& m, FakeClock&) { m.Stop(); },
             P::Stopping,
             {S::Waiting, S::Booking},
             std::nullopt},
            {"its registration had gone out: booked, the rest stopped",
             end("B", BookingEnd::Booked),
             P::Idle,
             {S::Stopped, S::Booked},
             OutcomeKind::Booked},
        },
        {
            {"watch",
             [](OrderMachine& m, FakeClock&) {
                 m.Watch({Slot("A", 1), Slot("B", 2)}, true);
             },
             P::Watching,
             {S::Waiting, S::Waiting},
             std::nullopt},
            {"A leaves the list",
             [](OrderMachine& m, FakeClock&) { m.Remove("A"); },
             P::Watching,
             {S::Waiting},
             std::nullopt},
            {"B's date is over: nothing left",
             [](OrderMachine& m, FakeClock&) { m.Expire("B"); },
             P::Idle,
             {S::Expired},
             OutcomeKind::Stopped},
        },
        {
            {"nothing to watch",
             [](OrderMachine& m, FakeClock&) { EXPECT_FALSE(m.Watch({}, true)); },
             P::Idle,
             {},
             std::nullopt},
        },
    };
    for (std::size_t i = 0; i < sequences.size(); ++i) {
        FakeClock clock;
        OrderMachine m(clock);
        std::uint64_t outcomes = 0;
        for (const Step& step : sequences[i]) {
            SCOPED_TRACE("sequence " + std::to_string(i) + ": " + step.event);
            step.run(m, clock);
            EXPECT_EQ(m.Phase(), step.phase);
            EXPECT_EQ(States(m), step.states);
            EXPECT_EQ(m.Busy(), step.phase != P::Idle);
            EXPECT_EQ(m.Ticking(), step.phase == P::Watching);
            EXPECT_EQ(m.StopPending(), step.phase == P::Stopping);
            if (step.outcome) {
                EXPECT_EQ(m.Outcome().seq, outcomes + 1);
                EXPECT_EQ(m.Outcome().kind, *step.outcome);
            } else {
                EXPECT_EQ(m.Outcome().seq, outcomes) << "no new outcome";
            }
            outcomes = m.Outcome().seq;
        }
    }
}

// How the end of a watched slot's booking settles it and the others: one rule
// each, the same for the window and quilora-book.
TEST(OrderMachine, EverySettlementRule) {
    struct Case {
        const char* name;
        BookingEnd end;
        bool stopOthers;
        bool stopFirst; // the user stopped while the booking ran
        P phase;
        std::vector<S> states; // A (the one that opened), B, C
        std::optional<OutcomeKind> outcome;
        bool goesOn;
    } cases[] = {
        {"booked: the others stop",
         BookingEnd::Booked,
         true,
         false,
         P::Idle,
         {S::Booked, S::Stopped, S::Stopped},
         OutcomeKind::Booked,
         false},
        {"booked, the others watched on",
         BookingEnd::Booked,
         false,
         false,
         P::Watching,
         {S::Booked, S::Waiting, S::Waiting},
         OutcomeKind::Booked,
         true},
        {"refused: that slot ends, the others go on",
         BookingEnd::Refused,
         true,
         false,
         P::Watching,
         {S::Refused, S::Waiting, S::Waiting},
         OutcomeKind::Refused,
         true},
        {"an error: that slot ends, the others go on",
         BookingEnd::Error,
         true,
         false,
         P::Watching,
         {S::Error, S::Waiting, S::Waiting},
         OutcomeKind::Error,
         true},
        {"unknown outcome: everything stops",
         BookingEnd::Unanswered,
         false,
         false,
         P::Idle,
         {S::Unconfirmed, S::Stopped, S::Stopped},
         OutcomeKind::Unanswered,
         false},
        {"stopped before the registration: everything stops",
         BookingEnd::Stopped,
         false,
         false,
         P::Idle,
         {S::Stopped, S::Stopped, S::Stopped},
         OutcomeKind::Stopped,
         false},
        {"no number yet: watched on, nothing told",
         BookingEnd::NoNumber,
         true,
         false,
         P::Watching,
         {S::Waiting, S::Waiting, S::Waiting},
         std::nullopt,
         false},
        {"nothing taken: watched on, nothing told",
         BookingEnd::NotSent,
         true,
         false,
         P::Watching,
         {S::Waiting, S::Waiting, S::Waiting},
         std::nullopt,
         false},
        {"stopped meanwhile, booked: the others stop too",
         BookingEnd::Booked,
         false,
         true,
         P::Idle,
         {S::Booked, S::Stopped, S::Stopped},
         OutcomeKind::Booked,
         false},
        {"stopped meanwhile, refused",
         BookingEnd::Refused,
         false,
         true,
         P::Idle,
         {S::Refused, S::Stopped, S::Stopped},
         OutcomeKind::Refused,
         false},
        {"stopped meanwhile, no number: a stop",
         BookingEnd::NoNumber,
         false,
         true,
         P::Idle,
         {S::Stopped, S::Stopped, S::Stopped},
         OutcomeKind::Stopped,
         false},
        {"stopped meanwhile, nothing taken: a stop",
         BookingEnd::NotSent,
         false,
         true,
         P::Idle,
         {S::Stopped, S::Stopped, S::Stopped},
         OutcomeKind::Stopped,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock;
        OrderMachine m(clock);
        WatchThreeAndOpenA(m, clock, c.stopOthers);
        if (c.stopFirst)
            m.Stop();
        m.TakeChanged();
        m.Ended("A", c.end, "the portal's words", "1|answer");
        EXPECT_EQ(m.Phase(), c.phase);
        EXPECT_EQ(States(m), c.states);
        if (c.outcome) {
            ASSERT_EQ(m.Outcome().seq, 1u);
            EXPECT_EQ(m.Outcome().kind, *c.outcome);
            EXPECT_EQ(m.Outcome().key, "A");
            EXPECT_EQ(m.Outcome().watchGoesOn, c.goesOn);
            EXPECT_FALSE(m.Outcome().bookNow);
        } else {
            EXPECT_EQ(m.Outcome().seq, 0u);
            EXPECT_FALSE(m.Event().empty()) << "the status says why it goes on";
        }
        // Every slot whose state changed is handed on to be saved; none armed that ended.
        const std::vector<std::string> changed = m.TakeChanged();
        for (const MachineSlot& s : m.Slots()) {
            EXPECT_EQ(s.watched.armed, Watching(s.watched.state)) << s.watched.key;
            if (s.watched.state != S::Waiting) {
                EXPECT_NE(std::find(changed.begin(), changed.end(), s.watched.key), changed.end())
                    << s.watched.key;
            }
        }
    }
}

// The portal's own word on a slot ends that slot's watch; the others go on,
// and a last one ending ends the watch.
TEST(OrderMachine, TheWordOfThePortalEndsOneSlot) {
    struct Case {
        PollAnswer answer;
        S state;
        OutcomeKind told;
    } cases[] = {
        {PollAnswer::Full, S::Full, OutcomeKind::Full},
        {PollAnswer::Closed, S::Refused, OutcomeKind::Refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(WatchStateText(c.state));
        FakeClock clock;
        OrderMachine m(clock);
        ASSERT_TRUE(m.Watch({Slot("A", 1), Slot("B", 2)}, true));
        clock.Advance(milliseconds(800));
        m.Polled("A", clock.SteadyNow(), Answer(c.answer));
        EXPECT_EQ(m.Phase(), P::Watching);
        EXPECT_EQ(States(m), (std::vector<S>{c.state, S::Waiting}));
        EXPECT_EQ(m.Outcome().kind, c.told);
        EXPECT_TRUE(m.Outcome().watchGoesOn);
        EXPECT_FALSE(m.Find("A")->watched.armed);
        m.Polled("B", clock.SteadyNow(), Answer(c.answer));
        EXPECT_EQ(m.Phase(), P::Idle);
        EXPECT_EQ(m.Outcome().seq, 2u);
        EXPECT_FALSE(m.NextDue());
    }
}

// A portal that limits the rate (403, 429, "频繁") slows that slot's polls,
// doubling up to 30 s; three ordinary answers bring the cadence back. The
// other slot keeps its pace.
TEST(OrderMachinePlan, ARateLimitSlowsThatSlotUntilThePortalAnswersAsUsual) {
    FakeClock clock;
    OrderMachine m(clock);
    ASSERT_TRUE(m.Watch({Slot("A", 1), Slot("B", 2)}, true));
    // The answers A gets, in turn; B always "not released".
    std::vector<PollAnswer> answersOfA(8, PollAnswer::Limited);
    for (int i = 0; i < 3; ++i)
        answersOfA.push_back(PollAnswer::NotReleased);
    answersOfA.push_back(PollAnswer::NotReleased);
    std::vector<milliseconds> gapsOfA;
    std::optional<Clock::Steady::time_point> lastA;
    int pollsOfB = 0;
    std::size_t next = 0;
    while (next < answersOfA.size()) {
        clock.AdvanceTo(*m.NextDue());
        for (const std::string& key : m.DueNow()) {
            if (!m.MayPollNow(key))
                continue;
            if (key == "B") {
                ++pollsOfB;
                m.Polled("B", clock.SteadyNow(), Answer(PollAnswer::NotReleased));
                continue;
            }
            if (lastA)
                gapsOfA.push_back(std::chrono::duration_cast<milliseconds>(clock.SteadyNow() - *lastA));
            lastA = clock.SteadyNow();
            m.Polled("A", clock.SteadyNow(), Answer(answersOfA[next++]));
            if (answersOfA[next - 1] == PollAnswer::Limited) {
                EXPECT_EQ(m.Event(), "服务器限制访问频率，已放慢查询");
            }
        }
    }
    const std::vector<milliseconds> expected = {milliseconds(1600),  milliseconds(3200),  milliseconds(6400),
                                                milliseconds(12800), milliseconds(25600), milliseconds(30000),
                                                milliseconds(30000), milliseconds(30000), milliseconds(30000),
                                                milliseconds(30000), milliseconds(800)};
    EXPECT_EQ(gapsOfA, expected);
    EXPECT_GT(pollsOfB, 200) << "B's polls went on every 800 ms";
}

// A portal whose clock runs `offset` ahead, `roundTrip` away: its Date is the
// whole second of its clock when a request arrives; a slot opens at its release.
struct SimulatedPortal {
    milliseconds offset{1300};
    milliseconds roundTrip{2};

    Clock::Wall::time_point Arrival(Clock::Wall::time_point sent) const {
        return sent + roundTrip / 2 + offset;
    }
    PollResult Poll(Clock::Wall::time_point sent, std::optional<Clock::Wall::time_point> opensAt) const {
        const Clock::Wall::time_point arrival = Arrival(sent);
        PollResult r = Answer(opensAt && arrival >= *opensAt ? PollAnswer::Opened : PollAnswer::NotReleased);
        r.took = roundTrip;
        FetchedPage page;
        page.status = 200;
        page.sent = sent;
        page.answered = sent + roundTrip;
        page.date = std::chrono::floor<seconds>(arrival);
        r.timing = page;
        return r;
    }
};

struct SimulatedPoll {
    std::string key;
    Clock::Steady::time_point sent;
    Clock::Wall::time_point arrival; // on the portal's clock
};

// Runs the machine's plan in simulated time: each due poll is sent when the
// machine says, answered by the portal, and its answer fed back, until `until`
// or a slot opens.
std::vector<SimulatedPoll> RunPlan(OrderMachine& m, FakeClock& clock, const SimulatedPortal& portal,
                                   Clock::Steady::time_point until,
                                   const std::map<std::string, Clock::Wall::time_point>& opens = {},
                                   milliseconds late = milliseconds(0)) {
    std::vector<SimulatedPoll> polls;
    while (m.Phase() == P::Watching) {
        const auto due = m.NextDue();
        if (!due || *due > until)
            break;
        clock.AdvanceTo(*due + late); // a timer that wakes late
        for (const std::string& key : m.DueNow()) {
            if (!m.MayPollNow(key))
                continue;
            const auto it = opens.find(key);
            const PollResult r = portal.Poll(
                clock.WallNow(),
                it == opens.end() ? std::nullopt : std::optional<Clock::Wall::time_point>(it->second));
            polls.push_back({key, clock.SteadyNow(), portal.Arrival(clock.WallNow())});
            m.Observe(*r.timing);
            m.Polled(key, clock.SteadyNow(), r);
            if (m.Phase() != P::Watching)
                break;
        }
    }
    return polls;
}

std::vector<milliseconds> GapsOf(const std::vector<SimulatedPoll>& polls, const std::string& key) {
    std::vector<milliseconds> gaps;
    std::optional<Clock::Steady::time_point> last;
    for (const SimulatedPoll& p : polls) {
        if (p.key != key)
            continue;
        if (last)
            gaps.push_back(std::chrono::duration_cast<milliseconds>(p.sent - *last));
        last = p.sent;
    }
    return gaps;
}

// Each slot keeps its own release time: one at 08:10 is polled slowly until
// a minute before, the one without is polled every 800 ms all along, and the
// status counts down to the one it names.
TEST(OrderMachinePlan, EachSlotKeepsItsOwnReleaseTime) {
    FakeClock clock(FakeClock::LocalMoment(2026, 12, 14, 7, 58, 0));
    const SimulatedPortal portal;
    OrderMachine m(clock);
    ASSERT_TRUE(m.Watch({Slot("later", 1, "08:10"), Slot("any", 2)}, true));
    const auto polls = RunPlan(m, clock, portal, clock.SteadyNow() + std::chrono::minutes(5));

    const std::vector<milliseconds> any = GapsOf(polls, "any");
    ASSERT_GT(any.size(), 300u);
    for (const milliseconds gap : any)
        ASSERT_EQ(gap, milliseconds(800)) << "every 800 ms, whatever the other slot's release";
    const std::vector<milliseconds> later = GapsOf(polls, "later");
    ASSERT_GE(later.size(), 8u);
    ASSERT_LE(later.size(), 11u) << "about two a minute";
    for (const milliseconds gap : later)
        EXPECT_GE(gap, seconds(30));

    ASSERT_NE(m.Named(), nullptr);
    EXPECT_EQ(m.Named()->watched.key, "later");
    const auto left = m.UntilRelease(*m.Named());
    ASSERT_TRUE(left);
    // 08:10 on the portal's clock, 1.3 s ahead of ours at 08:03.
    EXPECT_NEAR(std::chrono::duration_cast<milliseconds>(*left).count(), (7 * 60 - 1.3) * 1000, 50);
    EngineSnapshot s;
    s.phase = P::Watching;
    s.patient = "张三";
    s.slot = SlotText(m.Named()->watched.slot);
    s.untilRelease = left;
    s.at = clock.SteadyNow();
    EXPECT_NE(StatusText(s, s.at).find("2026-12-20 下午 王医生(主任医师) · 距放号 00:06:58"),
              std::string::npos)
        << StatusText(s, s.at);
}

// However late the timer wakes, no slot is polled sooner than the cadence
// after its last poll; lateness is not made up by a shorter gap.
TEST(OrderMachinePlan, NoSlotIsPolledSoonerThanTheCadenceAfterItsLastPoll) {
    for (const milliseconds late : {milliseconds(0), milliseconds(1), milliseconds(37), milliseconds(790)}) {
        SCOPED_TRACE("the timer wakes " + std::to_string(late.count()) + " ms late");
        FakeClock clock;
        OrderMachine m(clock);
        ASSERT_TRUE(m.Watch({Slot("A", 1), Slot("B", 2, "07:58:30"), Slot("C", 3)}, true));
        const auto polls =
            RunPlan(m, clock, SimulatedPortal{}, clock.SteadyNow() + std::chrono::minutes(3), {}, late);
        for (const char* key : {"A", "B", "C"}) {
            const auto gaps = GapsOf(polls, key);
            ASSERT_FALSE(gaps.empty()) << key;
            for (const milliseconds gap : gaps)
                EXPECT_GE(gap, milliseconds(800)) << key;
        }
    }
}

// The release in simulated time: after the portal's clock has been watched
// for a while, one poll reaches the portal 20 to 50 ms after the release on
// its clock, the slot opens there and is booked in that tick; the other slot
// was polled all along.
TEST(OrderMachinePlan, TheOpeningPollLandsJustAfterTheReleaseOnThePortalsClock) {
    struct Case {
        milliseconds offset, roundTrip;
        seconds armedBefore;
    } cases[] = {
        {milliseconds(1300), milliseconds(2), seconds(12)},
        {milliseconds(1300), milliseconds(40), seconds(300)},
        {milliseconds(-250), milliseconds(2), seconds(90)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("offset " + std::to_string(c.offset.count()) + " ms, round trip " +
                     std::to_string(c.roundTrip.count()) + " ms, armed " +
                     std::to_string(c.armedBefore.count()) + " s before");
        const Clock::Wall::time_point release = FakeClock::LocalMoment(2026, 12, 14, 8, 0, 0);
        FakeClock clock(release - c.offset - c.armedBefore);
        const SimulatedPortal portal{c.offset, c.roundTrip};
        OrderMachine m(clock);
        // Signed in a moment ago: one answer told the portal's clock.
        m.Observe(*portal.Poll(clock.WallNow() - seconds(1), std::nullopt).timing);
        ASSERT_TRUE(m.Watch({Slot("A", 1, "08:00:00"), Slot("B", 2)}, true));
        const auto polls =
            RunPlan(m, clock, portal, clock.SteadyNow() + c.armedBefore + seconds(5), {{"A", release}});
        ASSERT_EQ(m.Phase(), P::Booking) << "A opened";
        EXPECT_EQ(m.Find("A")->watched.state, S::Booking);
        const SimulatedPoll& opening = polls.back();
        EXPECT_EQ(opening.key, "A");
        const auto after = std::chrono::duration_cast<std::chrono::microseconds>(opening.arrival - release);
        EXPECT_GE(after.count(), 0);
        EXPECT_LE(after.count(), 10000 + c.roundTrip.count() * 1000 / 2);
        EXPECT_GT(GapsOf(polls, "B").size(), 10u);
    }
}

// The status names the slot being booked, else the first release to come,
// else the first slot waiting.
TEST(OrderMachine, TheStatusNamesOneSlot) {
    FakeClock clock(FakeClock::LocalMoment(2026, 12, 14, 20, 0, 0));
    OrderMachine m(clock);
    ASSERT_TRUE(m.Watch({Slot("none", 1), Slot("late", 2, "23:59"), Slot("soon", 3, "21:00")}, true));
    EXPECT_EQ(m.Named()->watched.key, "soon");
    m.Remove("soon");
    EXPECT_EQ(m.Named()->watched.key, "late");
    clock.Advance(milliseconds(800));
    m.Polled("none", clock.SteadyNow(), Answer(PollAnswer::Opened));
    EXPECT_EQ(m.Named()->watched.key, "none");
}

// A portal that keeps forgetting the session is signed in again no more often than every 30 s.
TEST(OrderMachine, SignInsAgainAreSpaced) {
    FakeClock clock;
    OrderMachine m(clock);
    ASSERT_TRUE(m.Watch({Slot("A", 1)}, true));
    EXPECT_TRUE(m.MaySignInAgain());
    clock.Advance(seconds(29));
    EXPECT_FALSE(m.MaySignInAgain());
    clock.Advance(seconds(1));
    EXPECT_TRUE(m.MaySignInAgain());
    m.Stop();
    ASSERT_TRUE(m.Watch({Slot("A", 1)}, true));
    EXPECT_TRUE(m.MaySignInAgain()) << "a new watch counts from nothing";
}

TEST(EngineStatus, TheLineNamesWhoWhatHowOftenAndHowLong) {
    EngineSnapshot s;
    s.phase = P::Watching;
    s.patient = "张三";
    s.slot = "2026-12-14 下午 王医生(主任医师)";
    s.watched = 1;
    s.polls = 37;
    s.lastAnswer = PollAnswer::NotReleased;
    s.lastTook = milliseconds(23);
    const auto armed = Clock::Steady::time_point{} + std::chrono::hours(5);
    s.since = armed;
    s.at = armed;
    EXPECT_EQ(StatusText(s, armed + seconds(30)),
              "自动预约中：张三 2026-12-14 下午 王医生(主任医师) · 已查询 37 次 · 最近应答：未放号 23 毫秒 · "
              "已等待 00:00:30");
    s.event = "已重新登录";
    s.watched = 3;
    EXPECT_EQ(StatusText(s, armed + std::chrono::hours(2)),
              "自动预约中：张三 2026-12-14 下午 王医生(主任医师)（共 3 个时段） · 已查询 37 次 · "
              "最近应答：未放号 23 毫秒 · "
              "已等待 02:00:00 · 已重新登录");
    s.event.clear();
    s.phase = P::Idle;
    EXPECT_EQ(StatusText(s, armed), "") << "nothing has happened yet";
    struct Case {
        OutcomeKind kind;
        bool bookNow;
        const char* text;
    } cases[] = {
        {OutcomeKind::Stopped, false, "已停止自动预约"},
        {OutcomeKind::Stopped, true, "立刻预约已中止，预约请求没有发出"},
        {OutcomeKind::Booked, false, "已预约成功：张三 2026-12-14 下午 王医生(主任医师)"},
        {OutcomeKind::Refused, false, "预约未成功：该时段号源已约满"},
        {OutcomeKind::Unanswered, false,
         "预约结果未知，请进入网页查看：张三 2026-12-14 下午 王医生(主任医师)"},
    };
    for (const Case& c : cases) {
        s.outcome.seq = 1;
        s.outcome.kind = c.kind;
        s.outcome.bookNow = c.bookNow;
        s.outcome.patient = "张三";
        s.outcome.slot = "2026-12-14 下午 王医生(主任医师)";
        s.outcome.message = "-3|已约满|该时段号源已约满";
        EXPECT_EQ(StatusText(s, armed), c.text);
    }
}

} // namespace
} // namespace quilora
