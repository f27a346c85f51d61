#include "workflow/order_machine.h"

#include <algorithm>

#include "net/fetcher.h"
#include "workflow/booking.h"
#include "workflow/portal_session.h"
#include "workflow/release_schedule.h"

namespace quilora {

namespace {

OutcomeKind KindOf(BookingEnd end) {
    switch (end) {
    case BookingEnd::Booked:
        return OutcomeKind::Booked;
    case BookingEnd::Refused:
    case BookingEnd::NoNumber:
        return OutcomeKind::Refused;
    case BookingEnd::Full:
        return OutcomeKind::Full;
    case BookingEnd::Unanswered:
        return OutcomeKind::Unanswered;
    case BookingEnd::Stopped:
        return OutcomeKind::Stopped;
    case BookingEnd::NotSent:
        return OutcomeKind::NotSent;
    case BookingEnd::Error:
    case BookingEnd::NotRecorded:
        return OutcomeKind::Error;
    }
    return OutcomeKind::Error;
}

SlotState StateOf(BookingEnd end) {
    switch (end) {
    case BookingEnd::Booked:
        return SlotState::Booked;
    case BookingEnd::Refused:
    case BookingEnd::NoNumber:
        return SlotState::Refused;
    case BookingEnd::Full:
        return SlotState::Full;
    case BookingEnd::Unanswered:
        return SlotState::Unconfirmed;
    case BookingEnd::Stopped:
        return SlotState::Stopped;
    case BookingEnd::NotSent:
    case BookingEnd::Error:
    case BookingEnd::NotRecorded:
        return SlotState::Error;
    }
    return SlotState::Error;
}

std::string PatientOf(const MachineSlot& s) {
    if (s.bookedFor)
        return s.bookedFor->name;
    return s.watched.patient ? s.watched.patient->name : std::string();
}

} // namespace

OrderMachine::OrderMachine(Clock& clock) : clock_(clock) {}

const MachineSlot* OrderMachine::Find(std::string_view key) const {
    const auto it = std::find_if(slots_.begin(), slots_.end(),
                                 [key](const MachineSlot& s) { return s.watched.key == key; });
    return it == slots_.end() ? nullptr : &*it;
}

MachineSlot* OrderMachine::Slot(std::string_view key) {
    return const_cast<MachineSlot*>(std::as_const(*this).Find(key));
}

bool OrderMachine::AnyWaiting() const {
    return std::any_of(slots_.begin(), slots_.end(),
                       [](const MachineSlot& s) { return s.watched.state == SlotState::Waiting; });
}

const MachineSlot* OrderMachine::Named() const {
    for (const MachineSlot& s : slots_)
        if (s.watched.state == SlotState::Booking)
            return &s;
    const MachineSlot* named = nullptr;
    const auto portalNow = serverClock_.PortalTime(clock_.WallNow());
    for (const MachineSlot& s : slots_) {
        if (s.watched.state != SlotState::Waiting)
            continue;
        const bool ahead = s.release && *s.release > portalNow;
        const bool namedAhead = named && named->release && *named->release > portalNow;
        if (!named || (ahead && (!namedAhead || *s.release < *named->release)))
            named = &s;
    }
    if (!named && !slots_.empty())
        named = &slots_.front();
    return named;
}

std::optional<Clock::Wall::duration> OrderMachine::UntilRelease(const MachineSlot& slot) const {
    if (!slot.release)
        return std::nullopt;
    return *slot.release - serverClock_.PortalTime(clock_.WallNow());
}

void OrderMachine::Observe(const FetchedPage& page) {
    serverClock_.Add(page);
    // The round trip of the recent answers, for the poll that must arrive on time.
    if (page.answered >= page.sent) {
        const auto took = std::chrono::duration_cast<ms>(page.answered - page.sent);
        roundTrip_ = (roundTrip_ * 3 + took) / 4;
    }
}

bool OrderMachine::BookNow(WatchedSlot slot) {
    if (Busy())
        return false;
    slots_.clear();
    slot.state = SlotState::Booking;
    MachineSlot s;
    s.watched = std::move(slot);
    slots_.push_back(std::move(s));
    phase_ = EnginePhase::BookingNow;
    bookNow_ = true;
    polls_ = 0;
    lastAnswer_.reset();
    since_ = clock_.SteadyNow();
    event_.clear();
    return true;
}

bool OrderMachine::Watch(std::vector<WatchedSlot> targets, bool stopOthers) {
    if (Busy() || targets.empty())
        return false;
    slots_.clear();
    const auto portalNow = serverClock_.PortalTime(clock_.WallNow());
    for (WatchedSlot& w : targets) {
        MachineSlot s;
        w.state = SlotState::Waiting;
        w.armed = true;
        if (!w.releaseAt.empty())
            s.release = ReleaseMoment(w.releaseAt, portalNow);
        s.watched = std::move(w);
        slots_.push_back(std::move(s));
    }
    phase_ = EnginePhase::Watching;
    bookNow_ = false;
    stopOthers_ = stopOthers;
    ++arming_;
    polls_ = 0;
    lastAnswer_.reset();
    lastTook_ = ms(0);
    lastSignIn_.reset();
    since_ = clock_.SteadyNow();
    event_.clear();
    for (MachineSlot& s : slots_) {
        Plan(s);
        changed_.insert(s.watched.key);
    }
    return true;
}

void OrderMachine::Plan(MachineSlot& s) {
    const auto now = clock_.SteadyNow();
    if (!s.release) {
        // Every cadence, counted from the last poll sent: a slow answer for one
        // slot cannot bring its polls closer together, nor another slot's.
        // An absolute plan: every spacing from the last planned poll, so a timer
        // that wakes a little late does not move the next one.
        s.due = s.lastPoll ? Floor(s) : now + cadence_;
        return;
    }
    const ReleaseSchedule schedule{*s.release};
    ReleaseSchedule::Past past;
    if (s.lastPlanned)
        past.planned = clock_.WallAt(*s.lastPlanned);
    if (s.lastPoll)
        past.sent = clock_.WallAt(*s.lastPoll);
    past.inFinalMinute = s.inFinalMinute;
    const auto next = schedule.NextPoll(serverClock_, clock_.WallNow(), roundTrip_, past);
    s.due = std::max(clock_.SteadyAt(next), s.lastPoll ? Floor(s) : now);
}

void OrderMachine::Settle(MachineSlot& s, SlotState state) {
    s.watched.state = state;
    s.watched.armed = state == SlotState::Waiting || state == SlotState::Booking;
    changed_.insert(s.watched.key);
}

void OrderMachine::StopWaiting() {
    for (MachineSlot& s : slots_)
        if (s.watched.state == SlotState::Waiting)
            Settle(s, SlotState::Stopped);
}

void OrderMachine::Tell(OutcomeKind kind, const MachineSlot* s, std::string message, std::string answer) {
    const std::uint64_t seq = outcome_.seq + 1;
    outcome_ = EngineOutcome{};
    outcome_.seq = seq;
    outcome_.kind = kind;
    outcome_.bookNow = bookNow_;
    if (s) {
        outcome_.key = s->watched.key;
        outcome_.sn = s->watched.slot.sn;
        outcome_.patient = PatientOf(*s);
        outcome_.slot = SlotText(s->watched.slot);
    }
    outcome_.message = std::move(message);
    outcome_.answer = std::move(answer);
}

void OrderMachine::Stop() {
    switch (phase_) {
    case EnginePhase::Watching:
        StopWaiting();
        phase_ = EnginePhase::Idle;
        Tell(OutcomeKind::Stopped, nullptr, std::string(kAutoBookingStoppedMessage));
        break;
    case EnginePhase::BookingNow:
    case EnginePhase::Booking:
        phase_ = EnginePhase::Stopping;
        break;
    case EnginePhase::Idle:
    case EnginePhase::Stopping:
        break;
    }
}

void OrderMachine::AfterEnd() {
    if (phase_ == EnginePhase::Booking && AnyWaiting()) {
        phase_ = EnginePhase::Watching;
        return;
    }
    StopWaiting();
    phase_ = EnginePhase::Idle;
}

void OrderMachine::Remove(std::string_view key) {
    const auto it = std::find_if(slots_.begin(), slots_.end(),
                                 [key](const MachineSlot& s) { return s.watched.key == key; });
    if (it == slots_.end() || it->watched.state != SlotState::Waiting)
        return; // a booking under way runs to its end
    slots_.erase(it);
    if (phase_ == EnginePhase::Watching && !AnyWaiting()) {
        phase_ = EnginePhase::Idle;
        Tell(OutcomeKind::Stopped, nullptr, std::string(kAutoBookingStoppedMessage));
    }
}

void OrderMachine::Withdraw(std::string_view key) {
    const auto it = std::find_if(slots_.begin(), slots_.end(),
                                 [key](const MachineSlot& s) { return s.watched.key == key; });
    if (it == slots_.end() || it->watched.state != SlotState::Booking || phase_ != EnginePhase::Booking)
        return;
    slots_.erase(it);
    if (AnyWaiting()) {
        phase_ = EnginePhase::Watching;
        return;
    }
    phase_ = EnginePhase::Idle;
    Tell(OutcomeKind::Stopped, nullptr, std::string(kAutoBookingStoppedMessage));
}

void OrderMachine::Expire(std::string_view key) {
    MachineSlot* s = Slot(key);
    if (!s || s->watched.state != SlotState::Waiting)
        return;
    Settle(*s, SlotState::Expired);
    if (phase_ == EnginePhase::Watching && !AnyWaiting()) {
        phase_ = EnginePhase::Idle;
        Tell(OutcomeKind::Stopped, nullptr, std::string(kAutoBookingStoppedMessage));
    }
}

void OrderMachine::Polled(std::string_view key, Clock::Steady::time_point sent, const PollResult& poll) {
    MachineSlot* s = Slot(key);
    if (!s || phase_ != EnginePhase::Watching || s->watched.state != SlotState::Waiting)
        return;
    s->lastPoll = sent;
    s->lastPlanned = std::min(s->due, sent);
    if (s->release &&
        ReleaseSchedule{*s->release}.CountsInFinalMinute(serverClock_, clock_.WallAt(*s->lastPlanned)))
        ++s->inFinalMinute;
    s->lastAnswer = poll.answer;
    s->lastTook = poll.took;
    ++s->watched.polls;
    s->watched.lastAnswer =
        std::string(PollAnswerText(poll.answer)) + " " + std::to_string(poll.took.count()) + " ms";
    ++polls_;
    lastAnswer_ = poll.answer;
    lastTook_ = poll.took;
    changed_.insert(s->watched.key);
    if (poll.answer == PollAnswer::Opened) {
        // The poll that sees it open books at once, within this tick.
        s->watched.state = SlotState::Booking;
        phase_ = EnginePhase::Booking;
        return;
    }
    switch (poll.answer) {
    case PollAnswer::Full:
        return EndOnPoll(*s, SlotState::Full, OutcomeKind::Full, "此时段的号已约满，不再查询。");
    case PollAnswer::Closed:
        return EndOnPoll(*s, SlotState::Refused, OutcomeKind::Refused, "此时段已停止预约，不再查询。");
    case PollAnswer::Limited:
        // Fewer polls for this slot, until the portal answers as usual again.
        s->backoff = s->backoff.count() == 0 ? 2 * cadence_ : std::min<ms>(kMaxBackoff, 2 * s->backoff);
        s->ordinary = 0;
        event_ = "服务器限制访问频率，已放慢查询";
        break;
    case PollAnswer::ServerTrouble:
        event_ = "服务器繁忙，继续查询";
        [[fallthrough]];
    default:
        if (s->backoff.count() > 0 && ++s->ordinary >= kOrdinaryToRecover)
            s->backoff = ms(0);
        break;
    }
    Plan(*s);
}

void OrderMachine::EndOnPoll(MachineSlot& s, SlotState state, OutcomeKind kind, std::string message) {
    Settle(s, state);
    if (!AnyWaiting())
        phase_ = EnginePhase::Idle;
    Tell(kind, &s, std::move(message));
    outcome_.watchGoesOn = phase_ == EnginePhase::Watching;
}

void OrderMachine::BookingFor(std::string_view key, PatientEntry patient) {
    if (MachineSlot* s = Slot(key))
        s->bookedFor = std::move(patient);
}

void OrderMachine::Ended(std::string_view key, BookingEnd end, std::string message, std::string answer) {
    MachineSlot* s = Slot(key);
    if (!s || s->watched.state != SlotState::Booking)
        return;
    const bool stopping = phase_ == EnginePhase::Stopping;
    if (!bookNow_ && !stopping && (end == BookingEnd::NoNumber || end == BookingEnd::NotSent)) {
        // Open but nothing to book yet, or the portal never came right before the
        // registration: nothing was taken, so the slot is watched on.
        s->watched.state = SlotState::Waiting;
        changed_.insert(s->watched.key);
        event_ = end == BookingEnd::NoNumber ? "已放号但暂无可选的预约号，继续自动预约"
                                             : "预约请求未成功，继续自动预约";
        phase_ = EnginePhase::Watching;
        Plan(*s);
        return;
    }
    if (stopping && (end == BookingEnd::NoNumber || end == BookingEnd::NotSent))
        end = BookingEnd::Stopped;
    Settle(*s, StateOf(end));
    if (end == BookingEnd::Unanswered || end == BookingEnd::Stopped || end == BookingEnd::NotRecorded ||
        (end == BookingEnd::Booked && stopOthers_))
        StopWaiting(); // an unknown outcome, a stop, a record that fails or a booking ends the whole watch
    if (stopping)
        StopWaiting();
    if (phase_ == EnginePhase::Stopping)
        phase_ = EnginePhase::Booking;
    AfterEnd();
    Tell(KindOf(end), s, std::move(message), std::move(answer));
    outcome_.watchGoesOn = phase_ == EnginePhase::Watching;
    if (outcome_.watchGoesOn)
        event_ = std::string(end == BookingEnd::Booked ? "已预约成功：" : "预约未成功：") + outcome_.patient +
                 " " + outcome_.slot + "，继续自动预约其余时段";
}

void OrderMachine::SignInRefused(std::string event) {
    event_ = std::move(event);
    ++signInRefusals_;
}

bool OrderMachine::MaySignInAgain() {
    const auto now = clock_.SteadyNow();
    if (lastSignIn_ && now - *lastSignIn_ < kSignInSpacing)
        return false;
    lastSignIn_ = now;
    return true;
}

void OrderMachine::MakeDueNow() {
    const auto now = clock_.SteadyNow();
    for (MachineSlot& s : slots_)
        if (s.watched.state == SlotState::Waiting)
            s.due = std::min(s.due, now);
}

Clock::Steady::time_point OrderMachine::Floor(const MachineSlot& s) const {
    Clock::Steady::time_point floor{};
    if (s.lastPlanned)
        floor = *s.lastPlanned + Spacing(s);
    if (s.lastPoll)
        floor = std::max(floor, *s.lastPoll + Spacing(s) - ReleaseSchedule::kTimerSlack);
    return floor;
}

Clock::Steady::time_point OrderMachine::DueOf(const MachineSlot& s) const {
    Clock::Steady::time_point due = s.lastPoll ? std::max(s.due, Floor(s)) : s.due;
    // A slot with a release time, or slowed by a rate limit, keeps a plan of its own.
    const auto ownPlan = [](const MachineSlot& m) { return m.release || m.backoff.count() > 0; };
    if (ownPlan(s))
        return due;
    // The cadence's slots are polled together, once the last of them may be.
    for (const MachineSlot& other : slots_)
        if (!ownPlan(other) && other.watched.state == SlotState::Waiting && other.lastPoll)
            due = std::max(due, Floor(other));
    return due;
}

std::vector<std::string> OrderMachine::DueNow() const {
    std::vector<std::string> due;
    if (phase_ != EnginePhase::Watching)
        return due;
    const auto now = clock_.SteadyNow();
    for (const MachineSlot& s : slots_)
        if (s.watched.state == SlotState::Waiting && DueOf(s) <= now)
            due.push_back(s.watched.key);
    return due;
}

bool OrderMachine::MayPollNow(std::string_view key) const {
    const MachineSlot* s = Find(key);
    return phase_ == EnginePhase::Watching && s && s->watched.state == SlotState::Waiting &&
           (!s->lastPoll || clock_.SteadyNow() >= Floor(*s));
}

std::optional<Clock::Steady::time_point> OrderMachine::NextDue() const {
    if (phase_ != EnginePhase::Watching)
        return std::nullopt;
    std::optional<Clock::Steady::time_point> next;
    for (const MachineSlot& s : slots_)
        if (s.watched.state == SlotState::Waiting) {
            const auto at = DueOf(s);
            if (!next || at < *next)
                next = at;
        }
    return next;
}

std::vector<std::string> OrderMachine::TakeChanged() {
    std::vector<std::string> keys(changed_.begin(), changed_.end());
    changed_.clear();
    return keys;
}

} // namespace quilora
