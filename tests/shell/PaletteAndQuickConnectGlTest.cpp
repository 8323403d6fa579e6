// The command palette and quick connect in the running program, against the sshd fixture: a saved connection
// picked by typing its name, and typed targets that log in through a real ssh-agent holding the fixture's key.
#include "connections/ConnectionDb.h"
#include "tests/support/ProgramUnderTest.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/SshTestHome.h"
#include "tests/support/SshdServer.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace ovrin {
namespace {

namespace fs = std::filesystem;

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// A real ssh-agent in the foreground on its own socket, holding one key; stopped by pid with the object.
class Agent final {
public:
    // Ready once ssh-add reaches it (status 1 is "no identities"; 2 is "cannot connect", before it listens).
    explicit Agent(const fs::path& socket) : path_(socket.string()), process_({"ssh-agent", "-D", "-a", path_}, true) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            std::string out;
            const int status = test::runCommand({"env", "SSH_AUTH_SOCK=" + path_, "ssh-add", "-l"}, &out);
            if (status == 0 || status == 1) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    bool add(const fs::path& key) { return test::runCommand({"env", "SSH_AUTH_SOCK=" + path_, "ssh-add", "-q", key}) == 0; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    test::Subprocess process_;
};

class PaletteAndQuickConnectGlTest : public test::SshdTest {
protected:
    void SetUp() override {
        if (!test::hasDisplay()) GTEST_SKIP() << "no display (run under Xvfb)";
        test::SshdTest::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        home = dir.path() / "home";
        fs::create_directories(home / ".ssh");
        program = std::make_unique<test::ProgramUnderTest>(dir.path(), home);
    }
    std::string run(const std::string& script) {
        std::string out;
        EXPECT_EQ(program->run(script, &out), 0) << out;
        return program->log();
    }
    ConnectionDb database() const { return ConnectionDb((program->config() / "connections.db").string()); }

    test::TempDir dir{"ovrin-qc"};
    fs::path home;
    std::unique_ptr<test::ProgramUnderTest> program;
};

// Of three saved connections, the one typed into the palette is connected, and counted, once.
TEST_F(PaletteAndQuickConnectGlTest, PaletteConnectsTheProfileTypedIntoIt) {
    int chosen = 0;
    {
        ConnectionDb db = database();
        db.createProfile(test::keyProfile(*server, "north"));
        chosen = db.createProfile(test::keyProfile(*server, "middle"));
        db.createProfile(test::keyProfile(*server, "south"));
    }
    const std::string log = run("wait 5\ncmd app.command_palette\nwaitms 500\ntext middle\nwaitms 300\nkey enter\n"
                                "waituntil 120000 connected\nquit\n");
    EXPECT_EQ(count(log, "SSH: Connected to " + server->user() + "@" + server->host()), 1u) << log;
    const auto profile = database().getProfile(chosen);
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->connectCount, 1);
}

// The first target is saved as an "agent" profile (switch on: Tab, Space, Tab back to the field), the second
// submit of the same text is a plain quick connect, a malformed one is logged with the modal staying open for the
// corrected text.
TEST_F(PaletteAndQuickConnectGlTest, TypedTargetsConnectThroughTheAgent) {
    Agent agent(dir.path() / "a.sock");
    ASSERT_TRUE(agent.add(server->userKey()));
    test::ScopedEnv sock("SSH_AUTH_SOCK", agent.path());
    const std::string target = server->user() + "@" + server->host() + ":" + std::to_string(server->port());
    const std::string open = "cmd app.quick_connect\nwaitms 600\n";
    const std::string log = run("wait 5\n" + open + "key tab\nkey space\nkey tab\ntext " + target +
                                "\nkey enter\nwaituntil 120000 connected\n" + open + "text " + target +
                                "\nkey enter\nwaituntil 120000 log SSH: Connected to\n" + open +
                                "text [::1\nkey enter\n"
                                "waituntil 30000 log Quick Connect: Malformed IPv6 address in jump host: [::1\n"
                                "key backspace\nkey backspace\nkey backspace\nkey backspace\ntext " + target +
                                "\nkey enter\nwaituntil 120000 log SSH: Connected to\nquit\n");
    EXPECT_EQ(count(log, "SSH: Connected to " + server->user() + "@" + server->host()), 3u) << log;
    EXPECT_EQ(count(log, "Quick Connect: Malformed IPv6 address in jump host: [::1"), 1u) << log;

    ConnectionDb db = database();
    const auto profiles = db.allProfiles();
    ASSERT_EQ(profiles.size(), 1u);
    EXPECT_EQ(profiles[0].name, server->user() + "@" + server->host());
    EXPECT_EQ(profiles[0].authMethod, "agent");
    EXPECT_EQ(profiles[0].connectCount, 1);
    const auto history = db.recentQuickConnects(50);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].inputText, target);
    EXPECT_EQ(history[0].useCount, 3);
}

} // namespace
} // namespace ovrin
