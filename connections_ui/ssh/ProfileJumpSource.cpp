/*
 * Serves jump-host lookups by copying a stored profile into a JumpProfile and loading a secret by
 * its reference, with nullopt when there is none.
 */
#include "connections_ui/ssh/ProfileJumpSource.h"

#include "connections/ConnectionDb.h"
#include "connections/ICredentialStore.h"


namespace ovrin {

JumpProfile toJumpProfile(const ConnectionProfile& p) {
    JumpProfile j;
    j.id = p.id;
    j.name = p.name;
    j.hostname = p.hostname;
    j.port = p.port;
    j.username = p.username;
    j.authMethod = p.authMethod;
    j.keyPath = p.keyPath;
    j.credentialRef = p.credentialRef;
    j.agentSocket = p.agentSocket;
    j.agentIdentityFingerprint = p.agentIdentityFingerprint;
    j.jumpHostId = p.jumpHostId;
    j.jumpHostRaw = p.jumpHostRaw;
    return j;
}

std::optional<JumpProfile> ProfileJumpSource::profile(int id) const {
    auto p = connections_.getProfile(id);
    if (!p) return std::nullopt;
    return toJumpProfile(*p);
}

std::optional<std::string> ProfileJumpSource::secret(const std::string& credentialRef) const {
    // The credential store is a pointer and may be null, unlike the database reference; an empty
    // reference is also turned away before the load.
    if (!credentials_ || credentialRef.empty()) return std::nullopt;
    return credentials_->load(credentialRef);
}

} // namespace ovrin
