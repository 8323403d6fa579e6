#include "terminal/Scrollback.h"
#include "terminal/TerminalEmulator.h"
#include "tests/support/CapturedLog.h"
#include "tests/terminal/TerminalTestUtil.h"

#include <gtest/gtest.h>

namespace ovrin {
namespace {

using test::cellChars;

TEST(TerminalEmulator, LogsItsSizeAndIgnoresAResizeToTheSameSize) {
    test::CapturedLog log;
    TerminalEmulator emu(24, 80);
    EXPECT_EQ(log.count(spdlog::level::info, "TerminalEmulator: created 80x24"), 1);
    emu.resize(24, 80);
    EXPECT_EQ(log.count(spdlog::level::debug, "resized"), 0);
    emu.resize(30, 100);
    EXPECT_EQ(log.count(spdlog::level::debug, "TerminalEmulator: resized to 100x30"), 1);
    EXPECT_EQ(emu.rows(), 30);
    EXPECT_EQ(emu.cols(), 100);
    // A degenerate size is raised to one cell rather than handed to libvterm.
    emu.resize(0, -5);
    EXPECT_EQ(emu.rows(), 1);
    EXPECT_EQ(emu.cols(), 1);
    emu.write("abc\r\n");
    TerminalEmulator tiny(0, 0);
    EXPECT_EQ(tiny.rows(), 1);
}

TEST(TerminalEmulator, Utf8AndWideCharactersFillTheirCells) {
    TerminalEmulator emu(4, 20);
    emu.write("a\xc3\xa9\xe4\xb8\xad" "b\xf0\x9f\x98\x80|");  // a é 中 b 😀 |
    EXPECT_EQ(emu.cellAt(0, 0).codepoint, U'a');
    EXPECT_EQ(emu.cellAt(0, 1).codepoint, 0xE9u);
    const TerminalCell wide = emu.cellAt(0, 2);
    EXPECT_EQ(wide.codepoint, 0x4E2Du);
    EXPECT_TRUE(wide.flags & TerminalCell::DoubleWidth);
    EXPECT_EQ(emu.cellAt(0, 3).codepoint, TerminalCell::kWideTail);
    EXPECT_EQ(emu.cellAt(0, 4).codepoint, U'b');
    EXPECT_EQ(emu.cellAt(0, 5).codepoint, 0x1F600u);
    EXPECT_EQ(emu.cellAt(0, 7).codepoint, U'|');
    EXPECT_EQ(emu.cursorCol(), 8);
    EXPECT_EQ(emu.rowText(0), "a\xc3\xa9\xe4\xb8\xad" "b\xf0\x9f\x98\x80|");
    EXPECT_EQ(emu.rowText(-1), "");
    EXPECT_EQ(emu.rowText(4), "");
    // A combining accent stays with its base in libvterm's cell.
    emu.write("\r\ne\xcc\x81x");
    EXPECT_EQ(cellChars(emu, 1, 0), (std::vector<uint32_t>{U'e', 0x301}));
    EXPECT_EQ(emu.cellAt(1, 1).codepoint, U'x');
}

struct ColorCase {
    const char* name;
    const char* input;
    lumo::Color fg;
    lumo::Color bg;
    uint8_t flags;
};

class TerminalColorTest : public ::testing::TestWithParam<ColorCase> {};

TEST_P(TerminalColorTest, CellTakesTheResolvedColoursAndFlags) {
    const auto& c = GetParam();
    TerminalEmulator emu(4, 20);
    emu.setDefaultColors(0xff112233, 0xff445566);
    emu.setPaletteColor(1, lumo::rgba(0xcc, 0, 0));
    emu.write(c.input);
    const TerminalCell cell = emu.cellAt(0, 0);
    EXPECT_EQ(cell.codepoint, U'X') << c.name;
    EXPECT_EQ(cell.fg, c.fg) << c.name;
    EXPECT_EQ(cell.bg, c.bg) << c.name;
    EXPECT_EQ(cell.flags, c.flags) << c.name;
}

INSTANTIATE_TEST_SUITE_P(TerminalEmulator, TerminalColorTest, ::testing::Values(
    ColorCase{"default colours", "X", 0xff112233, 0xff445566, 0},
    ColorCase{"palette red from the scheme", "\x1b[31mX", lumo::rgba(0xcc, 0, 0), 0xff445566, 0},
    ColorCase{"256-colour cube", "\x1b[38;5;196mX", lumo::rgba(0xff, 0, 0), 0xff445566, 0},
    ColorCase{"grey ramp background", "\x1b[48;5;233mX", 0xff112233, lumo::rgba(0x0b, 0x0b, 0x0b), 0},
    ColorCase{"true colour", "\x1b[38;2;1;2;3;48;2;4;5;6mX", lumo::rgba(1, 2, 3), lumo::rgba(4, 5, 6), 0},
    ColorCase{"reverse keeps colours as set", "\x1b[7;31mX", lumo::rgba(0xcc, 0, 0), 0xff445566,
              TerminalCell::Reverse},
    ColorCase{"bold italic underline strike", "\x1b[1;3;4;9mX", 0xff112233, 0xff445566,
              TerminalCell::Bold | TerminalCell::Italic | TerminalCell::Underline | TerminalCell::Strikethrough},
    ColorCase{"curly underline counts", "\x1b[4:3mX", 0xff112233, 0xff445566, TerminalCell::Underline},
    ColorCase{"reset after colour", "\x1b[31m\x1b[0mX", 0xff112233, 0xff445566, 0}));

TEST(TerminalEmulator, ScrolledOffLinesLandInTheBoundedScrollbackOldestFirst) {
    Scrollback sb(1000);
    TerminalEmulator emu(24, 80);
    emu.setScrollback(&sb);
    for (int i = 0; i < 1500 + 23; ++i) emu.write("line " + std::to_string(i) + "\r\n");
    ASSERT_EQ(sb.size(), 1000);
    EXPECT_EQ(sb.line(0)[5].codepoint, U'5');       // "line 500"
    EXPECT_EQ(sb.line(999)[5].codepoint, U'1');     // "line 1499"
    EXPECT_EQ(sb.line(999).size(), 9u) << "trailing blanks are not stored";
    EXPECT_EQ(emu.rowText(0), "line 1500");
}

// A stored row costs what its own cells need, not a row as wide as the screen, also once the ring is full and when
// a long line wrapped over several rows.
TEST(TerminalEmulator, StoredLinesTakeRoomForTheirOwnCellsOnly) {
    constexpr int kCols = 200, kKept = 500;
    Scrollback sb(kKept);
    TerminalEmulator emu(24, kCols);
    emu.setScrollback(&sb);
    for (int i = 0; i < 3 * kKept; ++i) emu.write(std::to_string(100000 + i) + "\r\n");
    ASSERT_EQ(sb.size(), kKept);
    const size_t perRowLimit = 6 * sizeof(TerminalCell) + 64;  // "1xxxxx" and the ring's entry, with slack
    EXPECT_LE(sb.storedBytes(), kKept * perRowLimit);
    EXPECT_EQ(sb.line(kKept - 1).size(), 6u);

    emu.write(std::string(kCols + 10, 'w') + "\r\n");
    for (int i = 0; i < 30; ++i) emu.write("short\r\n");
    emu.resize(24, kCols / 2);  // the long line is cut again in the scrollback: three rows, the last one short
    std::vector<size_t> pieces;
    for (int i = 0; i < sb.size(); ++i)
        if (sb.continues(i) || (i + 1 < sb.size() && sb.continues(i + 1))) pieces.push_back(sb.line(i).size());
    EXPECT_EQ(pieces, (std::vector<size_t>{100, 100, 10}));
    EXPECT_LE(sb.storedBytes(), kKept * perRowLimit + (kCols + 10) * sizeof(TerminalCell));
}

// Rows come back cell for cell as they went in: colours and flags changing at any column, wide characters and their
// tails, empty rows; also after the oldest rows left (their storage is shared by many rows) and after rows were
// taken back and pushed again.
TEST(Scrollback, RowsComeBackCellForCell) {
    const auto makeRow = [](int n) {
        Scrollback::Line row;
        for (int c = 0; c < n % 37; ++c) {
            TerminalCell cell{static_cast<uint32_t>('a' + (n + c) % 26), 0xff000000u + static_cast<uint32_t>(c / 5),
                              0xff101010u + static_cast<uint32_t>(n % 3), static_cast<uint8_t>(c % 7 == 0 ? 1 : 0)};
            if (c % 11 == 3 && c + 1 < n % 37) {
                cell.codepoint = 0x4E00u + static_cast<uint32_t>(n);
                cell.flags |= TerminalCell::DoubleWidth;
                row.push_back(cell);
                cell = TerminalCell{TerminalCell::kWideTail, cell.fg, cell.bg, 0};
                ++c;
            }
            row.push_back(cell);
        }
        return row;
    };
    constexpr int kKept = 300, kPushed = 1000;
    Scrollback sb(kKept);
    for (int n = 0; n < kPushed; ++n) sb.pushLine(makeRow(n));
    ASSERT_EQ(sb.size(), kKept);
    for (int i = 0; i < kKept; ++i) ASSERT_EQ(sb.line(i), makeRow(kPushed - kKept + i)) << "row " << i;

    Scrollback::Line out;
    bool continues = false;
    for (int n = kPushed - 1; n >= kPushed - 50; --n) {
        ASSERT_TRUE(sb.popLine(out, 200, continues));
        EXPECT_EQ(out, makeRow(n));
    }
    for (int n = 0; n < 50; ++n) sb.pushLine(makeRow(n));
    EXPECT_EQ(sb.line(kKept - 1), makeRow(49));
    EXPECT_EQ(sb.line(0), makeRow(kPushed - kKept));

    // A code point no character has is kept as the replacement character, not as a wide one.
    sb.pushLine({TerminalCell{0x80000041u, 1, 2, 0}});
    EXPECT_EQ(sb.line(kKept - 1)[0].codepoint, 0xFFFDu);
    EXPECT_EQ(sb.line(kKept - 1)[0].flags, 0);
}

// A line kept as several rows is joined and cut again at each width; a wide character is never cut in half, and a
// row popped for a narrower screen is the last piece of its line, the pieces before it staying behind.
TEST(Scrollback, RowsOfOneLineAreCutAgainAtEachWidth) {
    const auto cell = [](uint32_t c, uint8_t flags = 0) { return TerminalCell{c, 0xffffffff, 0xff000000, flags}; };
    Scrollback sb(100);
    sb.pushLine({cell('a'), cell('b'), cell('c'), cell('d')});
    sb.pushLine({cell(0x4E2D, TerminalCell::DoubleWidth), cell(TerminalCell::kWideTail), cell('x'), cell(' ')}, true,
                3);
    sb.reflow(5, false);
    ASSERT_EQ(sb.size(), 2);
    EXPECT_EQ(sb.line(0).size(), 4u) << "the wide character starts the next row";
    EXPECT_EQ(sb.line(1).size(), 3u) << "the blank after the line's end is gone";
    EXPECT_TRUE(sb.continues(1));
    sb.reflow(10, false);
    ASSERT_EQ(sb.size(), 1);
    EXPECT_EQ(sb.line(0).size(), 7u);

    Scrollback::Line out;
    bool continues = false;
    ASSERT_TRUE(sb.popLine(out, 3, continues));
    EXPECT_TRUE(continues);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].codepoint, U'x');
    ASSERT_EQ(sb.size(), 2);
    EXPECT_EQ(sb.line(1)[0].codepoint, U'd');
    ASSERT_TRUE(sb.popLine(out, 3, continues));
    EXPECT_TRUE(continues);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[1].codepoint, 0x4E2Du);
    ASSERT_TRUE(sb.popLine(out, 3, continues));
    EXPECT_FALSE(continues);
    EXPECT_EQ(out[0].codepoint, U'a');
    EXPECT_EQ(sb.size(), 0);
}

TEST(TerminalEmulator, GrowingTallerBringsTheNewestLinesBackWithTheirColours) {
    Scrollback sb(1000);
    TerminalEmulator emu(3, 10);
    emu.setScrollback(&sb);
    emu.setPaletteColor(2, lumo::rgba(0, 0xaa, 0));
    emu.write("\x1b[32mgreen\x1b[0m\r\nb\r\nc\r\nd");
    ASSERT_EQ(sb.size(), 1);
    emu.resize(5, 10);
    EXPECT_EQ(sb.size(), 0);
    EXPECT_EQ(emu.rowText(0), "green");
    EXPECT_EQ(emu.cellAt(0, 0).fg, lumo::rgba(0, 0xaa, 0));
    // The stored colour is plain RGB now: a palette change no longer reaches it.
    emu.setPaletteColor(2, lumo::rgba(1, 2, 3));
    EXPECT_EQ(emu.cellAt(0, 0).fg, lumo::rgba(0, 0xaa, 0));
    EXPECT_EQ(emu.rowText(3), "d");
    // The blank rest of a restored line has the default background, not black.
    EXPECT_EQ(emu.cellAt(0, 8).bg, emu.defaultBg());
    emu.setDefaultColors(0xff010203, 0xff040506);
    EXPECT_EQ(emu.cellAt(0, 8).bg, 0xff040506u);
}

TEST(TerminalEmulator, ColouredBlanksAtTheEndOfALineAreKept) {
    Scrollback sb(10);
    TerminalEmulator emu(2, 10);
    emu.setScrollback(&sb);
    emu.write("ab\x1b[44m  \x1b[0m   \r\n\r\n");
    ASSERT_EQ(sb.size(), 1);
    EXPECT_EQ(sb.line(0).size(), 4u);
}

TEST(TerminalEmulator, WithoutAScrollbackLinesAreDropped) {
    TerminalEmulator emu(2, 10);
    emu.write("a\r\nb\r\nc");
    EXPECT_EQ(emu.rowText(0), "b");
    emu.resize(4, 10);
    EXPECT_EQ(emu.rowText(0), "b");
}

TEST(TerminalEmulator, DamageCoversTheChangedRowsOnlyUntilAScrollAndTakingItIsNoChange) {
    TerminalEmulator emu(10, 20);
    emu.takeDamage();
    EXPECT_TRUE(emu.takeChanged());
    EXPECT_FALSE(emu.takeChanged());
    emu.write("\x1b[5;3Hhello");
    TerminalDamage d = emu.takeDamage();
    EXPECT_EQ(d.top, 0);  // the cursor left row 0
    EXPECT_EQ(d.bottom, 5);
    EXPECT_TRUE(emu.takeChanged());
    emu.write("x");
    d = emu.takeDamage();
    EXPECT_EQ(d.top, 4);
    EXPECT_EQ(d.bottom, 5);
    EXPECT_TRUE(emu.takeDamage().empty());
    // Taking the damage is the view painting: it asks for no further frame, or an idle screen would draw forever.
    emu.write("\x1b[7;1H");
    EXPECT_TRUE(emu.takeChanged());
    EXPECT_FALSE(emu.takeDamage().empty());
    EXPECT_FALSE(emu.takeChanged());
    EXPECT_TRUE(emu.takeDamage().empty());
    EXPECT_FALSE(emu.takeChanged());
    emu.write("\x1b[10;1H\r\n");  // scrolls the whole screen
    d = emu.takeDamage();
    EXPECT_EQ(d.top, 0);
    EXPECT_EQ(d.bottom, 10);
}

TEST(TerminalEmulator, CursorFollowsPositionVisibilityAndShape) {
    TerminalEmulator emu(10, 20);
    EXPECT_TRUE(emu.cursorVisible());
    EXPECT_EQ(emu.cursorShape(), VTERM_PROP_CURSORSHAPE_BLOCK);
    emu.write("\x1b[3;7H");
    EXPECT_EQ(emu.cursorRow(), 2);
    EXPECT_EQ(emu.cursorCol(), 6);
    emu.write("\x1b[?25l");
    EXPECT_FALSE(emu.cursorVisible());
    emu.write("\x1b[?25h\x1b[5 q");  // blinking bar
    EXPECT_TRUE(emu.cursorVisible());
    EXPECT_EQ(emu.cursorShape(), VTERM_PROP_CURSORSHAPE_BAR_LEFT);
    EXPECT_TRUE(emu.cursorBlink());
    emu.write("\x1b[4 q");  // steady underline
    EXPECT_EQ(emu.cursorShape(), VTERM_PROP_CURSORSHAPE_UNDERLINE);
    EXPECT_FALSE(emu.cursorBlink());
}

TEST(TerminalEmulator, TitleBellAndRepliesReachTheirCallbacks) {
    test::CapturedLog log;
    TerminalEmulator emu(10, 20);
    test::OutputCapture out;
    int bells = 0;
    emu.setBellCallback([&] { ++bells; });
    emu.write("\x1b]2;my title\x07\a");
    EXPECT_EQ(emu.title(), "my title");
    EXPECT_EQ(log.count(spdlog::level::debug, "Terminal title: my title"), 1);
    EXPECT_EQ(bells, 1);
    emu.write("\x1b[6n");  // cursor position report without a callback: dropped quietly
    out.attach(emu);
    emu.write("\x1b[2;3H\x1b[6n");
    EXPECT_EQ(out.take(), "\x1b[2;3R");
}

TEST(TerminalEmulator, AlternateScreenKeepsThePrimaryScreenAndItsScrollback) {
    Scrollback sb(1000);
    TerminalEmulator emu(3, 10);
    emu.setScrollback(&sb);
    emu.write("one\r\ntwo");
    emu.write("\x1b[?1049h\x1b[Hfull\r\nscreen\r\nprogram\r\nmore");
    EXPECT_EQ(sb.size(), 0);
    emu.write("\x1b[?1049l");
    EXPECT_EQ(emu.rowText(0), "one");
    EXPECT_EQ(emu.rowText(1), "two");
}

} // namespace
} // namespace ovrin
