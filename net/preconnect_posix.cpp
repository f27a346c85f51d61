// Non-blocking connect with POSIX sockets.
#include "net/preconnect.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace quilora {

std::unique_ptr<Preconnect> Preconnect::Start(const std::string& host, int port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found)
        return nullptr;
    const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> list(found, &freeaddrinfo);
    const int s = socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol);
    if (s < 0)
        return nullptr;
    const int flags = fcntl(s, F_GETFL, 0);
    if (flags < 0 || fcntl(s, F_SETFL, flags | O_NONBLOCK) < 0 ||
        (connect(s, found->ai_addr, found->ai_addrlen) != 0 && errno != EINPROGRESS)) {
        close(s);
        return nullptr;
    }
    return std::unique_ptr<Preconnect>(new Preconnect(s, host, port));
}

Preconnect::~Preconnect() {
    if (socket_ != kNoSocket)
        close(static_cast<int>(socket_));
}

Preconnect::Socket Preconnect::Take(std::chrono::milliseconds wait) {
    if (socket_ == kNoSocket)
        return kNoSocket;
    const int s = static_cast<int>(socket_);
    pollfd p{s, POLLOUT, 0};
    int error = 0;
    socklen_t len = sizeof error;
    if (poll(&p, 1, static_cast<int>(wait.count())) != 1 ||
        getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0)
        return kNoSocket; // closed by the destructor
    // Nothing may have come on it yet: data or an end means the server gave up on it.
    pollfd idle{s, POLLIN, 0};
    if (poll(&idle, 1, 0) != 0)
        return kNoSocket;
    const int flags = fcntl(s, F_GETFL, 0);
    fcntl(s, F_SETFL, flags & ~O_NONBLOCK);
    const int one = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    socket_ = kNoSocket;
    return s;
}

} // namespace quilora
