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
#include <sstream>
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
constexpr const char* kOpenFirstProfile = "move 120 115\nclick 120 115\nclick 120 115\n";

TEST_F(MainRoadGlTest, DoubleClickedProfileConnectsAndTypedCommandRunsRemotely) {
    const auto marker = dir.path() / "marker.txt";
    std::string out;
    // A login shell can take many seconds to start on a busy machine: the script waits for the states it needs.
    const int status = runScript(std::string("wait 5\n") + kOpenFirstProfile +
                                     "waituntil 120000 connected\n"
                                     "click 800 300\n"
                                     "text echo ovrin-$((6*7)) > " + marker.string() + ".part && mv " +
                                     marker.string() + ".part " + marker.string() + "\n"
                                     "key enter\n"
                                     "waituntil 120000 file " + marker.string() + "\n"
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

// Counts pixels of one exact colour in a binary PPM picture.
int countPixels(const std::string& ppm, uint8_t r, uint8_t g, uint8_t b) {
    std::istringstream in(ppm);
    std::string magic;
    int w = 0, h = 0, max = 0;
    in >> magic >> w >> h >> max;
    in.get();
    if (magic != "P6" || max != 255) return -1;
    int n = 0;
    for (int i = 0; i < w * h; ++i) {
        char px[3];
        if (!in.read(px, 3)) break;
        if (static_cast<uint8_t>(px[0]) == r && static_cast<uint8_t>(px[1]) == g && static_cast<uint8_t>(px[2]) == b)
            ++n;
    }
    return n;
}

TEST_F(MainRoadGlTest, ColouredOutputIsPaintedInTheTerminalArea) {
    std::string blocks;
    for (int i = 0; i < 6; ++i) blocks += "\\e[41m" + std::string(40, ' ') + "\\e[0m.\\r\\n";
    const std::string text = std::string("wait 5\n") + kOpenFirstProfile + "waituntil 120000 connected\nfeed " + blocks +
                             "\nshow\nwait 3\ncmd screenshot.now\nwaitms 5000\nquit\n";
    test::writeFile(dir.path() / "script.txt", text);
    test::ScopedEnv s1("OVRIN_CONFIG_DIR", config.string());
    test::ScopedEnv s2("OVRIN_UITEST", (dir.path() / "script.txt").string());
    test::ScopedEnv s3("HOME", home.string());
    test::ScopedEnv s4("SDL_AUDIODRIVER", "dummy");
    test::Subprocess p({program}, true);
    std::string line;
    bool fed = false;
    while (!fed && p.readLine(line, 180000)) fed = line.find("cmd 'screenshot.now'") != std::string::npos;
    ASSERT_TRUE(fed) << log();
    // A few frames after the feed (the window raised above any other test's), then the picture; the program's
    // output keeps draining meanwhile.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(800);
    while (std::chrono::steady_clock::now() < until) p.readLine(line, 50);
    const auto shot = std::filesystem::path(std::getenv("OVRIN_BINARY_DIR")) / "main-road-terminal.ppm";
    std::string out;
    ASSERT_EQ(test::runCommand({"import", "-window", "root", "-depth", "8", shot.string()}, &out), 0) << out;
    while (p.readLine(line, 10000)) {
    }
    // The default scheme's red background (#cc0000), 6 rows of 40 cells: far more than a stray pixel.
    EXPECT_GT(countPixels(test::readFile(shot), 0xcc, 0x00, 0x00), 6 * 40 * 20) << shot;
}

} // namespace
} // namespace ovrin
