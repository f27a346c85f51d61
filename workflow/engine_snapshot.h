#pragma once
// What the booking engine publishes after every change: its phase, the
// watched slots with their states, the card's saved list, what the status
// line shows and the last outcome. The window and quilora-book render it and
// keep nothing of their own beside it.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "workflow/clock.h"
#include "workflow/order_machine.h"
#include "workflow/slot_poll.h"
#include "workflow/watch.h"

namespace quilora {

struct EngineSnapshot {
    std::uint64_t seq = 0; // one more with each publication
    EnginePhase phase = EnginePhase::Idle;
    std::vector<WatchedSlot> watchSlots; // watched now, or the one booked now
    std::vector<WatchedSlot> list;       // the card's saved list as stored
    bool listOpen = false;               // the list has been read
    std::uint64_t arming = 0;            // one more with each watch

    // The status line.
    std::string patient; // of the slot it names
    std::string slot;    // "2026-12-14 下午 王医生(主任医师)"
    int namedSn = 0;
    std::size_t watched = 0; // slots still waiting or booking
    int polls = 0;
    std::optional<PollAnswer> lastAnswer;
    std::chrono::milliseconds lastTook{0};
    Clock::Steady::time_point since{}; // armed or booking since
    Clock::Steady::time_point at{};    // when this was published
    std::string serverClock;           // "服务器时间 +1.3 s", once an answer told
    // Until the named slot's release on the portal's clock, as of `at`.
    std::optional<Clock::Wall::duration> untilRelease;
    std::string event; // what the last tick ran into
    std::uint64_t signInRefusals = 0;

    EngineOutcome outcome; // the last one; seq 0: none yet

    bool bookNow = false; // the order under way (or last) is "2、立刻预约", not a watch

    bool OrderBusy() const { return phase != EnginePhase::Idle; }
    bool Ticking() const { return phase == EnginePhase::Watching; }
    bool StopPending() const { return phase == EnginePhase::Stopping; }
    // Auto-booking runs: watching, or booking a slot a watch saw open.
    bool AutoBooking() const { return OrderBusy() && !bookNow; }
};

// The status line's text at `now` (steady).
std::string StatusText(const EngineSnapshot& s, Clock::Steady::time_point now);

} // namespace quilora
