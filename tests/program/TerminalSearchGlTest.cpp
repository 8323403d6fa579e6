// Searching a live session's history with the real keys: Ctrl+Shift+F opens the bar over the pane, typing fills
// the query, Enter and Shift+Enter (and the two commands) step through the matches with wrapping, the bar counts
// them, Escape closes it; nothing typed into the bar reaches the host.
#include "tests/support/ProgramSshdTest.h"

#include <regex>

namespace ovrin {
namespace {

class TerminalSearchGlTest : public test::ProgramSshdTest {
protected:
    TerminalSearchGlTest() : ProgramSshdTest("ovrin-search-keys") {}
};

TEST_F(TerminalSearchGlTest, TheBarFindsStepsAndClosesAndTheHostGetsNoneOfItsKeys) {
    addProfile("search");
    const std::filesystem::path typed = dir.path() / "typed", done = dir.path() / "done",
                                boxes = dir.path() / "boxes", palette = dir.path() / "palette";
    // Seventeen lines to find, pushed into the history by sixty more; the command's own echo does not hold the
    // word. Then cat writes down whatever reaches the host. A key typed by hand comes as its press and then its
    // text; the script's text comes alone, so a pointer move stands for the press that tells it from a chord's.
    const std::string script =
        "wait 5\nmove 120 196\nclick 120 196\nclick 120 196\nwaituntil 120000 connected\nclick 800 300\n"
        "text for i in $(seq 1 17); do echo \"row $i h\"\"it\"; done; seq 1 60; echo RE''ADY; cat -v > " +
        typed.string() + "\nkey enter\nwaituntil 30000 screen READY\n"
        "chord ctrl+shift+f\nwaituntil 30000 drawn Find\n"
        "move 700 400\ntext hit\nwaituntil 30000 drawn 17 of 17\n"
        "key enter\nwaituntil 30000 drawn 1 of 17\n"
        "key enter\nkey enter\nwaituntil 30000 drawn 3 of 17\n"
        "dump textboxes " + boxes.string() + "\n"
        "chord shift+enter\nwaituntil 30000 drawn 2 of 17\n"
        "cmd terminal.searchPrev\nwaituntil 30000 drawn 1 of 17\n"
        "cmd terminal.searchPrev\nwaituntil 30000 drawn 17 of 17\n"
        "cmd terminal.searchNext\nwaituntil 30000 drawn 1 of 17\n"
        "key backspace\nkey backspace\nkey backspace\nmove 700 401\ntext nope\nwaituntil 30000 drawn No matches\n"
        "key escape\nwaituntil 30000 not drawn No matches\n"
        "key enter\nchord ctrl+d\ntext touch " + done.string() + "\nkey enter\nwaituntil 60000 file " +
        done.string() + "\ndump palette " + palette.string() + "\nquit\n";
    std::string out;
    ASSERT_EQ(program.run(script, &out), 0) << out << log();
    const std::string l = log();
    EXPECT_EQ(l.find("gave up"), std::string::npos) << l;
    EXPECT_EQ(test::readFile(typed), "\n") << "the host got keys meant for the search bar";

    // Stepping to the first match scrolled the view back: the scroll indicator shows how far.
    const std::string drawn = test::readFile(boxes);
    std::smatch indicator;
    ASSERT_TRUE(std::regex_search(drawn, indicator, std::regex("\t (\\d+)/(\\d+) \n"))) << drawn;
    EXPECT_GT(std::stoi(indicator[1]), 0);

    const std::string listed = test::readFile(palette);
    for (const char* id : {"terminal.search\n", "terminal.searchNext\n", "terminal.searchPrev\n"})
        EXPECT_NE(listed.find(id), std::string::npos) << id << listed;
}

} // namespace
} // namespace ovrin
