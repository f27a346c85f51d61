#include "workflow/engine_snapshot.h"

#include "common/gbk.h"
#include "workflow/answer_text.h"
#include "workflow/release_schedule.h"

namespace quilora {

namespace {

std::string Waited(Clock::Steady::duration d) {
    return Clocktime(std::chrono::duration_cast<Clock::Wall::duration>(d));
}

std::string Ended(const EngineSnapshot& s) {
    const EngineOutcome& o = s.outcome;
    if (o.seq == 0)
        return {};
    const std::string who = o.patient + " " + o.slot;
    switch (o.kind) {
    case OutcomeKind::Booked:
        return "已预约成功：" + who;
    case OutcomeKind::Refused:
        return "预约未成功：" + TruncateGbk(ReadableAnswer(o.message), 200);
    case OutcomeKind::Full:
        return "已约满：" + who;
    case OutcomeKind::Unanswered:
        return "预约结果未知，请进入网页查看：" + who;
    case OutcomeKind::Stopped:
        // A "2、立刻预约" left with 取消 before its registration: worded so
        // that nobody reads it as an appointment cancelled.
        return o.bookNow ? "立刻预约已中止，预约请求没有发出" : "已停止自动预约";
    case OutcomeKind::NotSent:
    case OutcomeKind::Error:
        return "预约未完成：" + TruncateGbk(o.message, 200);
    }
    return {};
}

} // namespace

std::string StatusText(const EngineSnapshot& s, Clock::Steady::time_point now) {
    const std::string who = s.patient + " " + s.slot;
    std::string text;
    switch (s.phase) {
    case EnginePhase::Idle:
        return Ended(s);
    case EnginePhase::Watching:
    case EnginePhase::Stopping:
        if (s.phase == EnginePhase::Stopping && s.bookNow) {
            text = "正在预约：" + who;
            break;
        }
        text = (s.phase == EnginePhase::Watching ? "自动预约中：" : "正在停止自动预约：") + who;
        if (s.watched > 1)
            text += "（共 " + std::to_string(s.watched) + " 个时段）";
        if (s.untilRelease) {
            const auto left = *s.untilRelease - std::chrono::duration_cast<Clock::Wall::duration>(now - s.at);
            if (left > Clock::Wall::duration::zero())
                text += " · 距放号 " + Clocktime(left);
        }
        if (!s.serverClock.empty())
            text += " · " + s.serverClock;
        text += " · 已查询 " + std::to_string(s.polls) + " 次";
        if (s.lastAnswer)
            text += " · 最近应答：" + std::string(PollAnswerText(*s.lastAnswer)) + " " +
                    std::to_string(s.lastTook.count()) + " 毫秒";
        text += " · 已等待 " + Waited(now - s.since);
        break;
    case EnginePhase::BookingNow:
    case EnginePhase::Booking:
        text = "正在预约：" + who;
        break;
    }
    if (!s.event.empty())
        text += " · " + s.event;
    return text;
}

} // namespace quilora
