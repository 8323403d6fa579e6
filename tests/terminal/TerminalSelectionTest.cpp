/*
 * Checks how stored terminal rows become text: trimming and UTF-8 encoding, selections by
 * character, line and word that may start in the scrollback, and the finding of web addresses. The
 * Buffer fixture fills a small emulator whose overflow lands in a Scrollback, and its tests reach
 * both through one row number, negative for history and zero upwards for the screen. A selection
 * is driven by begin, then extendTo, and selectionText is handed the buffers to read. The link
 * tests work on plain strings and need no emulator.
 */
#include "terminal/Scrollback.h"
#include "terminal/TerminalEmulator.h"
#include "terminal/TerminalLinks.h"
#include "terminal/TerminalSelection.h"
#include "terminal/TerminalText.h"

#include <gtest/gtest.h>

namespace ovrin {
namespace {

std::vector<TerminalCell> cellsOf(std::u32string_view cps) {
    std::vector<TerminalCell> out;
    for (char32_t c : cps) out.push_back(TerminalCell{static_cast<uint32_t>(c), 0, 0, 0});
    return out;
}

TEST(TerminalText, RowTextKeepsInnerGapsAndDropsTrailingBlanks) {
    // The length 9 is spelled out because the literal holds zeros, and without it the string would
    // end after "ab". Zero cells between letters come out as spaces; the two spaces and the zero
    // after c are dropped.
    EXPECT_EQ(cellsToUtf8(cellsOf(std::u32string(U"ab\0\0\0c  \0", 9))), "ab   c");
    EXPECT_EQ(cellsToUtf8(cellsOf(U"    ")), "");
    EXPECT_EQ(cellsToUtf8({}), "");
    EXPECT_EQ(cellsToUtf8(cellsOf(U"\u00e9\U0001F600")), "\xc3\xa9\xf0\x9f\x98\x80");
}

// A 4 x 30 screen with two scrollback lines above it.
struct Buffer : ::testing::Test {
    // Declared before emu, so it is destroyed after the emulator that was given its address.
    Scrollback sb{1000};
    TerminalEmulator emu{4, 30};
    void SetUp() override {
        emu.setScrollback(&sb);
        // Six lines go into four rows, so the first two scroll off into sb. The last line has no
        // line feed, which would push out a third.
        emu.write("old one\r\nold two   \r\nfirst line\r\nsecond line here\r\n\r\nsee https://ex.com/a/b.");
        ASSERT_EQ(sb.size(), 2);
    }
    std::string text(const TerminalSelection& s) { return s.selectionText(&sb, emu); }
};

TEST_F(Buffer, BufferRowsReachIntoTheScrollback) {
    EXPECT_EQ(bufferRowText(-2, &sb, emu), "old one");
    EXPECT_EQ(bufferRowText(-1, &sb, emu), "old two");
    EXPECT_EQ(bufferRowText(0, &sb, emu), "first line");
    // Row -3 lies above the oldest stored line and row 4 below the screen; both read as empty
    // text.
    EXPECT_EQ(bufferRowText(-3, &sb, emu), "");
    EXPECT_EQ(bufferRowText(4, &sb, emu), "");
    EXPECT_EQ(bufferCellCodepoint(-2, 4, &sb, emu), U'o');
    EXPECT_EQ(bufferCellCodepoint(-2, 400, &sb, emu), 0u);
    EXPECT_EQ(bufferCellCodepoint(1, 0, &sb, emu), U's');
}

TEST_F(Buffer, CharacterSelectionBackwardsAcrossRows) {
    TerminalSelection s;
    s.begin(1, 5, SelectionMode::Characters);
    s.extendTo(0, 3);
    EXPECT_EQ(s.startRow(), 0);
    EXPECT_EQ(s.startCol(), 3);
    EXPECT_EQ(s.endRow(), 1);
    EXPECT_EQ(s.endCol(), 5);
    // The end column is exclusive: row 0 gives columns 3 onwards, row 1 gives columns 0 to 4.
    EXPECT_EQ(text(s), "st line\nsecon");
    // From the scrollback into the screen, trailing blanks of the stored line dropped.
    s.begin(-1, 4, SelectionMode::Characters);
    s.extendTo(0, 5);
    EXPECT_EQ(text(s), "two\nfirst");
}

TEST_F(Buffer, LineSelectionCopiesWholeRowsAndBlankRowsAsEmptyLines) {
    TerminalSelection s;
    s.begin(0, 7, SelectionMode::Lines);
    s.extendTo(2, 1);
    EXPECT_EQ(s.startCol(), 0);
    EXPECT_EQ(s.endCol(), TerminalSelection::kLineEnd);
    // Rows are joined by line feeds, not ended by them, so the final "\n" comes from the blank row
    // 2.
    EXPECT_EQ(text(s), "first line\nsecond line here\n");
    TerminalEmulator blank(3, 10);
    s.begin(0, 0, SelectionMode::Lines);
    s.extendTo(2, 0);
    EXPECT_EQ(s.selectionText(nullptr, blank), "\n\n");
}

TEST_F(Buffer, WordSelectionFollowsTheWordCharacters) {
    // Row 3: "see https://ex.com/a/b."
    auto [from, to] = TerminalSelection::wordBounds(3, 15, &sb, emu);  // inside the path
    EXPECT_EQ(from, 10);  // the first slash: the colon is not a word character
    // The end is exclusive: the full stop is in column 22.
    EXPECT_EQ(to, 23);    // through the full stop
    TerminalSelection s;
    s.begin(3, 15, SelectionMode::Word);
    EXPECT_EQ(text(s), "//ex.com/a/b.");
    s.begin(3, 3, SelectionMode::Word);  // the space between words
    EXPECT_EQ(text(s), " ");
    s.begin(-2, 1, SelectionMode::Word);
    EXPECT_EQ(text(s), "old");
}

TEST_F(Buffer, ShiftClearAndInactiveSelections) {
    TerminalSelection s;
    EXPECT_EQ(text(s), "");
    // Without a begin there is nothing to extend or finish, so both calls leave the selection
    // inactive.
    s.extendTo(3, 3);
    s.finish();
    EXPECT_FALSE(s.active());
    EXPECT_FALSE(s.finished);
    s.begin(1, 0, SelectionMode::Characters);
    s.extendTo(1, 6);
    s.shiftRows(-1);
    // The columns stay and the row drops from 1 to 0, so the text now comes from "first line".
    EXPECT_EQ(text(s), "first ");
    s.finish();
    EXPECT_TRUE(s.finished);
    s.clear();
    EXPECT_FALSE(s.active());
    EXPECT_EQ(s.anchorRow, 0);
}

TEST(TerminalSelectionWide, ColumnsCountCellsAcrossWideCharacters) {
    TerminalEmulator emu(2, 20);
    emu.write("\xe4\xb8\xad\xe6\x96\x87 ab");  // 中文 ab: cells 0-1, 2-3, space at 4, a at 5
    TerminalSelection s;
    s.begin(0, 2, SelectionMode::Characters);
    s.extendTo(0, 6);
    // A wide character fills two cells but is copied once, with no blank for its second cell.
    EXPECT_EQ(s.selectionText(nullptr, emu), "\xe6\x96\x87 a");
    EXPECT_EQ(emu.rowText(0), "\xe4\xb8\xad\xe6\x96\x87 ab");
}

struct LinkCase {
    const char* name;
    const char* text;
    int startCol;
    int endCol;
    const char* url;
};

class TerminalLinkTest : public ::testing::TestWithParam<LinkCase> {};

TEST_P(TerminalLinkTest, FindsTheAddressAndItsColumns) {
    const auto& c = GetParam();
    const auto links = findLinks(c.text, 7);
    ASSERT_EQ(links.size(), 1u) << c.name;
    EXPECT_EQ(links[0].row, 7);
    EXPECT_EQ(links[0].startCol, c.startCol) << c.name;
    EXPECT_EQ(links[0].endCol, c.endCol) << c.name;
    EXPECT_EQ(links[0].url, c.url) << c.name;
}

INSTANTIATE_TEST_SUITE_P(TerminalLinks, TerminalLinkTest, ::testing::Values(
    LinkCase{"final full stop trimmed", "see https://ex.com/a/b.", 4, 22, "https://ex.com/a/b"},
    LinkCase{"www gets a scheme, parenthesis trimmed", "(www.example.org)", 1, 16, "https://www.example.org"},
    LinkCase{"columns count code points", "\xc3\xa9 http://h/x", 2, 12, "http://h/x"},
    LinkCase{"stops at a quote", "href=\"https://a.b/c\">", 6, 19, "https://a.b/c"},
    LinkCase{"several trailing marks", "https://a.b/c'),;", 0, 13, "https://a.b/c"}));

TEST(TerminalLinks, NoLinksInEmptyOrPlainText) {
    EXPECT_TRUE(findLinks("", 0).empty());
    EXPECT_TRUE(findLinks("ftp://x.y and mailto:a@b", 0).empty());
    EXPECT_EQ(findLinks("http://a.b and https://c.d", 0).size(), 2u);
}

} // namespace
} // namespace ovrin
