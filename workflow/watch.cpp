#include "workflow/watch.h"

#include <array>
#include <utility>

#include "workflow/schedule.h"

namespace quilora {

namespace {

constexpr std::array<std::pair<SlotState, std::string_view>, 9> kTexts{{
    {SlotState::Waiting, "等待中"},
    {SlotState::Booking, "预约中"},
    {SlotState::Booked, "已预约"},
    {SlotState::Refused, "被拒绝"},
    {SlotState::Full, "已约满"},
    {SlotState::Unconfirmed, "未能确认"},
    {SlotState::Stopped, "已停止"},
    {SlotState::Expired, "已过期"},
    {SlotState::Error, "出错"},
}};

} // namespace

std::string_view WatchStateText(SlotState state) {
    for (const auto& [s, text] : kTexts)
        if (s == state)
            return text;
    return "出错";
}

SlotState WatchStateOf(std::string_view text) {
    for (const auto& [s, t] : kTexts)
        if (t == text)
            return s;
    return SlotState::Error;
}

std::string SlotText(const ScheduleSlot& slot) {
    return slot.date + " " + HalfDayText(slot.timeid) + " " + slot.doctorName;
}

} // namespace quilora
