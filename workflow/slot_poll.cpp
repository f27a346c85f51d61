#include "slot_poll.h"

#include "common/gbk.h"
#include "scan/patterns.h"
#include "scan/tregexpr.h"

namespace quilora {

namespace {

bool Matches(std::string_view expression, std::string_view text) {
    TRegExpr re;
    re.SetExpression(expression);
    re.SetInputString(text);
    return re.Exec();
}

} // namespace

PollAnswer ReadPollAnswer(long status, std::string_view answer) {
    // A portal that limits the rate says so with these; it wants fewer polls.
    if (status == 403 || status == 429)
        return PollAnswer::Limited;
    // An error page or a redirect is the server's, never the portal's word on the slot.
    if (status >= 300)
        return PollAnswer::ServerTrouble;
    // Either form of the entry means numbers are out; the list writes its
    // entries with five arguments and its quick pick with four.
    if (Matches(pattern::kSlotOpened, answer) || Matches(pattern::kNumberEntry, answer))
        return PollAnswer::Opened;
    if (answer.find(pattern::kNotReleasedMarker) != std::string_view::npos)
        return PollAnswer::NotReleased;
    const auto has = [answer](std::string_view word) { return answer.find(word) != std::string_view::npos; };
    if (has("频繁"))
        return PollAnswer::Limited;
    if (has("约满") || has("号已满"))
        return PollAnswer::Full;
    if (has("已截止") || has("停诊"))
        return PollAnswer::Closed;
    return PollAnswer::SignedOut;
}

std::string_view PollAnswerText(PollAnswer answer) {
    switch (answer) {
    case PollAnswer::Opened:
        return "已放号";
    case PollAnswer::NotReleased:
        return "未放号";
    case PollAnswer::ServerTrouble:
        return "服务器繁忙";
    case PollAnswer::Limited:
        return "访问受限";
    case PollAnswer::Full:
        return "已约满";
    case PollAnswer::Closed:
        return "已停止预约";
    case PollAnswer::SignedOut:
        return "登录已失效";
    }
    return "";
}

std::string LogLine(std::string_view text) {
    return TruncateGbk(text, kLogLineBytes);
}

std::string FailedPollLine(std::string_view reason) {
    return LogLine("查询失败，继续自动预约：" + std::string(reason));
}

} // namespace quilora
