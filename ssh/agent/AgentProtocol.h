#pragma once

#include "ssh/keys/SshWire.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ovrin {

class AgentPipe;

struct AgentKey {
    Bytes blob;
    std::string comment;
};

struct AgentListResult {
    enum Status : std::int32_t { Ok = 0, NoAgent = 1, NoReply = 2, ProtocolError = 3 };
    std::int32_t status = Ok;
    std::vector<AgentKey> keys;  // with ProtocolError after a parse error: the keys read before it
};

// A client of the SSH agent protocol that only lists identities and asks for signatures. Each call opens its
// own connection, sends one request, reads one reply and closes.
class AgentProtocol final {
public:
    static constexpr int kListTimeoutSeconds = 5;
    static constexpr int kSignTimeoutSeconds = 30;
    static constexpr std::uint32_t kMaxReplyLength = 1u << 28;

    static AgentListResult listIdentities(const std::string& agentPath);
    // The contents of the signature string (algorithm name and signature bytes, SSH-encoded), or nothing.
    static std::optional<Bytes> sign(const std::string& agentPath, const Bytes& keyBlob, const std::uint8_t* data,
                                     std::size_t dataLength, std::uint32_t flags);
    static std::optional<Bytes> transact(AgentPipe& pipe, const Bytes& body);

    // The agent's replies as they arrive (the message type byte first), apart from the pipe.
    static AgentListResult readIdentitiesAnswer(const Bytes& reply);
    static std::optional<Bytes> readSignResponse(const Bytes& reply);
    // The sign request flags that ask for the signature algorithm a user-auth request names: SHA-512 or SHA-256
    // for "rsa-sha2-512" / "rsa-sha2-256" (an agent signs an RSA key with SHA-1 unless asked), 0 otherwise.
    static std::uint32_t signFlagsFor(const std::string& algorithm);
    // The raw signature inside an agent's signature encoding, when its algorithm name is `expected` (empty: any).
    static std::optional<Bytes> unwrapSignature(const Bytes& encoded, const std::string& expected);
};

} // namespace ovrin
