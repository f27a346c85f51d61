// Non-blocking connect with Winsock.
#include "net/preconnect.h"

#include <winsock2.h>
#include <ws2tcpip.h>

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
    const SOCKET s = socket(found->ai_family, found->ai_socktype, found->ai_protocol);
    if (s == INVALID_SOCKET)
        return nullptr;
    u_long nonBlocking = 1;
    if (ioctlsocket(s, FIONBIO, &nonBlocking) != 0 ||
        (connect(s, found->ai_addr, static_cast<int>(found->ai_addrlen)) != 0 &&
         WSAGetLastError() != WSAEWOULDBLOCK)) {
        closesocket(s);
        return nullptr;
    }
    return std::unique_ptr<Preconnect>(new Preconnect(static_cast<Socket>(s), host, port));
}

Preconnect::~Preconnect() {
    if (socket_ != kNoSocket)
        closesocket(static_cast<SOCKET>(socket_));
}

Preconnect::Socket Preconnect::Take(std::chrono::milliseconds wait) {
    if (socket_ == kNoSocket)
        return kNoSocket;
    const SOCKET s = static_cast<SOCKET>(socket_);
    WSAPOLLFD p{s, POLLWRNORM, 0};
    int error = 0;
    int len = sizeof error;
    if (WSAPoll(&p, 1, static_cast<INT>(wait.count())) != 1 ||
        getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &len) != 0 || error != 0)
        return kNoSocket;
    // Nothing may have come on it yet: data or an end means the server gave up on it.
    WSAPOLLFD idle{s, POLLRDNORM, 0};
    if (WSAPoll(&idle, 1, 0) != 0)
        return kNoSocket;
    u_long blocking = 0;
    ioctlsocket(s, FIONBIO, &blocking);
    const BOOL one = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    socket_ = kNoSocket;
    return static_cast<Socket>(s);
}

} // namespace quilora
