#pragma once

#include <optional>
#include <string>

namespace ovrin {

// What resolving a jump-host chain needs of a saved connection profile.
struct JumpProfile {
    int id = 0;  // 0: not saved yet
    std::string name;
    std::string hostname;
    int port = 22;
    std::string username;
    std::string authMethod;
    std::string keyPath;
    std::string credentialRef;
    std::string agentSocket;
    std::string agentIdentityFingerprint;
    std::optional<int> jumpHostId;
    std::string jumpHostRaw;
};

// Where the resolver looks profiles and their stored secrets up; the connections database and the credential
// store sit behind it. Used on the caller's thread only.
class JumpProfileSource {
public:
    virtual ~JumpProfileSource() = default;
    virtual std::optional<JumpProfile> profile(int id) const = 0;
    // The secret stored under a credential key; empty when there is none or no store.
    virtual std::optional<std::string> secret(const std::string& credentialRef) const = 0;
};

} // namespace ovrin
