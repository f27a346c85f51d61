#pragma once
// What the portal's answer (status 200) to a registration says, read for its
// words, in one table. Only a definite "the number went to someone else" ever
// leads to another registration; words nobody knows read as a refusal.
#include <string_view>

namespace quilora {

enum class RegistrationAnswer {
    Booked,       // "成功", neither negated nor someone else's
    AlreadyYours, // the patient holds this slot already (已预约过, 重复预约)
    Taken,        // the number went to someone else (已被, 其他用户, 重新选择)
    Full,         // no number is left (约满, 号已满)
    Refused,      // any other words: the portal's refusal
};

// Reads a normalised registration answer of status 200.
RegistrationAnswer ReadRegistrationAnswer(std::string_view answer);

} // namespace quilora
