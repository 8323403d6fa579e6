// A profile that requires a VPN, opened while none is up: the program asks before connecting, and only a "yes"
// lets the connection start.
#include "connections/ConnectionDb.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace ovrin {
namespace {

struct QuestionCase {
    const char* name;
    const char* answer;  // script lines after the question is up
    bool connects;
};

class VpnQuestionGlTest : public ::testing::TestWithParam<QuestionCase> {};

TEST_P(VpnQuestionGlTest, OnlyConnectAnywayStartsTheConnection) {
    if (!test::hasDisplay()) GTEST_SKIP() << "no display (run under Xvfb)";
    test::TempDir dir{"ovrin-vpn"};
    const auto config = dir.path() / "config";
    std::filesystem::create_directories(config);
    {
        ConnectionProfile p;
        p.name = "guarded";
        p.hostname = "127.0.0.1";
        p.port = 1;  // nothing listens: an attempt shows as a refused connect in the log
        p.username = "nobody";
        p.authMethod = "password";
        p.requireVpn = true;
        ConnectionDb db((config / "connections.db").string());
        db.createProfile(p);
    }
    // The row is the sidebar's first; the question is answered from the keyboard: it opens with its default,
    // "Connect Anyway", focused for Enter, and Tab moves on to "Cancel".
    test::writeFile(dir.path() / "script.txt",
                    std::string("wait 5\nmove 120 196\nclick 120 196\nclick 120 196\n"
                                "waituntil 60000 log Question: VPN Required\n") + GetParam().answer +
                        "waitms 1500\nquit\n");
    test::ScopedEnv s1("OVRIN_CONFIG_DIR", config.string());
    test::ScopedEnv s2("OVRIN_UITEST", (dir.path() / "script.txt").string());
    test::ScopedEnv s3("OVRIN_VPN_OVERRIDE", "notdetected");
    test::ScopedEnv s4("HOME", dir.path().string());
    std::string out;
    ASSERT_EQ(test::runCommand({std::string(std::getenv("OVRIN_BINARY_DIR")) + "/ovrin"}, &out), 0) << out;
    const std::string log = test::readFile(config / "logs" / "ovrin.log");
    // The question names the held connection as user@host:port below its sentence.
    EXPECT_NE(log.find("Question: VPN Required This connection requires a VPN but none was detected. Connect anyway? "
                       "Your traffic may not be secure. (nobody@127.0.0.1:1)"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("TCP connect to 127.0.0.1:1") != std::string::npos, GetParam().connects) << log;
}

INSTANTIATE_TEST_SUITE_P(Answers, VpnQuestionGlTest, ::testing::Values(
    QuestionCase{"connect_anyway", "key enter\n", true},
    QuestionCase{"cancel", "key tab\nkey enter\n", false},
    QuestionCase{"escape", "key esc\n", false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace ovrin
