#pragma once
// The one state machine of ordering and auto-booking, shared by the window and
// quilora-book: the engine's phase, the state of each watched slot, every
// settlement rule and the plan of the polls. It does no I/O: the engine feeds
// it what the portal answered and asks it what comes next, so every
// transition can be tried on its own with a fake clock.
//
//   Idle ──BookNow──▶ BookingNow ──Ended──▶ Idle
//   Idle ──Watch──▶ Watching ──Polled(opened)──▶ Booking ──Ended──▶ Watching | Idle
//   Watching ──Stop──▶ Idle          Booking | BookingNow ──Stop──▶ Stopping ──Ended──▶ Idle
#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "workflow/clock.h"
#include "workflow/portal_clock.h"
#include "workflow/slot_poll.h"
#include "workflow/watch.h"

namespace quilora {

struct FetchedPage;
struct PollResult;

enum class EnginePhase {
    Idle,
    BookingNow, // "2、立刻预约" runs its booking
    Watching,   // slots are polled until one opens
    Booking,    // a watched slot opened and its booking runs
    Stopping,   // a stop came while a booking runs: it ends at the registration
};

// How one booking attempt of a slot ended.
enum class BookingEnd {
    Booked,      // the portal took the registration
    Refused,     // the portal refused it in its own words
    Full,        // no number is left
    NoNumber,    // open, but no free number listed (yet)
    Unanswered,  // the registration went out and what came of it is unknown
    Stopped,     // stopped (or 取消) before the registration went out
    NotSent,     // the portal never came right before the registration: nothing was taken
    Error,       // broke off on an error before the registration
    NotRecorded, // its intent could not be written: nothing was sent, and nothing more will be
};

enum class OutcomeKind { Booked, Refused, Full, Unanswered, Stopped, NotSent, Error };

// The end of an order or of a watched slot, as told to the user.
struct EngineOutcome {
    std::uint64_t seq = 0; // one more with each outcome; 0: none yet
    OutcomeKind kind = OutcomeKind::Stopped;
    bool bookNow = false; // of "2、立刻预约", not of a watch
    std::string key;      // the slot's; empty for a stop of the whole watch
    int sn = 0;
    std::string patient;
    std::string slot;    // "2026-12-14 下午 王医生(主任医师)"
    std::string message; // for the user
    std::string answer;  // the portal's whole answer, when one came
    bool watchGoesOn = false;
};

// A watched slot with what the plan keeps of it.
struct MachineSlot {
    WatchedSlot watched;
    std::optional<Clock::Wall::time_point> release;       // on the portal's clock
    std::optional<Clock::Steady::time_point> lastPoll;    // when its last poll went out
    std::optional<Clock::Steady::time_point> lastPlanned; // and when it was planned to
    Clock::Steady::time_point due{};                      // when the next is planned
    int inFinalMinute = 0; // polls planned in the last minute before its release
    std::optional<PollAnswer> lastAnswer;
    std::chrono::milliseconds lastTook{0};
    // Whom its booking is for, once it runs (a slot may follow the window's choice).
    std::optional<PatientEntry> bookedFor;
    // While the portal limits the rate: the least time between its polls, and
    // the ordinary answers since the last limit.
    std::chrono::milliseconds backoff{0};
    int ordinary = 0;
};

class OrderMachine {
public:
    using ms = std::chrono::milliseconds;
    static constexpr ms kCadence{800};
    // A portal that keeps forgetting the session is signed in again no more often than this.
    static constexpr std::chrono::seconds kSignInSpacing{30};
    // A portal that limits the rate slows a slot's polls, doubling up to this;
    // this many ordinary answers bring the cadence back.
    static constexpr std::chrono::seconds kMaxBackoff{30};
    static constexpr int kOrdinaryToRecover = 3;

    explicit OrderMachine(Clock& clock);

    // The least time between two polls of a slot (tests of the window shorten it).
    void SetCadence(ms cadence) { cadence_ = cadence; }
    ms Cadence() const { return cadence_; }

    // ---- state ----
    EnginePhase Phase() const { return phase_; }
    bool Busy() const { return phase_ != EnginePhase::Idle; }
    bool Ticking() const { return phase_ == EnginePhase::Watching; }
    bool StopPending() const { return phase_ == EnginePhase::Stopping; }
    // The order under way (or the last) is "2、立刻预约", not a watch.
    bool BookNowOrder() const { return bookNow_; }
    // The watched slots, or the one booked now, in list order.
    const std::vector<MachineSlot>& Slots() const { return slots_; }
    const MachineSlot* Find(std::string_view key) const;
    const EngineOutcome& Outcome() const { return outcome_; }
    // One more with each watch started.
    std::uint64_t Arming() const { return arming_; }
    // The slot the status line names: the one booking, else the one whose
    // release comes first, else the first waiting.
    const MachineSlot* Named() const;
    int Polls() const { return polls_; }
    std::optional<PollAnswer> LastAnswer() const { return lastAnswer_; }
    ms LastTook() const { return lastTook_; }
    Clock::Steady::time_point Since() const { return since_; }
    const std::string& Event() const { return event_; }
    // One more with each sign-in again that the portal refused.
    std::uint64_t SignInRefusals() const { return signInRefusals_; }
    const PortalClock& ServerClock() const { return serverClock_; }
    ms RoundTrip() const { return roundTrip_; }
    // Until the slot's release, on the portal's clock; none without one.
    std::optional<Clock::Wall::duration> UntilRelease(const MachineSlot& slot) const;

    // ---- events ----
    // An answer's Date and timing keep the portal's clock.
    void Observe(const FetchedPage& page);
    // Books this slot at once; false while busy.
    bool BookNow(WatchedSlot slot);
    // Watches these slots (their releaseAt read on the portal's clock now);
    // false while busy or with nothing to watch. stopOthers: a booking ends the
    // watch, else the others are watched on.
    bool Watch(std::vector<WatchedSlot> targets, bool stopOthers);
    // The user's stop: a watch ends now, a booking at its registration.
    void Stop();
    // The slot left the list (or was disarmed) in this or another program.
    void Remove(std::string_view key);
    // The same for a slot whose booking was about to start: it goes unbooked.
    void Withdraw(std::string_view key);
    // Its date is over.
    void Expire(std::string_view key);
    // A tick begins: the last tick's event is gone.
    void BeginTick() { event_.clear(); }
    // A poll of the slot, sent at `sent`, answered so. An opened slot is booked next.
    void Polled(std::string_view key, Clock::Steady::time_point sent, const PollResult& poll);
    // The booking of the slot runs for this patient.
    void BookingFor(std::string_view key, PatientEntry patient);
    // The booking of the slot ended so; every settlement rule is here.
    void Ended(std::string_view key, BookingEnd end, std::string message, std::string answer = {});
    // What the status says happened (signed in again, server trouble...).
    void Note(std::string event) { event_ = std::move(event); }
    void SignInRefused(std::string event);
    // Whether a sign-in again may go now; taking it counts from now.
    bool MaySignInAgain();

    // ---- the plan ----
    // Every waiting slot is due now (a tick asked for at once); the floor still holds.
    void MakeDueNow();
    // The waiting slots whose polls are due now, in list order: one tick's
    // polls. The slots without a release time go together, when the last of
    // them may be polled again, so that a tick polls each once, in order.
    std::vector<std::string> DueNow() const;
    // Whether the slot may be polled now: waiting, and its last poll at least
    // the cadence ago, whatever the plan says.
    bool MayPollNow(std::string_view key) const;
    // When the next poll is due; none while nothing waits.
    std::optional<Clock::Steady::time_point> NextDue() const;

    // The slots whose state, polls or last answer changed since the last call.
    std::vector<std::string> TakeChanged();

private:
    MachineSlot* Slot(std::string_view key);
    Clock::Steady::time_point DueOf(const MachineSlot& s) const;
    void Plan(MachineSlot& s);
    void Settle(MachineSlot& s, SlotState state);
    void StopWaiting();
    // The slot's watch ends on the portal's word (full, closed); the others go on.
    void EndOnPoll(MachineSlot& s, SlotState state, OutcomeKind kind, std::string message);
    ms Spacing(const MachineSlot& s) const { return std::max(cadence_, s.backoff); }
    // The least moment its next poll may go out: the spacing after the last
    // planned poll, and after the last sent less a timer's slack.
    Clock::Steady::time_point Floor(const MachineSlot& s) const;
    void Tell(OutcomeKind kind, const MachineSlot* s, std::string message, std::string answer = {});
    void AfterEnd();
    bool AnyWaiting() const;

    Clock& clock_;
    ms cadence_ = kCadence;
    EnginePhase phase_ = EnginePhase::Idle;
    bool bookNow_ = false;
    bool stopOthers_ = true;
    std::vector<MachineSlot> slots_;
    EngineOutcome outcome_;
    std::uint64_t arming_ = 0;
    int polls_ = 0;
    std::optional<PollAnswer> lastAnswer_;
    ms lastTook_{0};
    Clock::Steady::time_point since_{};
    std::string event_;
    std::uint64_t signInRefusals_ = 0;
    std::optional<Clock::Steady::time_point> lastSignIn_;
    PortalClock serverClock_;
    ms roundTrip_{2};
    std::set<std::string> changed_;
};

} // namespace quilora
