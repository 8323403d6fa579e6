/*
 * Turns a byte sent over a loopback socket pair into a wake-up for a polling thread; without a
 * pair, notify does nothing and the poller depends on its own time-out.
 */
#include "ssh/WakeupPipe.h"

#include <spdlog/spdlog.h>

namespace ovrin {

WakeupPipe::WakeupPipe() {
    if (!sshsock::makePair(readEnd, writeEnd)) {
        readEnd = writeEnd = INVALID_SOCKET;
        spdlog::warn("WakeupPipe: loopback socketpair failed; falling back to short poll timeouts");
    }
}

WakeupPipe::~WakeupPipe() {
    sshsock::closeSocket(readEnd);
    sshsock::closeSocket(writeEnd);
}

void WakeupPipe::notify() {
    if (writeEnd == INVALID_SOCKET) return;
    const char one = 1;
    (void)sshsock::sendBytes(writeEnd, &one, 1);
}

void WakeupPipe::drain() {
    char buf[64];
    while (sshsock::recvBytes(readEnd, buf, sizeof buf) > 0) {
    }
}

} // namespace ovrin
