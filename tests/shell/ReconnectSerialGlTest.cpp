// A lost session in the running program, window idle: the reconnect waits keep their lengths on the real main
// loop, the pane's status strip says what happens, and a manual reconnect works once the host is back.
#include "connections/ConnectionDb.h"
#include "tests/support/SshTestHome.h"
#include "tests/support/ProgramUnderTest.h"
#include "tests/support/SshdServer.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"
#include "tests/support/XServer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace ovrin {
namespace {

// Seconds since midnight of the log line's "[YYYY-MM-DD HH:MM:SS.mmm]" stamp.
double stampOf(const std::string& line) {
    int h = 0, m = 0;
    double s = 0;
    if (line.size() < 25 || std::sscanf(line.c_str() + 12, "%d:%d:%lf", &h, &m, &s) != 3) return -1;
    return h * 3600.0 + m * 60.0 + s;
}

// The stamps of the log lines holding the text, in order.
std::vector<double> stampsOf(const std::string& log, const std::string& text) {
    std::vector<double> out;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);)
        if (line.find(text) != std::string::npos) out.push_back(stampOf(line));
    return out;
}

class ReconnectGlTest : public test::SshdTest {
protected:
    void SetUp() override {
        if (!test::hasDisplay()) GTEST_SKIP() << "no display (run under Xvfb)";
        test::SshdTest::SetUp();
        if (HasFatalFailure()) return;
        std::filesystem::create_directories(home / ".ssh");
        ConnectionProfile p = test::keyProfile(*server, "flaky");
        ConnectionDb db((program.config() / "connections.db").string());
        db.createProfile(p);
        test::writeFile(program.config() / "settings.json", "{\"terminal.max_reconnect_attempts\": 3}\n");
    }

    test::TempDir dir{"ovrin-reconnect"};
    std::filesystem::path home = dir.path() / "home";
    test::ProgramUnderTest program{dir.path(), home};
};

// The first row of the sidebar's list, in the default 1280 x 800 window, below the menu strip.
constexpr const char* kOpenFirstProfile = "move 120 196\nclick 120 196\nclick 120 196\n";

TEST_F(ReconnectGlTest, IdleBackOffKeepsItsSecondsThenAManualReconnectConnects) {
    const auto back = dir.path() / "host-is-back";
    // While the host is down the script only sleeps (waitms), so the loop waits as an idle window does.
    program.start(std::string("wait 5\n") + kOpenFirstProfile +
                  "waituntil 120000 connected\n"
                  "waitms 20000\n"
                  "waituntil 5000 status Reconnection failed after 3 attempts\n"
                  "waituntil 60000 file " + back.string() + "\n"
                  "cmd session.reconnect\n"
                  "waituntil 120000 connected\n"
                  "quit\n");
    ASSERT_TRUE(program.waitForLog("SSH: Connected to", 120000)) << program.log();
    server->goDown();
    ASSERT_TRUE(program.waitForLog("SSH: Reconnect attempt 3 failed", 60000)) << program.log();
    std::string error;
    ASSERT_TRUE(server->restart(error)) << error;
    test::writeFile(back, "");
    ASSERT_EQ(program.waitForExit(180000), 0) << program.log();

    const std::string log = test::readFile(program.config() / "logs" / "ovrin.log");
    const auto lost = stampsOf(log, "SSH: pane 1: Connection lost");
    std::vector<double> failed;
    for (int k = 1; k <= 3; ++k) {
        const auto at = stampsOf(log, "SSH: Reconnect attempt " + std::to_string(k) + " failed");
        ASSERT_EQ(at.size(), 1u) << log;
        failed.push_back(at[0]);
    }
    ASSERT_EQ(lost.size(), 1u) << log;
    const double gaps[] = {failed[0] - lost[0], failed[1] - failed[0], failed[2] - failed[1]};
    const double expected[] = {1, 2, 4};
    std::printf("waits measured: %.3f s, %.3f s, %.3f s\n", gaps[0], gaps[1], gaps[2]);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(gaps[i], expected[i], 0.15 * expected[i]) << "wait " << i + 1 << "\n" << log;
    EXPECT_EQ(log.find("gave up"), std::string::npos) << "the status strip said the attempts were spent\n" << log;
    EXPECT_NE(log.find("SSH: Reconnected pane 1"), std::string::npos) << log;
}

} // namespace
} // namespace ovrin
