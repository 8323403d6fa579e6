// The stored header list of a webhook: reading any text never throws, and what was read is written and read back
// the same, names-only form included.
// run-all: -max_len=4096 -timeout=10
#include "fuzz/FuzzSupport.h"
#include "swarm/engine/SwarmWebhooks.h"

using namespace ovrin::swarm;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(ovrin::fuzz::asText(data, size));
    const auto headers = webhookHeadersFromJson(text);
    const std::string written = webhookHeadersToJson(headers);
    if (headers.empty() != written.empty()) ovrin::fuzz::fail("an empty header list is written as text");
    if (webhookHeadersFromJson(written) != headers) ovrin::fuzz::fail("headers differ after a round trip:\n" + written);
    const auto names = webhookHeadersFromJson(webhookHeaderNamesToJson(headers));
    if (names.size() != headers.size()) ovrin::fuzz::fail("the names-only form loses a header:\n" + written);
    for (const auto& [name, value] : names)
        if (!value.empty() || !headers.count(name)) ovrin::fuzz::fail("the names-only form keeps a value:\n" + written);
    return 0;
}
