#pragma once

#include "ssh/keys/SshWire.h"

#include <cstddef>
#include <cstdint>
#include <string>

typedef struct _LIBSSH2_SESSION LIBSSH2_SESSION;

namespace ovrin {

// What the libssh2 sign callback needs to have one offered agent identity sign the server's challenge.
struct AgentSignBridge {
    std::string socketPath;
    Bytes keyBlob;
    bool signRequested = false;
    bool signFailed = false;  // the agent refused, failed or answered with an empty signature
    // The agent signed with another algorithm than the request named ("ssh-rsa" for "rsa-sha2-512": an agent
    // that does not know the SHA-2 flags); the signature was not passed on.
    std::string wrongAlgorithm;
};

// libssh2's public-key sign callback for agent identities. `abstract` points at a variable holding the bridge's
// address. The agent is asked for the signature algorithm that the signed user-auth request names (libssh2 picks
// rsa-sha2-512 or -256 for an RSA key when the server offers them). Returns 0 with a malloc'ed raw signature (the
// algorithm wrapper removed: libssh2 adds its own), or -1.
int agentSignCallback(LIBSSH2_SESSION* session, unsigned char** sig, std::size_t* sigLength,
                      const unsigned char* data, std::size_t dataLength, void** abstract);

} // namespace ovrin
