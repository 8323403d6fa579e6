#include "ssh/SshSession.h"

#include "ssh/RsaSha2Auth.h"
#include "ssh/agent/AgentDiscovery.h"
#include "ssh/agent/AgentProtocol.h"
#include "ssh/agent/AgentSignBridge.h"
#include "ssh/agent/SshAgentIdentityCache.h"

#include <cstdlib>
#include <cstring>
#include <libssh2.h>
#include <spdlog/spdlog.h>
#include <stdexcept>

namespace ovrin {

namespace {

std::string algorithmName(const Bytes& blob) {
    if (blob.size() < 4) return {};
    std::size_t pos = 0;
    Bytes name;
    readSshStringChecked(blob, pos, name);
    return toString(name);
}

// What the run learnt, for the final sentence.
struct AgentRun {
    int offered = 0;
    bool denied = false;
    bool rsaAlgorithmsRefused = false;
};

// The SHA-2 attempts for an RSA agent identity (see RsaSha2Auth.h for why they exist); true once logged in.
bool tryRsaSha2WithAgent(LIBSSH2_SESSION* session, const std::string& user, const std::string& socket,
                         const Bytes& blob, AgentRun& run) {
    bool signatureRefused = false;
    for (const auto& algorithm : rsa_sha2::kAlgorithms) {
        auto signer = [&](const rsa_sha2::Algorithm& a, const Bytes& data) -> std::optional<Bytes> {
            auto encoded = AgentProtocol::sign(socket, blob, data.data(), data.size(), a.agentFlags);
            if (!encoded) {
                run.denied = true;
                return std::nullopt;
            }
            // An agent that ignores the flags answers with SHA-1; the server would refuse that under this name.
            return rsa_sha2::unwrapSignature(*encoded, a.name);
        };
        int rc = 0;
        auto outcome = rsa_sha2::tryAlgorithm(session, user, blob, algorithm, signer, rc);
        if (outcome == rsa_sha2::Attempt::Accepted) return true;
        if (outcome == rsa_sha2::Attempt::SignatureRefused) signatureRefused = true;
        if (outcome == rsa_sha2::Attempt::OtherError) break;
    }
    if (signatureRefused || !rsa_sha2::serverAcceptsSha2Names(session)) run.rsaAlgorithmsRefused = true;
    return false;
}

void failOnListStatus(const AgentListResult& listed, const std::string& socket) {
    const bool none = listed.keys.empty();
    if (listed.status == AgentListResult::NoAgent)
        throw std::runtime_error("SSH agent not found at " + socket + ". Is your agent running?");
    if (listed.status == AgentListResult::NoReply || (listed.status == AgentListResult::ProtocolError && none))
        throw std::runtime_error("Could not connect to SSH agent at " + socket +
                                 ". Check that the agent is running and the path is correct.");
    if (listed.status == AgentListResult::ProtocolError)
        spdlog::debug("SSH: agent protocol error after {} identities — attempting auth with what we have",
                      listed.keys.size());
    if (listed.status == AgentListResult::Ok && none) {
        SshAgentIdentityCache::instance().invalidate(socket);
        throw std::runtime_error("Connected to SSH agent at " + socket +
                                 ", but it offered no identities. If you use 1Password, check that SSH agent "
                                 "integration is enabled in 1Password's settings and that you have at least one SSH "
                                 "key item in an unlocked vault.");
    }
}

} // namespace

int agentSignCallback(LIBSSH2_SESSION* session, unsigned char** sig, std::size_t* sigLength,
                      const unsigned char* data, std::size_t dataLength, void** abstract) {
    (void)session;
    spdlog::info("SSH: agentSignCallback fired (server accepted public key, asking agent to sign {} bytes)",
                 dataLength);
    if (!sig || !sigLength || !abstract) {
        spdlog::warn("SSH: agentSignCallback: bad parameters");
        return -1;
    }
    auto* bridge = static_cast<AgentSignBridge*>(*abstract);
    if (!bridge) {
        spdlog::warn("SSH: agentSignCallback: no bridge");
        return -1;
    }
    bridge->signRequested = true;
    spdlog::info("SSH: agentSignCallback: sending sign request to agent (this prompts biometric)");
    auto encoded = AgentProtocol::sign(bridge->socketPath, bridge->keyBlob, data, dataLength, 0);
    // The agent answers with the SSH signature encoding; libssh2 wants only the signature bytes inside it.
    std::optional<Bytes> raw;
    if (encoded) raw = rsa_sha2::unwrapSignature(*encoded, "");
    if (!raw || raw->empty()) {
        spdlog::warn("SSH: agentSignCallback: agent sign failed or returned empty");
        bridge->signFailed = true;
        return -1;
    }
    spdlog::info("SSH: agentSignCallback: got {} byte signature back", raw->size());
    auto* buffer = static_cast<unsigned char*>(std::malloc(raw->size()));
    if (!buffer) return -1;
    std::memcpy(buffer, raw->data(), raw->size());
    *sig = buffer;
    *sigLength = raw->size();
    return 0;
}

void SshSession::authenticateWithAgent() {
    const std::string& user = config_.user;
    spdlog::info("SSH: Authenticating via SSH agent (user '{}')", user);
    const std::string socket = ssh_agent_discovery::resolveSocket(config_.agentSocket);
    if (socket.empty()) throw std::runtime_error("SSH agent not found. Is your agent running?");
    spdlog::debug("SSH: Agent socket resolved to '{}'", socket);
    spdlog::debug("SSH: agent step: list identities (direct protocol)");
    const AgentListResult listed = AgentProtocol::listIdentities(socket);
    spdlog::info("SSH: Agent returned {} identity/identities (status={})", listed.keys.size(), listed.status);
    failOnListStatus(listed, socket);

    const std::string& pinned = config_.agentIdentityFingerprint;
    AgentRun run;
    int n = 0;
    for (const auto& key : listed.keys) {
        ++n;
        if (!pinned.empty() && pinned != agentKeyFingerprint(key.blob.data(), key.blob.size())) {
            spdlog::debug("SSH: agent identity #{}: skipped (does not match pinned fingerprint)", n);
            continue;
        }
        ++run.offered;
        const std::string comment = key.comment.empty() ? "(no comment)" : key.comment;
        spdlog::info("SSH: agent identity #{}: offering public key to server", n);
        spdlog::debug("SSH: agent identity #{} comment: {}", n, comment);
        if (key.blob.size() >= 4)
            spdlog::debug("SSH: agent identity #{}: blob={} bytes, algo='{}'", n, key.blob.size(),
                          algorithmName(key.blob));
        bool ok = rsa_sha2::needed() && rsa_sha2::isRsaBlob(key.blob) &&
                  tryRsaSha2WithAgent(session_, user, socket, key.blob, run);
        if (!ok) {
            AgentSignBridge bridge{socket, key.blob, false, false};
            void* abstract = &bridge;
            spdlog::debug("SSH: calling libssh2_userauth_publickey");
            const int rc = libssh2_userauth_publickey(session_, user.c_str(), key.blob.data(), key.blob.size(),
                                                      agentSignCallback, &abstract);
            spdlog::info("SSH: agent identity #{}: userauth rc={}", n, rc);
            ok = rc == 0;
            if (bridge.signFailed) run.denied = true;
        }
        if (ok) {
            spdlog::info("SSH: Authenticated as '{}' via SSH agent (identity #{})", user, n);
            spdlog::debug("SSH: agent identity #{} that authenticated: {}", n, comment);
            return;
        }
    }
    if (!pinned.empty() && run.offered == 0)
        throw std::runtime_error("Pinned SSH agent identity (fingerprint '" + pinned +
                                 "') is not currently vended by the agent at " + socket +
                                 ". Did the identity get removed from the agent, or has its fingerprint changed? "
                                 "Re-pick the identity in the connection editor.");
    if (run.denied)
        throw std::runtime_error("SSH agent request was denied or timed out. Try unlocking 1Password (or your agent) "
                                 "and retrying.");
    if (run.rsaAlgorithmsRefused)
        throw std::runtime_error("SSH agent at " + socket + " offered " + std::to_string(listed.keys.size()) +
                                 " identities, none accepted by the server. The server refused the signature "
                                 "algorithms of the agent's RSA keys (rsa-sha2-512, rsa-sha2-256 and ssh-rsa were "
                                 "tried).");
    throw std::runtime_error("SSH agent at " + socket + " offered " + std::to_string(listed.keys.size()) +
                             " identities, none accepted by the server. Make sure the matching public key is in the "
                             "server's authorized_keys.");
}

} // namespace ovrin
