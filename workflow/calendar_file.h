#pragma once
// A booked visit as an iCalendar file (RFC 5545) that any calendar program
// imports: one event at the visit's time on the local clock, with a reminder
// the evening before.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "workflow/visit.h"

namespace quilora {

// The reminder rings at this hour of the day before.
inline constexpr int kReminderHour = 20;

// TEXT as a property value holds it: backslash, semicolon, comma and line breaks escaped.
std::string CalendarText(std::string_view text);
// One content line, folded so that no line is longer than 75 octets (never
// inside a UTF-8 character), each ended by CR LF.
std::string FoldedLine(std::string_view line);

// The whole file; nullopt when the visit's date is no date.
std::optional<std::string> CalendarFile(const Visit& visit, std::chrono::system_clock::time_point now);

// A file name for it: "就诊-2026-12-14-周兰超.ics", with nothing a file system refuses.
std::string CalendarFileName(const Visit& visit);

} // namespace quilora
