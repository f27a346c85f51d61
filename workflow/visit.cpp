#include "workflow/visit.h"

#include <algorithm>

#include "workflow/answer_text.h"
#include "workflow/schedule.h"

namespace quilora {

namespace {

// Clinics open their half-days at these times.
constexpr int kMorningStart = 8 * 60;
constexpr int kAfternoonStart = 14 * 60;

} // namespace

std::string Visit::When() const {
    std::string text = HalfDayText(timeid);
    if (!number.empty())
        text += " 第" + number + "号" + (time.empty() ? "" : "（" + time + "）");
    return text;
}

int Visit::StartMinute() const {
    if (time.size() == 5)
        return std::stoi(time.substr(0, 2)) * 60 + std::stoi(time.substr(3, 2));
    return timeid == 1 ? kMorningStart : kAfternoonStart;
}

bool IsBookedRow(const RecordRow& row) {
    return row.outcome == OutcomeText(RecordOutcome::Booked);
}

Visit VisitOf(const RecordRow& row) {
    Visit v;
    v.recordId = row.id;
    v.patientCardNo = row.patientCardNo;
    v.doctorId = row.doctorId;
    v.sn = row.sn;
    v.patient = row.patientName;
    v.hospital = row.hospitalName;
    v.doctor = row.doctorName;
    v.date = row.slotDate;
    v.timeid = row.timeid;
    const PortalAnswer answer = ReadAnswer(row.answer);
    v.number = answer.number;
    v.time = answer.time;
    return v;
}

std::vector<Visit> UpcomingVisits(const std::vector<RecordRow>& rows, std::string_view today) {
    std::vector<Visit> visits;
    for (const RecordRow& r : rows)
        if (IsBookedRow(r) && r.slotDate >= today) // "YYYY-MM-DD" sorts as it reads
            visits.push_back(VisitOf(r));
    const auto same = [](const Visit& a, const Visit& b) {
        return a.sn == b.sn && a.doctorId == b.doctorId && a.patientCardNo == b.patientCardNo &&
               a.date == b.date;
    };
    // One visit per slot and patient: the row that names the number, else the oldest.
    std::vector<Visit> once;
    for (auto it = visits.rbegin(); it != visits.rend(); ++it) {
        const auto seen =
            std::find_if(once.begin(), once.end(), [&](const Visit& v) { return same(v, *it); });
        if (seen == once.end())
            once.push_back(*it);
        else if (seen->number.empty() && !it->number.empty())
            *seen = *it;
    }
    std::stable_sort(once.begin(), once.end(), [](const Visit& a, const Visit& b) {
        if (a.date != b.date)
            return a.date < b.date;
        return a.StartMinute() < b.StartMinute();
    });
    return once;
}

} // namespace quilora
