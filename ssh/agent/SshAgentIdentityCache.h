#pragma once

#include "ssh/keys/SshWire.h"

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace ovrin {

// The identity of an agent key as shown to the user, stored as a profile's pinned identity and compared when
// authenticating: OpenSSH's "SHA256:" followed by the unpadded Base64 of the SHA-256 of the whole key blob.
// Empty for an empty blob.
std::string agentKeyFingerprint(const std::uint8_t* blob, std::size_t length);

// The keys each SSH agent offers, asked once per agent path and kept until invalidated.
class SshAgentIdentityCache final {
public:
    struct Identity {
        std::string comment;
        std::string fingerprint;
        std::string keyType;  // the type name at the start of the blob, empty when the blob is too short
        Bytes blob;
    };
    using IdentityList = std::shared_ptr<const std::vector<Identity>>;

    static SshAgentIdentityCache& instance();

    SshAgentIdentityCache(const SshAgentIdentityCache&) = delete;
    SshAgentIdentityCache& operator=(const SshAgentIdentityCache&) = delete;

    // Never null. The first call for a path asks the agent (under the cache's lock, so a path is never asked
    // twice at once); an unreachable agent is remembered as an empty list.
    IdentityList get(const std::string& agentPath);
    // The next get for the path asks the agent again; lists already handed out stay as they were.
    void invalidate(const std::string& agentPath);

    static std::vector<Identity> refresh(const std::string& agentPath);

private:
    SshAgentIdentityCache() = default;

    std::mutex mutex_;
    std::unordered_map<std::string, IdentityList> entries_;
};

} // namespace ovrin
