// The whole road of a session, as a user walks it: a saved profile double-clicked in the sidebar, the remote
// shell on screen, typed keys reaching it. The program runs as its own process under the test's X server.
#include "connections/ConnectionDb.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/SshdServer.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace ovrin {
namespace {

class MainRoadGlTest : public test::SshdTest {
protected:
    void SetUp() override {
        if (!test::hasDisplay()) GTEST_SKIP() << "no display (run under Xvfb)";
        test::SshdTest::SetUp();
        if (HasFatalFailure()) return;
        const char* bin = std::getenv("OVRIN_BINARY_DIR");
        ASSERT_NE(bin, nullptr);
        program = std::string(bin) + "/ovrin";
        config = dir.path() / "config";
        home = dir.path() / "home";
        std::filesystem::create_directories(config);
        std::filesystem::create_directories(home / ".ssh");
        ConnectionProfile p;
        p.name = "road";
        p.hostname = server->host();
        p.port = server->port();
        p.username = server->user();
        p.authMethod = "key";
        p.keyPath = server->userKey().string();
        ConnectionDb db((config / "connections.db").string());
        db.createProfile(p);
    }

    int runScript(const std::string& text, std::string* out) {
        test::writeFile(dir.path() / "script.txt", text);
        test::ScopedEnv s1("OVRIN_CONFIG_DIR", config.string());
        test::ScopedEnv s2("OVRIN_UITEST", (dir.path() / "script.txt").string());
        test::ScopedEnv s3("HOME", home.string());
        test::ScopedEnv s4("SDL_AUDIODRIVER", "dummy");
        return test::runCommand({program}, out);
    }
    std::string log() const { return test::readFile(config / "logs" / "ovrin.log"); }

    test::TempDir dir{"ovrin-road"};
    std::filesystem::path config, home;
    std::string program;
};

// The first row of the sidebar's list, in the default 1280 x 800 window.
constexpr const char* kOpenFirstProfile = "move 120 60\nclick 120 60\nclick 120 60\n";

TEST_F(MainRoadGlTest, DoubleClickedProfileConnectsAndTypedCommandRunsRemotely) {
    const auto marker = dir.path() / "marker.txt";
    std::string out;
    const int status = runScript(std::string("wait 5\n") + kOpenFirstProfile +
                                     "waitms 4000\n"
                                     "text echo ovrin-$((6*7)) > " + marker.string() + "\n"
                                     "key enter\n"
                                     "waitms 2000\n"
                                     "quit\n",
                                 &out);
    ASSERT_EQ(status, 0) << out;
    const std::string l = log();
    EXPECT_NE(l.find("SSH: Connected to " + server->user() + "@" + server->host() + ":" +
                     std::to_string(server->port()) + " (pane 1)"),
              std::string::npos)
        << l;
    ASSERT_TRUE(std::filesystem::exists(marker)) << l;
    EXPECT_EQ(test::readFile(marker), "ovrin-42\n");
    // The open tab is remembered for the next start.
    EXPECT_NE(test::readFile(config / "window-state.json").find("\"profileId\""), std::string::npos);
}

} // namespace
} // namespace ovrin
