#include "ssh/SshSocket.h"

#include "app/CancelToken.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace ovrin::sshsock {

static_assert(kReadable == POLLIN && kWritable == POLLOUT, "poll bits");

bool PollEntry::readable() const { return (revents & POLLIN) != 0; }
bool PollEntry::writable() const { return (revents & POLLOUT) != 0; }
bool PollEntry::failed() const { return (revents & (POLLERR | POLLHUP | POLLNVAL)) != 0; }

int poll(PollEntry* entries, size_t count, int timeoutMs) {
    std::vector<pollfd> fds(count);
    for (size_t i = 0; i < count; ++i) fds[i] = pollfd{entries[i].fd, entries[i].events, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int rc;
    while (true) {
        rc = ::poll(fds.data(), static_cast<nfds_t>(count), timeoutMs);
        if (rc >= 0 || errno != EINTR) break;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        timeoutMs = left.count() > 0 ? static_cast<int>(left.count()) : 0;
    }
    for (size_t i = 0; i < count; ++i) entries[i].revents = rc > 0 ? fds[i].revents : 0;
    return rc;
}

namespace {

// One non-blocking connect bounded by timeoutMs; the socket is back in blocking mode on success. A readable
// `cancelFd` ends the wait at once (ECANCELED).
bool connectWithin(SOCKET s, const sockaddr* addr, socklen_t len, int timeoutMs, int cancelFd) {
    if (!setNonBlocking(s, true)) return false;
    if (::connect(s, addr, len) != 0) {
        if (errno != EINPROGRESS) return false;
        PollEntry p[2] = {{s, POLLOUT, 0}, {cancelFd, POLLIN, 0}};
        if (poll(p, cancelFd >= 0 ? 2 : 1, timeoutMs) <= 0) {
            errno = ETIMEDOUT;
            return false;
        }
        if (cancelFd >= 0 && p[1].revents != 0) {
            errno = ECANCELED;
            return false;
        }
        int err = 0;
        socklen_t errLen = sizeof err;
        if (getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &errLen) != 0 || err != 0) {
            errno = err;
            return false;
        }
    }
    return setNonBlocking(s, false);
}

// The read end becomes readable once the token is cancelled, so a connect's poll can watch it beside the socket.
class CancelPipe final {
public:
    explicit CancelPipe(const std::shared_ptr<CancelToken>& token) {
        if (!token || ::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) return;
        const int writeEnd = fds_[1];
        registration_ = CancelToken::add(token, [writeEnd] {
            const char byte = 1;
            [[maybe_unused]] ssize_t n = ::write(writeEnd, &byte, 1);
        });
    }
    ~CancelPipe() {
        registration_.reset();
        for (int fd : fds_)
            if (fd >= 0) ::close(fd);
    }
    CancelPipe(const CancelPipe&) = delete;
    CancelPipe& operator=(const CancelPipe&) = delete;
    int readEnd() const { return fds_[0]; }

private:
    int fds_[2] = {-1, -1};
    CancelToken::Registration registration_;
};

} // namespace

SOCKET connectTcp(const std::string& host, int port, int timeoutMs, std::string& resolveError,
                  const std::shared_ptr<CancelToken>& cancel) {
    resolveError.clear();
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const std::string service = std::to_string(port);
    int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    if (rc != 0) {
        resolveError = rc == EAI_SYSTEM ? errorText(errno) : gai_strerror(rc);
        return INVALID_SOCKET;
    }
    SOCKET result = INVALID_SOCKET;
    CancelPipe cancelPipe(cancel);
    for (addrinfo* ai = list; ai; ai = ai->ai_next) {
        if (cancel && cancel->cancelled()) {
            errno = ECANCELED;
            break;
        }
        SOCKET s = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        if (s < 0) continue;
        const bool connected = connectWithin(s, ai->ai_addr, ai->ai_addrlen, timeoutMs, cancelPipe.readEnd());
        if (cancel && cancel->cancelled()) {
            ::close(s);
            errno = ECANCELED;
            break;
        }
        if (connected) {
            int one = 1;
            setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            result = s;
            break;
        }
        ::close(s);
    }
    freeaddrinfo(list);
    return result;
}

void closeSocket(SOCKET s) {
    if (s >= 0) ::close(s);
}

void shutdownSocket(SOCKET s) {
    if (s >= 0) ::shutdown(s, SHUT_RDWR);
}

bool setNonBlocking(SOCKET s, bool on) {
    int flags = fcntl(s, F_GETFL, 0);
    if (flags < 0) return false;
    flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return fcntl(s, F_SETFL, flags) == 0;
}

bool makePair(SOCKET& a, SOCKET& b) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0) return false;
    a = fds[0];
    b = fds[1];
    return true;
}

ssize_t sendBytes(SOCKET s, const void* data, size_t length) { return ::send(s, data, length, MSG_NOSIGNAL); }

ssize_t recvBytes(SOCKET s, void* data, size_t length) { return ::recv(s, data, length, 0); }

void nameThisThread(const char* name) { pthread_setname_np(pthread_self(), name); }

int unsentBytes(SOCKET s) {
    int n = 0;
    return ioctl(s, SIOCOUTQ, &n) == 0 ? n : -1;
}

std::string errorText(int err) {
    char buf[256];
    // The GNU variant returns the text, which may or may not live in buf.
    const char* text = strerror_r(err, buf, sizeof buf);
    return text ? text : "unknown error";
}

int lastError() { return errno; }

} // namespace ovrin::sshsock
