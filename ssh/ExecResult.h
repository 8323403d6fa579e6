#pragma once

#include <cstdint>
#include <string>

namespace ovrin {

// The outcome of one remote command run over a transport.
struct ExecResult {
    bool ok = false;          // ran to its end with exit status 0
    std::string output;       // standard output (on a read time-out: what came so far)
    std::string error;        // standard error when it ran to its end, otherwise why it did not
    int32_t exitCode = -1;    // -1: none obtained
};

} // namespace ovrin
