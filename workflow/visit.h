#pragma once
// A booked appointment as the booking record tells it: who goes where and
// when, with the number and time the portal gave when its answer named them.
#include <string>
#include <string_view>
#include <vector>

#include "workflow/booking_record.h"

namespace quilora {

struct Visit {
    long long recordId = 0;
    int patientCardNo = 0;
    int doctorId = 0;
    int sn = 0; // the slot
    std::string patient;
    std::string hospital;
    std::string department; // from the catalogue; the record keeps none
    std::string doctor;
    std::string date;   // "2026-12-14"
    int timeid = 0;     // the half-day
    std::string number; // "2" of "第2号"; empty when the answer named none
    std::string time;   // "14:15"; empty when the answer named none

    // "上午" or "下午"; "下午 第2号（14:15）" with what the portal named.
    std::string When() const;
    // Minutes after midnight the visit starts: the portal's time, else the half-day's start.
    int StartMinute() const;
};

// The visit of a booked row; a row of any other outcome gives none.
bool IsBookedRow(const RecordRow& row);
Visit VisitOf(const RecordRow& row);

// The booked rows whose day is today or later, soonest first; a slot booked
// again (the portal said it was the patient's already) once, with its number.
std::vector<Visit> UpcomingVisits(const std::vector<RecordRow>& rows, std::string_view today);

} // namespace quilora
