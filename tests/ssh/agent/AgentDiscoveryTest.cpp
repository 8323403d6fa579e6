/*
 * Checks how an SSH agent socket is validated, discovered and chosen. Path validation looks at the
 * text alone; the fixture tests run with HOME pointing at a temporary directory, and each sets
 * SSH_AUTH_SOCK through a ScopedEnv before asking for candidates or for the resolved socket.
 * Agents are scripted when only the socket matters and real when the keys they hold decide. Key
 * lists are cached by socket path for the whole process, so a key added later counts only after
 * that path is invalidated.
 */
#include "ssh/agent/AgentDiscovery.h"

#include "ssh/agent/SshAgentIdentityCache.h"
#include "tests/ssh/agent/AgentPeers.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace ovrin {
namespace {

namespace discovery = ssh_agent_discovery;
using test::ScopedEnv;
using test::TempDir;

TEST(AgentDiscoveryTest, ValidatesTypedPathsByTheirTextOnly) {
    const std::string absolute =
        "Agent socket must be an absolute Unix path (starting with /) or a Windows pipe (starting with \\\\.\\pipe\\).";
    struct Case { std::string path; std::string message; };
    // An empty message means accepted, so the empty path and a path with no file behind it both
    // pass. The last case gives its length, 8, because the text holds a NUL: built from a plain
    // literal it would end at "/tmp/a" and pass.
    for (const auto& c : {Case{"", ""},
                          Case{"/tmp/agent.sock", ""},
                          Case{"/does/not/exist", ""},
                          Case{"\\\\.\\pipe\\my-agent", ""},
                          Case{"C:\\agent.sock", absolute},
                          Case{"agent.sock", absolute},
                          Case{"~/agent.sock", absolute},
                          Case{"\\\\server\\pipe\\x", "Windows pipe paths must start with \\\\.\\pipe\\"},
                          Case{"\\\\.\\pipe\\", "Pipe name is missing after \\\\.\\pipe\\"},
                          Case{std::string("/tmp/a\0b", 8), "Path contains an embedded NUL byte."}})
        EXPECT_EQ(discovery::validateSocketPath(c.path), c.message) << c.path;
}

class AgentDiscoveryEnvTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Binding a socket does not create parent directories, so this one must exist before a
        // test starts an agent there.
        std::filesystem::create_directories(home_ / ".1password");
    }
    std::string managerSocket() const { return (home_ / ".1password" / "agent.sock").string(); }
    TempDir home_{"ovrin-home"};
    // Declared after home_, whose path it reads; being destroyed first, it restores HOME before
    // the directory object goes.
    ScopedEnv homeEnv_{"HOME", home_.path().c_str()};
};

TEST_F(AgentDiscoveryEnvTest, NothingFoundMeansNoSocket) {
    ScopedEnv noAgent("SSH_AUTH_SOCK", nullptr);
    EXPECT_TRUE(discovery::candidates().empty());
    EXPECT_EQ(discovery::resolveSocket(""), "");
    EXPECT_EQ(discovery::resolveSocket("/configured/agent.sock"), "/configured/agent.sock");
    // A machine with this directory may have an agent that does not depend on the temporary HOME,
    // so the check runs only without it.
    if (!std::filesystem::exists("/opt/1Password")) {
        EXPECT_FALSE(discovery::hasOnePasswordAgent());
    }
}

TEST_F(AgentDiscoveryEnvTest, APasswordManagerSocketIsTheDefaultWhenTheEnvironmentNamesNothingThere) {
    ScopedEnv missing("SSH_AUTH_SOCK", (home_ / "gone.sock").c_str());
    // Hangup mode accepts and closes without answering, so the socket has to be found without a
    // key list.
    test::ScriptedAgent manager(managerSocket(), test::ScriptedAgent::Mode::Hangup);
    auto found = discovery::candidates();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].label, "1Password");
    EXPECT_EQ(found[0].path, managerSocket());
    EXPECT_TRUE(found[0].isDefault);
    EXPECT_TRUE(discovery::hasOnePasswordAgent());

    // The environment pointing at the manager's own socket lists it once.
    ScopedEnv same("SSH_AUTH_SOCK", managerSocket().c_str());
    found = discovery::candidates();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].label, "System ssh-agent ($SSH_AUTH_SOCK)");
}

TEST_F(AgentDiscoveryEnvTest, PrefersAnAgentThatHoldsKeys) {
    if (test::runCommand({"/bin/sh", "-c", "command -v ssh-agent && command -v ssh-keygen"}) != 0)
        GTEST_SKIP() << "OpenSSH agent tools missing";
    test::RealAgent system(home_ / "system.sock");
    test::RealAgent manager(managerSocket());
    ASSERT_TRUE(system.started() && manager.started());
    ScopedEnv env("SSH_AUTH_SOCK", system.path().c_str());
    auto key = home_ / "id";
    // The empty passphrase lets ssh-add load the key without a prompt.
    ASSERT_EQ(test::runCommand({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key.string()}), 0);
    ASSERT_TRUE(manager.add(key));

    auto found = discovery::candidates();
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].path, system.path());
    EXPECT_TRUE(found[0].isDefault);
    EXPECT_FALSE(found[1].isDefault);
    EXPECT_EQ(discovery::resolveSocket(""), manager.path()) << "the environment's agent is empty";

    // The empty answer stays cached until invalidated; then the environment's agent wins again.
    ASSERT_TRUE(system.add(key));
    EXPECT_EQ(discovery::resolveSocket(""), manager.path());
    // Only the system agent's entry is dropped; the manager's cached key list stays as it was.
    SshAgentIdentityCache::instance().invalidate(system.path());
    EXPECT_EQ(discovery::resolveSocket(""), system.path());
}

} // namespace
} // namespace ovrin
