#pragma once

#include "ssh/SshSocket.h"

namespace ovrin {

// Wakes a network thread out of its poll: other threads write a byte, the network thread polls the read end.
class WakeupPipe final {
public:
    WakeupPipe();
    ~WakeupPipe();
    WakeupPipe(const WakeupPipe&) = delete;
    WakeupPipe& operator=(const WakeupPipe&) = delete;

    // Any thread. A full pipe drops the byte: a wake-up is already pending then.
    void notify();
    void drain();
    bool isValid() const { return readEnd != INVALID_SOCKET && writeEnd != INVALID_SOCKET; }

    SOCKET readEnd = INVALID_SOCKET;
    SOCKET writeEnd = INVALID_SOCKET;
};

} // namespace ovrin
