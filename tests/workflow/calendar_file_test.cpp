// The appointment's calendar file against RFC 5545 (lines, folding, escaping,
// the reminder), and the visits still ahead in the record.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "workflow/calendar_file.h"
#include "workflow/visit.h"

namespace quilora {
namespace {

// The physical lines of a file; every one must end in CR LF.
std::vector<std::string> PhysicalLines(const std::string& file) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (std::size_t at = file.find("\r\n"); at != std::string::npos; at = file.find("\r\n", from)) {
        lines.push_back(file.substr(from, at - from));
        from = at + 2;
    }
    EXPECT_EQ(from, file.size()) << "the file ends in CR LF";
    return lines;
}

// Unfolding as RFC 5545 3.1 says: a CR LF followed by one blank goes.
std::vector<std::string> ContentLines(const std::string& file) {
    std::vector<std::string> lines;
    for (const std::string& l : PhysicalLines(file)) {
        if (!l.empty() && l[0] == ' ')
            lines.back() += l.substr(1);
        else
            lines.push_back(l);
    }
    return lines;
}

std::string Property(const std::vector<std::string>& lines, const std::string& name, int nth = 0) {
    for (const std::string& l : lines)
        if (l.rfind(name + ":", 0) == 0 && nth-- == 0)
            return l.substr(name.size() + 1);
    return "<none>";
}

bool ValidUtf8(const std::string& s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        const std::size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
        if (n == 0 || i + n > s.size())
            return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
                return false;
        i += n;
    }
    return true;
}

Visit Sample() {
    Visit v;
    v.recordId = 42;
    v.patient = "张晓燕";
    v.hospital = "东城第一人民医院";
    v.department = "心血管内科";
    v.doctor = "周兰超(住院医师)";
    v.date = "2026-12-14";
    v.timeid = 2;
    v.number = "2";
    v.time = "14:15";
    return v;
}

const auto kNow = std::chrono::sys_days{std::chrono::year{2026} / 12 / 1} + std::chrono::hours(3);

TEST(CalendarFile, EscapesTextValues) {
    const std::pair<std::string, std::string> cases[] = {
        {"东城,西城;朝阳", "东城\\,西城\\;朝阳"},
        {"a\\b", "a\\\\b"},
        {"一\n二\r\n三", "一\\n二\\n三"},
        {"平常的字", "平常的字"},
    };
    for (const auto& [text, escaped] : cases)
        EXPECT_EQ(CalendarText(text), escaped) << text;
}

TEST(CalendarFile, FoldsAt75OctetsNeverInsideACharacter) {
    for (const std::string& line : {std::string("DESCRIPTION:") + std::string(200, 'a'),
                                    "DESCRIPTION:" +
                                        [] {
                                            std::string s;
                                            for (int i = 0; i < 60; ++i)
                                                s += "医"; // three octets each
                                            return s;
                                        }(),
                                    std::string("SUMMARY:short")}) {
        const std::string folded = FoldedLine(line);
        const std::vector<std::string> physical = PhysicalLines(folded);
        for (const std::string& l : physical) {
            EXPECT_LE(l.size(), 75u) << l;
            EXPECT_TRUE(ValidUtf8(l)) << "a character split across a fold";
        }
        for (std::size_t i = 1; i < physical.size(); ++i)
            EXPECT_EQ(physical[i][0], ' ');
        EXPECT_EQ(ContentLines(folded), std::vector<std::string>{line});
        if (line.size() > 75) {
            EXPECT_GE(physical[0].size(), 73u) << "folds use the room they have";
        }
    }
}

TEST(CalendarFile, OneEventAtThePortalsTimeWithAReminderTheEveningBefore) {
    const std::optional<std::string> file = CalendarFile(Sample(), kNow);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->find('\n'), file->find("\r\n") + 1) << "no bare LF";
    for (const std::string& l : PhysicalLines(*file)) {
        EXPECT_LE(l.size(), 75u) << l;
        EXPECT_TRUE(ValidUtf8(l));
    }
    const std::vector<std::string> lines = ContentLines(*file);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.front(), "BEGIN:VCALENDAR");
    EXPECT_EQ(lines.back(), "END:VCALENDAR");
    EXPECT_EQ(Property(lines, "VERSION"), "2.0");
    EXPECT_NE(Property(lines, "PRODID"), "<none>");
    EXPECT_EQ(Property(lines, "UID"), "visit-42-2026-12-14@quilora.invalid");
    EXPECT_EQ(Property(lines, "DTSTAMP"), "20261201T030000Z");
    EXPECT_EQ(Property(lines, "DTSTART"), "20261214T141500");
    EXPECT_EQ(Property(lines, "DTEND"), "20261214T144500");
    EXPECT_EQ(Property(lines, "SUMMARY"), "就诊：周兰超(住院医师)（东城第一人民医院）");
    EXPECT_EQ(Property(lines, "LOCATION"), "东城第一人民医院 心血管内科");
    EXPECT_EQ(Property(lines, "DESCRIPTION"),
              "就诊人：张晓燕\\n医院：东城第一人民医院\\n科室：心血管内科\\n医生：周兰超(住院医师)\\n"
              "时间：2026-12-14 下午 第2号（14:15）\\n由Quilora自动预约系统预约");
    // 20:00 the day before is 18 h 15 min before 14:15.
    EXPECT_EQ(Property(lines, "TRIGGER"), "-PT18H15M");
    EXPECT_EQ(Property(lines, "ACTION"), "DISPLAY");
    const std::vector<std::string> nesting = {"BEGIN:VCALENDAR", "BEGIN:VEVENT", "BEGIN:VALARM",
                                              "END:VALARM",      "END:VEVENT",   "END:VCALENDAR"};
    std::vector<std::string> seen;
    for (const std::string& l : lines)
        if (l.rfind("BEGIN:", 0) == 0 || l.rfind("END:", 0) == 0)
            seen.push_back(l);
    EXPECT_EQ(seen, nesting);
}

TEST(CalendarFile, WithoutThePortalsTimeTheHalfDay) {
    const struct {
        int timeid;
        const char* start;
        const char* end;
        const char* trigger;
    } cases[] = {
        {1, "20261214T080000", "20261214T120000", "-PT12H0M"},
        {2, "20261214T140000", "20261214T180000", "-PT18H0M"},
    };
    for (const auto& c : cases) {
        Visit v = Sample();
        v.number.clear();
        v.time.clear();
        v.timeid = c.timeid;
        v.department.clear();
        const std::vector<std::string> lines = ContentLines(*CalendarFile(v, kNow));
        EXPECT_EQ(Property(lines, "DTSTART"), c.start);
        EXPECT_EQ(Property(lines, "DTEND"), c.end);
        EXPECT_EQ(Property(lines, "TRIGGER"), c.trigger);
        EXPECT_EQ(Property(lines, "LOCATION"), "东城第一人民医院");
    }
    Visit odd = Sample();
    odd.date = "2026-02-30";
    EXPECT_FALSE(CalendarFile(odd, kNow));
    odd.date = "明天";
    EXPECT_FALSE(CalendarFile(odd, kNow));
}

TEST(CalendarFile, NamesItsFileWithoutWhatFileSystemsRefuse) {
    Visit v = Sample();
    v.doctor = "王/医生:主任?";
    EXPECT_EQ(CalendarFileName(v), "就诊-2026-12-14-王_医生_主任_.ics");
}

TEST(UpcomingVisits, BookedRowsStillAheadSoonestFirst) {
    const auto row = [](long long id, const char* outcome, const char* date, int timeid, const char* answer) {
        RecordRow r;
        r.id = id;
        r.outcome = outcome;
        r.slotDate = date;
        r.timeid = timeid;
        r.answer = answer;
        r.doctorName = "医生" + std::to_string(id);
        r.doctorId = static_cast<int>(id);
        r.sn = static_cast<int>(1000 + id);
        return r;
    };
    // Newest first, as the record gives them.
    const std::vector<RecordRow> rows = {
        [&] { // booked again later: the portal said it was the patient's already
            RecordRow again = row(8, "已预约", "2026-12-20", 1, "-8|重复预约|您已预约过该时段");
            again.doctorId = 7;
            again.sn = 1007;
            return again;
        }(),
        row(7, "已预约", "2026-12-20", 1, "1|预约成功|第3号（10:30）"),
        row(6, "被拒绝", "2026-12-10", 1, "-8|重复预约|您已预约过该时段"),
        row(5, "已预约", "2026-12-10", 2, "1|预约成功|第1号（14:00）"),
        row(4, "已预约", "2026-12-10", 1, "1|预约成功"),
        row(3, "已预约", "2026-12-09", 1, "1|预约成功|第5号（09:00）"), // yesterday
        row(2, "未能确认", "2026-12-21", 1, ""),
        row(1, "已预约", "2026-12-10", 2, "1|预约成功|第9号（13:45）"),
    };
    std::vector<long long> ids;
    std::vector<std::string> when;
    for (const Visit& v : UpcomingVisits(rows, "2026-12-10")) {
        ids.push_back(v.recordId);
        when.push_back(v.When());
    }
    EXPECT_EQ(ids, (std::vector<long long>{4, 1, 5, 7}));
    EXPECT_EQ(when, (std::vector<std::string>{"上午", "下午 第9号（13:45）", "下午 第1号（14:00）",
                                              "上午 第3号（10:30）"}));
}

} // namespace
} // namespace quilora
