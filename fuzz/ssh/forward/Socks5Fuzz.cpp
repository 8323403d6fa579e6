// The SOCKS5 greeting and request as a client sends them, arriving whole or a byte at a time: both readings agree.
// run-all: -max_len=1024 -timeout=10
#include "fuzz/FuzzSupport.h"
#include "ssh/forward/DynamicForward.h"

#include <algorithm>

using namespace ovrin;

namespace {

// Both states start at NeedMore, which therefore also stands for a step that was not reached.
// `rest` is filled only once a request is done.
struct Outcome {
    socks5::Parse greeting = socks5::Parse::NeedMore;
    std::string method;
    socks5::Parse request = socks5::Parse::NeedMore;
    socks5::Request parsed;
    std::string rest;

    bool operator==(const Outcome& o) const {
        return greeting == o.greeting && method == o.method && request == o.request && rest == o.rest &&
               parsed.host == o.parsed.host && parsed.port == o.parsed.port && parsed.replyCode == o.parsed.replyCode;
    }
};

// Feeds `input` in pieces of `step` bytes through the handshake's two reads, as the network thread does.
Outcome run(const std::string& input, size_t step) {
    Outcome out;
    std::string buffer;
    bool accepted = false;
    uint8_t version = 0;
    size_t at = 0;
    // The body runs before the test so that empty input, where `step` is 0 too, still reaches the
    // greeting reader once.
    do {
        const size_t n = std::min(step, input.size() - at);
        buffer.append(input, at, n);
        at += n;
        if (out.greeting == socks5::Parse::NeedMore) {
            out.greeting = socks5::readGreeting(buffer, out.method, accepted, version);
            if (out.greeting == socks5::Parse::Refused || (out.greeting == socks5::Parse::Done && !accepted)) break;
        }
        // Not an else branch: when the greeting and the request arrive in one piece, there is no
        // later pass in which the request could be read.
        if (out.greeting == socks5::Parse::Done && out.request == socks5::Parse::NeedMore) {
            out.request = socks5::readRequest(buffer, out.parsed);
            if (out.request != socks5::Parse::NeedMore) break;
        }
    } while (at < input.size());
    if (out.request == socks5::Parse::Done) {
        // The bytes after the request are split differently in the two runs: read whole, they are
        // all in `buffer`; read bytewise, they are still in `input` from `at` on. Joining both
        // makes the runs comparable.
        out.rest = buffer + input.substr(at);
        if (out.parsed.port == 0 || out.parsed.host.empty()) fuzz::fail("a request without a destination taken");
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(fuzz::asText(data, size));
    const Outcome whole = run(input, input.size());
    const Outcome bytewise = run(input, 1);
    // Unless the whole reading completes a request, only the two parse states have to agree;
    // method, destination and leftover bytes count once it is done.
    if (whole.greeting != bytewise.greeting || whole.request != bytewise.request ||
        (whole.request == socks5::Parse::Done && !(whole == bytewise)))
        fuzz::fail("whole and byte-wise readings differ");
    return 0;
}
