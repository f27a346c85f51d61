#include "workflow/calendar_file.h"

#include <cstdio>

namespace quilora {

namespace {

constexpr std::size_t kLineOctets = 75;
// A visit without the portal's time lasts its half-day; a numbered one this long.
constexpr int kHalfDayMinutes = 4 * 60;
constexpr int kNumberedMinutes = 30;

std::optional<std::chrono::year_month_day> DayOf(std::string_view date) {
    int y = 0;
    unsigned m = 0, d = 0;
    char tail = 0;
    if (std::sscanf(std::string(date).c_str(), "%4d-%2u-%2u%c", &y, &m, &d, &tail) != 3)
        return std::nullopt;
    const std::chrono::year_month_day day{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}};
    if (!day.ok())
        return std::nullopt;
    return day;
}

// A local (floating) DATE-TIME: the visit is on the clinic's clock, wherever the calendar is.
std::string LocalDateTime(std::chrono::year_month_day day, int minute) {
    const std::chrono::sys_days days = std::chrono::sys_days(day) + std::chrono::days(minute / (24 * 60));
    const std::chrono::year_month_day at(days);
    minute %= 24 * 60;
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02u%02uT%02d%02d00", static_cast<int>(at.year()),
                  static_cast<unsigned>(at.month()), static_cast<unsigned>(at.day()), minute / 60,
                  minute % 60);
    return text;
}

std::string UtcStamp(std::chrono::system_clock::time_point now) {
    const auto day = std::chrono::floor<std::chrono::days>(now);
    const std::chrono::year_month_day date(day);
    const std::chrono::hh_mm_ss time(std::chrono::floor<std::chrono::seconds>(now - day));
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02u%02uT%02d%02d%02dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return text;
}

std::size_t Utf8Length(unsigned char lead) {
    if (lead >= 0xF0)
        return 4;
    if (lead >= 0xE0)
        return 3;
    if (lead >= 0xC0)
        return 2;
    return 1;
}

} // namespace

std::string CalendarText(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        switch (c) {
        case '\\':
        case ';':
        case ',':
            out += '\\';
            out += c;
            break;
        case '\r':
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            out += "\\n";
            break;
        case '\n':
            out += "\\n";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string FoldedLine(std::string_view line) {
    std::string out;
    std::size_t room = kLineOctets;
    for (std::size_t i = 0; i < line.size();) {
        const std::size_t n = std::min(Utf8Length(static_cast<unsigned char>(line[i])), line.size() - i);
        if (n > room) {
            out += "\r\n ";
            room = kLineOctets - 1; // the leading space is an octet of the line
        }
        out.append(line.substr(i, n));
        room -= n;
        i += n;
    }
    return out + "\r\n";
}

std::optional<std::string> CalendarFile(const Visit& v, std::chrono::system_clock::time_point now) {
    const auto day = DayOf(v.date);
    if (!day)
        return std::nullopt;
    const int start = v.StartMinute();
    const int length = v.time.empty() ? kHalfDayMinutes : kNumberedMinutes;
    // The evening before, as a span before the start: a floating start has no UTC moment.
    const int before = start + (24 - kReminderHour) * 60;

    std::string place = v.hospital;
    if (!v.department.empty())
        place += " " + v.department;
    std::string details = "就诊人：" + v.patient + "\n医院：" + v.hospital;
    if (!v.department.empty())
        details += "\n科室：" + v.department;
    details += "\n医生：" + v.doctor + "\n时间：" + v.date + " " + v.When() + "\n由Quilora自动预约系统预约";

    const std::string lines[] = {
        "BEGIN:VCALENDAR",
        "VERSION:2.0",
        "PRODID:-//Quilora//Quilora自动预约系统//ZH",
        "CALSCALE:GREGORIAN",
        "METHOD:PUBLISH",
        "BEGIN:VEVENT",
        "UID:visit-" + std::to_string(v.recordId) + "-" + v.date + "@quilora.invalid",
        "DTSTAMP:" + UtcStamp(now),
        "DTSTART:" + LocalDateTime(*day, start),
        "DTEND:" + LocalDateTime(*day, start + length),
        "SUMMARY:" + CalendarText("就诊：" + v.doctor + "（" + v.hospital + "）"),
        "LOCATION:" + CalendarText(place),
        "DESCRIPTION:" + CalendarText(details),
        "BEGIN:VALARM",
        "ACTION:DISPLAY",
        "DESCRIPTION:" +
            CalendarText("明天就诊：" + v.patient + " " + v.When() + " " + v.doctor + " " + place),
        "TRIGGER:-PT" + std::to_string(before / 60) + "H" + std::to_string(before % 60) + "M",
        "END:VALARM",
        "END:VEVENT",
        "END:VCALENDAR",
    };
    std::string file;
    for (const std::string& line : lines)
        file += FoldedLine(line);
    return file;
}

std::string CalendarFileName(const Visit& v) {
    std::string name = "就诊-" + v.date + "-" + v.doctor;
    for (char& c : name)
        if (std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos ||
            static_cast<unsigned char>(c) < 0x20)
            c = '_';
    return name + ".ics";
}

} // namespace quilora
