#pragma once

#include "tests/support/CapturedLog.h"

#include <chrono>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ovrin::test {

// A loopback listener that never accepts and never sends a byte. Its backlog is short: of several connects the
// first few are taken into the backlog and then wait for a server greeting forever, the rest wait in the TCP
// connect itself. Either way only a cancel ends a client's wait early.
class SilentPeer final {
public:
    SilentPeer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 4);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~SilentPeer() { ::close(fd_); }
    SilentPeer(const SilentPeer&) = delete;
    SilentPeer& operator=(const SilentPeer&) = delete;

    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// Waits (at most ten seconds) until `count` connects got through to a silent peer and wait for its greeting.
inline bool connectedAtLeast(const CapturedLog& log, int count) {
    using Clock = std::chrono::steady_clock;
    for (const auto end = Clock::now() + std::chrono::seconds(10); Clock::now() < end;) {
        if (log.count(spdlog::level::info, "SSH: TCP connected to 127.0.0.1:") >= count) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

} // namespace ovrin::test
