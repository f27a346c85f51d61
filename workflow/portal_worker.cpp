#include "workflow/portal_worker.h"

#include <QMetaObject>
#include <QTimer>
#include <algorithm>

#include "common/errors.h"

namespace quilora {

// The address lines of the worker's client and the engine's log, out to whoever listens.
class PortalWorker::Relay : public LogTarget {
public:
    explicit Relay(PortalWorker& w) : w_(w) {}
    void LogUrl(std::string_view line) override {
        emit w_.LogLine(QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size())));
    }

private:
    PortalWorker& w_;
};

PortalWorker::PortalWorker(PortalHosts hosts, Clock& clock)
    : clock_(clock), relay_(std::make_unique<Relay>(*this)), http_(std::make_unique<HttpClient>()),
      engine_(std::make_unique<BookingEngine>(*http_, std::move(hosts), clock)), tmrOrder(new QTimer(this)) {
    qRegisterMetaType<quilora::EngineSnapshot>();
    qRegisterMetaType<quilora::JobOutcome>();
    http_->SetLogWindow(relay_.get());
    http_->SetCancelFlag(&cancel_);
    // Read before each poll and before the registration goes out: a stop or a
    // 取消 until then ends the booking without it; once it is out, its outcome is awaited.
    engine_->SetStopFlag(&stop_);
    BookingEngine::Hooks hooks;
    hooks.log = [this](std::string_view line) { relay_->LogUrl(line); };
    hooks.publish = [this](const EngineSnapshot& s) { emit Published(s); };
    hooks.chosenPatient = [this] {
        const std::lock_guard lock(patientMutex_);
        return patient_;
    };
    engine_->SetHooks(std::move(hooks));
    tmrOrder->setTimerType(Qt::PreciseTimer);
    tmrOrder->setSingleShot(true);
    connect(tmrOrder, &QTimer::timeout, this, &PortalWorker::tmrOrderTimer);
}

PortalWorker::~PortalWorker() = default;

void PortalWorker::SetPatient(std::optional<PatientEntry> patient) {
    const std::lock_guard lock(patientMutex_);
    patient_ = std::move(patient);
}

void PortalWorker::SetCadence(std::chrono::milliseconds cadence) {
    Command(
        [this, cadence] { engine_->Machine().SetCadence(std::max(std::chrono::milliseconds(1), cadence)); });
}

// ---- jobs ----

std::uint64_t PortalWorker::Post(JobKind kind, std::function<void(JobOutcome&)> body) {
    const std::uint64_t id = ++nextJob_;
    QMetaObject::invokeMethod(
        this, [this, id, kind, body = std::move(body)] { RunJob(id, kind, body); }, Qt::QueuedConnection);
    return id;
}

void PortalWorker::RunJob(std::uint64_t id, JobKind kind, const std::function<void(JobOutcome&)>& body) {
    JobOutcome out;
    out.id = id;
    out.kind = kind;
    if (closing_)
        return;
    if (!Begin(Activity::Job, id)) {
        out.cancelled = true; // abandoned while it waited its turn: nothing was sent
        emit JobDone(out);
        return;
    }
    try {
        body(out);
    } catch (const FetchError& e) {
        out.cancelled = e.Failure() == FetchFailure::Cancelled;
        if (!out.cancelled)
            out.error = e.what();
    } catch (const std::exception& e) {
        out.error = e.what();
    } catch (...) {
        out.error = "Unknown error";
    }
    End();
    PlanNextTick();
    emit JobDone(out);
}

bool PortalWorker::Begin(Activity activity, std::uint64_t job) {
    const std::lock_guard lock(mutex_);
    if (activity == Activity::Job && job <= cancelledUpTo_)
        return false;
    activity_ = activity;
    currentJob_ = job;
    cancel_ = false;
    return true;
}

void PortalWorker::End() {
    const std::lock_guard lock(mutex_);
    activity_ = Activity::None;
    currentJob_ = 0;
}

PortalWorker::CancelAnswer PortalWorker::Cancel(std::uint64_t job) {
    const std::lock_guard lock(mutex_);
    if (activity_ == Activity::Job && currentJob_ == job) {
        if (http_->RegistrationUnderWay())
            return CancelAnswer::RegistrationUnderWay;
        cancel_ = true;
        http_->Interrupt();
    }
    cancelledUpTo_ = std::max(cancelledUpTo_, job);
    return CancelAnswer::Cancelled;
}

std::uint64_t PortalWorker::SignIn(std::string cardNo, std::string password) {
    return Post(JobKind::SignIn,
                [this, cardNo = std::move(cardNo), password = std::move(password)](JobOutcome& out) {
                    out.signedIn = engine_->Session().SignIn(cardNo, password);
                    if (!out.signedIn)
                        out.answer = engine_->Session().LastSignInAnswer();
                });
}

std::uint64_t PortalWorker::FetchPatients() {
    return Post(JobKind::Patients, [this](JobOutcome& out) { out.patients = engine_->Session().Patients(); });
}

std::uint64_t PortalWorker::FetchSchedule(int hospitalId, int doctorId, std::string doctorName,
                                          std::string hospitalName) {
    return Post(JobKind::Schedule, [=, this](JobOutcome& out) {
        engine_->Session().Schedule(
            hospitalId, doctorId, doctorName, hospitalName, [&out] { out.pageIn = true; },
            [&out](ScheduleSlot s) { out.schedule.push_back(std::move(s)); });
    });
}

std::uint64_t PortalWorker::BookNow(ScheduleSlot slot, std::optional<PatientEntry> patient) {
    return Post(JobKind::BookNow, [this, slot = std::move(slot), patient = std::move(patient)](JobOutcome&) {
        stop_ = false; // a stop asked for before this order was a stop of the last one
        engine_->BookNow(slot, patient);
        // 取消 before the registration: the engine told it as stopped; the wait ends as cancelled.
        if (cancel_ && engine_->Snapshot().outcome.kind == OutcomeKind::Stopped)
            throw FetchError("已取消", FetchFailure::Cancelled);
    });
}

// ---- order commands ----

void PortalWorker::Command(std::function<void()> body, bool evenWhenClosing) {
    QMetaObject::invokeMethod(
        this,
        [this, body = std::move(body), evenWhenClosing] {
            if (closing_ && !evenWhenClosing)
                return;
            try {
                body();
            } catch (const std::exception& e) {
                emit Failed(QString::fromUtf8(e.what()));
            }
            PlanNextTick();
        },
        Qt::QueuedConnection);
}

void PortalWorker::Watch(std::vector<WatchedSlot> targets, bool stopOthers) {
    Command([this, targets = std::move(targets), stopOthers]() mutable {
        stop_ = false;
        if (const auto refusal = engine_->Watch(std::move(targets), stopOthers))
            emit Refused(QString::fromStdString(*refusal));
    });
}

void PortalWorker::WatchList(bool armFirst, bool stopOthers) {
    Command([this, armFirst, stopOthers] {
        stop_ = false;
        if (const auto refusal = engine_->WatchList(armFirst, stopOthers))
            emit Refused(QString::fromStdString(*refusal));
    });
}

void PortalWorker::OpenCatalogue(std::string connectionString, std::string baseDir, std::string loginId) {
    Command([this, connectionString = std::move(connectionString), baseDir = std::move(baseDir),
             loginId = std::move(loginId)] {
        catalogue_ = std::make_unique<db::Connection>(QStringLiteral("engine"));
        catalogue_->SetConnectionString(connectionString, baseDir);
        engine_->OpenCatalogue(*catalogue_, loginId);
    });
}

void PortalWorker::AddToList(WatchedSlot slot) {
    Command(
        [this, slot = std::move(slot)]() mutable {
            if (const auto refusal = engine_->AddToList(std::move(slot)))
                emit Refused(QString::fromStdString(*refusal));
        },
        true);
}

void PortalWorker::RemoveFromList(std::string key) {
    Command([this, key = std::move(key)] { engine_->RemoveFromList(key); }, true);
}

void PortalWorker::DisarmList() {
    Command([this] { engine_->DisarmList(); }, true);
}

void PortalWorker::ReloadList() {
    Command([this] { engine_->ReloadList(); });
}

void PortalWorker::Stop() {
    stop_ = true;
    {
        // A poll or a booking's number list under way ends at once.
        const std::lock_guard lock(mutex_);
        if (activity_ == Activity::Tick && !http_->RegistrationUnderWay()) {
            cancel_ = true;
            http_->Interrupt();
        }
    }
    Command(
        [this] {
            engine_->Stop();
            stop_ = false;
        },
        true);
}

void PortalWorker::TickNow() {
    QMetaObject::invokeMethod(
        this, [this] { RunTick(true); }, Qt::QueuedConnection);
}

void PortalWorker::Shutdown() {
    closing_ = true;
    const std::lock_guard lock(mutex_);
    cancel_ = true;
    http_->Interrupt();
}

// ---- ticks ----

void PortalWorker::tmrOrderTimer() {
    RunTick(false);
}

void PortalWorker::RunTick(bool now) {
    if (closing_)
        return;
    Begin(Activity::Tick, 0);
    try {
        if (now)
            engine_->TickNow();
        else
            engine_->Tick();
    } catch (const std::exception& e) {
        emit Failed(QString::fromUtf8(e.what()));
    }
    End();
    PlanNextTick();
}

void PortalWorker::PlanNextTick() {
    // The engine plans each slot's polls; the timer wakes for the first due.
    const std::optional<Clock::Steady::time_point> due = engine_->NextDue();
    if (!due) {
        tmrOrder->stop();
        return;
    }
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*due - clock_.SteadyNow());
    tmrOrder->start(static_cast<int>(std::clamp<long long>(wait.count(), 0, 24LL * 3600 * 1000)));
}

} // namespace quilora
