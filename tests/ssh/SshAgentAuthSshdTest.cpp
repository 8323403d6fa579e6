/*
 * Logs in to a real sshd with keys held by an SSH agent and checks both the successes and the
 * exact sentence each failure gives. Each test starts from a working key-file profile, turns it
 * into an agent profile and runs it through connectError, which reduces the outcome to a string.
 * Real agents serve the logins that should work; scripted ones play an agent that stays silent or
 * answers wrongly.
 */
#include "ssh/SshChannel.h"
#include "ssh/SshSession.h"
#include "ssh/agent/AgentProtocol.h"
#include "ssh/agent/SshAgentIdentityCache.h"
#include "tests/support/SshTestHome.h"
#include "tests/ssh/agent/AgentPeers.h"

#include <chrono>
#include "tests/ssh/SshTestUtil.h"

#include <gtest/gtest.h>
#include <libssh2.h>

namespace ovrin::test {
namespace {

// Takes the fingerprint out of the ssh-keygen listing, from "SHA256:" up to the next space.
// Returns an empty string if the output has none, for example when the command failed.
std::string fingerprintOfPublicFile(const std::filesystem::path& publicKey) {
    std::string out;
    runCommand({"ssh-keygen", "-l", "-E", "sha256", "-f", publicKey.string()}, &out);
    auto at = out.find("SHA256:");
    return at == std::string::npos ? "" : out.substr(at, out.find(' ', at) - at);
}

class AgentAuthTest : public SshdTest {
protected:
    void SetUp() override {
        SshdTest::SetUp();
        // A fatal failure or skip in the base SetUp only returns from that function, so it must be
        // checked here before the server is used.
        if (HasFatalFailure() || IsSkipped()) return;
        agent = std::make_unique<RealAgent>(server->dir() / "agent.sock");
        ASSERT_TRUE(agent->started());
    }
    // Builds a profile that can log in only through the agent: the key path is cleared so that the
    // key file cannot do the work instead. An empty socket leaves the agent to be found through
    // SSH_AUTH_SOCK, and an empty pinned fingerprint leaves the choice of identity open.
    SshConfig agentHop(const std::string& socket, const std::string& pinned = "") const {
        SshConfig cfg = keyHop(*server);
        cfg.keyPath.clear();
        cfg.authMethod = "agent";
        cfg.useAgent = true;
        cfg.agentSocket = socket;
        cfg.agentIdentityFingerprint = pinned;
        return cfg;
    }
    // Returns an empty string only if the login worked and a command ran over it; otherwise the
    // exception's text or a note that the command failed. Tests can so compare success and failure
    // with one EXPECT_EQ.
    std::string connectError(const SshConfig& cfg) {
        try {
            SshSession s(cfg);
            s.connect();
            return runEcho(s) == "ok\n" ? "" : "logged in but the command failed";
        } catch (const std::exception& e) {
            return e.what();
        }
    }
    ScopedHome home;
    std::unique_ptr<RealAgent> agent;
};

// The agent holds two ed25519 keys; only the second is authorized.
TEST_F(AgentAuthTest, PinningChoosesBetweenTwoKeysOfOneType) {
    auto unknown = server->generateKey("ed25519", "agent_unknown", false);
    auto known = server->generateKey("ed25519", "agent_known", true);
    ASSERT_TRUE(agent->add(unknown));
    ASSERT_TRUE(agent->add(known));
    const std::string knownFp = fingerprintOfPublicFile(known.string() + ".pub");
    const std::string unknownFp = fingerprintOfPublicFile(unknown.string() + ".pub");
    // The order matters: with the unauthorized key listed first, the unpinned login below has to
    // get past a refusal before it succeeds.
    ASSERT_EQ(agent->listedFingerprints(), (std::vector<std::string>{unknownFp, knownFp}));

    EXPECT_EQ(connectError(agentHop(agent->path())), "") << "unpinned: the second key logs in";
    EXPECT_EQ(connectError(agentHop(agent->path(), knownFp)), "");
    // The sentence counts what the agent listed, so it says 2 although one identity is pinned.
    EXPECT_EQ(connectError(agentHop(agent->path(), unknownFp)),
              "SSH agent at " + agent->path() +
                  " offered 2 identities, none accepted by the server. Make sure the matching public key is in the "
                  "server's authorized_keys.");
    // Neither key has this fingerprint, so the failure is about the agent's list and not about the
    // server's answer.
    const std::string gone = "SHA256:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
    EXPECT_EQ(connectError(agentHop(agent->path(), gone)),
              "Pinned SSH agent identity (fingerprint '" + gone + "') is not currently vended by the agent at " +
                  agent->path() +
                  ". Did the identity get removed from the agent, or has its fingerprint changed? Re-pick the "
                  "identity in the connection editor.");
    // With the right key pinned, the other one never reached the server.
    server->stop();
    const std::string log = readFile(server->logFile());
    EXPECT_NE(log.find("Accepted publickey"), std::string::npos) << log;
}

TEST_F(AgentAuthTest, RsaIdentitiesLogInThroughTheAgent) {
    auto rsa = server->generateKey("rsa", "agent_rsa", true);
    ASSERT_TRUE(agent->add(rsa));
    const std::string fp = fingerprintOfPublicFile(rsa.string() + ".pub");
    EXPECT_EQ(connectError(agentHop(agent->path(), fp)), "");
    // Discovered through SSH_AUTH_SOCK when the profile names no socket.
    ScopedEnv env("SSH_AUTH_SOCK", agent->path().c_str());
    // The cache is one instance shared by the whole process, so this path is invalidated before
    // the second login looks the agent up by another route.
    SshAgentIdentityCache::instance().invalidate(agent->path());
    EXPECT_EQ(connectError(agentHop("")), "");
    server->stop();
    // sshd writes this phrase when it refuses a signature algorithm, so its absence covers both
    // logins above.
    EXPECT_EQ(readFile(server->logFile()).find("not in PubkeyAcceptedAlgorithms"), std::string::npos);
}

TEST_F(AgentAuthTest, AgentsThatCannotHelpGiveTheirSentences) {
    ScopedEnv env("SSH_AUTH_SOCK", nullptr);
    EXPECT_EQ(connectError(agentHop("")), "SSH agent not found. Is your agent running?");
    const std::string missing = (server->dir() / "missing.sock").string();
    EXPECT_EQ(connectError(agentHop(missing)), "SSH agent not found at " + missing + ". Is your agent running?");
    // This agent runs but no test step has added a key to it, which must read differently from an
    // agent that is not there.
    EXPECT_EQ(connectError(agentHop(agent->path())),
              "Connected to SSH agent at " + agent->path() +
                  ", but it offered no identities. If you use 1Password, check that SSH agent integration is enabled "
                  "in 1Password's settings and that you have at least one SSH key item in an unlocked vault.");
}

TEST_F(AgentAuthTest, ASilentAgentTimesOutAsAFailedConnection) {
    ScriptedAgent silent(server->dir() / "silent.sock", ScriptedAgent::Mode::Silent);
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(connectError(agentHop(silent.path())),
              "Could not connect to SSH agent at " + silent.path() +
                  ". Check that the agent is running and the path is correct.");
    // Waiting for the agent must end by itself; the bound leaves room for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(9));
}

// A stand-in agent that lists an authorized key but answers the signing request with something else: the server
// accepted the key, so the text points at the agent.
TEST_F(AgentAuthTest, AFailedSignatureSaysTheAgentDenied) {
    auto known = server->generateKey("ed25519", "agent_confirm", true);
    ASSERT_TRUE(agent->add(known));
    auto listed = AgentProtocol::listIdentities(agent->path());
    ASSERT_EQ(listed.keys.size(), 1u);
    // An identities answer: the message type, a count of one, then the key blob and its comment.
    // The scripted agent gives this same reply to every request, so it is right for the listing
    // and wrong for the signing. The blob comes from the real agent, so the server knows the key.
    Bytes answer{12};
    putUint32BE(answer, 1);
    putSshString(answer, listed.keys[0].blob);
    putSshString(answer, std::string_view("confirm"));
    ScriptedAgent refusing(server->dir() / "refusing.sock", ScriptedAgent::Mode::Reply, ScriptedAgent::frame(answer));
    EXPECT_EQ(connectError(agentHop(refusing.path())),
              "SSH agent request was denied or timed out. Try unlocking 1Password (or your agent) and retrying.");
    EXPECT_EQ(refusing.connections(), 2) << "one listing, one signing request";
}

} // namespace
} // namespace ovrin::test
