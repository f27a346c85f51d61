#include "workflow/booking_engine.h"

#include <algorithm>

#include "common/errors.h"
#include "workflow/booking.h"
#include "workflow/release_schedule.h"

namespace quilora {

namespace {

BookingEnd EndOf(BookingOutcome outcome) {
    switch (outcome) {
    case BookingOutcome::Booked:
        return BookingEnd::Booked;
    case BookingOutcome::Refused:
        return BookingEnd::Refused;
    case BookingOutcome::Full:
        return BookingEnd::Full;
    case BookingOutcome::NoNumber:
        return BookingEnd::NoNumber;
    case BookingOutcome::Unanswered:
        return BookingEnd::Unanswered;
    }
    return BookingEnd::Error;
}

RecordOutcome RecordOf(BookingEnd end) {
    switch (end) {
    case BookingEnd::Booked:
        return RecordOutcome::Booked;
    case BookingEnd::Refused:
    case BookingEnd::NoNumber:
        return RecordOutcome::Refused;
    case BookingEnd::Full:
        return RecordOutcome::Full;
    case BookingEnd::Unanswered:
        return RecordOutcome::Unconfirmed;
    case BookingEnd::Stopped:
        return RecordOutcome::Stopped;
    case BookingEnd::NotSent:
    case BookingEnd::Error:
    case BookingEnd::NotRecorded:
        return RecordOutcome::Error;
    }
    return RecordOutcome::Error;
}

} // namespace

BookingEngine::BookingEngine(HttpClient& http, PortalHosts hosts, Clock& clock)
    : clock_(clock), session_(http, std::move(hosts), clock), machine_(clock) {
    session_.SetAnswerObserver([this](const FetchedPage& page) {
        if (page.dateImplausible && !implausibleDateLogged_) {
            implausibleDateLogged_ = true;
            Log("服务器应答的时间与本机相差超过一天，不可信，已忽略。");
        }
        machine_.Observe(page);
    });
}

BookingEngine::~BookingEngine() {
    try {
        if (lease_)
            lease_->Release();
    } catch (const std::exception&) {
        // A dead holder cannot keep it anyway; the next start takes it over.
    }
}

void BookingEngine::Log(std::string_view line) const {
    if (hooks_.log)
        hooks_.log(line);
}

void BookingEngine::OpenCatalogue(db::Connection& connection, std::string loginId) {
    loginId_ = std::move(loginId);
    record_ = std::make_unique<BookingRecord>(connection, clock_);
    list_ = std::make_unique<quilora::WatchList>(connection, loginId_);
    lease_ = std::make_unique<WatchLease>(connection, loginId_, clock_);
    // Attempts a crash cut short, before this engine books anything; the list's
    // slots a dead watcher was booking, unless a live one still is.
    record_->SettleInterrupted();
    if (!lease_->HeldElsewhere())
        list_->SettleInterrupted();
    list_->Load(DayText(clock_.WallNow()));
    Publish();
}

std::optional<PatientEntry> BookingEngine::PatientOf(const WatchedSlot& w) const {
    if (w.patient)
        return w.patient;
    return hooks_.chosenPatient ? hooks_.chosenPatient() : std::nullopt;
}

// ---- commands ----

void BookingEngine::BookNow(const ScheduleSlot& slot, std::optional<PatientEntry> patient) {
    WatchedSlot w;
    w.key = "order:" + std::to_string(++nextOrderKey_);
    w.slot = slot;
    w.patient = patient ? patient : PatientOf(w);
    if (!machine_.BookNow(std::move(w))) {
        machine_.Note("正在预约或自动预约中，请先停止。");
        Publish();
        return;
    }
    Publish();
    Book(machine_.Slots().front().watched.key, BookingOrigin::BookNow);
}

std::optional<std::string> BookingEngine::TakeLease() {
    if (!lease_)
        return std::nullopt; // no catalogue, no list: nothing another program could watch
    try {
        return lease_->Take();
    } catch (const std::exception& e) {
        // A catalogue that cannot be written could not keep the intent of a booking either.
        return std::string("无法写入数据库，没有开始自动预约：") + e.what();
    }
}

std::optional<std::string> BookingEngine::Watch(std::vector<WatchedSlot> targets, bool stopOthers) {
    if (machine_.Busy())
        return "正在预约或自动预约中，请先停止。";
    if (targets.empty())
        return "没有可以自动预约的时段。";
    if (auto refusal = TakeLease())
        return refusal;
    for (WatchedSlot& w : targets)
        if (w.key.empty())
            w.key = "order:" + std::to_string(++nextOrderKey_);
    machine_.Watch(std::move(targets), stopOthers);
    watchOrigin_ = BookingOrigin::AutoBooking;
    Publish();
    return std::nullopt;
}

std::optional<std::string> BookingEngine::WatchList(bool armFirst, bool stopOthers) {
    if (!list_)
        return "预约记录和自动预约列表还没有打开。";
    if (machine_.Busy())
        return "正在预约或自动预约中，请先停止。";
    if (auto refusal = TakeLease())
        return refusal;
    const std::string today = DayText(clock_.WallNow());
    if (armFirst)
        list_->SetArmed(true, today);
    else
        list_->Load(today);
    if (!machine_.Watch(list_->Armed(), stopOthers)) {
        Publish(); // gives the lease back
        return "自动预约列表中没有可以开始的时段。";
    }
    watchOrigin_ = BookingOrigin::List;
    SaveChanged();
    Publish();
    return std::nullopt;
}

void BookingEngine::Stop() {
    machine_.Stop();
    SaveChanged();
    Publish();
}

std::optional<std::string> BookingEngine::AddToList(WatchedSlot slot) {
    if (!list_)
        return "预约记录和自动预约列表还没有打开。";
    auto refusal = list_->Add(std::move(slot), DayText(clock_.WallNow()));
    Publish();
    return refusal;
}

void BookingEngine::RemoveFromList(const std::string& key) {
    if (!list_)
        return;
    list_->Remove(key);
    machine_.Remove(key);
    Publish();
}

void BookingEngine::DisarmList() {
    if (!list_)
        return;
    list_->SetArmed(false, DayText(clock_.WallNow()));
    Publish();
}

void BookingEngine::ReloadList() {
    if (!list_)
        return;
    list_->Load(DayText(clock_.WallNow()));
    Publish();
}

// ---- ticks ----

void BookingEngine::Tick() {
    if (!machine_.Ticking())
        return;
    if (StopRaised()) {
        Stop();
        return;
    }
    machine_.BeginTick();
    try {
        if (lease_)
            lease_->Beat();
    } catch (const std::exception& e) {
        Log(LogLine(std::string("自动预约的占用标记未能更新：") + e.what()));
    }
    const std::string today = DayText(clock_.WallNow());
    for (const MachineSlot& s : std::vector<MachineSlot>(machine_.Slots()))
        if (s.watched.state == SlotState::Waiting && DatePassed(s.watched, today))
            machine_.Expire(s.watched.key);

    for (const std::string& key : machine_.DueNow()) {
        // Each once, in list order; one that ended or was removed meanwhile is passed over.
        if (!machine_.MayPollNow(key))
            continue;
        const ScheduleSlot slot = machine_.Find(key)->watched.slot;
        const auto sent = clock_.SteadyNow();
        PollResult poll = session_.Poll(slot);
        if (StopRaised()) {
            machine_.Stop(); // the poll was cut off: nothing to read in it
            break;
        }
        if (poll.timing)
            machine_.Observe(*poll.timing);
        Log(poll.line);
        machine_.Polled(key, sent, poll);
        if (machine_.Phase() == EnginePhase::Booking) {
            Publish();
            Book(key, watchOrigin_);
            break;
        }
        if (poll.answer == PollAnswer::SignedOut)
            SignInAgain();
    }
    SaveChanged();
    Publish();
}

void BookingEngine::TickNow() {
    machine_.MakeDueNow();
    Tick();
}

void BookingEngine::SignInAgain() {
    if (!machine_.MaySignInAgain()) {
        machine_.Note("登录已失效，稍后重新登录");
        return;
    }
    std::string event;
    try {
        if (session_.SignInAgain(FetchMode::Poll)) {
            event = "已重新登录";
            machine_.Note(event);
        } else {
            event = "重新登录被拒绝（错误），继续自动预约";
            machine_.SignInRefused(event);
        }
    } catch (const FetchError& e) {
        machine_.Note("重新登录失败，继续自动预约");
        Log(LogLine(e.what()));
        return;
    }
    Log(event);
}

void BookingEngine::Book(const std::string& key, BookingOrigin origin) {
    const MachineSlot* s = machine_.Find(key);
    if (!s)
        return;
    const WatchedSlot w = s->watched;
    const std::optional<Clock::Wall::time_point> release = s->release;
    std::optional<PatientEntry> patient = PatientOf(w);
    if (!patient) {
        machine_.Ended(key, BookingEnd::Error, "没有选择就诊人，无法预约。");
        SaveChanged();
        Publish();
        return;
    }

    machine_.BookingFor(key, *patient);
    // Intent before action: the list's row says 预约中 and the record's row
    // 进行中 before the first request, so that a crash from here on leaves
    // them so, which the next start tells as 未能确认 and never arms again.
    // What cannot be written stops everything: nothing is sent.
    std::string why;
    if (!SaveIntent(key, why)) {
        if (why.empty()) // its row left the list in the same instant
            machine_.Withdraw(key);
        else
            machine_.Ended(key, BookingEnd::NotRecorded, why);
        SaveChanged();
        Publish();
        return;
    }
    std::optional<std::string> recordKey;
    if (record_) {
        try {
            BookingAttempt a;
            a.loginId = loginId_;
            a.patientCardNo = patient->cardNo;
            a.patientName = patient->name;
            a.hospitalId = w.slot.hospitalId;
            a.hospitalName = w.slot.hospitalName;
            a.doctorId = w.slot.doctorId;
            a.doctorName = w.slot.doctorName;
            a.sn = w.slot.sn;
            a.slotDate = w.slot.date;
            a.timeid = w.slot.timeid;
            a.origin = OriginOf(origin);
            recordKey = record_->Begin(a);
        } catch (const std::exception& e) {
            const std::string message =
                std::string("预约记录未能写入，为免重复预约，没有发出预约请求，自动预约已停止：") + e.what();
            Log(LogLine(message));
            machine_.Ended(key, BookingEnd::NotRecorded, message);
            SaveChanged();
            Publish();
            return;
        }
    }

    AttemptEnd record;
    const auto stopOrRegister = [&] {
        if (StopRaised() || machine_.StopPending())
            return true;
        if (release)
            record.releaseToRegister = std::chrono::duration_cast<std::chrono::milliseconds>(
                                           machine_.ServerClock().PortalTime(clock_.WallNow()) - *release)
                                           .count();
        return false;
    };
    // A slot that names no patient books the one chosen as each request is built.
    const auto memberId = [&]() {
        if (w.patient)
            return w.patient->cardNo;
        const std::optional<PatientEntry> chosen = PatientOf(w);
        if (!chosen)
            throw QuiloraError("没有选择就诊人，无法预约。");
        return chosen->cardNo;
    };

    BookingEnd end = BookingEnd::Error;
    std::string message, answer;
    try {
        const BookingResult r = session_.Book(
            w.slot.Ref(), memberId, [this](std::string_view line) { Log(line); }, stopOrRegister);
        end = EndOf(r.outcome);
        message = r.message;
        answer = r.answer;
        record.requests = r.requests;
        record.answer = r.answer.empty() ? r.message : r.answer;
    } catch (const FetchError& e) {
        Log(LogLine(e.what()));
        end = e.Failure() == FetchFailure::Cancelled ? BookingEnd::Stopped : BookingEnd::NotSent;
        message = end == BookingEnd::Stopped ? std::string(kAutoBookingStoppedMessage) : e.what();
        record.answer = e.what();
    } catch (const std::exception& e) {
        Log(LogLine(e.what()));
        end = BookingEnd::Error;
        message = e.what();
        record.answer = e.what();
    }
    record.outcome = RecordOf(end);
    if (record_ && recordKey) {
        try {
            record_->Finish(*recordKey, record);
        } catch (const std::exception& e) {
            Log(LogLine(std::string("预约记录未能写入：") + e.what()));
        }
    }
    machine_.Ended(key, end, std::move(message), std::move(answer));
    SaveChanged();
    Publish();
}

bool BookingEngine::SaveIntent(const std::string& key, std::string& why) {
    const MachineSlot* s = machine_.Find(key);
    if (!s || !list_ || !list_->Find(key))
        return true; // an order's own slot: the record alone keeps it
    try {
        if (list_->Save(s->watched)) {
            SaveChanged(); // and what else changed meanwhile
            return true;
        }
        Log("此时段已不在自动预约列表中，不予预约：" + SlotText(s->watched.slot));
        why.clear();
    } catch (const std::exception& e) {
        why =
            std::string("自动预约列表未能写入，为免重复预约，没有发出预约请求，自动预约已停止：") + e.what();
        Log(LogLine(why));
    }
    return false;
}

void BookingEngine::SaveChanged() {
    const std::vector<std::string> changed = machine_.TakeChanged();
    if (!list_)
        return;
    for (const std::string& key : changed) {
        const MachineSlot* s = machine_.Find(key);
        if (!s || !list_->Find(key))
            continue; // an order's own slot, not the list's
        try {
            if (!list_->Save(s->watched) && s->watched.state == SlotState::Waiting) {
                // Removed from the list or disarmed by another program meanwhile.
                Log("此时段已不在自动预约列表中，不再查询：" + SlotText(s->watched.slot));
                machine_.Remove(key);
            }
        } catch (const std::exception& e) {
            // The list's table is for showing; the watch goes on without it.
            Log(LogLine(std::string("自动预约列表未能更新：") + e.what()));
        }
    }
}

void BookingEngine::Publish() {
    EngineSnapshot s;
    s.seq = snapshot_.seq + 1;
    s.phase = machine_.Phase();
    s.bookNow = machine_.BookNowOrder();
    for (const MachineSlot& m : machine_.Slots())
        s.watchSlots.push_back(m.watched);
    if (list_) {
        s.list = list_->Slots();
        s.listOpen = true;
    }
    s.arming = machine_.Arming();
    if (const MachineSlot* named = machine_.Named()) {
        const std::optional<PatientEntry> patient =
            named->bookedFor ? named->bookedFor : PatientOf(named->watched);
        s.patient = patient ? patient->name : std::string();
        s.slot = SlotText(named->watched.slot);
        s.namedSn = named->watched.slot.sn;
        s.untilRelease = machine_.UntilRelease(*named);
    }
    s.watched = static_cast<std::size_t>(
        std::count_if(machine_.Slots().begin(), machine_.Slots().end(),
                      [](const MachineSlot& m) { return Watching(m.watched.state); }));
    s.polls = machine_.Polls();
    s.lastAnswer = machine_.LastAnswer();
    s.lastTook = machine_.LastTook();
    s.since = machine_.Since();
    s.at = clock_.SteadyNow();
    const PortalClock& serverClock = machine_.ServerClock();
    if (serverClock.Known() || !serverClock.Trusted())
        s.serverClock = OffsetText(serverClock);
    s.event = machine_.Event();
    s.signInRefusals = machine_.SignInRefusals();
    s.outcome = machine_.Outcome();
    snapshot_ = std::move(s);
    // The card's lease is held while something is watched or booked, no longer.
    if (lease_ && lease_->Held() && !machine_.Busy()) {
        try {
            lease_->Release();
        } catch (const std::exception& e) {
            Log(LogLine(std::string("自动预约的占用标记未能清除：") + e.what()));
        }
    }
    if (hooks_.publish)
        hooks_.publish(snapshot_);
}

} // namespace quilora
