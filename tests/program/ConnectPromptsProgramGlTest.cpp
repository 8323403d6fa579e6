// What a new user meets connecting from the running program, without an SSH agent: a host imported from
// ~/.ssh/config whose password is saved once and never asked again (reconnect, restart), a key deployed to it with
// the password asked in the form, and a host that never answers, whose wait is shown and stopped by Cancel or
// Escape.
#include "connections/ConnectionDb.h"
#include "connections/SwarmClusterDef.h"
#include "tests/support/SshTestHome.h"
#include "tests/support/ProgramSshdTest.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/SilentPeer.h"
#include "tests/support/Subprocess.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace ovrin {
namespace {

namespace fs = std::filesystem;

// The SSH layer's markers are for the program: no line the activity log shows (info and above) carries one. The
// debug detail keeps the raw text for whoever reads the file.
void expectNoMarkers(const std::string& log) {
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("] [debug] ") != std::string::npos) continue;
        for (const char* marker : {"NEEDS_PASSWORD:", "AUTH_FAILED:", "PASSWORD_REJECTED:"})
            EXPECT_EQ(line.find(marker), std::string::npos) << line;
    }
}

// The fixture's password account with a remote home of its own (where a deployed key lands), and a
// ~/.ssh/config naming it as the user's would. No agent of the machine running the tests may show up.
class ConnectPromptsProgramGlTest : public test::ProgramSshdTest {
protected:
    ConnectPromptsProgramGlTest() : ProgramSshdTest("ovrin-connect-prompts") {}

    void SetUp() override {
        preparePasswordAccount(remoteHome);
        if (HasFatalFailure() || IsSkipped()) return;
        ProgramSshdTest::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        std::ofstream(home / ".ssh/config") << "Host lab\n  HostName " << server->host() << "\n  Port "
                                            << server->port() << "\n  User " << test::SshdServer::kPasswordUser
                                            << "\n";
    }
    test::SshdServer::Options options() const override {
        test::SshdServer::Options o;
        o.passwordAuth = true;
        o.extraConfig = test::kPlainShellConfig;
        o.sftpSubsystem = "/usr/lib/openssh/sftp-server -d " + remoteHome.string();
        return o;
    }
    // The import as the user makes it: the Import menu's "SSH Config…", the one host committed.
    static std::string importLab() {
        return "wait 2\ncmd connections.importSshConfig\nwaituntil 20000 shows Import 1 Selected\n"
               "clickon Import 1 Selected\nwaituntil 20000 nolayer\n";
    }
    std::string labRow() const {
        return std::string("lab \u2014 ") + test::SshdServer::kPasswordUser + "@" + server->host();
    }
    // For the next run: under the UI-test switch secrets live in memory only, so the store is handed the password
    // the first run kept for the profile.
    test::ScopedEnv keptSecrets(const ConnectionProfile& saved) const {
        const fs::path secrets = dir.path() / "secrets.json";
        std::ofstream(secrets) << "{\"" << saved.credentialRef << "\": \"" << test::SshdServer::kPassword << "\"}";
        return test::ScopedEnv("OVRIN_UITEST_SECRETS", secrets.string());
    }
    ConnectionProfile lab() const {
        ConnectionDb db((program.config() / "connections.db").string());
        const auto all = db.allProfiles();
        return all.empty() ? ConnectionProfile{} : all.front();
    }

    test::ScopedEnv agentSocket{"SSH_AUTH_SOCK", std::nullopt};
    fs::path remoteHome = dir.path() / "remote-home";
};

TEST_F(ConnectPromptsProgramGlTest, ASavedPasswordIsNotAskedForAgainOnReconnectOrRestart) {
    std::string script = importLab() + "waituntil 20000 shows " + labRow() + "\nclickon " + labRow() + "\nclickon " +
                         labRow() + "\n";
    script += std::string("waituntil 120000 shows Enter password for ") + test::SshdServer::kPasswordUser + "@" +
              server->host() + "\n";
    script += std::string("text ") + test::SshdServer::kPassword + "\nclickon Save this password\nclickon Connect\n";
    script += "waituntil 120000 connected\n";
    // The session ends; Enter in the pane connects again. Typing waits until the prompt has faded out (it holds
    // the keyboard until then) and the remote shell is there to read it.
    script += "waituntil 20000 nolayer\nwaituntil 120000 screen $\nclick 800 300\n";
    script += "text exit\nkey enter\nwaituntil 60000 log SSH: Channel EOF on pane 1\nkey enter\n"
              "waituntil 120000 connected\nquit\n";
    std::string out;
    ASSERT_EQ(program.run(script, &out), 0) << out << log();
    const std::string first = log();
    test::expectScriptRanClean(first);
    expectNoMarkers(first);
    EXPECT_EQ(test::occurrences(first, "Prompt: Enter password for"), 1u) << first;
    EXPECT_NE(first.find("SSH: Reconnected pane 1"), std::string::npos) << first;
    EXPECT_EQ(first.find(test::SshdServer::kPassword), std::string::npos) << "the password is never logged";
    const ConnectionProfile saved = lab();
    EXPECT_EQ(saved.authMethod, "password");
    ASSERT_FALSE(saved.credentialRef.empty());

    // A restart: the saved tab comes back and connects.
    const test::ScopedEnv seed = keptSecrets(saved);
    ASSERT_EQ(program.run("wait 2\nwaituntil 120000 connected\nquit\n", &out), 0) << out << log();
    const std::string both = log();
    EXPECT_EQ(test::occurrences(both, "Prompt: Enter password for"), 1u) << "no question after the restart\n" << both;
    EXPECT_EQ(test::occurrences(both, "SSH: Connected to"), 2u) << both;
}

TEST_F(ConnectPromptsProgramGlTest, DeployingAKeyToTheImportedHostAsksForItsPasswordInTheForm) {
    std::string script = importLab() + "cmd view.keys\ncmd keys.generate\nwaituntil 30000 shows Generate SSH Key\n"
                         "clickon Generate\nwaituntil 60000 shows Key generated successfully.\nclickon Close\n"
                         "waituntil 30000 shows id_ed25519 \u2014 Ed25519 \u00b7 256\n"
                         "rclickon id_ed25519 \u2014 Ed25519 \u00b7 256\nwaituntil 10000 shows Deploy to Server\u2026\n"
                         "clickon Deploy to Server\u2026\nwaituntil 30000 shows Deploy Public Key\n"
                         "clickon lab\nclickon Deploy\n"
                         "waituntil 60000 shows This connection needs a password:\n"
                         "waituntil 10000 shows SSH agent not found. Is your agent running?\n"
                         "clickrel 20 44 This connection needs a password:\n";
    script += std::string("text ") + test::SshdServer::kPassword + "\n";
    script += "clickon Save this password\nclickon Deploy\nwaituntil 60000 shows Key deployed successfully\nquit\n";
    std::string out;
    ASSERT_EQ(program.run(script, &out), 0) << out << log();
    const std::string l = log();
    test::expectScriptRanClean(l);
    expectNoMarkers(l);
    EXPECT_EQ(l.find(test::SshdServer::kPassword), std::string::npos) << "the password is never logged";
    const fs::path authorized = remoteHome / ".ssh/authorized_keys";
    ASSERT_TRUE(fs::exists(authorized)) << l;
    const std::string pub = test::readFile(home / ".ssh/id_ed25519.pub");
    EXPECT_EQ(test::readFile(authorized), pub.substr(0, pub.find('\n')) + "\n");
    // Kept as asked: the profile logs in with it from now on.
    EXPECT_EQ(lab().authMethod, "password");
    EXPECT_FALSE(lab().credentialRef.empty());
}

// SFTP on the imported host: the agent that is not there turns into the password prompt, saying why; the password
// kept with its box is what the host logs in with from then on, so a second SFTP tab and a restart ask nothing.
TEST_F(ConnectPromptsProgramGlTest, AnSftpTabOnTheImportedHostAsksForThePasswordOnceAndKeepsIt) {
    const std::string openSftp = "rclickon " + labRow() + "\nwaituntil 10000 shows SFTP\nclickon SFTP\n";
    std::string script = importLab() + "waituntil 20000 shows " + labRow() + "\n" + openSftp;
    script += "waituntil 120000 shows Password required\n"
              "waituntil 10000 shows SSH agent not found. Is your agent running? Enter the server's password to log "
              "in.\n";
    script += std::string("text ") + test::SshdServer::kPassword + "\nclickon Save this password\nclickon Connect\n";
    script += "waituntil 120000 log SFTP: Connected to 'lab'\nwaituntil 20000 nolayer\n" + openSftp +
              "waituntil 120000 log SFTP: Connected to 'lab'\nquit\n";
    std::string out;
    ASSERT_EQ(program.run(script, &out), 0) << out << log();
    const std::string first = log();
    test::expectScriptRanClean(first);
    expectNoMarkers(first);
    EXPECT_EQ(test::occurrences(first, "SFTP: Connected to 'lab'"), 2u) << first;
    EXPECT_EQ(test::occurrences(first, "Asking for a password"), 1u) << first;
    EXPECT_EQ(first.find("SFTP: Connection failed"), std::string::npos) << first;
    EXPECT_EQ(first.find(test::SshdServer::kPassword), std::string::npos) << "the password is never logged";
    const ConnectionProfile saved = lab();
    EXPECT_EQ(saved.authMethod, "password");
    ASSERT_FALSE(saved.credentialRef.empty());

    // A restart brings both tabs back.
    const test::ScopedEnv seed = keptSecrets(saved);
    const std::string after = "wait 2\nwaituntil 120000 log SFTP: Connected to 'lab'\nquit\n";
    ASSERT_EQ(program.run(after, &out), 0) << out << log();
    const std::string both = log();
    EXPECT_GE(test::occurrences(both, "SFTP: Connected to 'lab'"), 3u) << both;
    EXPECT_EQ(test::occurrences(both, "Asking for a password"), 1u) << "no question after the restart\n" << both;
    EXPECT_EQ(test::occurrences(both, "asking for the password"), 0u) << both;
}

// A swarm cluster managed through the host cannot log in without the agent and has no prompt of its own; once the
// password is kept from a terminal's prompt, the cluster starts again and its session logs in with it.
TEST_F(ConnectPromptsProgramGlTest, ASwarmClusterOnTheHostLogsInOnceItsPasswordIsKeptInATerminal) {
    {
        ConnectionDb db((program.config() / "connections.db").string());
        ConnectionProfile p = test::passwordProfile(*server, "lab");
        p.authMethod = "agent";
        SwarmClusterDef cluster;
        cluster.name = "lab-swarm";
        cluster.dockerCommand = "true";
        cluster.managerProfileIds = {db.createProfile(p)};
        db.createSwarmCluster(cluster);
    }
    std::string script = "wait 2\nwaituntil 60000 log connect failed \u2014 SSH agent not found. Is your agent running?\n"
                         "waituntil 20000 shows " + labRow() + "\nclickon " + labRow() + "\nclickon " + labRow() + "\n";
    script += std::string("waituntil 120000 shows Enter password for ") + test::SshdServer::kPasswordUser + "@" +
              server->host() + "\n";
    script += std::string("text ") + test::SshdServer::kPassword + "\nclickon Save this password\nclickon Connect\n";
    script += "waituntil 120000 log Swarm: 'lab-swarm' starts again\nwaituntil 120000 log connected (1 hop(s))\nquit\n";
    std::string out;
    ASSERT_EQ(program.run(script, &out), 0) << out << log();
    const std::string l = log();
    test::expectScriptRanClean(l);
    expectNoMarkers(l);
    EXPECT_EQ(test::occurrences(l, "Swarm: monitoring 'lab-swarm' through 1 candidate manager(s)"), 2u) << l;
    EXPECT_EQ(l.find(test::SshdServer::kPassword), std::string::npos) << "the password is never logged";
}

// Nothing ever answers: the strip counts the wait, Cancel ends it, Enter starts again, Escape ends that one.
TEST_F(ConnectPromptsProgramGlTest, AConnectThatGetsNoAnswerIsStoppedByCancelAndByEscape) {
    test::SilentPeer silent;
    {
        ConnectionDb db((program.config() / "connections.db").string());
        ConnectionProfile p = test::keyProfile(*server, "silent");
        p.port = silent.port();
        db.createProfile(p);
    }
    const std::string row = "silent \u2014 " + server->user() + "@" + server->host();
    const fs::path drawn = dir.path() / "drawn.txt";
    // The wait only grows: after 2.5 s the strip shows at least 2 s, however late the frame.
    const std::string script = "wait 2\nwaituntil 20000 shows " + row + "\nclickon " + row + "\nclickon " + row +
                               "\nwaituntil 30000 log SSH: TCP connected to 127.0.0.1:" + std::to_string(silent.port()) +
                               "\nwaitms 2500\ndrawn " + drawn.string() + "\nclickon Cancel\n"
                               "waituntil 10000 screen Connecting was cancelled.\n"
                               "waituntil 10000 screen Press Enter to connect again.\n"
                               "key enter\nwaituntil 30000 status Connecting...\nkey esc\n"
                               "waituntil 10000 log connecting cancelled after\nquit\n";
    std::string out;
    ASSERT_EQ(program.run(script, &out), 0) << out << log();
    const std::string l = log();
    test::expectScriptRanClean(l);
    const std::string shown = test::readFile(drawn);
    EXPECT_TRUE(std::regex_search(shown, std::regex(R"(Connecting\.\.\. ([2-9]|[1-5][0-9])s)"))) << shown;
    EXPECT_NE(shown.find("Cancel"), std::string::npos) << shown;
    EXPECT_EQ(test::occurrences(l, "connecting cancelled after"), 2u) << l;
    EXPECT_EQ(l.find("SSH: Connected"), std::string::npos) << "nothing could connect";
}

} // namespace
} // namespace ovrin
