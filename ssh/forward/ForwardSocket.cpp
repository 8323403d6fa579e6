/*
 * Creates, binds, accepts and connects the IPv4 TCP sockets that the port forwards relay through,
 * and turns socket error codes into text. Listeners are built in two stages, so that the port
 * probe can bind exactly as a real listener does without ever listening. Outgoing connects are
 * only started here; the caller looks again later to learn how they ended. The functions share no
 * state, and a socket they return belongs to the caller.
 */
#include "ssh/forward/ForwardSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ovrin {

// Only the end of the text is trimmed: "Connection refused. " becomes "Connection refused", while
// a full stop inside the text stays.
std::string socketErrorText(int code) {
    std::string text = sshsock::errorText(code);
    while (!text.empty() && std::strchr("\r\n. ", text.back())) text.pop_back();
    return text.empty() ? "error " + std::to_string(code) : text;
}

namespace fwdsock {

namespace {

SOCKET newTcpSocket() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP); }

// The address must already be in network order, as bindAddress and resolveIpv4 give it; only the
// port is converted here.
sockaddr_in inetAddress(uint32_t address, uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = address;
    sa.sin_port = htons(port);
    return sa;
}

// Sends small writes at once instead of gathering them, which keeps typed input quick. The result
// is ignored because a failure costs only delay.
void setNoDelay(SOCKET s) {
    int one = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

} // namespace

SOCKET boundSocket(const std::string& host, uint16_t port, ListenFailure& failure, int& errorCode) {
    failure = ListenFailure::None;
    errorCode = 0;
    uint32_t address = 0;
    if (!bindAddress(host, address)) {
        failure = ListenFailure::InvalidAddress;
        return INVALID_SOCKET;
    }
    SOCKET s = newTcpSocket();
    if (s < 0) {
        failure = ListenFailure::Socket;
        errorCode = errno;
        return INVALID_SOCKET;
    }
    int one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa = inetAddress(address, port);
    if (::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        // errno is saved before close(), which may overwrite it.
        errorCode = errno;
        ::close(s);
        failure = ListenFailure::Bind;
        return INVALID_SOCKET;
    }
    return s;
}

bool bindAddress(const std::string& text, uint32_t& address) {
    if (text.empty() || text == "localhost" || text == "127.0.0.1") {
        address = htonl(INADDR_LOOPBACK);
        return true;
    }
    if (text == "0.0.0.0" || text == "*") {
        address = htonl(INADDR_ANY);
        return true;
    }
    in_addr a{};
    if (inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
    address = a.s_addr;
    return true;
}

SOCKET listen(const std::string& host, uint16_t port, ListenFailure& failure, int& errorCode) {
    SOCKET s = boundSocket(host, port, failure, errorCode);
    if (s == INVALID_SOCKET) return s;
    if (::listen(s, 16) != 0) {
        errorCode = errno;
        ::close(s);
        failure = ListenFailure::Listen;
        return INVALID_SOCKET;
    }
    // acceptClients loops until accept fails, so a blocking listener would hang it once the queue
    // is empty.
    sshsock::setNonBlocking(s, true);
    return s;
}

SOCKET accept(SOCKET listener) {
    // The flags are given for the new socket because on Linux it does not inherit the listener's
    // non-blocking mode.
    SOCKET s = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (s < 0) return INVALID_SOCKET;
    setNoDelay(s);
    return s;
}

bool resolveIpv4(const std::string& host, uint32_t& address) {
    if (host.empty() || host == "localhost") {
        address = htonl(INADDR_LOOPBACK);
        return true;
    }
    in_addr a{};
    if (inet_pton(AF_INET, host.c_str(), &a) == 1) {
        address = a.s_addr;
        return true;
    }
    // Asking for AF_INET alone is what makes the cast of ai_addr to sockaddr_in below valid.
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0 || !list) return false;
    address = reinterpret_cast<sockaddr_in*>(list->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(list);
    return true;
}

SOCKET startConnect(uint32_t address, uint16_t port) {
    SOCKET s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (s < 0) return INVALID_SOCKET;
    setNoDelay(s);
    sockaddr_in sa = inetAddress(address, port);
    // EINPROGRESS is the normal answer of a non-blocking connect; connectState tells later how it
    // ended.
    if (::connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 && errno != EINPROGRESS &&
        errno != EWOULDBLOCK) {
        ::close(s);
        return INVALID_SOCKET;
    }
    return s;
}

ConnectState connectState(SOCKET s, int& errorCode) {
    errorCode = 0;
    pollfd p{s, POLLOUT, 0};
    int rc = ::poll(&p, 1, 0);
    if (rc < 0) {
        errorCode = errno;
        return ConnectState::Failed;
    }
    // A failed connect also makes poll return, so a ready socket does not yet mean a connected
    // one; SO_ERROR decides. Reading SO_ERROR clears it, so the caller must keep the error code
    // from this call.
    if (rc == 0) return ConnectState::Pending;
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) != 0) {
        errorCode = errno;
        return ConnectState::Failed;
    }
    errorCode = err;
    return err == 0 ? ConnectState::Connected : ConnectState::Failed;
}

void shutdownWrite(SOCKET s) { ::shutdown(s, SHUT_WR); }

void waitSessionSocket(SOCKET s, int timeoutMs) {
    sshsock::PollEntry p{s, sshsock::kReadable | sshsock::kWritable, 0};
    sshsock::poll(&p, 1, timeoutMs);
}

bool wouldBlock(int errorCode) { return errorCode == EAGAIN || errorCode == EWOULDBLOCK; }

} // namespace fwdsock

bool isLocalPortFree(const std::string& bindAddress, uint16_t port) {
    // The probe is bound but never listens, so no client can connect to it.
    fwdsock::ListenFailure failure;
    int code = 0;
    // Bound as a listener would be (address reuse on), so a port a forward could take counts as free.
    SOCKET s = fwdsock::boundSocket(bindAddress, port, failure, code);
    if (s == INVALID_SOCKET) return false;
    sshsock::closeSocket(s);
    return true;
}

} // namespace ovrin
