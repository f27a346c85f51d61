#pragma once
// A clock for tests: steady and wall time move together, only when the test
// says so; draws come from the test. One instance is handed to the engine and
// whatever it drives, as the system clock is in the programs.
#include <chrono>
#include <cstddef>
#include <ctime>
#include <functional>
#include <stdexcept>

#include "workflow/clock.h"

namespace quilora::test {

class FakeClock final : public Clock {
public:
    // Wall time starts at `wall` (by default 2026-12-14 07:58:00 local).
    explicit FakeClock(Wall::time_point wall = LocalMoment(2026, 12, 14, 7, 58, 0)) : wall_(wall) {}

    Steady::time_point SteadyNow() const override { return steady_; }
    Wall::time_point WallNow() const override { return wall_; }
    std::size_t Draw(std::size_t count) override {
        if (count == 0)
            throw std::logic_error("no number to draw from");
        const std::size_t index = draw ? draw(count) : 0;
        if (index >= count)
            throw std::logic_error("draw out of range");
        return index;
    }

    void Advance(std::chrono::nanoseconds d) {
        steady_ += std::chrono::duration_cast<Steady::duration>(d);
        wall_ += std::chrono::duration_cast<Wall::duration>(d);
    }
    // Moves on to a later steady moment (never back).
    void AdvanceTo(Steady::time_point at) {
        if (at > steady_)
            Advance(at - steady_);
    }

    // Picks the index of each draw; the first number without one.
    std::function<std::size_t(std::size_t)> draw;

    static Wall::time_point LocalMoment(int y, int mo, int d, int h, int mi, int s) {
        std::tm t{};
        t.tm_year = y - 1900;
        t.tm_mon = mo - 1;
        t.tm_mday = d;
        t.tm_hour = h;
        t.tm_min = mi;
        t.tm_sec = s;
        t.tm_isdst = -1;
        return Wall::from_time_t(std::mktime(&t));
    }

private:
    Steady::time_point steady_{std::chrono::hours(1000)};
    Wall::time_point wall_;
};

} // namespace quilora::test
