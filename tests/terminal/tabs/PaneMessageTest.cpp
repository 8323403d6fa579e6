#include "terminal/tabs/PaneMessage.h"

#include "terminal/TerminalEmulator.h"
#include "terminal/TerminalText.h"
#include "terminal/tabs/TerminalPane.h"

#include <gtest/gtest.h>

#include <string>

namespace ovrin {
namespace {

struct WrapCase {
    const char* name;
    std::string text;
    int columns;
    std::string expected;
};

void PrintTo(const WrapCase& c, std::ostream* os) { *os << c.name; }

class WrapAtWordsTest : public ::testing::TestWithParam<WrapCase> {};

TEST_P(WrapAtWordsTest, BreaksAtSpacesOnly) {
    EXPECT_EQ(wrapAtWords(GetParam().text, GetParam().columns), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(PaneMessage, WrapAtWordsTest, ::testing::Values(
    WrapCase{"fits", "a key file", 10, "a key file"},
    WrapCase{"the word that would cross the edge goes down", "add a key file", 10, "add a key\r\nfile"},
    WrapCase{"a word that fills the line ends it", "abcde fgh", 5, "abcde\r\nfgh"},
    WrapCase{"a word longer than the line stands alone", "see /home/ann/.ssh/id_ed25519 now", 10,
             "see\r\n/home/ann/.ssh/id_ed25519\r\nnow"},
    WrapCase{"blanks at a break are dropped, inner ones kept", "a  b    c", 4, "a  b\r\nc"},
    WrapCase{"own line breaks stay", "one\ntwo three", 5, "one\r\ntwo\r\nthree"},
    WrapCase{"characters, not bytes", "\xC3\xA9t\xC3\xA9 \xC3\xA9t\xC3\xA9", 7, "\xC3\xA9t\xC3\xA9 \xC3\xA9t\xC3\xA9"},
    WrapCase{"no width yet", "a b", 0, "a b"}));

// What the pane shows: every word of a long sentence whole on some row, read back from a narrow terminal.
TEST(PaneMessage, APaneOfThirtyColumnsShowsEveryWordWhole) {
    TerminalPane pane;
    pane.emulator = std::make_unique<TerminalEmulator>(10, 30);
    const std::string advice = "To log in with a key, start an SSH agent and add the key to it (ssh-add), or save a "
                               "connection with a key file or a password.";
    writePaneMessage(pane, "\033[33m", advice);
    std::string joined;
    int rows = 0;
    for (int row = 0; row < pane.emulator->rows(); ++row) {
        const std::string text = bufferRowText(row, nullptr, *pane.emulator);
        if (text.empty()) continue;
        EXPECT_LE(text.size(), 30u) << text;
        joined += (joined.empty() ? "" : " ") + text;
        ++rows;
    }
    EXPECT_EQ(joined, advice);
    EXPECT_GT(rows, 1);
    EXPECT_EQ(pane.emulator->cursorRow(), rows) << "the message ends its line";
}

} // namespace
} // namespace ovrin
