#include "ssh/SshChannel.h"

#include "app/platform/LogEscape.h"
#include "ssh/SshSession.h"

#include <libssh2.h>
#include <spdlog/spdlog.h>
#include <stdexcept>

namespace ovrin {

SshChannel::~SshChannel() {
    if (!channel_) return;
    // Bounded: a server that never confirms the close costs about a second, not a hung owner.
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (libssh2_channel_close(channel_) != LIBSSH2_ERROR_EAGAIN) break;
        if (session_) session_->waitSocket(100);
    }
    libssh2_channel_free(channel_);
    channel_ = nullptr;
}

void SshChannel::requestPtyAndShell(const std::string& terminalType, int columns, int rows) {
    if (libssh2_channel_request_pty_ex(channel_, terminalType.c_str(), static_cast<unsigned>(terminalType.size()),
                                       nullptr, 0, columns, rows, 0, 0) != 0)
        throw std::runtime_error("SSH: PTY request failed");
    if (libssh2_channel_process_startup(channel_, "shell", 5, nullptr, 0) != 0)
        throw std::runtime_error("SSH: Shell request failed");
    spdlog::info("SSH: PTY ({} {}x{}) and shell ready", escapeForLog(terminalType), columns, rows);
}

bool SshChannel::resizePty(int columns, int rows) {
    int rc = libssh2_channel_request_pty_size_ex(channel_, columns, rows, 0, 0);
    if (rc == LIBSSH2_ERROR_EAGAIN) {
        spdlog::debug("SSH: PTY resize EAGAIN, will retry");
        return false;
    }
    if (rc != 0) {
        spdlog::warn("SSH: PTY resize failed ({})", rc);
        return true;
    }
    spdlog::debug("SSH: PTY resized to {}x{}", columns, rows);
    return true;
}

// libssh2 sends one packet at a time: while another call's packet is only partly on the wire, a read that wants
// to send a window adjustment fails with a send error (and retries it next time), and a write fails as misuse.
// Neither means the channel is broken, so both count as "would block".
bool SshChannel::transientError(ssize_t rc) {
    return rc == LIBSSH2_ERROR_EAGAIN || rc == LIBSSH2_ERROR_SOCKET_SEND || rc == LIBSSH2_ERROR_BAD_USE;
}

ssize_t SshChannel::read(char* buffer, size_t size) {
    ssize_t rc = libssh2_channel_read_ex(channel_, 0, buffer, size);
    if (transientError(rc)) return 0;
    if (rc < 0) return -1;
    if (rc == 0) return libssh2_channel_eof(channel_) ? -1 : 0;
    return rc;
}

ssize_t SshChannel::write(const char* data, size_t length) {
    ssize_t rc = libssh2_channel_write_ex(channel_, 0, data, length);
    return transientError(rc) ? 0 : rc;
}

bool SshChannel::eof() const { return channel_ && libssh2_channel_eof(channel_) != 0; }

} // namespace ovrin
