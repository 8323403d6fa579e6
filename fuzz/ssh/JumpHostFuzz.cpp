// Typed jump-host destinations: a parse gives a host and a port in range or a sentence, and the parts written
// back as "user@host:port" parse to the same parts.
// run-all: -max_len=256 -timeout=10
#include "fuzz/FuzzSupport.h"
#include "ssh/JumpHostChain.h"

#include <stdexcept>

using namespace ovrin;

namespace {

std::string writeBack(const HopConfig& hop) {
    const bool bracket = hop.host.find(':') != std::string::npos || hop.host.front() == '[';
    return hop.user + "@" + (bracket ? "[" + hop.host + "]" : hop.host) + ":" + std::to_string(hop.port);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(fuzz::asText(data, size));
    HopConfig hop;
    try {
        hop = parseJumpHostString(text);
    } catch (const std::logic_error& e) {
        if (std::string(e.what()).empty()) fuzz::fail("an error without a sentence");
        return 0;
    }
    if (hop.host.empty()) fuzz::fail("an empty host was taken");
    if (hop.port < 1 || hop.port > 65535) fuzz::fail("port " + std::to_string(hop.port) + " was taken");
    const std::string again = writeBack(hop);
    HopConfig reread;
    try {
        reread = parseJumpHostString(again);
    } catch (const std::exception& e) {
        fuzz::fail("'" + again + "' does not parse again: " + e.what());
    }
    if (reread.host != hop.host || reread.port != hop.port || reread.user != hop.user)
        fuzz::fail("'" + again + "' parses to other parts");
    return 0;
}
