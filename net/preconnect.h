#pragma once
// A TCP connection opened ahead of the request that will use it, without
// waiting for it: the registration's connection is opened while the number
// list and the form are fetched, so that the registration does not pay a
// handshake after the slot opens. It is never used for anything else.
#include <chrono>
#include <memory>
#include <string>

namespace quilora {

class Preconnect {
public:
    using Socket = long long; // the platform's socket handle, widened
    static constexpr Socket kNoSocket = -1;

    // Starts connecting to host:port (a name or an address); nothing when it
    // cannot even start (the caller then connects as usual).
    static std::unique_ptr<Preconnect> Start(const std::string& host, int port);
    ~Preconnect(); // closes the socket unless it was taken
    Preconnect(const Preconnect&) = delete;
    Preconnect& operator=(const Preconnect&) = delete;

    // Waits up to `wait` for the handshake and hands the connected socket over
    // (blocking again); kNoSocket when it did not connect in time.
    Socket Take(std::chrono::milliseconds wait);
    const std::string& Host() const { return host_; }
    int Port() const { return port_; }

private:
    Preconnect(Socket s, std::string host, int port) : socket_(s), host_(std::move(host)), port_(port) {}
    Socket socket_;
    std::string host_;
    int port_;
};

} // namespace quilora
