#pragma once

#include "connections/ConnectionProfile.h"
#include "ssh/JumpProfileSource.h"

namespace ovrin {

class ConnectionDb;
class ICredentialStore;

JumpProfile toJumpProfile(const ConnectionProfile& profile);

// Jump-host lookups for the connect path: saved profiles from the database, secrets from the credential store.
class ProfileJumpSource final : public JumpProfileSource {
public:
    ProfileJumpSource(ConnectionDb& connections, ICredentialStore* credentials)
        : connections_(connections), credentials_(credentials) {}
    std::optional<JumpProfile> profile(int id) const override;
    std::optional<std::string> secret(const std::string& credentialRef) const override;

private:
    ConnectionDb& connections_;
    ICredentialStore* credentials_;
};

} // namespace ovrin
