// The program's global chords beside a live session: the quick-connect chord opens its view whatever has the
// focus, and the key that ran it never reaches the host.
#include "tests/support/ProgramSshdTest.h"

namespace ovrin {
namespace {

class AppWiringSessionGlTest : public test::ProgramSshdTest {
protected:
    AppWiringSessionGlTest() : ProgramSshdTest("ovrin-app-wiring-session") {}
};

TEST_F(AppWiringSessionGlTest, TheQuickConnectChordIsConsumedByItsCommand) {
    addProfile("chords");
    const std::filesystem::path typed = dir.path() / "typed", done = dir.path() / "done";
    // The remote cat writes what reaches it, control characters made visible; Enter flushes its line, Ctrl+D ends it.
    std::string script = "wait 5\nmove 120 196\nclick 120 196\nclick 120 196\nwaituntil 120000 connected\n"
                         "click 800 300\ntext cat -v > " + typed.string() + "\nkey enter\nwait 10\n"
                         "chord ctrl+k\nwaituntil 30000 shows Save as connection profile\nkey escape\n"
                         "waituntil 30000 nolayer\nclick 800 300\nkey enter\nchord ctrl+d\n"
                         "text touch " + done.string() + "\nkey enter\nwaituntil 60000 file " + done.string() +
                         "\nquit\n";
    std::string out;
    ASSERT_EQ(program.run(script, &out), 0) << out << log();
    EXPECT_EQ(test::readFile(typed), "\n") << "the host got the chord's key";
}

// Copying a selection tells the user how much went to the clipboard; the notification centre's limit of three
// notices a minute per source holds for the copy notices too, and the fourth becomes a "suppressed" card.
TEST_F(AppWiringSessionGlTest, CopyingASelectionShowsItsLengthAndTheFourthNoticeIsSuppressed) {
    addProfile("copies");
    const std::filesystem::path shown = dir.path() / "shown";
    // Every row above the prompt is the 12-letter word, from the first column; a double press on it selects it.
    // The press lands in the word's fourth cell whatever the font's width (the grid starts near x 370 here).
    const std::string doublePress = "click 400 300\nclick 400 300\n";
    std::string script = "wait 5\nmove 120 196\nclick 120 196\nclick 120 196\nwaituntil 120000 connected\n"
                         "click 800 300\ntext clear; for i in $(seq 80); do echo ABCDEF''GHIJKL; done\nkey enter\n"
                         "waituntil 30000 screen ABCDEFGHIJKL\nwaitms 600\n" +
                         doublePress + "waituntil 30000 toast Copied to clipboard\ndrawn " + shown.string() + "\n";
    // Three more copies, each its own double press: the third notice is the last one the minute allows.
    for (int i = 0; i < 3; ++i) script += "waitms 600\n" + doublePress;
    script += "waituntil 30000 toast 1 notification(s) suppressed\nquit\n";
    std::string out;
    ASSERT_EQ(program.run(script, &out), 0) << out << log();
    const std::string drawn = test::readFile(shown);
    EXPECT_NE(drawn.find("12 characters"), std::string::npos) << drawn;
    EXPECT_EQ(log().find("gave up"), std::string::npos) << log();
}

} // namespace
} // namespace ovrin
