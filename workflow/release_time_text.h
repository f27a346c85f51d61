#pragma once
// The release time as people type it: "8:00", "08:00" or "08:00:00", the
// colon maybe the full-width one an input method gives, blanks around.
#include <optional>
#include <string>
#include <string_view>

namespace quilora {

// The time written as "HH:MM" or "HH:MM:SS" (hours 00-23, minutes and seconds
// 00-59); nullopt when the text is no such time.
std::optional<std::string> ReleaseTimeText(std::string_view typed);

// The hint for a text that is no time: the text quoted apart from the example.
std::string ReleaseTimeRefusal(std::string_view typed);

} // namespace quilora
