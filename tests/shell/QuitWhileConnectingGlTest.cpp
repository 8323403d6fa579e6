// The whole program quitting while ten restored tabs still connect to a peer that never answers: the shut-down
// cuts every connect short, joins its worker and releases the network libraries, at once.
#include "app/WindowState.h"
#include "connections/ConnectionDb.h"
#include "tests/support/SilentPeer.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace ovrin {
namespace {

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(QuitWhileConnectingGlTest, QuittingWithTenHangingConnectsEndsTheProcessWithinTwoSeconds) {
    if (!test::hasDisplay()) GTEST_SKIP() << "no display (run under Xvfb)";
    const char* bin = std::getenv("OVRIN_BINARY_DIR");
    ASSERT_NE(bin, nullptr);
    test::TempDir dir;
    test::SilentPeer peer;
    const auto config = dir.path() / "config";
    std::filesystem::create_directories(config);
    WindowState state;
    {
        ConnectionDb db((config / "connections.db").string());
        ConnectionProfile p;
        p.name = "silent";
        p.hostname = "127.0.0.1";
        p.port = peer.port();
        p.username = "nobody";
        p.authMethod = "password";
        const int id = db.createProfile(p);
        for (int i = 0; i < 10; ++i) {
            TabState tab;
            tab.profileId = id;
            tab.splitTree.profileId = id;
            state.tabs.push_back(tab);
        }
    }
    ASSERT_TRUE(saveWindowState((config / "window-state.json").string(), state));
    std::ofstream(dir.path() / "script.txt") << "wait 1\nquit\n";
    setenv("OVRIN_CONFIG_DIR", config.c_str(), 1);
    setenv("OVRIN_UITEST", (dir.path() / "script.txt").c_str(), 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);

    test::Subprocess program({std::string(bin) + "/ovrin"}, true);
    // The moment the loop has ended: everything after it is the shut-down.
    std::string line;
    bool quitting = false;
    while (!quitting && program.readLine(line, 30000)) quitting = line.find("Ovrin shutting down") != std::string::npos;
    ASSERT_TRUE(quitting);
    const auto start = std::chrono::steady_clock::now();
    int status = -1;
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
        if (const auto ended = program.exitStatus()) {
            status = *ended;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string log = readFile(config / "logs" / "ovrin.log");
    // What the shut-down logged, to tell a slow step from a slow machine.
    EXPECT_LT(took, std::chrono::seconds(2)) << log.substr(log.rfind("Ovrin shutting down"));
    EXPECT_NE(log.find("Restored 10 tab(s)"), std::string::npos) << log;
    EXPECT_EQ(log.find("SSH: Connected"), std::string::npos) << "nothing could connect";
}

} // namespace
} // namespace ovrin
