// SIGINT and SIGTERM raise the stop flag.
#include "book/stop_signal.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <csignal>

namespace quilora::book {

namespace {

extern "C" void OnStopSignal(int) {
    RaiseStopFlag();
}

struct sigaction previousInt, previousTerm;

// A stop writes a byte here; a wait for the next tick polls the other end, so
// that it sleeps until the tick and wakes at once for a stop.
int wakeFds[2] = {-1, -1};

} // namespace

void WakeStopWaiter() {
    if (wakeFds[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = write(wakeFds[1], &byte, 1);
    }
}

bool StopSignals::WaitUntil(std::chrono::steady_clock::time_point until) const {
    while (!Requested()) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{wakeFds[0], POLLIN, 0};
        poll(&p, wakeFds[0] >= 0 ? 1 : 0, static_cast<int>(std::min<long long>(left.count(), 3600 * 1000)));
    }
    return true;
}

StopSignals::StopSignals() {
    LowerStopFlag();
    if (wakeFds[0] < 0 && pipe(wakeFds) == 0)
        for (const int fd : wakeFds)
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    char drain[64];
    while (wakeFds[0] >= 0 && read(wakeFds[0], drain, sizeof drain) > 0) {
    }
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // The flag is read by the HTTP client and the tick loop; nothing is cut here.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, &previousInt);
    sigaction(SIGTERM, &action, &previousTerm);
}

StopSignals::~StopSignals() {
    sigaction(SIGINT, &previousInt, nullptr);
    sigaction(SIGTERM, &previousTerm, nullptr);
}

} // namespace quilora::book
