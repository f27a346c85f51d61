#pragma once
// The booking engine off the window's thread: a thread and timer adapter. The
// worker owns the HTTP client and the engine, and runs one thing at a time
// from its thread's event queue (a FIFO): a job the user waits for, an order
// command or a tick. So only one request of the session is ever under way,
// ticks never overlap, and the requests go out in the order the window asked
// for them. The window posts through the thread-safe calls below and hears
// back through queued signals; the worker knows nothing of widgets and keeps
// no order state beside the engine's.
#include <QMetaType>
#include <QObject>
#include <QString>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/database.h"
#include "net/fetcher.h"
#include "net/portal_address.h"
#include "workflow/booking_engine.h"
#include "workflow/engine_snapshot.h"
#include "workflow/patients.h"
#include "workflow/schedule_slot.h"

class QTimer;

namespace quilora {

// A job the user waits for.
enum class JobKind { SignIn, Patients, Schedule, BookNow };

struct JobOutcome {
    std::uint64_t id = 0;
    JobKind kind = JobKind::SignIn;
    bool cancelled = false; // abandoned before its answer came; nothing to show
    std::string error;      // the failure's text for the error report; empty on success
    bool signedIn = false;  // SignIn: the portal took the card and password
    std::string answer;     // SignIn refused: the portal's answer, which may say why
    std::vector<PatientRecord> patients;
    bool pageIn = false; // Schedule: the page arrived (the old rows go)
    std::vector<ScheduleSlot> schedule;
};

class PortalWorker : public QObject {
    Q_OBJECT
public:
    // Lives on the caller's thread until moved to its own (moveToThread).
    explicit PortalWorker(PortalHosts hosts, Clock& clock = SystemTime());
    ~PortalWorker() override;

    // The worker's HTTP client. Its limits may be set only while no job runs.
    HttpClient& Http() { return *http_; }

    // ---- from any thread ----
    // The patient booked for a slot that names none, read as each request is built.
    void SetPatient(std::optional<PatientEntry> patient);
    // The least time between two polls of a slot (800 ms; tests of the window shorten it).
    void SetCadence(std::chrono::milliseconds cadence);

    // Jobs: each gives its id; JobDone tells how it ended.
    std::uint64_t SignIn(std::string cardNo, std::string password);
    std::uint64_t FetchPatients();
    std::uint64_t FetchSchedule(int hospitalId, int doctorId, std::string doctorName,
                                std::string hospitalName);
    // "2、立刻预约": its outcome comes in the engine's snapshot.
    std::uint64_t BookNow(ScheduleSlot slot, std::optional<PatientEntry> patient);

    enum class CancelAnswer {
        Cancelled,           // the wait ends now; the job ends as failed and sends nothing more
        RegistrationUnderWay // the registration was sent: its outcome will come
    };
    CancelAnswer Cancel(std::uint64_t job);

    // ---- order commands, taken in the order given ----
    // Watches these slots (an order's own); each may name its patient and release time.
    void Watch(std::vector<WatchedSlot> targets, bool stopOthers);
    // Watches the saved list's armed slots, arming every slot that may wait first with armFirst.
    void WatchList(bool armFirst, bool stopOthers);
    // Stops now: a poll or a number list under way is cut off, and the engine
    // stops as soon as the worker is free. A registration already sent runs to
    // its outcome.
    void Stop();
    // The record and the list, in this catalogue on a connection of the
    // worker's own (opened on its thread), for this card.
    void OpenCatalogue(std::string connectionString, std::string baseDir, std::string loginId);
    void AddToList(WatchedSlot slot);
    void RemoveFromList(std::string key);
    void DisarmList();
    void ReloadList();
    // One tick at once, whatever the plan says (tests).
    void TickNow();

    // Ends the work for good: a request under way is cut off (but a registration).
    void Shutdown();

signals:
    void Published(const quilora::EngineSnapshot& snapshot);
    void LogLine(const QString& line);
    void JobDone(const quilora::JobOutcome& outcome);
    // A command failed with this text (for the error report).
    void Failed(const QString& text);
    // A command was not taken, for this reason (a hint: another program
    // watches this card, nothing to watch, a slot that cannot join the list).
    void Refused(const QString& reason);

private:
    class Relay;
    enum class Activity { None, Tick, Job };

    std::uint64_t Post(JobKind kind, std::function<void(JobOutcome&)> body);
    // A command, in turn with the jobs and ticks. One that only writes the
    // catalogue (a stop, a list edit) still runs once the worker is closing.
    void Command(std::function<void()> body, bool evenWhenClosing = false);
    void RunJob(std::uint64_t id, JobKind kind, const std::function<void(JobOutcome&)>& body);
    bool Begin(Activity activity, std::uint64_t job);
    void End();
    void tmrOrderTimer();
    // A tick; with now, every slot waiting is due (the floor still holds).
    void RunTick(bool now);
    void PlanNextTick();

    Clock& clock_;
    std::unique_ptr<Relay> relay_;
    std::unique_ptr<HttpClient> http_;
    // Before the engine, so that the engine (its record, list and lease) goes first.
    std::unique_ptr<db::Connection> catalogue_; // worker thread only
    std::unique_ptr<BookingEngine> engine_;
    QTimer* tmrOrder = nullptr; // the tick timer; child: moves with the worker

    std::atomic<std::uint64_t> nextJob_{0};
    std::atomic<bool> stop_{false};   // 停止自动预约, read by the engine
    std::atomic<bool> cancel_{false}; // the client's cancel flag: 取消, a stop, the end
    std::atomic<bool> closing_{false};

    // What runs now; guarded by mutex_ with cancelledUpTo_.
    std::mutex mutex_;
    Activity activity_ = Activity::None;
    std::uint64_t currentJob_ = 0;
    std::uint64_t cancelledUpTo_ = 0;

    std::mutex patientMutex_;
    std::optional<PatientEntry> patient_;
};

} // namespace quilora

Q_DECLARE_METATYPE(quilora::EngineSnapshot)
Q_DECLARE_METATYPE(quilora::JobOutcome)
