#pragma once
// The tool's tick timer: the engine's ticks, each when the engine says it is
// due, on its clock, with no event loop.
#include <functional>

#include "workflow/booking_engine.h"

namespace quilora::book {

// Ticks the engine until its order ends. stop is read while waiting: once it
// is raised, the next tick (at once) is the stopping one.
void RunTicks(BookingEngine& engine, Clock& clock, const std::function<bool()>& stop);

} // namespace quilora::book
