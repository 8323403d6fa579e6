#pragma once

#include "ssh/SshSession.h"

#include <libssh2.h>

#include <string>

namespace ovrin::test {

// Runs `echo ok` on a fresh blocking channel: proof the session is logged in.
inline std::string runEcho(SshSession& s) {
    auto ch = s.openChannel();
    if (libssh2_channel_process_startup(ch->raw(), "exec", 4, "echo ok", 7) != 0) return "exec refused";
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = libssh2_channel_read_ex(ch->raw(), 0, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
}

} // namespace ovrin::test
