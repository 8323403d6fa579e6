// Our screen store against libvterm's own screen layer: the same bytes and resizes give the same cells (code
// points, width, attributes, colours as the host set them), cursor and scrollback, after every step. Then the
// places where ours deliberately differs.
#include "terminal/Scrollback.h"
#include "terminal/TerminalEmulator.h"
#include "terminal/TerminalText.h"
#include "tests/terminal/LibvtermReference.h"
#include "tests/terminal/TerminalTestUtil.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace ovrin {
namespace {

// One step: bytes to write, or a resize when rows > 0.
struct Step {
    std::string bytes;
    int rows = 0;
    int cols = 0;
};

Step resizeTo(int rows, int cols) { return Step{{}, rows, cols}; }

struct ScreenCase {
    const char* name;
    int rows;
    int cols;
    std::vector<Step> steps;
};

void PrintTo(const ScreenCase& c, std::ostream* os) { *os << c.name; }

std::string lines(int count, int width, char first = 'a') {
    std::string out;
    for (int i = 0; i < count; ++i) {
        for (int c = 0; c < width; ++c) out += static_cast<char>(first + (i + c) % 26);
        out += "\r\n";
    }
    return out;
}

// The mixed stream the cat benchmark prints, in a small dose.
std::string mixedStream(unsigned seed, int lineCount) {
    std::mt19937 rng(seed);
    const char* wide[] = {"\xe4\xb8\xad", "\xe6\x96\x87", "\xed\x95\x9c", "\xea\xb8\x80"};
    const char* narrow[] = {"\xc3\xa9", "\xc3\xbc", "\xe2\x94\x80", "\xe2\x94\x82", "\xd0\xb6"};
    std::string s;
    for (int i = 0; i < lineCount; ++i) {
        const unsigned kind = rng() % 10;
        int col = 0;
        while (col < 80) {
            if (kind < 7) {
                s += static_cast<char>('!' + rng() % 90);
                ++col;
            } else if (kind < 9) {
                switch (rng() % 4) {
                case 0: s += fmt::format("\x1b[{}m", 30 + rng() % 8); break;
                case 1: s += fmt::format("\x1b[38;5;{}m", rng() % 256); break;
                case 2: s += fmt::format("\x1b[1;4;48;2;{};{};{}m", rng() % 256, rng() % 256, rng() % 256); break;
                default: s += "\x1b[0m"; break;
                }
                const int run = 3 + static_cast<int>(rng() % 14);
                for (int k = 0; k < run && col < 80; ++k, ++col) s += static_cast<char>('a' + rng() % 26);
            } else if (rng() % 2) {
                s += wide[rng() % 4];
                col += 2;
            } else {
                s += narrow[rng() % 5];
                ++col;
            }
        }
        s += "\x1b[0m\r\n";
    }
    return s;
}

class ScreenAgreesWithLibvterm : public ::testing::TestWithParam<ScreenCase> {};

TEST_P(ScreenAgreesWithLibvterm, CellByCellAfterEveryStep) {
    const ScreenCase& c = GetParam();
    Scrollback ours(500), theirs(500);
    TerminalEmulator emu(c.rows, c.cols);
    emu.setScrollback(&ours);
    test::LibvtermReference ref(c.rows, c.cols, &theirs);
    for (size_t i = 0; i < c.steps.size(); ++i) {
        const Step& step = c.steps[i];
        if (step.rows > 0) {
            emu.resize(step.rows, step.cols);
            ref.resize(step.rows, step.cols);
        } else {
            emu.write(step.bytes);
            ref.write(step.bytes);
        }
        const std::string difference = test::firstDifference(ref, &theirs, emu);
        ASSERT_EQ(difference, "") << c.name << ", step " << i;
    }
}

const std::string kWrapped = std::string(50, 'x') + "\r\n" + std::string(130, 'y') + "\r\n" + std::string(75, 'z');

INSTANTIATE_TEST_SUITE_P(TerminalScreen, ScreenAgreesWithLibvterm, ::testing::Values(
    ScreenCase{"lines scroll into the scrollback", 5, 20, {{lines(12, 15)}, {"tail"}}},
    ScreenCase{"colours and attributes", 4, 30,
        {{"\x1b[31mred\x1b[1;4mbold\x1b[3;9;7mx\x1b[0m \x1b[38;5;200mi\x1b[48;5;17mj\x1b[38;2;1;2;3mrgb\x1b[0m"},
         {"\x1b[5;8;11;73mk\x1b[m\r\n\x1b[4:3mcurly\x1b[24m" + lines(6, 10)}}},
    ScreenCase{"wide characters and the right margin", 4, 9,
        {{"ab\xe4\xb8\xad\xe6\x96\x87\xed\x95\x9c" "cd\xe4\xb8\xad\r\n"}, {"12345678\xe4\xb8\xad" "x\r\n" + lines(4, 5)}}},
    ScreenCase{"combining marks", 3, 10, {{"e\xcc\x81\xcc\xa3 a\xcc\x88 \xe4\xb8\xad\xcc\x81\r\n" + lines(3, 4)}}},
    ScreenCase{"scroll region from the top", 6, 12, {{lines(6, 5)}, {"\x1b[1;4r\x1b[4;1H\n\n\nA\x1b[r"}, {lines(4, 3)}}},
    ScreenCase{"scroll region in the middle", 6, 12,
        {{lines(5, 5)}, {"\x1b[2;5r\x1b[5;1H\n\nB\x1b[2;1H\x1bM\x1bMC\x1b[3T\x1b[2S"}}},
    ScreenCase{"insert and delete lines", 6, 10, {{lines(5, 8)}, {"\x1b[2;1H\x1b[2L\x1b[4;1H\x1b[3M\x1b[44m\x1b[L"}}},
    ScreenCase{"insert, delete and erase characters", 3, 12,
        {{"abcdefghijkl\r\n\xe4\xb8\xad" "bcdef"}, {"\x1b[1;3H\x1b[2@\x1b[1;8H\x1b[3P\x1b[2;1H\x1b[42m\x1b[4X\x1b[2;5H\x1b[2@"}}},
    ScreenCase{"erase with a background colour", 4, 10,
        {{lines(4, 9)}, {"\x1b[2;4H\x1b[41m\x1b[K\x1b[1K\x1b[3;3H\x1b[J\x1b[1;5H\x1b[45m\x1b[1J\x1b[0m\r\n\r\n\r\n\r\n"}}},
    ScreenCase{"alternate screen", 5, 12,
        {{lines(7, 6)}, {"\x1b[?1049h\x1b[44malt" + lines(7, 4)}, {"\x1b[?1049l"}, {"back\r\n" + lines(3, 3)}}},
    ScreenCase{"origin mode", 6, 10, {{"\x1b[3;5r\x1b[?6h\x1b[1;1HO\x1b[9;9HP\r\n\n\nQ\x1b[?6l\x1b[r\x1b[1;1HR"}}},
    ScreenCase{"left and right margins", 5, 12,
        {{lines(5, 11)}, {"\x1b[?69h\x1b[3;8s\x1b[2;4r\x1b[4;3H\n\nM\x1b[2;3H\x1b[2L\x1b[3;4H\x1b[2P\x1b[?69l\x1b[r"}}},
    ScreenCase{"reflow narrow, wide and narrow again", 6, 40,
        {{kWrapped}, resizeTo(6, 17), resizeTo(6, 100), resizeTo(6, 23), {"more\r\n" + lines(3, 30)}, resizeTo(6, 40)}},
    ScreenCase{"taller and shorter", 5, 20,
        {{lines(14, 12)}, resizeTo(9, 20), resizeTo(3, 20), {"abc"}, resizeTo(12, 20), resizeTo(12, 7)}},
    ScreenCase{"wide characters reflowed", 4, 11,
        {{"\xe4\xb8\xad\xe6\x96\x87\xed\x95\x9c\xea\xb8\x80\xe4\xb8\xad\xe6\x96\x87\xed\x95\x9c\xea\xb8\x80!\r\n" +
          lines(4, 7)}, resizeTo(4, 6), resizeTo(6, 15)}},
    ScreenCase{"reverse screen", 3, 10, {{"\x1b[?5hab\x1b[7mcd\r\n" + lines(3, 5)}, resizeTo(5, 10), {"\x1b[?5l"}}},
    ScreenCase{"double-width line", 4, 12, {{"abcdefghij\x1b#6\r\nklm\x1b#3\x1b[3;1Hxyz\x1b#5"}}},
    ScreenCase{"protected cells and selective erase", 3, 10,
        {{"ab\x1b[1\"qcd\x1b[0\"qef\r\ngh\x1b[1\"qij\x1b[0\"q\x1b[1;1H\x1b[?K\x1b[2;1H\x1b[?2J\x1b[3;1H\x1b[?1J"}}},
    ScreenCase{"tabs, backspace and carriage return", 3, 20, {{"a\tb\tc\x08\x08X\rY\x1b[3g\x1bH\t\x1b[2;5H\x1bH\r\tT"}}},
    ScreenCase{"resize on the alternate screen", 5, 14,
        {{lines(8, 10)}, {"\x1b[?1049hfull" + lines(4, 13)}, resizeTo(7, 9), {"x\r\n"}, {"\x1b[?1049l"}, resizeTo(5, 14)}},
    ScreenCase{"the benchmark's mixed stream", 26, 108, {{mixedStream(7, 120)}, resizeTo(20, 61), {mixedStream(8, 40)},
                                                           resizeTo(26, 108)}}),
    [](const auto& info) {
        std::string n = info.param.name;
        for (char& ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

// Runs of plain text reach the screen in one call each; the same bytes written one at a time go glyph by glyph. Both
// must leave the same screen, cursor and scrollback, at the edges of a run too: wide characters around and under
// it, the margin, a mark after it, protected cells, double-width lines, insert mode.
struct RunCase {
    const char* name;
    int rows;
    int cols;
    std::string bytes;
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

std::string everything(const TerminalEmulator& emu) {
    std::string out = fmt::format("cursor {},{}\n", emu.cursorRow(), emu.cursorCol());
    for (int r = 0; r < emu.rows(); ++r)
        for (int c = 0; c < emu.cols(); ++c) out += fmt::format("{},{} [{}]\n", r, c, test::ourCell(emu, r, c));
    return out + test::scrollbackText(*emu.scrollback());
}

class RunsOfText : public ::testing::TestWithParam<RunCase> {};

TEST_P(RunsOfText, LandAsTheyDoCharacterByCharacter) {
    const RunCase& c = GetParam();
    Scrollback wholeLines(100), byteLines(100);
    TerminalEmulator whole(c.rows, c.cols), bytewise(c.rows, c.cols);
    whole.setScrollback(&wholeLines);
    bytewise.setScrollback(&byteLines);
    whole.write(c.bytes);
    for (char ch : c.bytes) bytewise.write(&ch, 1);
    EXPECT_EQ(everything(whole), everything(bytewise)) << c.name;
}

const std::string kWide = "\xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97\xe4\xb8\xad";  // four wide characters

INSTANTIATE_TEST_SUITE_P(TerminalScreen, RunsOfText, ::testing::Values(
    RunCase{"over wide characters", 4, 10,
        kWide + "\r\n" + kWide + "\r\n" + kWide + "\x1b[1;2Habcdefg\x1b[2;3Habc\x1b[3;1Hwxyz\x1b[3;4Hpq"},
    RunCase{"to the margin and past it", 4, 10,
        "0123456789abcdefghijklmnopqrstuvwxyz\r\n\x1b[?7l0123456789abcdefgh\x1b[?7h\r\nabcdefghi\xe4\xb8\xadxy"},
    RunCase{"a mark after a run", 3, 12,
        "abcdef\xcc\x81gh\r\nabc\xe4\xb8\xad\xcc\x81def\r\ne\xcc\x81a\xcc\x88 xyz\x1b[3;1Hqwertyuiop"},
    RunCase{"protected cells, double width and insert", 4, 12,
        "\x1b[1\"qabcdef\x1b[0\"qghij\x1b[1;1H\x1b[?K\r\n\x1b#6abcdefghijkl\r\n\x1b[44mabcdefgh\x1b[3;3H\x1b[4hXYZ\x1b[4l"},
    RunCase{"the benchmark's mixed stream", 26, 108, mixedStream(11, 60)}),
    [](const auto& info) {
        std::string n = info.param.name;
        for (char& ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

// Writing over either half of a wide character leaves the other half blank: libvterm's own screen kept the wide
// character's head, which then claimed the cell of the narrow character written after it.
TEST(TerminalScreen, ANarrowCharacterOverHalfAWideOneBlanksTheOtherHalf) {
    TerminalEmulator emu(2, 10);
    emu.write("\xe4\xb8\xad\xe6\x96\x87\x1b[1;1Ha\x1b[1;4Hb");
    EXPECT_EQ(emu.cellAt(0, 0).codepoint, U'a');
    EXPECT_EQ(emu.cellAt(0, 0).flags & TerminalCell::DoubleWidth, 0);
    EXPECT_EQ(emu.cellAt(0, 1).codepoint, 0u);
    EXPECT_EQ(emu.cellAt(0, 2).codepoint, 0u);
    EXPECT_EQ(emu.cellAt(0, 3).codepoint, U'b');
    EXPECT_EQ(emu.rowText(0), "a  b");
    // A wide character written one cell into another takes its tail and blanks its head.
    emu.write("\x1b[2;1H\xe4\xb8\xad\x1b[2;2H\xe6\x96\x87");
    EXPECT_EQ(emu.cellAt(1, 0).codepoint, 0u);
    EXPECT_EQ(emu.cellAt(1, 1).codepoint, 0x6587u);
    EXPECT_EQ(emu.cellAt(1, 2).codepoint, TerminalCell::kWideTail);
}

// The host's modes are kept and reported back (the cursor's visibility, the alternate screen, mouse reports): the
// emulator used to turn every mode down, so libvterm answered queries with the old value and never cleared the
// alternate screen on entering it.
TEST(TerminalScreen, ModesTheHostSetsAreKept) {
    TerminalEmulator emu(3, 10);
    test::OutputCapture out;
    out.attach(emu);
    emu.write("\x1b[?25l\x1b[?25$p\x1b[?1049h\x1b[?1047$p\x1b[?1000h\x1b[?1000$p");
    EXPECT_EQ(out.take(), "\x1b[?25;2$y\x1b[?1047;1$y\x1b[?1000;1$y");
    EXPECT_FALSE(emu.cursorVisible());
    // Each visit to the alternate screen starts blank.
    emu.write("junk\x1b[?1049l\x1b[?1049h");
    EXPECT_EQ(emu.rowText(0), "");
    emu.write("\x1b[?1049l\x1b[?1047$p");
    EXPECT_EQ(out.take(), "\x1b[?1047;2$y");
}

// A scroll as tall as the screen (a one-row screen, or SU with a large count) still hands its rows to the
// scrollback; libvterm's own screen erased them.
TEST(TerminalScreen, RowsScrolledAwayWholesaleReachTheScrollback) {
    Scrollback sb(100);
    TerminalEmulator emu(1, 10);
    emu.setScrollback(&sb);
    emu.write("one\r\ntwo\r\nthree");
    ASSERT_EQ(sb.size(), 2);
    EXPECT_EQ(bufferRowText(-2, &sb, emu), "one");
    EXPECT_EQ(bufferRowText(-1, &sb, emu), "two");

    TerminalEmulator tall(3, 10);
    Scrollback lines(100);
    tall.setScrollback(&lines);
    tall.write("a\r\nb\r\nc\x1b[5S");
    EXPECT_EQ(lines.size(), 3);
    EXPECT_EQ(tall.rowText(0), "");
}

// Palette and default colours apply to what is on the screen at once, and the scrollback keeps what it stored.
TEST(TerminalScreen, NewColoursShowOnTheLiveScreenOnly) {
    Scrollback sb(100);
    TerminalEmulator emu(2, 10);
    emu.setScrollback(&sb);
    emu.write("\x1b[31mold\x1b[0m\r\n\r\n\x1b[31mlive\x1b[0m");
    emu.setPaletteColor(1, 0xff0000aa);
    emu.setDefaultColors(0xff111111, 0xff222222);
    EXPECT_EQ(emu.cellAt(1, 0).fg, 0xff0000aau);
    EXPECT_EQ(emu.cellAt(1, 5).bg, 0xff222222u);
    ASSERT_EQ(sb.size(), 1);
    EXPECT_NE(sb.line(0)[0].fg, 0xff0000aau);
    EXPECT_EQ(sb.line(0)[0].codepoint, U'o');
}

} // namespace
} // namespace ovrin
