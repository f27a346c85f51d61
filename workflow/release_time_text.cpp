#include "workflow/release_time_text.h"

#include <vector>

#include "common/normalise.h"

namespace quilora {

std::optional<std::string> ReleaseTimeText(std::string_view typed) {
    std::string text = ReplaceAll(typed, "：", ":");
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.pop_back();
    const std::size_t first = text.find_first_not_of(" \t");
    text.erase(0, first == std::string::npos ? text.size() : first);

    std::vector<std::string> parts(1);
    for (const char c : text) {
        if (c == ':')
            parts.emplace_back();
        else
            parts.back() += c;
    }
    if (parts.size() != 2 && parts.size() != 3)
        return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string& p = parts[i];
        // The hour may have one digit; minutes and seconds always have two.
        const bool sized = i == 0 ? (p.size() == 1 || p.size() == 2) : p.size() == 2;
        if (!sized || p.find_first_not_of("0123456789") != std::string::npos)
            return std::nullopt;
        const int value = std::stoi(p);
        if (value > (i == 0 ? 23 : 59))
            return std::nullopt;
        out += (i ? ":" : "") + std::string(p.size() == 1 ? "0" : "") + p;
    }
    return out;
}

std::string ReleaseTimeRefusal(std::string_view typed) {
    return "放号时间“" + std::string(typed) + "”无法识别。请写作 时:分 或 时:分:秒，例如 08:00 或 08:00:00。";
}

} // namespace quilora
