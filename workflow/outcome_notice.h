#pragma once
// What a notification says about an order: the event, a title and the text
// of the window's outcome box with patient, slot and time. The tracker follows
// the engine's snapshots and gives a notice once per outcome, read from the
// outcome the engine publishes, never guessed from the status line.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "net/notify_send.h"
#include "workflow/engine_snapshot.h"

namespace quilora {

// The notice of an outcome.
Notice OutcomeNotice(const EngineOutcome& outcome, std::chrono::system_clock::time_point now);
// The portal refused the password (while auto-booking, or the tool's own sign-in).
Notice SignInRefusedNotice(const std::string& cardNo, const std::string& patient, const std::string& slot,
                           std::chrono::system_clock::time_point now);
// "发送测试通知".
Notice TestNotice(std::chrono::system_clock::time_point now);

class OutcomeNotices {
public:
    // Call with every snapshot the engine publishes: a notice when it holds a
    // new outcome (but a "2、立刻预约" left with 取消), or, once per watch,
    // when a sign-in again was refused.
    std::optional<Notice> Next(const EngineSnapshot& snapshot,
                               std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

private:
    std::uint64_t outcome_ = 0;
    std::uint64_t refusals_ = 0;
    std::uint64_t refusalNoticedInWatch_ = 0; // the watch whose refused sign-in was told
};

} // namespace quilora
