#pragma once
// The one source of time and chance of the booking engine and what it drives
// (the portal session, the booking, the record, the poll plan): steady time for
// waits and spacing, wall time for the portal's clock and the record, the
// request stamp, and the draw among a slot's free numbers. Tests hand in a
// fake one (tests/support/fake_clock.h), so release timing runs in simulated time.
#include <chrono>
#include <cstddef>
#include <string>

namespace quilora {

class Clock {
public:
    using Steady = std::chrono::steady_clock;
    using Wall = std::chrono::system_clock;

    virtual ~Clock() = default;
    virtual Steady::time_point SteadyNow() const = 0;
    virtual Wall::time_point WallNow() const = 0;
    // An index in [0, count), each with the same chance; count > 0.
    virtual std::size_t Draw(std::size_t count) = 0;

    // The request stamp ("d") of now.
    std::string Stamp() const;
    // A steady moment on the wall clock, as of now.
    Wall::time_point WallAt(Steady::time_point at) const;
    // A wall moment on the steady clock, as of now.
    Steady::time_point SteadyAt(Wall::time_point at) const;
};

// The machine's clocks; each draw seeds a generator of its own from the clock.
class SystemClock final : public Clock {
public:
    Steady::time_point SteadyNow() const override { return Steady::now(); }
    Wall::time_point WallNow() const override { return Wall::now(); }
    std::size_t Draw(std::size_t count) override;
};

// The process's system clock (stateless, shared by every thread).
Clock& SystemTime();

} // namespace quilora
