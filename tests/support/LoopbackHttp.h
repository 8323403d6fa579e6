#pragma once

#include <string>

namespace ovrin::test {

struct LoopbackReply {
    int status = 0;  // 0: no reply (the error says why)
    std::string body;
    std::string error;
};

// One plain, unsigned HTTP/1.0 exchange with a test peer on 127.0.0.1, for the peers' control routes and set-up.
// Blocks at most timeoutMs.
LoopbackReply loopbackRequest(int port, const std::string& method, const std::string& target,
                              const std::string& body = {}, int timeoutMs = 30000);

} // namespace ovrin::test
