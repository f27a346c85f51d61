#pragma once
// One process watches a card's list at a time (TWatchLease): two watchers of
// one card would register twice at each release and poll at twice the rate.
// The lease names its holder; a holder that died, or that has not renewed it
// for a while (another machine's), cannot keep it.
#include <chrono>
#include <optional>
#include <string>

#include "common/database.h"
#include "workflow/clock.h"

namespace quilora {

inline constexpr std::string_view kLeaseHeldMessage = "另一个程序正在为此卡自动预约";

class WatchLease {
public:
    // A holder that has not renewed the lease for this long is gone.
    static constexpr std::chrono::seconds kStale{60};
    // The holder renews it at most this often.
    static constexpr std::chrono::seconds kBeat{10};

    WatchLease(db::Connection& connection, std::string loginId, Clock& clock);

    // Takes the card's lease for this process; gives why not ("另一个程序正在为此卡
    // 自动预约（本机的进程 1234）") when another live process holds it. A database that
    // cannot be written throws.
    std::optional<std::string> Take();
    // Renews it, at most every kBeat.
    void Beat();
    // Gives it up (when it is held).
    void Release();
    bool Held() const { return held_; }
    // Whether another live process holds the card's lease now.
    bool HeldElsewhere();

private:
    long long Now() const;

    db::Connection& c_;
    std::string loginId_;
    Clock& clock_;
    std::string key_;
    bool held_ = false;
    std::optional<Clock::Steady::time_point> lastBeat_;
};

} // namespace quilora
