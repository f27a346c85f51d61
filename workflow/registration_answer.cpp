#include "workflow/registration_answer.h"

#include <initializer_list>

namespace quilora {

namespace {

bool HasAny(std::string_view text, std::initializer_list<std::string_view> words) {
    for (const std::string_view w : words)
        if (text.find(w) != std::string_view::npos)
            return true;
    return false;
}

} // namespace

RegistrationAnswer ReadRegistrationAnswer(std::string_view answer) {
    // The order matters: "该号已被其他用户预约成功" holds "成功", but is someone
    // else's; "号源已被约满" holds "已被", but nobody can take another number.
    if (HasAny(answer, {"已预约过", "重复预约"}))
        return RegistrationAnswer::AlreadyYours;
    if (HasAny(answer, {"约满", "号已满", "号源已满"}))
        return RegistrationAnswer::Full;
    if (HasAny(answer, {"已被", "其他用户", "别人", "重新选择"}))
        return RegistrationAnswer::Taken;
    if (answer.find("成功") != std::string_view::npos &&
        !HasAny(answer, {"未成功", "不成功", "没有成功", "失败"}))
        return RegistrationAnswer::Booked;
    return RegistrationAnswer::Refused;
}

} // namespace quilora
