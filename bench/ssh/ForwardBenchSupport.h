#pragma once

// What the forward timing programs share: a loopback backend that sends bytes to every client, a connect to a
// loopback port, the test server, and the wait for a forward to listen.
#include "ssh/JumpHostChain.h"
#include "ssh/SshSession.h"
#include "ssh/SshTransport.h"
#include "ssh/forward/ForwardHandle.h"
#include "tests/support/SshTestHome.h"
#include "tests/support/SshdServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace ovrin::bench {

inline int connectLoopback(int port) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

// Connects to a forward that may still be coming up: retries for up to ten seconds.
inline int connectWhenUp(int port) {
    int s = -1;
    for (int i = 0; i < 1000 && s < 0; ++i) {
        s = connectLoopback(port);
        if (s < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return s;
}

// A backend that sends `bytes` bytes to each client it accepts (or until the client goes), then closes; each client
// on its own thread, so a port probe (which hangs up at once) does not hold up the download behind it.
struct Source {
    int listener = -1;
    int port = 0;
    size_t bytes;
    std::thread thread;
    std::vector<std::thread> clients;
    explicit Source(size_t n) : bytes(n) {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof sa;
        if (::bind(listener, reinterpret_cast<sockaddr*>(&sa), len) != 0 || ::listen(listener, 8) != 0) std::abort();
        getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &len);
        port = ntohs(sa.sin_port);
        thread = std::thread([this] {
            while (true) {
                int c = ::accept(listener, nullptr, nullptr);
                if (c < 0) return;
                clients.emplace_back([this, c] {
                    std::vector<char> buf(1 << 16);
                    for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<char>(i * 7);
                    size_t sent = 0;
                    while (sent < bytes) {
                        ssize_t n = ::send(c, buf.data(), std::min(buf.size(), bytes - sent), MSG_NOSIGNAL);
                        if (n <= 0) break;
                        sent += static_cast<size_t>(n);
                    }
                    ::close(c);
                });
            }
        });
    }
    ~Source() {
        ::shutdown(listener, SHUT_RDWR);
        ::close(listener);
        thread.join();
        for (auto& t : clients) t.join();
    }
};

// The bench's sshd; null after saying why it could not start. Hold a test::ScopedHome first, so known_hosts starts
// empty in a folder of the bench's own.
inline std::unique_ptr<test::SshdServer> startServer() {
    std::string error;
    auto server = test::SshdServer::start({}, error);
    if (!server) std::fprintf(stderr, "sshd: %s\n", error.c_str());
    return server;
}

// A session that carries forwards only, with no shell, as a tunnel's does.
struct ForwardSession {
    JumpHostChain chain;
    std::unique_ptr<SshTransport> transport;
    explicit ForwardSession(const test::SshdServer& server) {
        chain.connect({test::keyHop(server, "bench")}, {});
        chain.setAllNonBlocking();
        transport = std::make_unique<SshTransport>(&chain.lastSession(), nullptr, chain.socket());
        transport->start();
    }
    ~ForwardSession() {
        transport->stop();
        transport.reset();
        chain.disconnectAll();
    }
    ForwardSession(const ForwardSession&) = delete;
    ForwardSession& operator=(const ForwardSession&) = delete;
};

inline bool waitListening(const ForwardHandle& h) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (h.status() == ForwardStatus::Requested && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return h.status() == ForwardStatus::Listening;
}

} // namespace ovrin::bench
