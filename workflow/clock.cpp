#include "workflow/clock.h"

#include <random>
#include <stdexcept>

#include "common/stamp.h"

namespace quilora {

std::string Clock::Stamp() const {
    return EpochMillisAt(WallNow());
}

Clock::Wall::time_point Clock::WallAt(Steady::time_point at) const {
    return WallNow() + std::chrono::duration_cast<Wall::duration>(at - SteadyNow());
}

Clock::Steady::time_point Clock::SteadyAt(Wall::time_point at) const {
    return SteadyNow() + std::chrono::duration_cast<Steady::duration>(at - WallNow());
}

std::size_t SystemClock::Draw(std::size_t count) {
    if (count == 0)
        throw std::logic_error("no number to draw from");
    const auto seed = std::chrono::high_resolution_clock::now().time_since_epoch().count();
    std::mt19937_64 generator(static_cast<std::uint64_t>(seed));
    return std::uniform_int_distribution<std::size_t>(0, count - 1)(generator);
}

Clock& SystemTime() {
    static SystemClock clock;
    return clock;
}

} // namespace quilora
