#include "book/watch_loop.h"

namespace quilora::book {

void RunTicks(BookingEngine& engine, Clock& clock,
              const std::function<bool(Clock::Steady::time_point)>& waitUntil) {
    while (engine.Snapshot().OrderBusy()) {
        const std::optional<Clock::Steady::time_point> due = engine.NextDue();
        if (!due)
            return;
        // One wake-up per due poll, however far ahead it is.
        const auto wake = std::chrono::steady_clock::now() + (*due - clock.SteadyNow());
        if (waitUntil(wake))
            engine.Stop();
        else
            engine.Tick();
    }
}

} // namespace quilora::book
