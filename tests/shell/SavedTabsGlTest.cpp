// The open tabs outlive the program: a split tab is written into window-state.json at quit and comes back with its
// shape, its sessions and its focus at the next start; tabs whose profile went, or whose VPN is missing, do not
// connect behind the user's back.
#include "tests/support/SshTestHome.h"
#include "tests/support/ProgramSshdTest.h"
#include "tests/support/ProgramUnderTest.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/SshdServer.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"
#include "tests/support/XServer.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

namespace ovrin {
namespace {

using test::occurrences;

class SavedTabsGlTest : public test::ProgramSshdTest {
protected:
    SavedTabsGlTest() : ProgramSshdTest("ovrin-saved") {}
};

TEST_F(SavedTabsGlTest, ThreePanesComeBackConnectedWithTheMiddleOneFocused) {
    addProfile("saved");
    // Two splits from the first pane give (A | (B | C)), focus on C; one step back focuses B, the middle leaf.
    std::string out;
    ASSERT_EQ(program.run("wait 5\nmove 120 196\nclick 120 196\nclick 120 196\n"
                          "waituntil 120000 connected\n"
                          "cmd pane.splitVertical\ncmd pane.splitHorizontal\ncmd pane.focusPrev\n"
                          "waituntil 5000 paneindex 1\nquit\n",
                          &out),
              0)
        << out;
    const auto state = nlohmann::json::parse(test::readFile(program.config() / "window-state.json"));
    ASSERT_EQ(state.at("tabs").size(), 1u) << state.dump(2);
    const auto& tab = state["tabs"][0];
    EXPECT_EQ(tab.at("focusedPaneIndex"), 1) << state.dump(2);
    EXPECT_EQ(tab.at("splitTree").at("type"), "split") << state.dump(2);
    EXPECT_EQ(tab["splitTree"].at("second").at("type"), "split") << state.dump(2);
    EXPECT_EQ(tab["splitTree"]["second"].at("direction"), "horizontal") << state.dump(2);

    const auto marker = dir.path() / "three-connected";
    program.start("wait 5\nwaituntil 120000 connected\nwaituntil 5000 paneindex 1\n"
                  "waituntil 180000 file " + marker.string() + "\nquit\n");
    ASSERT_TRUE(program.waitForLog("SSH: Connected to", 180000, 3)) << program.log();
    test::writeFile(marker, "");
    ASSERT_EQ(program.waitForExit(60000), 0) << program.log();
    const std::string all = log();
    const std::string l = all.substr(all.rfind("Ovrin starting"));  // the second start's part of the log
    EXPECT_EQ(occurrences(l, "Restored 1 tab(s)"), 1u) << l;
    EXPECT_EQ(occurrences(l, "SSH: Connected to"), 3u) << l;
    EXPECT_EQ(l.find("gave up"), std::string::npos) << "the middle pane has the focus again\n" << l;
}

TEST_F(SavedTabsGlTest, ADeletedProfileIsSkippedAndAVpnProfileWaitsForTheQuestion) {
    const int guarded = addProfile("guarded", true);
    test::writeFile(program.config() / "window-state.json",
                    "{\"activeTabIndex\": 1, \"tabs\": ["
                    "{\"kind\": \"terminal\", \"profileId\": 4242, \"splitTree\": {\"type\": \"leaf\", \"profileId\": 4242}},"
                    "{\"kind\": \"terminal\", \"profileId\": " + std::to_string(guarded) +
                        ", \"splitTree\": {\"type\": \"leaf\", \"profileId\": " + std::to_string(guarded) + "}}]}\n");
    test::ScopedEnv vpn("OVRIN_VPN_OVERRIDE", "notdetected");
    std::string out;
    ASSERT_EQ(program.run("wait 5\nwaituntil 10000 status requires a VPN\nwaitms 1500\nquit\n", &out), 0) << out;
    const std::string l = log();
    EXPECT_NE(l.find("Restore: skipping tab with deleted profile 4242"), std::string::npos) << l;
    EXPECT_NE(l.find("Restored 1 tab(s)"), std::string::npos) << l;
    EXPECT_NE(l.find("Question: VPN Required This connection requires a VPN but none was detected."), std::string::npos)
        << l;
    EXPECT_NE(l.find("(" + server->user() + "@" + server->host() + ":" + std::to_string(server->port()) + ")"),
              std::string::npos)
        << "the question names the held connection\n" << l;
    EXPECT_EQ(l.find("TCP connect"), std::string::npos) << "nothing connects before the answer\n" << l;
    EXPECT_EQ(l.find("gave up"), std::string::npos) << l;
}

} // namespace
} // namespace ovrin
