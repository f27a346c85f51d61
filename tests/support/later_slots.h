#pragma once
// Slots of the demo portal that tests arm and release themselves.
#include <gtest/gtest.h>

#include <vector>

#include "portal/demo_portal.h"
#include "support/listed_slot.h"
#include "workflow/watch.h"

namespace quilora::test {

// A not-released slot of each of n doctors with names.
inline std::vector<portal::SlotOfDoctor> LaterSlotsOfDoctors(const portal::DemoPortal& demo, std::size_t n) {
    std::vector<portal::SlotOfDoctor> found;
    for (const portal::Doctor& d : demo.GetCatalogue().Doctors()) {
        if (d.name.empty())
            continue;
        for (const portal::Slot& s : demo.SlotsOf(d.id))
            if (s.state == portal::state::kNotReleased) {
                found.push_back({d, s});
                break;
            }
        if (found.size() == n)
            break;
    }
    EXPECT_EQ(found.size(), n);
    return found;
}

// The slot as the window lists and saves it (the page's url is read lower
// case), for this patient.
inline WatchedSlot WatchedOf(const portal::SlotOfDoctor& s, const portal::Patient& patient) {
    WatchedSlot w;
    w.patient = PatientEntry{patient.name, patient.clinicNumber};
    w.slot = ListedSlotOf(s.slot);
    w.slot.state = s.slot.state;
    w.slot.doctorId = s.doctor.id;
    w.slot.doctorName = s.doctor.name;
    w.slot.hospitalId = s.doctor.hospitalId;
    w.slot.hospitalName = "医院";
    return w;
}

} // namespace quilora::test
