#include "book/watch_loop.h"

#include <algorithm>
#include <thread>

namespace quilora::book {

void RunTicks(BookingEngine& engine, Clock& clock, const std::function<bool()>& stop) {
    while (engine.Snapshot().OrderBusy()) {
        const std::optional<Clock::Steady::time_point> due = engine.NextDue();
        if (!due)
            return;
        // In short steps, so that Ctrl+C during a long wait stops at once.
        while (!stop() && clock.SteadyNow() < *due)
            std::this_thread::sleep_for(
                std::min<Clock::Steady::duration>(*due - clock.SteadyNow(), std::chrono::milliseconds(20)));
        if (stop())
            engine.Stop();
        else
            engine.Tick();
    }
}

} // namespace quilora::book
