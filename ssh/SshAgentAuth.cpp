/*
 * Logs a user in with keys held by an SSH agent, whose private halves stay in the agent.
 * authenticateWithAgent finds the socket, lists the identities and offers them to the server in
 * turn. When the server takes a key, libssh2 calls agentSignCallback, which has the agent sign the
 * request and hands back the raw signature. An AgentSignBridge made for each key carries the
 * socket and blob into the callback and the reason for a failure out. AgentRun gathers those
 * reasons, so that the error thrown at the end can name the likeliest cause.
 */
#include "ssh/SshSession.h"

#include "app/platform/LogEscape.h"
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

// Used for logging. An SSH string starts with a 4-byte length, so a shorter blob has no name to
// read; for "ssh-ed25519" the length is 11 and the name fills bytes 4 to 14.
std::string algorithmName(const Bytes& blob) {
    if (blob.size() < 4) return {};
    std::size_t pos = 0;
    Bytes name;
    readSshStringChecked(blob, pos, name);
    return toString(name);
}

// What the run learnt, for the final sentence.
struct AgentRun {
    // Keys that passed the pin filter, which can be fewer than the agent listed.
    int offered = 0;
    // Set when a key's signature could not be obtained, whether the user refused, the agent failed
    // or the reply was unusable.
    bool denied = false;
    std::string wrongAlgorithm;
};

// The public-key algorithm named in the data libssh2 asks us to sign: the session id, then the user-auth request
// (byte 50, user, service, "publickey", TRUE, algorithm, key blob). Empty when the data is not such a request.
std::string requestedAlgorithm(const unsigned char* data, std::size_t length) {
    const Bytes signedData(data, data + length);
    std::size_t pos = 0;
    Bytes field;
    // With a 32-byte session id the string takes 4 + 32 = 36 bytes, so the message byte is
    // expected at index 36. The bounds test must come before the index.
    if (!readSshStringChecked(signedData, pos, field) || pos >= signedData.size() || signedData[pos] != 50) return {};
    ++pos;
    // Each pass overwrites field, so after user and service it is left holding the method name
    // that is checked next.
    for (int i = 0; i < 3; ++i)
        if (!readSshStringChecked(signedData, pos, field)) return {};
    if (toString(field) != "publickey" || pos >= signedData.size()) return {};
    // Steps over the boolean byte without looking at its value.
    ++pos;
    if (!readSshStringChecked(signedData, pos, field)) return {};
    return toString(field);
}

// Returns only when there is something to try.
void failOnListStatus(const AgentListResult& listed, const std::string& socket) {
    const bool none = listed.keys.empty();
    if (listed.status == AgentListResult::NoAgent)
        throw std::runtime_error("SSH agent not found at " + socket + ". Is your agent running?");
    if (listed.status == AgentListResult::NoReply || (listed.status == AgentListResult::ProtocolError && none))
        throw std::runtime_error("Could not connect to SSH agent at " + socket +
                                 ". Check that the agent is running and the path is correct.");
    // A list cut short by a protocol error is still usable: with two keys read before the error,
    // the login goes on with those two.
    if (listed.status == AgentListResult::ProtocolError)
        spdlog::debug("SSH: agent protocol error after {} identities — attempting auth with what we have",
                      listed.keys.size());
    if (listed.status == AgentListResult::Ok && none) {
        // Must run before the throw, or the cache entry for this socket would be left in place.
        SshAgentIdentityCache::instance().invalidate(socket);
        throw std::runtime_error("Connected to SSH agent at " + socket +
                                 ", but it offered no identities. If you use 1Password, check that SSH agent "
                                 "integration is enabled in 1Password's settings and that you have at least one SSH "
                                 "key item in an unlocked vault.");
    }
}

} // namespace

// A return of -1 makes the libssh2_userauth_publickey call fail, so the loop below sees a nonzero
// rc and goes on to the next key. The reason travels separately, in the bridge.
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
    const std::string algorithm = requestedAlgorithm(data, dataLength);
    spdlog::info("SSH: agentSignCallback: asking the agent for a {} signature (this may prompt for biometrics)",
                 algorithm.empty() ? std::string("default") : algorithm);
    auto encoded = AgentProtocol::sign(bridge->socketPath, bridge->keyBlob, data, dataLength,
                                       AgentProtocol::signFlagsFor(algorithm));
    // A SHA-2 RSA request must get a SHA-2 signature: the server checks it under the name libssh2 sent.
    const std::string expected = AgentProtocol::signFlagsFor(algorithm) != 0 ? algorithm : std::string();
    std::optional<Bytes> raw;
    if (encoded) raw = AgentProtocol::unwrapSignature(*encoded, expected);
    // The agent did answer, but not with a usable signature of the required algorithm. This is
    // kept apart from signFailed because the remedy differs: another agent or key type, not
    // unlocking the agent.
    if (encoded && !raw && !expected.empty()) {
        bridge->wrongAlgorithm = algorithm;
        return -1;
    }
    if (!raw || raw->empty()) {
        spdlog::warn("SSH: agentSignCallback: agent sign failed or returned empty");
        bridge->signFailed = true;
        return -1;
    }
    spdlog::info("SSH: agentSignCallback: got {} byte signature back", raw->size());
    // libssh2 takes over this buffer and frees it through the session's allocator, so malloc fits
    // a session that uses the default one. A copy is needed because raw ends with this function.
    auto* buffer = static_cast<unsigned char*>(std::malloc(raw->size()));
    if (!buffer) return -1;
    std::memcpy(buffer, raw->data(), raw->size());
    *sig = buffer;
    *sigLength = raw->size();
    return 0;
}

// Returns once a key is accepted; every other outcome throws with a message meant for the user.
void SshSession::authenticateWithAgent() {
    const std::string& user = config_.user;
    spdlog::info("SSH: Authenticating via SSH agent (user '{}')", escapeForLog(user));
    const std::string socket = ssh_agent_discovery::resolveSocket(config_.agentSocket);
    if (socket.empty()) throw std::runtime_error("SSH agent not found. Is your agent running?");
    spdlog::debug("SSH: Agent socket resolved to '{}'", escapeForLog(socket));
    spdlog::debug("SSH: agent step: list identities (direct protocol)");
    const AgentListResult listed = AgentProtocol::listIdentities(socket);
    spdlog::info("SSH: Agent returned {} identity/identities (status={})", listed.keys.size(), listed.status);
    failOnListStatus(listed, socket);

    const std::string& pinned = config_.agentIdentityFingerprint;
    AgentRun run;
    int n = 0;
    for (const auto& key : listed.keys) {
        // Counts skipped keys too, so the number in the log is the key's place in the agent's
        // list. With three keys and the second pinned, n ends at 3 if the server refuses it, while
        // run.offered is 1.
        ++n;
        if (!pinned.empty() && pinned != agentKeyFingerprint(key.blob.data(), key.blob.size())) {
            spdlog::debug("SSH: agent identity #{}: skipped (does not match pinned fingerprint)", n);
            continue;
        }
        ++run.offered;
        const std::string comment = key.comment.empty() ? "(no comment)" : key.comment;
        spdlog::info("SSH: agent identity #{}: offering public key to server", n);
        spdlog::debug("SSH: agent identity #{} comment: {}", n, escapeForLog(comment));
        if (key.blob.size() >= 4)
            spdlog::debug("SSH: agent identity #{}: blob={} bytes, algo='{}'", n, key.blob.size(),
                          algorithmName(key.blob));
        // A fresh bridge for each key keeps one key's failure from being read as the next one's.
        // It lives on the stack, which suffices because the callback runs inside the libssh2 call
        // below.
        AgentSignBridge bridge{socket, key.blob};
        // libssh2 passes on the address of this pointer, which is why the callback dereferences
        // its argument once to reach the bridge.
        void* abstract = &bridge;
        spdlog::debug("SSH: calling libssh2_userauth_publickey");
        const int rc = libssh2_userauth_publickey(session_, user.c_str(), key.blob.data(), key.blob.size(),
                                                  agentSignCallback, &abstract);
        spdlog::info("SSH: agent identity #{}: userauth rc={}", n, rc);
        // A denial does not stop the loop: later keys are still tried, and a success makes the
        // recorded failures irrelevant.
        if (bridge.signFailed) run.denied = true;
        if (!bridge.wrongAlgorithm.empty()) run.wrongAlgorithm = bridge.wrongAlgorithm;
        if (rc == 0) {
            spdlog::info("SSH: Authenticated as '{}' via SSH agent (identity #{})", escapeForLog(user), n);
            spdlog::debug("SSH: agent identity #{} that authenticated: {}", n, escapeForLog(comment));
            return;
        }
    }
    // Applies only when the pin matched nothing. A pinned key that was offered and refused gets
    // one of the messages below.
    if (!pinned.empty() && run.offered == 0)
        throw std::runtime_error("Pinned SSH agent identity (fingerprint '" + pinned +
                                 "') is not currently vended by the agent at " + socket +
                                 ". Did the identity get removed from the agent, or has its fingerprint changed? "
                                 "Re-pick the identity in the connection editor.");
    // Tested before the wrong algorithm, so a denial wins when different keys failed in both ways.
    if (run.denied)
        throw std::runtime_error("SSH agent request was denied or timed out. Try unlocking 1Password (or your agent) "
                                 "and retrying.");
    if (!run.wrongAlgorithm.empty())
        throw std::runtime_error("SSH agent at " + socket + " could not sign with " + run.wrongAlgorithm +
                                 ", the algorithm the server asked for its RSA key. Update the agent, or use an "
                                 "ed25519 or ECDSA key.");
    throw std::runtime_error("SSH agent at " + socket + " offered " + std::to_string(listed.keys.size()) +
                             " identities, none accepted by the server. Make sure the matching public key is in the "
                             "server's authorized_keys.");
}

} // namespace ovrin
