#include "book/book_commands.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>

#include "book/book_notify.h"
#include "book/book_settings.h"
#include "book/doctor_lookup.h"
#include "book/stop_signal.h"
#include "book/watch_loop.h"
#include "catalogue/schema.h"
#include "common/database.h"
#include "common/errors.h"
#include "common/platform.h"
#include "net/fetcher.h"
#include "workflow/booking_engine.h"
#include "workflow/order_policy.h"
#include "workflow/patients.h"
#include "workflow/portal_session.h"
#include "workflow/watch_list.h"

namespace quilora::book {

namespace {

// Why a slot in this state cannot be booked; none for the states that can.
std::optional<std::string> StateRefusal(int state) {
    OrderDecision d = DecideOrder(state);
    if (d.action == OrderAction::Refuse || d.action == OrderAction::Nothing)
        return std::move(d.refusal);
    return std::nullopt;
}

// One run of one command: the window's session, catalogue and engine.
class BookRun {
public:
    BookRun(const BookOptions& options, BookOutput& output, const StopSignals& stop)
        : o_(options), out_(output), stop_(stop),
          settings_(ReadBookSettings(options.configPath, options.passwordFile)),
          engine_(http_, settings_.hosts, SystemTime()) {
        http_.SetCancelFlag(stop_.Flag());
        engine_.SetStopFlag(stop_.Flag());
        engine_.SetOrigin(BookingOrigin::CommandLine);
        BookingEngine::Hooks hooks;
        hooks.log = [this](std::string_view line) { out_.Log(line); };
        hooks.publish = [this](const EngineSnapshot& s) {
            out_.Status(s, SystemTime().SteadyNow());
            notify_.Status(s);
        };
        hooks.chosenPatient = [this] { return std::optional<PatientEntry>(patient_); };
        engine_.SetHooks(std::move(hooks));
    }

    int Run() {
        switch (o_.command) {
        case Command::SignIn:
            return SignIn() ? kExitDone : kExitRefused;
        case Command::Patients:
            return Patients();
        case Command::Schedule:
            return Schedule();
        case Command::Book:
        case Command::Watch:
            return o_.saved ? WatchSaved() : BookOrWatch();
        case Command::History:
            return History();
        case Command::NotifyTest: // runs without a sign-in, see RunCommand
            break;
        }
        return kExitUsage;
    }

private:
    PortalSession& Session() { return engine_.Session(); }

    void OpenCatalogue() {
        connection_.SetOnOpened(&catalogue::PrepareCatalogue);
        try {
            // Relative SQLite paths are taken from the folder of Config.ini, as in the window.
            connection_.SetConnectionString(
                settings_.connect,
                std::filesystem::absolute(platform::PathFromUtf8(settings_.configPath)).parent_path());
            connection_.Open();
        } catch (const std::exception& e) {
            throw UsageError(std::string("连接数据库失败！（") + e.what() + "）");
        }
        // Attempts cut short by a crash are settled, before this run books anything.
        engine_.OpenCatalogue(connection_, settings_.cardNo);
    }

    int History() {
        OpenCatalogue();
        for (const RecordRow& row : BookingRecord(connection_).Newest(o_.limit))
            out_.Record(row);
        return kExitDone;
    }

    bool SignIn() {
        if (!Session().SignIn(settings_.cardNo, settings_.password)) {
            out_.Refused("登录失败");
            notify_.SignInRefused(settings_.cardNo);
            return false;
        }
        out_.SignedIn(settings_.cardNo);
        return true;
    }

    // As the window after its sign-in: the cache, fetched when it is empty.
    std::vector<PatientEntry> LoadPatients(bool refresh) {
        std::vector<PatientEntry> cached = CachedPatients(query_, settings_.cardNo);
        if (!cached.empty() && !refresh)
            return cached;
        // The cache is replaced only once the page is in: a fetch that gives up keeps it.
        const std::vector<PatientRecord> fetched = Session().Patients();
        ReplaceCachedPatients(connection_, command_, settings_.cardNo, fetched);
        out_.PatientsFetched(fetched.size());
        return CachedPatients(query_, settings_.cardNo);
    }

    int Patients() {
        OpenCatalogue();
        if (!SignIn())
            return kExitRefused;
        out_.Patients(LoadPatients(o_.refresh));
        return kExitDone;
    }

    // The doctor's slots as the window lists them after a refresh: by date.
    std::vector<ScheduleSlot> ReadSchedule(const DoctorChoice& d) {
        std::vector<ScheduleSlot> listed;
        Session().Schedule(d.hospitalId, d.doctorId, d.doctorText, d.hospitalName, nullptr,
                           [&listed](ScheduleSlot s) { listed.push_back(std::move(s)); });
        std::stable_sort(listed.begin(), listed.end(),
                         [](const ScheduleSlot& a, const ScheduleSlot& b) { return a.date < b.date; });
        return listed;
    }

    int Schedule() {
        OpenCatalogue();
        // The catalogue first: an unknown doctor costs no request.
        const DoctorChoice doctor = LookUpDoctor(query_, *o_.doctorId, o_.hospitalId);
        if (!SignIn())
            return kExitRefused;
        out_.ScheduleHeading(doctor.doctorText, doctor.hospitalName);
        for (const ScheduleSlot& s : ReadSchedule(doctor))
            out_.Slot(s);
        return kExitDone;
    }

    // Throws UsageError for a clinic number the account does not have.
    bool ChoosePatient(const std::vector<PatientEntry>& patients) {
        if (patients.empty()) {
            out_.Refused("此账户没有就诊人，无法预约。");
            return false;
        }
        if (!o_.patient) {
            patient_ = patients.front();
            return true;
        }
        const auto it = std::find_if(patients.begin(), patients.end(),
                                     [this](const PatientEntry& p) { return p.cardNo == *o_.patient; });
        if (it == patients.end())
            throw UsageError("此账户没有就诊卡号为 " + std::to_string(*o_.patient) +
                             " 的就诊人（可用 patients --refresh 重新获取）");
        patient_ = *it;
        return true;
    }

    int BookOrWatch() {
        OpenCatalogue();
        // The catalogue first: an unknown doctor costs no request.
        std::vector<DoctorChoice> doctors;
        for (const SlotTarget& t : o_.targets)
            if (std::none_of(doctors.begin(), doctors.end(),
                             [&t](const DoctorChoice& d) { return d.doctorId == t.doctorId; }))
                doctors.push_back(LookUpDoctor(query_, t.doctorId, o_.hospitalId));
        // The window's order: sign-in, its patients, the schedule, then the order.
        if (!SignIn() || !ChoosePatient(LoadPatients(false)))
            return kExitRefused;
        std::vector<std::vector<ScheduleSlot>> schedules;
        for (const DoctorChoice& d : doctors)
            schedules.push_back(ReadSchedule(d));
        std::vector<ScheduleSlot> chosen;
        for (const SlotTarget& t : o_.targets) {
            const auto doctor = std::find_if(doctors.begin(), doctors.end(), [&t](const DoctorChoice& d) {
                return d.doctorId == t.doctorId;
            });
            const auto& schedule = schedules[static_cast<std::size_t>(doctor - doctors.begin())];
            const auto it = std::find_if(schedule.begin(), schedule.end(),
                                         [&t](const ScheduleSlot& s) { return s.sn == t.sn; });
            if (it == schedule.end())
                throw UsageError("医生 " + std::to_string(t.doctorId) + " 的排班中没有时段 " +
                                 std::to_string(t.sn));
            if (const auto refusal = StateRefusal(it->state)) {
                out_.Refused(o_.targets.size() > 1 ? "时段 " + std::to_string(t.sn) + "：" + *refusal
                                                   : *refusal);
                return kExitRefused;
            }
            chosen.push_back(*it);
        }

        if (o_.command == Command::Book) {
            const ScheduleSlot& slot = chosen.front();
            if (slot.state == 4) {
                engine_.BookNow(slot, patient_);
                return Outcome();
            }
            if (!o_.wait) {
                out_.NotReleased(slot);
                return kExitRefused;
            }
        }
        std::vector<WatchedSlot> watched;
        std::vector<int> sns;
        for (const ScheduleSlot& s : chosen) {
            WatchedSlot w;
            w.slot = s;
            w.patient = patient_;
            w.releaseAt = o_.releaseAt.value_or("");
            watched.push_back(std::move(w));
            sns.push_back(s.sn);
        }
        out_.Watching(patient_.name, sns);
        if (const auto refusal = engine_.Watch(std::move(watched), true)) {
            out_.Refused(*refusal);
            return kExitRefused;
        }
        return WatchToTheEnd();
    }

    // The window's saved list, headless: its armed slots, each for its own
    // patient and release time, every poll and the end kept in the list's table.
    int WatchSaved() {
        OpenCatalogue();
        std::vector<WatchedSlot> armed;
        for (const WatchedSlot& w : engine_.Snapshot().list)
            if (w.armed && MayArmAgain(w.state))
                armed.push_back(w);
        if (armed.empty()) {
            out_.Refused(
                "自动预约列表中没有已开始且日期未过的时段（在窗口的“自动预约列表”页点“开始自动预约”）。");
            return kExitRefused;
        }
        if (!SignIn())
            return kExitRefused;
        patient_ = armed.front().patient.value_or(PatientEntry{});
        std::vector<int> sns;
        for (const WatchedSlot& w : armed)
            sns.push_back(w.slot.sn);
        out_.Watching(patient_.name, sns);
        if (const auto refusal = engine_.WatchList(false, true)) {
            out_.Refused(*refusal);
            return kExitRefused;
        }
        return WatchToTheEnd();
    }

    int WatchToTheEnd() {
        RunTicks(engine_, SystemTime(),
                 [this](Clock::Steady::time_point until) { return stop_.WaitUntil(until); });
        return Outcome();
    }

    // The outcome as the engine tells it; a stop that came while the
    // registration was under way ends with 130 once it is told, unless it booked.
    int Outcome() {
        const EngineOutcome& o = engine_.Snapshot().outcome;
        int code = kExitRefused;
        switch (o.kind) {
        case OutcomeKind::Booked:
            out_.Booked(o.sn, o.message);
            return kExitDone;
        case OutcomeKind::Unanswered:
            out_.Unanswered(o.message);
            code = kExitUnreachable;
            break;
        case OutcomeKind::Refused:
        case OutcomeKind::Full:
            out_.Refused(o.message);
            break;
        case OutcomeKind::Stopped:
            out_.Stopped();
            return kExitStopped;
        case OutcomeKind::NotSent:
            out_.Error(o.message, kExitUnreachable);
            code = kExitUnreachable;
            break;
        case OutcomeKind::Error:
            out_.Error(o.message, kExitRefused);
            break;
        }
        return stop_.Requested() ? int(kExitStopped) : code;
    }

    const BookOptions& o_;
    BookOutput& out_;
    const StopSignals& stop_;
    BookSettings settings_;
    db::Connection connection_;
    db::Query query_{connection_};
    db::Command command_{connection_};
    HttpClient http_;
    BookingEngine engine_;
    PatientEntry patient_;
    BookNotify notify_{o_, settings_.configPath, out_};
};

} // namespace

int RunCommand(const BookOptions& options, BookOutput& output) {
    const auto fail = [&output](const std::exception& e, int code) {
        output.Error(e.what(), code);
        return code;
    };
    // Installed for every command: a sign-in or a schedule wait ends at once on Ctrl+C too.
    const StopSignals stop;
    try {
        BookOptions checked = options;
        CheckOptions(checked);
        if (checked.command == Command::NotifyTest)
            return RunNotifyTest(checked, output);
        BookRun run(checked, output, stop);
        return run.Run();
    } catch (const UsageError& e) {
        return fail(e, kExitUsage);
    } catch (const FetchError& e) {
        if (e.Failure() == FetchFailure::Cancelled || stop.Requested()) {
            output.Stopped();
            return kExitStopped;
        }
        return fail(e, kExitUnreachable);
    } catch (const std::exception& e) {
        return fail(e, kExitRefused);
    }
}

} // namespace quilora::book
