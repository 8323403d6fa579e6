#pragma once

#include <string>

namespace ovrin {

// The configuration of one SSH hop, as a plain value.
struct SshConfig {
    std::string host;
    int port = 22;
    std::string user;
    std::string keyPath;
    // The profile's stored secret: the login password, or the key's passphrase for "key_passphrase".
    std::string password;
    std::string knownHostsPath;
    bool useAgent = false;
    std::string agentSocket;               // empty: discover
    std::string agentIdentityFingerprint;  // empty: any identity
    std::string authMethod;                // "password", "key", "key_passphrase", "agent" or empty
    // A passphrase the user typed for the key file, used for this connect only; it goes before the stored one.
    std::string keyPassphrase;
};

} // namespace ovrin
