#include "workflow/answer_text.h"

#include <cctype>
#include <vector>

#include "common/normalise.h"
#include "workflow/booking.h"

namespace quilora {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Runs of blanks (the ideographic space among them) as one space, none at the ends.
std::string Collapse(std::string_view text) {
    static constexpr std::string_view kWideSpace = "\u3000";
    std::string out;
    bool blank = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.substr(i, kWideSpace.size()) == kWideSpace) {
            blank = true;
            i += kWideSpace.size() - 1;
            continue;
        }
        if (IsBlank(text[i])) {
            blank = true;
            continue;
        }
        if (blank && !out.empty())
            out += ' ';
        blank = false;
        out += text[i];
    }
    return out;
}

// The texts the page's scripts raise as alerts: alert("…"), alert('…') or,
// once normalised (quotes gone), alert(…).
std::vector<std::string> Alerts(std::string_view text, std::string_view lower) {
    std::vector<std::string> found;
    for (std::size_t at = lower.find("alert("); at != std::string_view::npos;
         at = lower.find("alert(", at + 1)) {
        std::size_t from = at + 6;
        while (from < text.size() && IsBlank(text[from]))
            ++from;
        std::size_t to;
        if (from < text.size() && (text[from] == '"' || text[from] == '\'')) {
            to = text.find(text[from], from + 1);
            ++from;
        } else {
            to = text.find(')', from);
        }
        if (to == std::string_view::npos)
            to = text.size();
        found.push_back(Collapse(text.substr(from, to - from)));
    }
    return found;
}

// Removes every <name …>…</name> block of these elements (their content is no text).
std::string DropBlocks(std::string text, std::string_view name) {
    const std::string open = "<" + std::string(name);
    const std::string close = "</" + std::string(name);
    for (;;) {
        const std::string lower = LowerAscii(text);
        const std::size_t begin = lower.find(open);
        if (begin == std::string::npos)
            return text;
        std::size_t end = lower.find(close, begin);
        end = end == std::string::npos ? text.size() : lower.find('>', end);
        text.replace(begin, end == std::string::npos ? text.size() - begin : end + 1 - begin, " ");
    }
}

std::string Unmarked(std::string_view text) {
    const std::string lower = LowerAscii(text);
    if (const std::vector<std::string> alerts = Alerts(text, lower); !alerts.empty()) {
        std::string joined;
        for (const std::string& a : alerts)
            joined += (joined.empty() || a.empty() ? "" : " ") + a;
        return joined;
    }
    std::string plain = DropBlocks(DropBlocks(std::string(text), "script"), "style");
    std::string out;
    for (std::size_t i = 0; i < plain.size(); ++i) {
        if (plain[i] == '<') {
            const std::size_t end = plain.find('>', i);
            if (end != std::string::npos) {
                out += ' ';
                i = end;
                continue;
            }
        }
        out += plain[i];
    }
    static constexpr std::pair<std::string_view, std::string_view> kEntities[] = {
        {"&nbsp;", " "}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}};
    for (const auto& [entity, character] : kEntities)
        out = ReplaceAll(out, entity, character);
    return Collapse(out);
}

// "第2号（14:15）": the number and, when it follows, the time.
void FindTicket(std::string_view text, PortalAnswer& a) {
    static constexpr std::string_view kDi = "第", kHao = "号";
    for (std::size_t at = text.find(kDi); at != std::string_view::npos; at = text.find(kDi, at + 1)) {
        std::size_t i = at + kDi.size();
        while (i < text.size() && text[i] == ' ')
            ++i;
        const std::size_t digits = i;
        while (i < text.size() && IsDigit(text[i]))
            ++i;
        if (i == digits)
            continue;
        const std::string number(text.substr(digits, i - digits));
        while (i < text.size() && text[i] == ' ')
            ++i;
        if (text.substr(i, kHao.size()) != kHao)
            continue;
        a.number = number;
        i += kHao.size();
        while (i < text.size() && text[i] == ' ')
            ++i;
        // （14:15） or (14:15), with an ASCII or a full-width colon
        for (const std::string_view open : {std::string_view("（"), std::string_view("(")}) {
            if (text.substr(i, open.size()) != open)
                continue;
            std::size_t j = i + open.size();
            const std::size_t h = j;
            while (j < text.size() && IsDigit(text[j]) && j - h < 2)
                ++j;
            if (j == h)
                break;
            std::string hours(text.substr(h, j - h));
            std::size_t colon = text.substr(j, 1) == ":" ? 1 : (text.substr(j, 3) == "：" ? 3 : 0);
            if (colon == 0 || j + colon + 2 > text.size() || !IsDigit(text[j + colon]) ||
                !IsDigit(text[j + colon + 1]))
                break;
            a.time = (hours.size() == 1 ? "0" : "") + hours + ":" + std::string(text.substr(j + colon, 2));
            break;
        }
        return;
    }
}

} // namespace

std::string PortalAnswer::Ticket() const {
    if (number.empty())
        return {};
    return "第" + number + "号" + (time.empty() ? "" : "（" + time + "）");
}

PortalAnswer ReadAnswer(std::string_view answer) {
    PortalAnswer a;
    std::string_view message = answer;
    // "code|marker|message": the code a signed number, the marker free of "|".
    std::size_t i = 0;
    while (i < answer.size() && IsBlank(answer[i]))
        ++i;
    const std::size_t sign = i < answer.size() && answer[i] == '-' ? i + 1 : i;
    std::size_t end = sign;
    while (end < answer.size() && IsDigit(answer[end]) && end - sign < 9)
        ++end;
    if (end > sign && end < answer.size() && answer[end] == '|') {
        a.code = std::stoi(std::string(answer.substr(i, end - i)));
        const std::size_t bar = answer.find('|', end + 1);
        a.marker =
            Collapse(answer.substr(end + 1, bar == std::string_view::npos ? answer.npos : bar - end - 1));
        message = bar == std::string_view::npos ? std::string_view() : answer.substr(bar + 1);
    }
    a.text = Unmarked(message);
    if (a.text.empty())
        a.text = a.marker;
    FindTicket(a.text, a);
    return a;
}

std::string OutcomeMessage(const EngineOutcome& o) {
    switch (o.kind) {
    case OutcomeKind::Booked: {
        // "预约成功…", or that the slot was the patient's already; then what the portal said.
        std::string text = o.message.empty() ? std::string(kBookedMessage) : o.message;
        const PortalAnswer a = ReadAnswer(o.answer);
        if (!a.Ticket().empty())
            text += "\n预约号：" + a.Ticket();
        if (!a.text.empty())
            text += "\n网站应答：" + a.text;
        return text;
    }
    case OutcomeKind::Refused:
    case OutcomeKind::Full: {
        // The portal's answer, or the program's own sentence ("…已约满，未能预约。").
        const PortalAnswer a = ReadAnswer(o.message);
        if (o.kind == OutcomeKind::Full && !a.code)
            return o.message;
        return a.text.empty() ? "预约未成功，Quilora网站没有说明原因。" : "预约未成功：" + a.text;
    }
    case OutcomeKind::Unanswered:
    case OutcomeKind::Stopped:
    case OutcomeKind::NotSent:
    case OutcomeKind::Error:
        break;
    }
    return o.message;
}

} // namespace quilora
