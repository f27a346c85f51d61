#pragma once
// A watched slot: what the auto-booking list keeps of it and what the engine
// watches, one state per slot from arming to its end.
#include <optional>
#include <string>
#include <string_view>

#include "workflow/patients.h"
#include "workflow/schedule_slot.h"

namespace quilora {

enum class SlotState {
    Waiting,     // polled until it opens
    Booking,     // it opened and its booking runs
    Booked,      // the portal took its registration
    Refused,     // the portal refused the registration
    Full,        // no number is left
    Unconfirmed, // its registration went out and nobody knows what came of it
    Stopped,     // stopped by the user, or by another slot's booking
    Expired,     // its date is over
    Error,       // its booking broke off on an error
};

// The list's words for each state (TWatchSlot.WatchState): 等待中, 预约中,
// 已预约, 被拒绝, 已约满, 未能确认, 已停止, 已过期, 出错.
std::string_view WatchStateText(SlotState state);
// A text the table holds; one nobody knows reads as 出错, which is never armed again.
SlotState WatchStateOf(std::string_view text);
// Whether the slot is still watched (not yet at an end).
inline bool Watching(SlotState s) {
    return s == SlotState::Waiting || s == SlotState::Booking;
}
// Whether the list's start may arm it again: a slot that waited or was
// stopped; never one that ended, nor one whose registration may have got in.
inline bool MayArmAgain(SlotState s) {
    return s == SlotState::Waiting || s == SlotState::Stopped;
}

struct WatchedSlot {
    // The row's key in TWatchSlot, which never changes; an order's own for a
    // slot armed from the schedule.
    std::string key;
    // Whom to book; none: the patient chosen in the window when it books.
    std::optional<PatientEntry> patient;
    ScheduleSlot slot;     // with the doctor's and hospital's ids and names
    std::string releaseAt; // HH:MM[:SS] on the portal's clock; empty: none
    bool armed = false;
    SlotState state = SlotState::Waiting;
    int polls = 0;
    std::string lastAnswer; // "未放号 23 ms"
};

// "2026-12-14 下午 王医生(主任医师)".
std::string SlotText(const ScheduleSlot& slot);

} // namespace quilora
