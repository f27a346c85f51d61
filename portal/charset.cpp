#include "portal/charset.h"

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace quilora::portal {

namespace {
std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& ch : out)
        if (ch >= 'A' && ch <= 'Z')
            ch = char(ch - 'A' + 'a');
    return out;
}
} // namespace

bool IsUtf8(std::string_view charset) {
    const std::string c = Lower(charset);
    return c == "utf-8" || c == "utf8";
}

namespace {

// Converters to the answers' charset, each lent to one answer at a time and
// kept for the next (as many as answers were encoded at once): opening one
// costs more than most pages. Not thread_local: with mingw-w64's emulated TLS
// a thread's storage is freed before its thread_local destructors run.
class IdleConverters {
public:
    static IdleConverters& Instance() {
        static IdleConverters idle;
        return idle;
    }
    std::unique_ptr<CharsetConverter> Take(std::string_view charset) {
        {
            const std::lock_guard lock(mutex_);
            for (auto it = idle_.begin(); it != idle_.end(); ++it) {
                if (it->first == charset) {
                    auto conv = std::move(it->second);
                    idle_.erase(it);
                    return conv;
                }
            }
        }
        return std::make_unique<CharsetConverter>(charset, "UTF-8");
    }
    void Give(std::string_view charset, std::unique_ptr<CharsetConverter> conv) {
        const std::lock_guard lock(mutex_);
        idle_.emplace_back(std::string(charset), std::move(conv));
    }

private:
    std::mutex mutex_;
    std::vector<std::pair<std::string, std::unique_ptr<CharsetConverter>>> idle_;
};

} // namespace

std::string EncodeAnswer(std::string_view utf8, std::string_view charset) {
    if (IsUtf8(charset))
        return std::string(utf8);
    auto conv = IdleConverters::Instance().Take(charset);
    std::string out = conv->Convert(utf8); // a refusal throws, and the converter goes with it
    IdleConverters::Instance().Give(charset, std::move(conv));
    return out;
}

std::string DecodeQueryValue(std::string_view bytes, std::string_view charset) {
    bool ascii = true;
    for (unsigned char ch : bytes)
        ascii = ascii && ch < 0x80;
    if (ascii || IsUtf8(charset))
        return std::string(bytes);
    try {
        return CharsetConverter("UTF-8", charset).Convert(bytes);
    } catch (const std::runtime_error&) {
        return std::string(bytes);
    }
}

} // namespace quilora::portal
