/*
 * Talks to an SSH agent over a non-blocking Unix socket, turning each connect, read or write into
 * a call that blocks up to a deadline. connect must succeed first, as it sets both the descriptor
 * and the time-out the transfers use. The transfers try the system call first and wait in waitFor
 * only when it would block.
 */
#include "ssh/agent/AgentPipe.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <spdlog/spdlog.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace ovrin {

namespace {

constexpr std::size_t kMaxChunk = 1024 * 1024;

std::int64_t nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

AgentPipe::~AgentPipe() { close(); }

// Resetting the descriptor to -1 makes a second close do nothing, so connect and the destructor
// can call it freely.
void AgentPipe::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

// Works out the remaining time on every round, so a poll interrupted by a signal does not start
// the wait afresh.
bool AgentPipe::waitFor(short events, std::int64_t deadlineMs) {
    while (true) {
        std::int64_t left = deadlineMs - nowMs();
        if (left <= 0) break;
        pollfd p{fd_, events, 0};
        int rc = ::poll(&p, 1, static_cast<int>(left));
        if (rc > 0) return true;  // readiness or an error: the next call reports which
        if (rc < 0 && errno != EINTR) {
            spdlog::debug("agent protocol: poll on agent socket failed (error {})", errno);
            return false;
        }
    }
    spdlog::debug("agent protocol: socket I/O timed out after {} ms", timeoutMs_);
    return false;
}

// NoAgent means nothing listens at the path; other errors and a time-out give Failed. An earlier
// connection is closed first, even if the new path turns out unusable.
AgentPipe::ConnectResult AgentPipe::connect(const std::string& path, int timeoutSeconds) {
    close();
    if (path.empty()) return ConnectResult::NoAgent;
    timeoutMs_ = static_cast<std::uint32_t>(timeoutSeconds) * 1000;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The length must stay below the array size so that the zeroed address keeps a terminating
    // NUL: with 108 bytes, as on Linux, 107 is the longest path.
    if (path.size() >= sizeof(address.sun_path) || path.find('\0') != std::string::npos) {
        spdlog::debug("agent protocol: agent socket path is too long or malformed");
        return ConnectResult::Failed;
    }
    std::memcpy(address.sun_path, path.data(), path.size());
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ < 0) {
        spdlog::debug("agent protocol: socket() for agent failed (error {})", errno);
        return ConnectResult::Failed;
    }
    const std::int64_t deadline = nowMs() + timeoutMs_;
    while (true) {
        if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0)
            return ConnectResult::Connected;
        int err = errno;
        if (err == EINTR) continue;
        if (err == ENOENT || err == ENOTDIR || err == ECONNREFUSED) {
            spdlog::debug("agent protocol: no agent listening at the agent path");
            close();
            return ConnectResult::NoAgent;
        }
        if (err == EAGAIN && nowMs() < deadline) {
            // The agent's backlog is full: it is busy with other clients. Try again shortly.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        if (err == EINPROGRESS && waitFor(POLLOUT, deadline)) {
            int soError = 0;
            socklen_t len = sizeof(soError);
            // Writability alone does not prove success, because a failed connect also ends the
            // wait; SO_ERROR tells the two apart.
            if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &soError, &len) == 0 && soError == 0)
                return ConnectResult::Connected;
            err = soError;
        }
        spdlog::debug("agent protocol: connect to agent socket failed (error {})", err);
        close();
        return ConnectResult::Failed;
    }
}

// One deadline covers the whole read, so an agent that trickles bytes cannot extend it. On false,
// part of the buffer may already be filled; a length of 0 succeeds at once.
bool AgentPipe::readExact(std::uint8_t* buffer, std::size_t length) {
    const std::int64_t deadline = nowMs() + timeoutMs_;
    std::size_t done = 0;
    while (done < length) {
        ssize_t n = ::recv(fd_, buffer + done, std::min(length - done, kMaxChunk), 0);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0) return false;  // the agent closed the connection
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            spdlog::debug("agent protocol: socket read failed (error {})", errno);
            return false;
        }
        if (!waitFor(POLLIN, deadline)) return false;
    }
    return true;
}

// Shares one deadline across all chunks, as readExact does. On false, part of the data may already
// have been sent.
bool AgentPipe::writeAll(const std::uint8_t* buffer, std::size_t length) {
    const std::int64_t deadline = nowMs() + timeoutMs_;
    std::size_t done = 0;
    while (done < length) {
        // MSG_NOSIGNAL makes a closed peer show up as an error here instead of raising SIGPIPE,
        // which would by default end the process.
        ssize_t n = ::send(fd_, buffer + done, std::min(length - done, kMaxChunk), MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            spdlog::debug("agent protocol: socket write failed (error {})", errno);
            return false;
        }
        if (!waitFor(POLLOUT, deadline)) return false;
    }
    return true;
}

} // namespace ovrin
