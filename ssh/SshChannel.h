#pragma once

#include <cstddef>
#include <string>
#include <sys/types.h>

typedef struct _LIBSSH2_CHANNEL LIBSSH2_CHANNEL;

namespace ovrin {

class SshSession;

// One channel of an authenticated session; closed and freed on destruction, which must come before the
// session's disconnect.
class SshChannel final {
public:
    static constexpr unsigned kWindowSize = 2 * 1024 * 1024;
    static constexpr unsigned kPacketSize = 32 * 1024;

    SshChannel(SshSession* session, LIBSSH2_CHANNEL* channel) : session_(session), channel_(channel) {}
    ~SshChannel();
    SshChannel(const SshChannel&) = delete;
    SshChannel& operator=(const SshChannel&) = delete;

    // Call while the session is blocking. Throws "SSH: PTY request failed" / "SSH: Shell request failed".
    void requestPtyAndShell(const std::string& terminalType, int columns, int rows);
    // False only when libssh2 would block (try again later).
    bool resizePty(int columns, int rows);
    // > 0 bytes read, 0 would block, -1 error or end of file.
    ssize_t read(char* buffer, size_t size);
    // Bytes accepted, 0 would block, negative libssh2 error.
    ssize_t write(const char* data, size_t length);
    bool eof() const;

    LIBSSH2_CHANNEL* raw() const { return channel_; }
    static bool transientError(ssize_t rc);
    SshSession* session() const { return session_; }

private:
    SshSession* session_;
    LIBSSH2_CHANNEL* channel_;
};

} // namespace ovrin
