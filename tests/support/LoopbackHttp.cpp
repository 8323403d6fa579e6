/*
 * Performs one blocking HTTP exchange over a raw IPv4 socket: connect, send the whole request,
 * read until the peer closes, then split the answer. A single deadline is shared by the send and
 * receive loops. Failures return early with `error` set and `status` still 0.
 */
#include "tests/support/LoopbackHttp.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ovrin::test {

namespace {

class Socket final {
public:
    Socket() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
    ~Socket() {
        if (fd_ >= 0) close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

bool waitFor(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // A negative timeout would make poll() wait forever, so a spent deadline ends here. Less than
    // a millisecond left truncates to 0 and counts as spent.
    if (left.count() <= 0) return false;
    pollfd p{fd, events, 0};
    return poll(&p, 1, static_cast<int>(left.count())) > 0;
}

} // namespace

LoopbackReply loopbackRequest(int port, const std::string& method, const std::string& target,
                              const std::string& body, int timeoutMs) {
    LoopbackReply reply;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    Socket s;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (s.fd() < 0 || connect(s.fd(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        reply.error = std::string("cannot connect to the test peer: ") + std::strerror(errno);
        return reply;
    }
    // HTTP/1.0 with Connection: close lets the end of the stream mark the end of the body, so no
    // length or chunk parsing is needed below.
    std::string out = method + " " + target + " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) +
                      "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    for (size_t sent = 0; sent < out.size();) {
        if (!waitFor(s.fd(), POLLOUT, deadline)) {
            reply.error = "the test peer did not take the request in time";
            return reply;
        }
        // send() may take only part of the data, hence the loop; MSG_NOSIGNAL turns a closed peer
        // into an error instead of a SIGPIPE that would kill the test binary.
        ssize_t n = send(s.fd(), out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            reply.error = std::string("sending to the test peer failed: ") + std::strerror(errno);
            return reply;
        }
        sent += static_cast<size_t>(n);
    }
    std::string in;
    char buf[16384];
    while (true) {
        if (!waitFor(s.fd(), POLLIN, deadline)) {
            reply.error = "the test peer did not answer in time";
            return reply;
        }
        ssize_t n = recv(s.fd(), buf, sizeof buf, 0);
        if (n < 0) {
            reply.error = std::string("reading from the test peer failed: ") + std::strerror(errno);
            return reply;
        }
        if (n == 0) break;
        in.append(buf, static_cast<size_t>(n));
    }
    auto headEnd = in.find("\r\n\r\n");
    auto space = in.find(' ');
    // The first space must lie within the head, or there is no status code to read.
    if (headEnd == std::string::npos || space == std::string::npos || space > headEnd) {
        reply.error = "the test peer's answer is not HTTP: " + in.substr(0, 200);
        return reply;
    }
    // For "HTTP/1.0 200 OK\r\n\r\nhi", `space` is 8 and atoi reads 200 from index 9; `headEnd` is
    // 15, so the body starts at 19.
    reply.status = std::atoi(in.c_str() + space + 1);
    reply.body = in.substr(headEnd + 4);
    return reply;
}

} // namespace ovrin::test
