/*
 * Turns an agent's key list into identities with a fingerprint and key type, and remembers the
 * result per agent path. get looks in the map first and calls refresh on a miss, which goes
 * through AgentProtocol; invalidate drops an entry so that the next get asks again. The mutex
 * guards the map, while the lists themselves are const and shared.
 */
#include "ssh/agent/SshAgentIdentityCache.h"

#include "ssh/agent/AgentProtocol.h"

#include <cstdlib>
#include <mbedtls/sha256.h>
#include <spdlog/spdlog.h>

namespace ovrin {

std::string agentKeyFingerprint(const std::uint8_t* blob, std::size_t length) {
    if (length == 0) return {};
    // A SHA-256 digest is 32 bytes, which Base64 turns into 44 characters ending in one '='; 43
    // remain after trimming. The final 0 passed to mbedtls selects SHA-256 rather than SHA-224.
    Bytes digest(32);
    mbedtls_sha256_ret(blob, length, digest.data(), 0);
    std::string encoded = base64Encode(digest);
    while (!encoded.empty() && encoded.back() == '=') encoded.pop_back();
    return "SHA256:" + encoded;
}

namespace {

std::string keyTypeOf(const Bytes& blob) {
    if (blob.size() <= 3) return {};
    std::size_t pos = 0;
    std::uint32_t length = 0;
    readUint32BE(blob, pos, length);
    // The size test above guarantees at least four bytes, so the subtraction cannot wrap, whereas
    // adding 4 to a huge length could. A blob starting 00 00 00 07 "ssh-rsa" yields "ssh-rsa".
    if (length == 0 || blob.size() - 4 < length) return {};
    return std::string(blob.begin() + 4, blob.begin() + 4 + length);
}

} // namespace

SshAgentIdentityCache& SshAgentIdentityCache::instance() {
    static SshAgentIdentityCache cache;
    return cache;
}

std::vector<SshAgentIdentityCache::Identity> SshAgentIdentityCache::refresh(const std::string& agentPath) {
    // Asked through the time-bounded protocol client: a silent agent must not hold the cache's lock forever.
    std::string path = agentPath;
    if (path.empty()) {
        const char* env = std::getenv("SSH_AUTH_SOCK");
        path = env ? env : "";
    }
    AgentListResult listed = AgentProtocol::listIdentities(path);
    if (listed.status != AgentListResult::Ok) {
        spdlog::debug("agent cache: list_identities failed (status {})", listed.status);
        // Keys read before a parse error are dropped too: a list is taken whole or not at all.
        return {};
    }
    std::vector<Identity> identities;
    identities.reserve(listed.keys.size());
    for (auto& key : listed.keys) {
        Identity id;
        id.comment = std::move(key.comment);
        // The fingerprint and type are computed before the blob is moved out of key.
        id.fingerprint = agentKeyFingerprint(key.blob.data(), key.blob.size());
        id.keyType = keyTypeOf(key.blob);
        id.blob = std::move(key.blob);
        identities.push_back(std::move(id));
    }
    return identities;
}

SshAgentIdentityCache::IdentityList SshAgentIdentityCache::get(const std::string& agentPath) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(agentPath);
    if (it != entries_.end()) return it->second;
    auto list = std::make_shared<const std::vector<Identity>>(refresh(agentPath));
    // Stored under the path as given, not the one refresh resolves: an entry for an empty path
    // keeps its list even if SSH_AUTH_SOCK changes, until that same empty path is invalidated.
    entries_.emplace(agentPath, list);
    return list;
}

void SshAgentIdentityCache::invalidate(const std::string& agentPath) {
    std::lock_guard lock(mutex_);
    entries_.erase(agentPath);
}

} // namespace ovrin
