#pragma once
// The tool's tick timer: the engine's ticks, each when the engine says it is
// due, on its clock, with no event loop.
#include <functional>

#include "workflow/booking_engine.h"

namespace quilora::book {

// Ticks the engine until its order ends, sleeping until each tick is due.
// waitUntil sleeps until the moment given and gives whether a stop came
// meanwhile (at once): then the engine stops.
void RunTicks(BookingEngine& engine, Clock& clock,
              const std::function<bool(Clock::Steady::time_point)>& waitUntil);

} // namespace quilora::book
