#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <sys/types.h>

namespace ovrin {

class CancelToken;

// The SSH layer's socket handle. Plain POSIX descriptors here; the names stay those the rest of the program uses.
using SOCKET = int;
inline constexpr SOCKET INVALID_SOCKET = -1;

// Thin POSIX layer for the SSH code: every socket call of ssh/ goes through here.
namespace sshsock {

enum : short { kReadable = 0x1, kWritable = 0x4 };  // the poll(2) bits POLLIN and POLLOUT

struct PollEntry {
    SOCKET fd = INVALID_SOCKET;
    short events = 0;
    short revents = 0;
    bool readable() const;
    bool writable() const;
    bool failed() const;  // POLLERR, POLLHUP or POLLNVAL
};

// poll(2) over the entries; returns its result (-1 with errno on failure; EINTR is retried within the time-out).
int poll(PollEntry* entries, size_t count, int timeoutMs);

// Resolves host and port (any family, resolver order) and connects to the first address that answers within
// timeoutMs per address. Returns the connected, blocking socket. On failure returns INVALID_SOCKET and sets
// `resolveError` (resolver text) when name resolution failed, else leaves it empty. A cancel of `cancel` shuts
// the socket being connected, which ends the wait at once; the result is then INVALID_SOCKET with ECANCELED.
SOCKET connectTcp(const std::string& host, int port, int timeoutMs, std::string& resolveError,
                  const std::shared_ptr<CancelToken>& cancel = nullptr);

void closeSocket(SOCKET s);
// shutdown(2) both directions: pending and later reads and writes fail at once.
void shutdownSocket(SOCKET s);
bool setNonBlocking(SOCKET s, bool on);
// A connected pair of local stream sockets, both non-blocking and close-on-exec.
bool makePair(SOCKET& a, SOCKET& b);
// send(2) with MSG_NOSIGNAL, so a peer gone away never raises SIGPIPE.
ssize_t sendBytes(SOCKET s, const void* data, size_t length);
ssize_t recvBytes(SOCKET s, void* data, size_t length);

// Bytes still in the socket's send queue (not yet sent or not yet acknowledged); -1 when unknown.
int unsentBytes(SOCKET s);

// Names the calling thread for debuggers and process listings (at most 15 characters are kept).
void nameThisThread(const char* name);

// strerror_r text of an errno value.
std::string errorText(int err);
int lastError();

} // namespace sshsock
} // namespace ovrin
