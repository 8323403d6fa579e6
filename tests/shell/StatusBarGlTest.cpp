// The status bar and the power statistics card in the running program: the VPN state the monitor detects reaches
// the bar through the UI thread, and the card shows the loop's counters while its command has it on.
#include "tests/support/ProgramUnderTest.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"
#include "tests/support/XServer.h"

#include <gtest/gtest.h>

namespace ovrin {
namespace {

TEST(StatusBarGlTest, DetectedVpnAndThePowerCardShowInTheWindow) {
    if (!test::hasDisplay()) GTEST_SKIP() << "no display (run under Xvfb)";
    test::TempDir dir("ovrin-status");
    test::ScopedEnv vpn("OVRIN_VPN_OVERRIDE", "DETECTED:wg0:10.0.0.2:WireGuard");
    test::ProgramUnderTest program(dir.path());
    std::string out;
    ASSERT_EQ(program.run("wait 5\n"
                          "waituntil 30000 statusbar VPN: Connected via WireGuard (10.0.0.2)\n"
                          // A command comes with the key or click that ran it: the pointer's move draws the frame.
                          "cmd view.power_stats\nmove 700 400\n"
                          "waituntil 30000 statscard main.frames.presented\n"
                          "cmd view.power_stats\nmove 710 400\n"
                          "waituntil 30000 nostatscard\n"
                          "cmd view.connections\n"
                          "wait 5\nquit\n",
                          &out),
              0)
        << out;
    const std::string log = program.log();
    EXPECT_NE(log.find("VPN status updated: Detected"), std::string::npos) << log;
    EXPECT_EQ(log.find("gave up"), std::string::npos) << log;
}

} // namespace
} // namespace ovrin
