// The menu strip of the real program under the test's X server, used with the pointer as a user does: a title,
// then an entry. Positions are those of the default 1280 x 800 window: the strip is 28 px high, its titles File,
// View and Help about 61 px wide from x = 4, and each menu opens under its title with 6 px of padding, rows
// 37.2 px high, 2 px apart and a 9 px separator line.
#include "tests/support/ProgramUnderTest.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace ovrin {
namespace {

TEST(MenuStripGlTest, EntriesOfEachMenuRunWhatTheyNameAndExitEndsTheProgram) {
    if (!test::hasDisplay()) GTEST_SKIP() << "no display (run under Xvfb)";
    test::TempDir dir("ovrin-menu-strip");
    test::ProgramUnderTest program(dir.path());
    const std::string script =
        "wait 5\n"
        "move 157 14\nclick 157 14\nwaitms 500\nmove 220 270\nclick 220 270\n"  // Help, About Ovrin (below five rows and two separators)
        "waituntil 30000 log Dialog: About Ovrin\nkey esc\nwaitms 800\n"
        "move 96 14\nclick 96 14\nwaitms 500\nmove 150 231\nclick 150 231\n"  // View, Reset Layout (below Screensaver)
        "waituntil 30000 log Question: Reset Layout?\nkey esc\n"
        "waituntil 30000 log Question closed: declined\nwaitms 800\n"
        "move 34 14\nclick 34 14\nwaitms 500\nmove 100 220\nclick 100 220\n"  // File, Exit (below Plugin Manager…)
        "waitms 120000\nquit\n";
    const auto started = std::chrono::steady_clock::now();
    std::string out;
    ASSERT_EQ(program.run(script, &out), 0) << out;
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count();
    const std::string log = program.log();
    EXPECT_NE(log.find("Menu: About Ovrin"), std::string::npos) << log;
    EXPECT_NE(log.find("Dialog: About Ovrin, version"), std::string::npos) << log;
    EXPECT_NE(log.find("Menu: Reset Layout"), std::string::npos) << log;
    EXPECT_NE(log.find("Question: Reset Layout?"), std::string::npos) << log;
    EXPECT_NE(log.find("Menu: Exit"), std::string::npos) << log;
    EXPECT_LT(seconds, 100) << "Exit with no tab open ended the program, long before the script's own end\n" << log;
}

} // namespace
} // namespace ovrin
