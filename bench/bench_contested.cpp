// A contested release on the demo portal: a slot opens with K numbers and R
// other clients take one each between our number list and our registration.
// Per setting: the releases booked, the registrations per booking, the false
// reports (told booked when the portal has no booking of ours, or told not
// booked when it has one) and the slots booked twice. The booking engine runs
// as quilora-book runs it, on the machine's clock, against a portal on loopback.
//
//   quilora_bench_contested [releases per setting, default 10] [numbers K, default 3]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "portal/demo_portal.h"
#include "support/listed_slot.h"
#include "workflow/booking.h"
#include "workflow/booking_engine.h"

namespace {

using namespace quilora;

struct Result {
    int releases = 0, booked = 0, full = 0, unknown = 0, otherEnd = 0;
    int registrations = 0; // of the releases booked
    int falseReports = 0, doubleBookings = 0;
};

WatchedSlot SlotOf(const portal::Slot& s) {
    WatchedSlot w;
    w.slot = test::ListedSlotOf(s);
    w.slot.state = 2;
    w.slot.doctorName = "医生";
    return w;
}

Result Run(int numbers, int rivals, int releases) {
    portal::PortalOptions o;
    o.port = o.scriptPort = 0;
    o.releaseAfterPolls = 0;
    o.releaseNumbers = numbers;
    o.rivals = rivals;
    o.seed = 11;
    portal::DemoPortal demo(o);
    demo.Start();
    HttpClient http;
    BookingEngine engine(http, PortalHosts{demo.BaseUrl(), demo.ScriptUrl(), "GBK"});
    const portal::Account& account = demo.DemoAccount();
    const PatientEntry patient{account.patients.front().name, account.patients.front().clinicNumber};
    BookingEngine::Hooks hooks;
    hooks.chosenPatient = [patient] { return std::optional<PatientEntry>(patient); };
    engine.SetHooks(hooks);
    if (!engine.Session().SignIn(account.cardNumber, account.password))
        throw std::runtime_error("sign-in refused");

    std::vector<portal::Slot> pending;
    for (const portal::Doctor& d : demo.GetCatalogue().Doctors())
        for (const portal::Slot& s : demo.SlotsOf(d.id))
            if (s.state == portal::state::kNotReleased && s.numberCount >= numbers)
                pending.push_back(s);

    Result r;
    for (int i = 0; i < releases && i < int(pending.size()); ++i) {
        const portal::Slot& slot = pending[std::size_t(i)];
        ++r.releases;
        demo.ClearRequestLog();
        const std::uint64_t before = engine.Snapshot().outcome.seq;
        if (const auto refusal = engine.Watch({SlotOf(slot)}, true))
            throw std::runtime_error(*refusal);
        demo.ReleaseAt(slot.sn, demo.Now() + std::chrono::milliseconds(300 + 97 * i % 500));
        while (engine.Snapshot().OrderBusy()) {
            if (const auto due = engine.NextDue())
                std::this_thread::sleep_until(*due);
            engine.Tick();
        }
        const EngineOutcome& told = engine.Snapshot().outcome;
        int ours = 0;
        for (const portal::Booking& b : demo.Bookings())
            ours += b.sn == slot.sn && b.cardNumber == account.cardNumber;
        int registrations = 0;
        for (const auto& e : demo.RequestLog())
            registrations += e.path == "/Action/Register.ashx";
        const bool toldBooked = told.seq > before && told.kind == OutcomeKind::Booked;
        const bool toldUnknown = told.seq > before && told.kind == OutcomeKind::Unanswered;
        if (ours > 1)
            ++r.doubleBookings;
        if ((toldBooked && ours == 0) || (!toldBooked && !toldUnknown && ours > 0))
            ++r.falseReports;
        if (toldBooked) {
            ++r.booked;
            r.registrations += registrations;
        } else if (toldUnknown) {
            ++r.unknown;
        } else if (told.kind == OutcomeKind::Full) {
            ++r.full;
        } else {
            ++r.otherEnd;
        }
    }
    return r;
}

} // namespace

int main(int argc, char** argv) {
    const int releases = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const int numbers = argc > 2 ? std::clamp(std::atoi(argv[2]), 1, 16) : 3;
    std::printf(
        "| taken by others | booked | registrations per booking | ended full | unknown | false reports | "
        "double bookings |\n|---|---|---|---|---|---|---|\n");
    for (int rivals = 0; rivals <= numbers; ++rivals) {
        const Result r = Run(numbers, rivals, releases);
        std::printf("| %d of %d | %d/%d | %.2f | %d | %d | %d | %d |\n", rivals, numbers, r.booked,
                    r.releases, r.booked ? double(r.registrations) / r.booked : 0.0, r.full, r.unknown,
                    r.falseReports, r.doubleBookings);
        std::fflush(stdout);
    }
    return 0;
}
