#pragma once
// The auto-booking list of an installation's card (TWatchSlot): up to five
// slots of any doctors, each with its patient and release time, kept with its
// armed flag so that an exit, a crash or a restart loses nothing. The window's
// engine and quilora-book watch --saved share it, each maybe in its own
// process: every row is read and written by its key, one row at a time, so
// that an edit in one process never lands on another row, nor undoes what
// another process wrote to a row it did not touch.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/database.h"
#include "workflow/watch.h"

namespace quilora {

// More slots than this in one tick would stretch it beyond its 800 ms.
inline constexpr std::size_t kMaxWatchListSlots = 5;

// A day as the portal writes slot dates ("2026-12-11"), local time; today's.
std::string DayText(std::chrono::system_clock::time_point at);
std::string TodayText();
bool DatePassed(const WatchedSlot& s, std::string_view today);
// The 状态 cell: the state, or while waiting the polls so far and the last answer.
std::string WatchStatusText(const WatchedSlot& s);

// Why this slot cannot join the list (full, already in it, a state that
// cannot be booked, a date gone, a release time that is no time); none when it can.
std::optional<std::string> RefuseToAdd(const std::vector<WatchedSlot>& list, const WatchedSlot& candidate,
                                       std::string_view today);

class WatchList {
public:
    WatchList(db::Connection& connection, std::string loginId);

    // Reads the card's list in its order; a slot whose date is over is marked
    // 已过期 and disarmed, in the table too.
    void Load(std::string_view today);
    const std::vector<WatchedSlot>& Slots() const { return slots_; }
    const WatchedSlot* Find(std::string_view key) const;
    // Adds and saves under a new key; gives the refusal instead when it cannot join.
    std::optional<std::string> Add(WatchedSlot slot, std::string_view today);
    void Remove(std::string_view key);
    // Arms every slot that may wait again (MayArmAgain) as it stands in the
    // table now; disarms them all with false. Reads the list again after.
    void SetArmed(bool armed, std::string_view today);
    // The armed slots, in list order.
    std::vector<WatchedSlot> Armed() const;
    // Rows left 预约中 by a program that died during their booking: nobody
    // knows whether the registration got in, so they become 未能确认 and are
    // never armed again without the user. Gives how many.
    int SettleInterrupted();
    // A watched slot's state, polls and last answer, onto its row while the row
    // is still armed. False when the row is gone or was disarmed meanwhile
    // (by another program): the slot is no longer to be watched.
    bool Save(const WatchedSlot& slot);

private:
    db::Connection& c_;
    std::string loginId_;
    std::vector<WatchedSlot> slots_;
};

} // namespace quilora
