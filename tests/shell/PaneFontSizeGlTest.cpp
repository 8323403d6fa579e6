// The focused pane's own font size, as a user changes it in the running program: the remote terminal is told
// every new grid.
#include "connections/ConnectionDb.h"
#include "tests/support/SshTestHome.h"
#include "tests/support/ProgramUnderTest.h"
#include "tests/support/SshdServer.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

namespace ovrin {
namespace {

class PaneFontSizeGlTest : public test::SshdTest {};

// "rows cols" as `stty size` wrote it.
std::pair<int, int> sizeIn(const std::filesystem::path& file) {
    std::istringstream in(test::readFile(file));
    int rows = 0, cols = 0;
    in >> rows >> cols;
    return {rows, cols};
}

// Types a command that waits (in the remote shell) until the terminal's size differs from the one kept in the
// shell variable `since` and then holds still for a second, keeps the new size there and writes it into a file;
// then waits for the file. The resize goes out with the first frame after the change, which may come after the
// typed command; on a slow machine a size between two font steps may go out first, so the first change seen is
// not taken as the last.
std::string recordSize(const std::filesystem::path& file) {
    const std::string wait = "while [ \"$(stty size)\" = \"$since\" ]; do sleep 0.1; done; s=; "
                             "until [ \"$s\" = \"$(stty size)\" ]; do s=$(stty size); sleep 1; done; ";
    return "text " + wait + "since=$s; echo $since > " + file.string() + ".part && mv " + file.string() +
           ".part " + file.string() + "\nkey enter\nwaituntil 180000 file " + file.string() + "\n";
}

TEST_F(PaneFontSizeGlTest, GrowingThePaneFontShrinksTheRemoteGrid) {
    if (!test::hasDisplay()) GTEST_SKIP() << "no display (run under Xvfb)";
    test::TempDir dir("ovrin-pane-font");
    std::filesystem::create_directories(dir.path() / "home" / ".ssh");
    test::ProgramUnderTest program(dir.path(), dir.path() / "home");
    {
        ConnectionProfile p = test::keyProfile(*server, "font");
        ConnectionDb db((program.config() / "connections.db").string());
        db.createProfile(p);
    }
    const auto before = dir.path() / "before", grown = dir.path() / "grown", back = dir.path() / "back";
    std::string script = "wait 5\nmove 120 196\nclick 120 196\nclick 120 196\nwaituntil 120000 connected\n"
                         "click 800 300\n"
                         // The session starts at 80 x 24 and takes the view's grid a frame later.
                         "text since='24 80'\nkey enter\n" + recordSize(before);
    // 14 to 21: the pane's cells grow half again.
    for (int i = 0; i < 7; ++i) script += "cmd terminal.font.increase\n";
    // A pointer move brings the next frame, as the key press of the chord would.
    script += "move 801 301\n" + recordSize(grown);
    for (int i = 0; i < 7; ++i) script += "cmd terminal.font.decrease\n";
    script += "move 800 300\n" + recordSize(back) + "quit\n";
    std::string out;
    ASSERT_EQ(program.run(script, &out), 0) << out;
    const auto [rows0, cols0] = sizeIn(before);
    const auto [rows1, cols1] = sizeIn(grown);
    ASSERT_GT(rows0, 0) << program.log();
    ASSERT_GT(cols0, 0) << program.log();
    EXPECT_LE(rows1 * 4, rows0 * 3) << program.log();
    EXPECT_LE(cols1 * 4, cols0 * 3) << program.log();
    EXPECT_GT(rows1, rows0 / 2);
    EXPECT_GT(cols1, cols0 / 2);
    EXPECT_EQ(sizeIn(back), std::make_pair(rows0, cols0)) << "back at the setting's size, the first grid returns";
}

} // namespace
} // namespace ovrin
