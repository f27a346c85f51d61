#pragma once
// When to poll a slot whose release time the user knows. Slots open on the
// portal's clock; polling every 800 ms for hours draws rate limits, and a tick
// that happens to fall just before the release makes the booking wait a whole
// tick. So: a slow poll every 30 s until a minute before the release, each
// placed so that the portal's second changes in the middle of what we know of
// its clock (a bisection of the portal's second); in the last minute at most
// twelve polls, the first ones quick probes while the clock is still wide, the
// others every 5 s, so that a slot opening early is still seen within seconds;
// then one poll aimed to reach the portal just after the release (by the
// clock's uncertainty and a fraction of the round trip), and the 800 ms cadence
// from it. Every send time is planned on an absolute grid: a timer that wakes
// late never makes the next poll come later.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "workflow/portal_clock.h"

namespace quilora {

struct ReleaseSchedule {
    using Clock = std::chrono::system_clock;
    using ms = std::chrono::milliseconds;

    static constexpr std::chrono::seconds kSlowInterval{30};
    static constexpr std::chrono::seconds kFinalMinute{60};
    // Polls at most in the last minute before the release.
    static constexpr int kFinalMinuteBudget = 12;
    static constexpr std::chrono::seconds kFinalSpacing{5};
    // While the clock is still wide in the last minute, probes go first as
    // long as the budget leaves a poll this often for the rest of it.
    static constexpr std::chrono::seconds kProbeSpacing{10};
    static constexpr ms kCadence{800};
    // Below this uncertainty the clock needs no more probing.
    static constexpr ms kPreciseEnough{2};
    // The aligned poll's arrival beyond the clock's uncertainty.
    static constexpr ms kLandMargin{1};
    // Where the portal's clock is not known at all.
    static constexpr ms kLandBlind{35};
    // The timer's own lateness given back to the floor between two polls.
    static constexpr ms kTimerSlack{1};

    // What the plan knows of a slot's polls so far.
    struct Past {
        std::optional<Clock::time_point> planned; // when the last poll was planned
        std::optional<Clock::time_point> sent;    // and when it went out
        int inFinalMinute = 0;                    // polls planned in the last minute before the release
    };

    Clock::time_point release; // on the portal's clock

    // The local moment at which the next poll should be sent. Whatever the
    // portal's clock says, it is never sooner than kCadence after the last
    // planned poll (nor than kCadence less kTimerSlack after the last one
    // sent), nor sooner than kSlowInterval while the release is more than a
    // minute away, and the last minute before the release gets at most
    // kFinalMinuteBudget polls.
    Clock::time_point NextPoll(const PortalClock& clock, Clock::time_point now, ms roundTrip,
                               const Past& past) const;
    // The first poll of a slot.
    Clock::time_point NextPoll(const PortalClock& clock, Clock::time_point now, ms roundTrip) const;
    // How long after the release, on the portal's clock, the aligned poll reaches it.
    ms LandAfter(const PortalClock& clock, ms roundTrip) const;
    // The local moment at which the aligned poll is sent.
    Clock::time_point AlignedPoll(const PortalClock& clock, ms roundTrip) const;
    // The local moment the last minute before the release begins.
    Clock::time_point FinalMinute(const PortalClock& clock) const {
        return clock.LocalTime(release) - kFinalMinute;
    }
    // Whether a poll planned then counts against the last minute's budget
    // (with a second to spare for what the clock does not know yet).
    bool CountsInFinalMinute(const PortalClock& clock, Clock::time_point planned) const {
        return planned >= FinalMinute(clock) - std::chrono::seconds(1);
    }
};

// "HH:MM" or "HH:MM:SS" (hours 00-23, minutes and seconds 00-59; as
// ReleaseTimeText reads it: "8:00" and a full-width colon too) as the next such moment of the portal's clock:
// today, or tomorrow when it has passed. nullopt when the text is no such time.
std::optional<std::chrono::system_clock::time_point>
ReleaseMoment(std::string_view text, std::chrono::system_clock::time_point portalNow);

// "00:05:12": a count-down or a time waited.
std::string Clocktime(std::chrono::system_clock::duration d);

} // namespace quilora
