/*
 * Speaks the SSH agent protocol over an AgentPipe: one request out, one reply back, then the pipe
 * is closed. listIdentities and sign each connect with their own time-out, build a message body
 * and hand it to transact, which adds the length framing and collects the reply. The reply then
 * goes to a parser that needs no pipe and starts at the message type byte. Nothing is kept between
 * calls. unwrapSignature is a separate last step for callers that need the bare signature without
 * its algorithm name.
 */
#include "ssh/agent/AgentProtocol.h"

#include "app/platform/LogEscape.h"
#include "ssh/agent/AgentPipe.h"

#include <spdlog/spdlog.h>

namespace ovrin {

namespace {

constexpr std::uint8_t kAgentFailure = 5;
constexpr std::uint8_t kRequestIdentities = 11;
constexpr std::uint8_t kIdentitiesAnswer = 12;
constexpr std::uint8_t kSignRequest = 13;
constexpr std::uint8_t kSignResponse = 14;
// The two SHA-2 values are bits of the sign request's flags field, not message types like the
// numbers above.
constexpr std::uint32_t kRsaSha2_256 = 2;
constexpr std::uint32_t kRsaSha2_512 = 4;
// The reply buffer grows with the data that actually arrives, so a false length cannot force a huge allocation.
constexpr std::size_t kReadStep = 1024 * 1024;

} // namespace

// Sends the body as an SSH string, so the list request goes out as 00 00 00 01 0b, and reads a
// reply framed the same way. A reply of length 0 comes back as an empty buffer, not as nullopt, so
// the parsers test for empty first.
std::optional<Bytes> AgentProtocol::transact(AgentPipe& pipe, const Bytes& body) {
    Bytes request;
    putSshString(request, body);
    if (!pipe.writeAll(request.data(), request.size())) return std::nullopt;
    std::uint8_t header[4];
    if (!pipe.readExact(header, sizeof(header))) return std::nullopt;
    const std::uint32_t length = (std::uint32_t{header[0]} << 24) | (std::uint32_t{header[1]} << 16) |
                                 (std::uint32_t{header[2]} << 8) | std::uint32_t{header[3]};
    // Checked before anything is allocated; exactly 2^28 bytes still passes.
    if (length > kMaxReplyLength) {
        spdlog::debug("agent protocol: reply of {} bytes refused", length);
        return std::nullopt;
    }
    Bytes reply;
    while (reply.size() < length) {
        std::size_t start = reply.size();
        // A reply of 2,621,440 bytes is read as two steps of 1,048,576 and one of 524,288. Each
        // readExact has the time-out to itself, so a long reply that keeps arriving may take
        // longer in total.
        std::size_t step = std::min<std::size_t>(kReadStep, length - start);
        reply.resize(start + step);
        if (!pipe.readExact(reply.data() + start, step)) return std::nullopt;
    }
    return reply;
}

AgentListResult AgentProtocol::listIdentities(const std::string& agentPath) {
    AgentListResult result;
    AgentPipe pipe;
    switch (pipe.connect(agentPath, kListTimeoutSeconds)) {
    case AgentPipe::ConnectResult::Connected: break;
    case AgentPipe::ConnectResult::NoAgent: result.status = AgentListResult::NoAgent; return result;
    case AgentPipe::ConnectResult::Failed: result.status = AgentListResult::NoReply; return result;
    }
    // The braces matter: they make a one-byte body holding 11, where parentheses would make eleven
    // zero bytes.
    auto reply = transact(pipe, Bytes{kRequestIdentities});
    pipe.close();
    if (!reply) {
        result.status = AgentListResult::NoReply;
        return result;
    }
    return readIdentitiesAnswer(*reply);
}

AgentListResult AgentProtocol::readIdentitiesAnswer(const Bytes& reply) {
    AgentListResult result;
    if (reply.empty()) {
        result.status = AgentListResult::NoReply;
        return result;
    }
    if (reply[0] != kIdentitiesAnswer) {
        spdlog::debug("agent protocol: list_identities got unexpected type {}", reply[0]);
        result.status = AgentListResult::ProtocolError;
        return result;
    }
    std::size_t pos = 1;
    std::uint32_t count = 0;
    bool complete = readUint32BE(reply, pos, count);
    // The count is only the agent's claim, so no memory is reserved from it; a count larger than
    // the data ends at the first entry that cannot be read. A count of 0 gives Ok with no keys.
    for (std::uint32_t i = 0; complete && i < count; ++i) {
        AgentKey key;
        Bytes comment;
        complete = readSshStringChecked(reply, pos, key.blob) && readSshStringChecked(reply, pos, comment);
        if (!complete) break;
        key.comment = toString(comment);
        result.keys.push_back(std::move(key));
    }
    if (!complete) {
        spdlog::debug("agent protocol: list_identities parse error after {} entries", result.keys.size());
        result.status = AgentListResult::ProtocolError;
    }
    return result;
}

std::optional<Bytes> AgentProtocol::sign(const std::string& agentPath, const Bytes& keyBlob,
                                         const std::uint8_t* data, std::size_t dataLength, std::uint32_t flags) {
    AgentPipe pipe;
    if (pipe.connect(agentPath, kSignTimeoutSeconds) != AgentPipe::ConnectResult::Connected) return std::nullopt;
    // Field order is fixed by the protocol: type byte, key blob, data to sign, then the flags as a
    // bare 32-bit number.
    Bytes body{kSignRequest};
    putSshString(body, keyBlob);
    putSshString(body, Bytes(data, data + dataLength));
    putUint32BE(body, flags);
    auto reply = transact(pipe, body);
    pipe.close();
    if (!reply) return std::nullopt;
    return readSignResponse(*reply);
}

std::optional<Bytes> AgentProtocol::readSignResponse(const Bytes& reply) {
    if (reply.empty()) return std::nullopt;
    const std::uint8_t type = reply[0];
    if (type == kAgentFailure) {
        spdlog::debug("agent protocol: sign request returned SSH_AGENT_FAILURE (user cancelled, key denied, or "
                      "other)");
        return std::nullopt;
    }
    if (type != kSignResponse) {
        spdlog::debug("agent protocol: sign got unexpected type {}", type);
        return std::nullopt;
    }
    std::size_t pos = 1;
    Bytes signature;
    if (!readSshStringChecked(reply, pos, signature)) return std::nullopt;
    // Still wrapped with its algorithm name, and possibly empty; unwrapSignature takes it apart
    // and rejects an empty one.
    return signature;
}

std::uint32_t AgentProtocol::signFlagsFor(const std::string& algorithm) {
    if (algorithm == "rsa-sha2-512") return kRsaSha2_512;
    if (algorithm == "rsa-sha2-256") return kRsaSha2_256;
    // No flag set leaves the choice of algorithm to the agent.
    return 0;
}

std::optional<Bytes> AgentProtocol::unwrapSignature(const Bytes& encoded, const std::string& expected) {
    std::size_t pos = 0;
    Bytes name, raw;
    // For an RSA key the layout is 00 00 00 0c, "rsa-sha2-512", then the length and bytes of the
    // raw signature. Both reads advance pos, so the name has to be read first.
    if (!readSshStringChecked(encoded, pos, name) || !readSshStringChecked(encoded, pos, raw) || raw.empty())
        return std::nullopt;
    if (!expected.empty() && toString(name) != expected) {
        // The name comes from the agent, so it is escaped before it reaches the log.
        spdlog::warn("agent protocol: the agent answered with a '{}' signature where '{}' was asked for",
                     escapeForLog(toString(name)), escapeForLog(expected));
        return std::nullopt;
    }
    return raw;
}

} // namespace ovrin
