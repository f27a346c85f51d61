#include "workflow/release_schedule.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "common/stamp.h"
#include "workflow/release_time_text.h"

namespace quilora {

namespace {

using Clock = ReleaseSchedule::Clock;
using ms = ReleaseSchedule::ms;

// A send time within [from, to] at which the request reaches the portal just as
// its second changes, if our middle estimate of the offset is right: the Date
// of the answer then tells on which side of the middle the offset lies.
std::optional<Clock::time_point> Probe(const PortalClock& clock, Clock::time_point from, Clock::time_point to,
                                       ms roundTrip) {
    const Clock::duration shift = clock.Offset() + roundTrip / 2;
    // The portal's whole second at or after the earliest arrival.
    const auto earliest = std::chrono::ceil<std::chrono::seconds>(from + shift);
    const Clock::time_point send = Clock::time_point(earliest) - shift;
    if (send > to)
        return std::nullopt;
    return send;
}

// Whether the clock can place the last minute: answers that agree, none of
// them contradicted lately.
bool Settled(const PortalClock& clock, Clock::time_point now) {
    return !clock.Known() ||
           (clock.SampleCount() >= 2 && !clock.RestartedSince(now - ReleaseSchedule::kSlowInterval));
}

// Pinned as far as answers can pin it: a Date brackets the portal's second
// within about a round trip, so probing on brings nothing below half of it.
bool Precise(const PortalClock& clock, ms roundTrip) {
    return clock.Known() &&
           clock.Uncertainty() <= std::max(ReleaseSchedule::kPreciseEnough, roundTrip / 2 + ms(1));
}

// The least moment the next poll may go out, `spacing` after the last one:
// counted from when it was planned, and from when it went out less the slack
// a timer may wake late by.
Clock::time_point Floor(const ReleaseSchedule::Past& past, Clock::time_point now, ms spacing) {
    Clock::time_point floor = now;
    if (past.planned)
        floor = std::max(floor, *past.planned + spacing);
    if (past.sent)
        floor = std::max(floor, *past.sent + spacing - ReleaseSchedule::kTimerSlack);
    return floor;
}

} // namespace

ms ReleaseSchedule::LandAfter(const PortalClock& clock, ms roundTrip) const {
    if (!clock.Known())
        return kLandBlind;
    // Answers bracket the portal's second within about a round trip, and the
    // middle of that is right when the way there takes as long as the way
    // back: the aim allows for what is not known, up to a quarter round trip of
    // the two ways differing, and a little more for the one-way trip's jitter.
    return std::min(clock.Uncertainty(), std::max(roundTrip / 4, ms(3))) + kLandMargin + roundTrip / 8;
}

Clock::time_point ReleaseSchedule::AlignedPoll(const PortalClock& clock, ms roundTrip) const {
    return clock.LocalTime(release + LandAfter(clock, roundTrip)) - roundTrip / 2;
}

Clock::time_point ReleaseSchedule::NextPoll(const PortalClock& clock, Clock::time_point now,
                                            ms roundTrip) const {
    return NextPoll(clock, now, roundTrip, Past{});
}

Clock::time_point ReleaseSchedule::NextPoll(const PortalClock& clock, Clock::time_point now, ms roundTrip,
                                            const Past& past) const {
    const Clock::time_point fastFloor = Floor(past, now, kCadence);
    const Clock::time_point aligned = AlignedPoll(clock, roundTrip);
    const Clock::time_point finalStart = FinalMinute(clock);

    // After the aligned poll (or armed after it): the cadence's grid through it.
    if ((past.planned && *past.planned >= aligned - kTimerSlack) || fastFloor > aligned) {
        const auto from = std::max(fastFloor, aligned);
        const auto steps =
            (from - aligned) / kCadence + ((from - aligned) % kCadence > Clock::duration::zero() ? 1 : 0);
        return aligned + steps * kCadence;
    }

    if (now < finalStart) {
        // Slow: one poll every 30 s at most, placed to narrow the clock.
        const Clock::time_point earliest = std::max(now + kSlowInterval, Floor(past, now, kSlowInterval));
        // A clock that just started again may be a Date that lies (frozen, slow):
        // it would place the last minute a moment ahead again and again.
        if (earliest >= finalStart)
            return std::max(finalStart, Settled(clock, now) ? fastFloor : Floor(past, now, kSlowInterval));
        if (!Precise(clock, roundTrip))
            if (const auto probe = Probe(clock, earliest,
                                         std::min(earliest + std::chrono::seconds(5), finalStart), roundTrip))
                return *probe;
        return earliest;
    }

    // The last minute: quick probes while the clock is wide and the budget
    // leaves a poll at least every 10 s for the rest of it; else the budget
    // spread over what is left, a poll every 5 s at the most.
    const int left = kFinalMinuteBudget - past.inFinalMinute;
    const Clock::time_point quick = std::max(now, fastFloor);
    Clock::duration spacing = kFinalSpacing;
    if (left > 0)
        spacing = std::max<Clock::duration>(spacing, (aligned - quick) / (left + 1));
    Clock::time_point next = std::max(Floor(past, now, std::chrono::duration_cast<ms>(spacing)), quick);
    if (!Precise(clock, roundTrip) && left > 0) {
        const int stillNeeded = static_cast<int>((aligned - quick) / kProbeSpacing);
        if (1 + stillNeeded <= left)
            next = Probe(clock, quick, quick + std::chrono::seconds(1), roundTrip).value_or(quick);
    }
    // None too close before the aligned poll, nor beyond the budget: the aligned poll is next.
    if (left <= 0 || next > aligned - kCadence)
        return std::max(aligned, fastFloor);
    return next;
}

std::optional<Clock::time_point> ReleaseMoment(std::string_view typed, Clock::time_point portalNow) {
    // "8:00" and "08：00" as "08:00"; then "HH:MM" or "HH:MM:SS", two digits each.
    const std::optional<std::string> normal = ReleaseTimeText(typed);
    if (!normal)
        return std::nullopt;
    const std::string_view text = *normal;
    if (text.size() != 5 && text.size() != 8)
        return std::nullopt;
    std::vector<int> parts;
    for (std::size_t at = 0; at < text.size(); at += 3) {
        const char hi = text[at], lo = text[at + 1];
        if (hi < '0' || hi > '9' || lo < '0' || lo > '9' || (at + 2 < text.size() && text[at + 2] != ':'))
            return std::nullopt;
        parts.push_back((hi - '0') * 10 + (lo - '0'));
    }
    const int h = parts[0], m = parts[1], sec = parts.size() == 3 ? parts[2] : 0;
    if (h > 23 || m > 59 || sec > 59)
        return std::nullopt;
    // The portal keeps the user's time zone; only its clock runs apart.
    std::tm local = LocalCalendar(Clock::to_time_t(portalNow));
    local.tm_hour = h;
    local.tm_min = m;
    local.tm_sec = sec;
    local.tm_isdst = -1;
    Clock::time_point at = Clock::from_time_t(std::mktime(&local));
    if (at <= portalNow) {
        local.tm_mday += 1;
        local.tm_isdst = -1;
        at = Clock::from_time_t(std::mktime(&local));
    }
    return at;
}

std::string Clocktime(Clock::duration d) {
    const long long s = std::max<long long>(0, std::chrono::duration_cast<std::chrono::seconds>(d).count());
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    return text;
}

} // namespace quilora
