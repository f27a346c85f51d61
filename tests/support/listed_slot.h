#pragma once
// A demo portal's slot as the client lists it: the schedule page's link is
// read lower case. The callers add the state, doctor and patient they need.
#include <algorithm>
#include <cctype>

#include "portal/demo_portal.h"
#include "workflow/schedule_slot.h"

namespace quilora::test {

inline ScheduleSlot ListedSlotOf(const portal::Slot& s) {
    ScheduleSlot listed;
    listed.sn = s.sn;
    listed.date = s.date;
    listed.timeid = s.timeid;
    listed.type = s.type;
    listed.weekid = s.weekid;
    listed.url = s.url;
    std::transform(listed.url.begin(), listed.url.end(), listed.url.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return listed;
}

} // namespace quilora::test
