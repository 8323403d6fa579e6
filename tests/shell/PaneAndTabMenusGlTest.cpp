// The context menus as a user meets them: a right-click on a tab and on a pane opens a menu, and its split entries
// divide the panes. The program runs as its own process under the test's X server; the shape it saves at exit
// shows what the clicks did.
#include "connections/ConnectionDb.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace ovrin {
namespace {

size_t occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST(PaneAndTabMenusGlTest, RightClicksOpenMenusWhoseSplitEntriesDivideThePanes) {
    if (!test::hasDisplay()) GTEST_SKIP() << "no display (run under Xvfb)";
    test::TempDir dir{"ovrin-menus"};
    const auto config = dir.path() / "config";
    std::filesystem::create_directories(config);
    {
        ConnectionProfile p;
        p.name = "menus";
        p.hostname = "127.0.0.1";
        p.port = 1;  // nothing listens: the pane shows its failed connect and stays
        p.username = "nobody";
        ConnectionDb db((config / "connections.db").string());
        db.createProfile(p);
    }
    // In the 1280 x 800 window, below the 28 px menu strip, the centre starts right of the ~370 px sidebar and its
    // tab bar is 40 px high; a menu opens at the pointer (a tab's at the bar's bottom edge), 6 px of padding, then
    // rows 37.2 px high, 2 apart.
    // Tab menu with one tab: Close, Close All, Split Right, Split Down. Pane menu of a saved, unconnected pane:
    // Open SFTP in New Tab, Split Right, Split Down, Split Right → SFTP, Split Down → SFTP, Close Pane.
    const std::string script =
        "wait 5\nmove 120 196\nclick 120 196\nclick 120 196\n"
        "waituntil 60000 log SSH: \n"
        "wait 10\n"
        "click 450 48 r\nwaitms 600\n"
        "click 480 210\nwaitms 600\n"   // Split Down: two panes, one above the other
        "click 800 228 r\nwaitms 600\n"
        "click 830 292\nwaitms 600\n"   // Split Right on the upper pane
        "quit\n";
    test::writeFile(dir.path() / "script.txt", script);
    test::ScopedEnv s1("OVRIN_CONFIG_DIR", config.string());
    test::ScopedEnv s2("OVRIN_UITEST", (dir.path() / "script.txt").string());
    test::ScopedEnv s3("HOME", dir.path().string());
    test::ScopedEnv s4("SDL_AUDIODRIVER", "dummy");
    std::string out;
    ASSERT_EQ(test::runCommand({std::string(std::getenv("OVRIN_BINARY_DIR")) + "/ovrin"}, &out), 0) << out;
    const std::string log = test::readFile(config / "logs" / "ovrin.log");
    const std::string state = test::readFile(config / "window-state.json");
    // Three panes of one profile: the stacked split holds the side-by-side one.
    EXPECT_EQ(occurrences(state, "\"direction\": \"horizontal\""), 1u) << state << log;
    EXPECT_EQ(occurrences(state, "\"direction\": \"vertical\""), 1u) << state << log;
    EXPECT_EQ(occurrences(state, "\"type\": \"leaf\""), 3u) << state;
}

} // namespace
} // namespace ovrin
