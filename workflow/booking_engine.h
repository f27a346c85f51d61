#pragma once
// The booking engine under both faces. It owns the portal session, the state
// machine of the order and the watched slots, the booking record, the card's
// saved list and the clock; it takes commands, runs ticks, and publishes one
// snapshot after every change. The window drives it on its worker thread
// (workflow/portal_worker), quilora-book in a plain loop; neither keeps order
// state of its own. Everything here runs on one thread, the engine's.
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/database.h"
#include "net/fetcher.h"
#include "net/portal_address.h"
#include "workflow/booking_record.h"
#include "workflow/clock.h"
#include "workflow/engine_snapshot.h"
#include "workflow/order_machine.h"
#include "workflow/portal_session.h"
#include "workflow/watch_lease.h"
#include "workflow/watch_list.h"

namespace quilora {

class BookingEngine {
public:
    struct Hooks {
        // A line of the log.
        std::function<void(std::string_view)> log;
        // Every snapshot, as it is published.
        std::function<void(const EngineSnapshot&)> publish;
        // The patient chosen in the window, read as each request is built, for
        // a slot that names none; none: nobody is chosen.
        std::function<std::optional<PatientEntry>()> chosenPatient;
    };

    BookingEngine(HttpClient& http, PortalHosts hosts, Clock& clock = SystemTime());
    // Gives the card's lease back: this program watches no more (the list's
    // rows stay as they are, armed ones armed, for the next start).
    ~BookingEngine();
    BookingEngine(const BookingEngine&) = delete;
    BookingEngine& operator=(const BookingEngine&) = delete;

    void SetHooks(Hooks hooks) { hooks_ = std::move(hooks); }
    // A stop raised from outside the engine's thread (Ctrl+C, the window's stop
    // button): read before each poll and before the registration, so a booking
    // under way stops before its registration, never after it.
    void SetStopFlag(const std::atomic<bool>* flag) { stopFlag_ = flag; }
    // Every attempt is told as started from the command line (quilora-book).
    void SetOrigin(std::optional<BookingOrigin> origin) { origin_ = origin; }

    PortalSession& Session() { return session_; }
    OrderMachine& Machine() { return machine_; }
    const EngineSnapshot& Snapshot() const { return snapshot_; }

    // The record and the card's list live in this catalogue (a connection of
    // the engine's thread). Attempts a crash cut short become 未能确认, then
    // the list is read. Without a catalogue nothing is recorded.
    void OpenCatalogue(db::Connection& connection, std::string loginId);

    // ---- commands ----
    // Books the slot at once, for this patient (none: the one chosen).
    void BookNow(const ScheduleSlot& slot, std::optional<PatientEntry> patient);
    // Watches these slots (an order's own, not the list's); each may name its
    // patient and its release time. Gives why not when it does not watch
    // (busy, nothing to watch, another program watching this card).
    std::optional<std::string> Watch(std::vector<WatchedSlot> targets, bool stopOthers);
    // Watches the list's armed slots; with armFirst every slot that may wait
    // again is armed first. Gives why not when it does not watch.
    std::optional<std::string> WatchList(bool armFirst, bool stopOthers);
    // The user's stop: a watch ends now, a booking before its registration.
    void Stop();
    // The list: a slot added (gives the refusal when it cannot join), removed, all disarmed, read again.
    std::optional<std::string> AddToList(WatchedSlot slot);
    void RemoveFromList(const std::string& key);
    void DisarmList();
    void ReloadList();

    // ---- ticks ----
    // When the next tick is due; none while nothing is watched.
    std::optional<Clock::Steady::time_point> NextDue() const { return machine_.NextDue(); }
    // Polls every watched slot that is due, once each, and books the one that
    // opens within this tick.
    void Tick();
    // A tick at once, whatever the plan says (the floor between two polls of a slot still holds).
    void TickNow();

private:
    bool StopRaised() const { return stopFlag_ && stopFlag_->load(); }
    void Log(std::string_view line) const;
    void Publish();
    void SaveChanged();
    // The slot's row says 预约中 before anything of its booking is sent; false
    // when it cannot (the row went, or the table cannot be written).
    bool SaveIntent(const std::string& key, std::string& why);
    // This program watches the card's list from now on; why not when another does.
    std::optional<std::string> TakeLease();
    void SignInAgain();
    // Runs the booking of a slot the machine has put in Booking, and settles it.
    void Book(const std::string& key, BookingOrigin origin);
    std::optional<PatientEntry> PatientOf(const WatchedSlot& w) const;
    BookingOrigin OriginOf(BookingOrigin natural) const { return origin_.value_or(natural); }

    Clock& clock_;
    PortalSession session_;
    OrderMachine machine_;
    Hooks hooks_;
    const std::atomic<bool>* stopFlag_ = nullptr;
    std::optional<BookingOrigin> origin_;
    std::string loginId_;
    std::unique_ptr<BookingRecord> record_;
    std::unique_ptr<quilora::WatchList> list_;
    std::unique_ptr<WatchLease> lease_;
    BookingOrigin watchOrigin_ = BookingOrigin::AutoBooking;
    std::uint64_t nextOrderKey_ = 0;
    bool implausibleDateLogged_ = false;
    EngineSnapshot snapshot_;
};

} // namespace quilora
