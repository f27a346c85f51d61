// A release with its time known, on the demo portal whose clock runs 1.3 s
// ahead, on loopback and over a round trip (`--rtt` of the portal): from the
// release to the portal's receipt of the Register that books, from the poll
// that sees the slot open to that Register, the requests of the last minute
// before the release, and a one-number release raced by two copies of the
// program. The engine runs as quilora-book runs it (its plan, its sleeps).
//
//   quilora_bench_release [releases per setting, default 10] [round trips in ms, default "0,30"]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/stamp.h"
#include "portal/demo_portal.h"
#include "support/listed_slot.h"
#include "workflow/booking_engine.h"

namespace {

using namespace quilora;
using std::chrono::milliseconds;
using std::chrono::seconds;

WatchedSlot SlotOf(const portal::Slot& s, const portal::Patient& p, const std::string& releaseAt) {
    WatchedSlot w;
    w.slot = test::ListedSlotOf(s);
    w.slot.state = 2;
    w.slot.doctorName = "医生";
    w.patient = PatientEntry{p.name, p.clinicNumber};
    w.releaseAt = releaseAt;
    return w;
}

std::string HhMmSs(std::chrono::system_clock::time_point t) {
    const std::tm local = LocalCalendar(std::chrono::system_clock::to_time_t(t));
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

long long Ms(std::chrono::system_clock::time_point t) {
    return std::chrono::duration_cast<milliseconds>(t.time_since_epoch()).count();
}

// One engine signed in to one account, watching until its order ends.
struct Copy {
    HttpClient http;
    std::unique_ptr<BookingEngine> engine;
    Copy(const portal::DemoPortal& demo, const portal::Account& account) {
        engine = std::make_unique<BookingEngine>(http, PortalHosts{demo.BaseUrl(), demo.ScriptUrl(), "GBK"});
        if (!engine->Session().SignIn(account.cardNumber, account.password))
            throw std::runtime_error("sign-in refused");
    }
    void WatchToTheEnd(const WatchedSlot& w) {
        if (const auto refusal = engine->Watch({w}, true))
            throw std::runtime_error(*refusal);
        while (engine->Snapshot().OrderBusy()) {
            if (const auto due = engine->NextDue())
                std::this_thread::sleep_until(*due);
            engine->Tick();
        }
    }
};

double Percentile(std::vector<double> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(p * double(v.size() - 1) + 0.5))];
}

struct Times {
    std::vector<double> releaseToRegister, pollToRegister, openingLanded;
    std::vector<int> lastMinute;
    int booked = 0, releases = 0;
};

void Release(portal::DemoPortal& demo, Copy& copy, const portal::Slot& slot, seconds lead, Times& t) {
    const portal::Patient& patient = demo.DemoAccount().patients.front();
    const auto release = std::chrono::ceil<seconds>(demo.Now() + lead);
    demo.ReleaseAt(slot.sn, release);
    demo.ClearRequestLog();
    copy.WatchToTheEnd(SlotOf(slot, patient, HhMmSs(release)));
    ++t.releases;
    const long long r = Ms(release);
    long long opening = 0, reg = 0;
    int lastMinute = 0;
    for (const auto& e : demo.RequestLog()) {
        if (e.timeMs >= r - 60000 && e.timeMs < r)
            ++lastMinute;
        if (e.path == "/Action/NumberWater.ashx" && e.Param("state") == "2" && e.timeMs >= r && opening == 0)
            opening = e.timeMs;
        if (e.path == "/Action/Register.ashx" && reg == 0)
            reg = e.timeMs;
    }
    if (lead > seconds(60))
        t.lastMinute.push_back(lastMinute);
    if (reg == 0 || copy.engine->Snapshot().outcome.kind != OutcomeKind::Booked)
        return;
    ++t.booked;
    t.releaseToRegister.push_back(double(reg - r));
    t.pollToRegister.push_back(double(reg - opening));
    t.openingLanded.push_back(double(opening - r));
}

std::vector<portal::Slot> Pending(const portal::DemoPortal& demo) {
    std::vector<portal::Slot> pendingSlots;
    for (const portal::Doctor& d : demo.GetCatalogue().Doctors())
        for (const portal::Slot& s : demo.SlotsOf(d.id))
            if (s.state == portal::state::kNotReleased)
                pendingSlots.push_back(s);
    return pendingSlots;
}

} // namespace

int main(int argc, char** argv) {
    const int releases = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    std::vector<int> rtts;
    {
        std::stringstream list(argc > 2 ? argv[2] : "0,30");
        for (std::string item; std::getline(list, item, ',');)
            rtts.push_back(std::atoi(item.c_str()));
    }
    std::printf(
        "| round trip | booked | release -> Register p50 / p95 / max | opening poll after the release p50 / "
        "max | "
        "poll -> Register p50 | requests in the last 60 s (max) | copies racing: wins of the first |\n"
        "|---|---|---|---|---|---|---|\n");
    for (const int rtt : rtts) {
        portal::PortalOptions o;
        o.port = o.scriptPort = 0;
        o.releaseAfterPolls = 0;
        o.clockOffset = milliseconds(1300);
        o.rttMs = rtt;
        portal::Account rival = portal::DemoAccount();
        rival.cardNumber = "6201000000000077";
        rival.password = "rival";
        for (portal::Patient& p : rival.patients)
            p.clinicNumber += 7000;
        o.accounts.push_back(rival);
        portal::DemoPortal demo(o);
        demo.Start();
        std::vector<portal::Slot> pendingSlots = Pending(demo);
        Times t;
        {
            Copy copy(demo, demo.DemoAccount());
            // A few armed more than a minute ahead, for the last minute's requests; the rest 15 s ahead.
            for (int i = 0; i < releases && !pendingSlots.empty(); ++i) {
                const portal::Slot slot = pendingSlots.back();
                pendingSlots.pop_back();
                Release(demo, copy, slot, i < 2 ? seconds(70) : seconds(15), t);
            }
        }
        // Two copies at one one-number release: whose first poll after it arrives first wins.
        int wins = 0, raced = 0;
        {
            for (int i = 0; i < releases && !pendingSlots.empty(); ++i) {
                const portal::Slot slot = pendingSlots.back();
                pendingSlots.pop_back();
                const auto release = std::chrono::ceil<seconds>(demo.Now() + seconds(15));
                demo.ReleaseAt(slot.sn, release);
                Copy a(demo, demo.DemoAccount()), b(demo, rival);
                // Two programs, two processes' worth: each its own lease.
                const WatchedSlot wa = SlotOf(slot, demo.DemoAccount().patients.front(), HhMmSs(release));
                const WatchedSlot wb = SlotOf(slot, rival.patients.front(), HhMmSs(release));
                std::thread tb([&] { b.WatchToTheEnd(wb); });
                a.WatchToTheEnd(wa);
                tb.join();
                ++raced;
                for (const portal::Booking& booking : demo.Bookings())
                    if (booking.sn == slot.sn && booking.cardNumber == demo.DemoAccount().cardNumber) {
                        ++wins;
                        break;
                    }
            }
        }
        const int maxLastMinute =
            t.lastMinute.empty() ? 0 : *std::max_element(t.lastMinute.begin(), t.lastMinute.end());
        std::printf("| %d ms | %d/%d | %.0f / %.0f / %.0f ms | %.0f / %.0f ms | %.1f ms | %d | %d of %d |\n",
                    rtt, t.booked, t.releases, Percentile(t.releaseToRegister, 0.5),
                    Percentile(t.releaseToRegister, 0.95), Percentile(t.releaseToRegister, 1.0),
                    Percentile(t.openingLanded, 0.5), Percentile(t.openingLanded, 1.0),
                    Percentile(t.pollToRegister, 0.5), maxLastMinute, wins, raced);
        std::fflush(stdout);
    }
    return 0;
}
