// The SSH agent's replies: an identities answer and a sign response, read from the same bytes.
// run-all: -max_len=65536 -timeout=10
#include "fuzz/FuzzSupport.h"
#include "ssh/agent/AgentProtocol.h"

using namespace ovrin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Bytes reply(data, data + size);
    const AgentListResult list = AgentProtocol::readIdentitiesAnswer(reply);
    size_t used = 5;
    for (const auto& key : list.keys) used += 8 + key.blob.size() + key.comment.size();
    if (!list.keys.empty() && used > size) fuzz::fail("identities read past the reply");
    if (list.status == AgentListResult::Ok && (size < 5 || data[0] != 12)) fuzz::fail("a bad answer was taken");
    const auto signature = AgentProtocol::readSignResponse(reply);
    if (signature && signature->size() + 5 > size) fuzz::fail("a signature longer than the reply");
    return 0;
}
