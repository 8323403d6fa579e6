// The terminal library as we build it (libvterm 0.3.3 with our patch): what a host prints is parsed the same however
// the bytes are cut into writes, and no output, however hostile, crashes or hangs it. The reproducers under
// reproducers/ are inputs that crashed or hung the library (and the 0.1.4 release before it).
#include "terminal/Scrollback.h"
#include "terminal/TerminalEmulator.h"
#include "terminal/TerminalText.h"
#include "tests/terminal/TerminalTestUtil.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

namespace ovrin {
namespace {

using test::cellChars;
using test::screenDump;

// Every way of cutting the input in two must give the screen that one whole write gives.
TEST(TerminalWrites, EveryCutPointGivesTheSameScreenAsOneWrite) {
    const std::string input =
        "\x1b]2;a title\x07" "caf\xc3\xa9 \xe4\xb8\xad\xe6\x96\x87 \xf0\x9f\x98\x80 e\xcc\x81\xcc\xa3!\r\n"
        "\x1b[1;31mred\x1b[0m \x1b[38;2;10;20;30mrgb\x1b[m\x1b]0;second\x1b\\ tail\xc3\xa9\r\n"
        "\x1b[32m" + std::string(29, '.') + "e\xcc\x81\xcc\xa3" "wrapped\r\n"
        + std::string(28, ',') + "\xe4\xb8\xad\xcc\x81!\x1b[3J";
    TerminalEmulator whole(5, 30);
    whole.write(input);
    const std::string expected = screenDump(whole);
    ASSERT_EQ(whole.title(), "second");
    for (size_t cut = 1; cut < input.size(); ++cut) {
        TerminalEmulator emu(5, 30);
        emu.write(input.substr(0, cut));
        emu.write(input.substr(cut));
        ASSERT_EQ(screenDump(emu), expected) << "cut at byte " << cut;
        ASSERT_EQ(emu.title(), "second") << "cut at byte " << cut;
    }
}

// With the line-drawing set in GL, a byte above 0x7f is read as UTF-8 and the printable bytes after it as line
// drawing, however the writes fall: a sequence cut short ends as one bad character before them.
TEST(TerminalWrites, TheLineDrawingSetReadsItsBytesWhereverAWriteEnds) {
    const std::string input = "\x1b(0l\xceuq\xe2\x94\x82k\x1b(B ok";
    TerminalEmulator whole(2, 20);
    whole.write(input);
    EXPECT_EQ(whole.rowText(0).substr(0, 21), "\xe2\x94\x8c\xef\xbf\xbd\xe2\x94\xa4\xe2\x94\x80\xe2\x94\x82\xe2\x94\x90 ok");
    for (size_t cut = 1; cut < input.size(); ++cut) {
        TerminalEmulator emu(2, 20);
        emu.write(input.substr(0, cut));
        emu.write(input.substr(cut));
        ASSERT_EQ(screenDump(emu), screenDump(whole)) << "cut at byte " << cut;
    }
}

TEST(TerminalWrites, ByteByByteWritesGiveTheSameScreen) {
    const std::string input = "x\xe2\x82\xac\x1b]2;t\x07\x1b[4mu\x1b[0m e\xcc\x81\r\n\xf0\x9f\x98\x80";
    TerminalEmulator whole(3, 10), bytes(3, 10);
    whole.write(input);
    for (char c : input) bytes.write(&c, 1);
    EXPECT_EQ(screenDump(bytes), screenDump(whole));
    EXPECT_EQ(bytes.title(), "t");
}

// A combining mark that starts a write joins the base that filled the last column (narrow and wide), and the
// wrap still happens before the next character.
TEST(TerminalWrites, CombiningMarkAfterTheRightMarginJoinsItsBase) {
    TerminalEmulator emu(3, 10);
    emu.write("123456789e");
    emu.write("\xcc\x81X");
    EXPECT_EQ(cellChars(emu, 0, 9), (std::vector<uint32_t>{U'e', 0x301}));
    EXPECT_EQ(emu.cellAt(1, 0).codepoint, U'X');
    EXPECT_EQ(emu.cursorRow(), 1);
    EXPECT_EQ(emu.cursorCol(), 1);

    TerminalEmulator wide(3, 10);
    wide.write("12345678\xe4\xb8\xad");
    wide.write("\xcc\x81");
    EXPECT_EQ(cellChars(wide, 0, 8), (std::vector<uint32_t>{0x4E2D, 0x301}));
}

// The combining marks that lie among the wide characters (the kana voiced sound mark of decomposed Japanese text,
// the ideographic tone marks) join the cell before them and add no width, in one write or cut anywhere: か + U+3099
// takes the same two columns as the composed が, so the line after it does not wrap early.
TEST(TerminalWrites, WideRangeCombiningMarksAddNoWidthWhereverAWriteEnds) {
    const std::string input = "\xe3\x81\x8b\xe3\x82\x99\xe3\x81\xaa\xe3\x80\xab\xe3\x83\x8a!";  // か゛な〫ナ!
    TerminalEmulator whole(2, 7);
    whole.write(input);
    EXPECT_EQ(cellChars(whole, 0, 0), (std::vector<uint32_t>{0x304B, 0x3099}));
    EXPECT_EQ(cellChars(whole, 0, 2), (std::vector<uint32_t>{0x306A, 0x302B}));
    EXPECT_EQ(cellChars(whole, 0, 4), (std::vector<uint32_t>{0x30CA}));
    EXPECT_EQ(whole.cellAt(0, 6).codepoint, U'!');
    EXPECT_EQ(whole.rowText(1), "");
    for (size_t cut = 1; cut < input.size(); ++cut) {
        TerminalEmulator emu(2, 7);
        emu.write(input.substr(0, cut));
        emu.write(input.substr(cut));
        ASSERT_EQ(screenDump(emu), screenDump(whole)) << "cut at byte " << cut;
    }
}

TEST(TerminalWrites, EraseSavedLinesClearsOnlyTheHistoryBeforeIt) {
    Scrollback sb(1000);
    TerminalEmulator emu(2, 10);
    emu.setScrollback(&sb);
    emu.write("a\r\nb\r\nc\r\n");
    ASSERT_EQ(sb.size(), 2);
    emu.write("\x1b[H\x1b[2J\x1b[3Jnew1\r\nnew2\r\nnew3");
    ASSERT_EQ(sb.size(), 1);
    EXPECT_EQ(sb.line(0)[3].codepoint, U'1');
    // Cut inside the sequence.
    emu.write("\x1b[");
    EXPECT_EQ(sb.size(), 1);
    emu.write("3J");
    EXPECT_EQ(sb.size(), 0);
    // Other erase forms keep the history.
    emu.write("x\r\ny\r\n1\r\n2\r\n3\x1b[2J\x1b[J\x1b[13J");
    EXPECT_EQ(sb.size(), 4);
}

TEST(TerminalWrites, ALongTitleIsCutAndTheTextAfterItShows) {
    TerminalEmulator emu(3, 20);
    emu.write("\x1b]2;" + std::string(100000, 'x'));
    emu.write("\x07visible");
    EXPECT_EQ(emu.rowText(0), "visible");
    EXPECT_EQ(emu.title().size(), 4096u);
    emu.write("\r\nbefore\x1b]2;ti");
    EXPECT_EQ(emu.rowText(1), "before");
    emu.write("tle\x07");
    EXPECT_EQ(emu.title(), "title");
}

// A line longer than the screen wraps at 80 columns and comes back whole when the screen is widened again.
TEST(TerminalWrites, AResizeReflowsWrappedLines) {
    Scrollback sb(1000);
    TerminalEmulator emu(24, 120);
    emu.setScrollback(&sb);
    std::string line;
    for (int i = 0; i < 120; ++i) line += static_cast<char>('a' + i % 26);
    emu.write("$ " + line.substr(0, 118) + "\r\n" + line + "\r\n$ ");
    ASSERT_EQ(emu.rowText(1), line);

    emu.resize(24, 80);
    EXPECT_EQ(emu.rowText(2), line.substr(0, 80));
    EXPECT_EQ(emu.rowText(3), line.substr(80));
    EXPECT_EQ(emu.rowText(4), "$");

    emu.resize(24, 120);
    EXPECT_EQ(emu.rowText(1), line);
    EXPECT_EQ(emu.rowText(2), "$");
    EXPECT_EQ(emu.cursorRow(), 2);
    EXPECT_EQ(emu.cursorCol(), 2);
}

std::string historyText(const Scrollback& sb, const TerminalEmulator& emu, int index) {
    return bufferRowText(index - sb.size(), &sb, emu);
}

// A listing on a screen that wraps none of it goes through a font change that makes every line two rows and pushes
// most of them into the scrollback; back at the first size, screen and scrollback hold the lines as they were.
TEST(TerminalWrites, NarrowThenWideGivesTheOriginalLinesBack) {
    Scrollback sb(1000);
    TerminalEmulator emu(24, 100);
    emu.setScrollback(&sb);
    std::vector<std::string> lines{"$ ls -la /etc | head -30", "total 1234"};
    for (int i = 0; i < 28; ++i)
        lines.push_back(fmt::format("-rw-r--r--  1 root root {:>6} Jan {:>2} 10:{:02} file-number-{}.conf", 100 + i * 37,
                                    i + 1, i, i));
    std::string text;
    for (const auto& l : lines) text += l + "\r\n";
    emu.write(text + "\x1b[32m$\x1b[0m ");
    ASSERT_EQ(sb.size(), 7);
    const std::string before = screenDump(emu);

    emu.resize(12, 43);
    EXPECT_EQ(emu.rowText(0), lines[24].substr(43));
    EXPECT_EQ(emu.rowText(1), lines[25].substr(0, 43));
    EXPECT_EQ(emu.rowText(11), "$");
    EXPECT_EQ(emu.cursorRow(), 11);
    // The history is cut at the new width too, each line's later rows marked as carrying it on; the start of the
    // line on the screen's first row is the newest.
    ASSERT_EQ(sb.size(), 2 + 22 * 2 + 1);
    EXPECT_EQ(historyText(sb, emu, 46), lines[24].substr(0, 43));
    EXPECT_EQ(historyText(sb, emu, 0), lines[0]);
    EXPECT_EQ(historyText(sb, emu, 2), lines[2].substr(0, 43));
    EXPECT_EQ(historyText(sb, emu, 3), lines[2].substr(43));
    EXPECT_FALSE(sb.continues(2));
    EXPECT_TRUE(sb.continues(3));

    emu.resize(24, 100);
    EXPECT_EQ(screenDump(emu), before);
    ASSERT_EQ(sb.size(), 7);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(historyText(sb, emu, i), lines[static_cast<size_t>(i)]) << i;
}

// Output on a narrow screen scrolls the rows of wrapped lines off the top one by one; they join again when the
// screen is widened, also a line that was cut between the scrollback and the screen.
TEST(TerminalWrites, RowsWrappedOffTheTopJoinAgainWhenWidened) {
    Scrollback sb(1000);
    TerminalEmulator emu(5, 20);
    emu.setScrollback(&sb);
    std::vector<std::string> lines;
    for (char c = 'a'; c < 'f'; ++c) {
        std::string line;
        for (int i = 0; i < 50; ++i) line += i % 7 ? c : static_cast<char>('0' + i / 7);
        lines.push_back(line);
    }
    for (const auto& l : lines) emu.write(l + "\r\n");
    emu.write("$ ");
    // Each line took three rows; the screen starts with the last row of the fourth line.
    ASSERT_EQ(emu.rowText(0), lines[3].substr(40));
    ASSERT_EQ(sb.size(), 11);
    EXPECT_EQ(historyText(sb, emu, 9), lines[3].substr(0, 20));
    EXPECT_FALSE(sb.continues(9));
    EXPECT_TRUE(sb.continues(10));

    emu.resize(5, 60);
    EXPECT_EQ(emu.rowText(0), lines[1]);
    EXPECT_EQ(emu.rowText(1), lines[2]);
    EXPECT_EQ(emu.rowText(2), lines[3]);
    EXPECT_EQ(emu.rowText(3), lines[4]);
    EXPECT_EQ(emu.rowText(4), "$");
    EXPECT_EQ(emu.cursorRow(), 4);
    EXPECT_EQ(emu.cursorCol(), 2);
    ASSERT_EQ(sb.size(), 1);
    EXPECT_EQ(historyText(sb, emu, 0), lines[0]);
}

// One reproducer: `size R C` (create or resize), `scrollback`, `w HEX...` (one write), `r R C` (resize).
void runScript(const std::filesystem::path& path) {
    std::ifstream in(path);
    ASSERT_TRUE(in) << path;
    std::unique_ptr<TerminalEmulator> emu;
    Scrollback sb(1000);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string verb;
        words >> verb;
        if (verb == "size" || verb == "r") {
            int rows = 0, cols = 0;
            words >> rows >> cols;
            if (!emu) emu = std::make_unique<TerminalEmulator>(rows, cols);
            else emu->resize(rows, cols);
        } else if (verb == "scrollback" && emu) {
            emu->setScrollback(&sb);
        } else if (verb == "w" && emu) {
            std::string bytes, hex;
            while (words >> hex) bytes += static_cast<char>(std::strtoul(hex.c_str(), nullptr, 16));
            emu->write(bytes);
        }
    }
    ASSERT_TRUE(emu) << path;
    // The emulator is still whole: the cursor is on the screen and every row can be read.
    EXPECT_GE(emu->cursorRow(), 0);
    EXPECT_LT(emu->cursorRow(), emu->rows());
    EXPECT_GE(emu->cursorCol(), 0);
    EXPECT_LT(emu->cursorCol(), emu->cols());
    for (int r = 0; r < emu->rows(); ++r) (void)emu->rowText(r);
}

class TerminalReproducerTest : public ::testing::TestWithParam<std::string> {};

TEST_P(TerminalReproducerTest, HostOutputNeitherCrashesNorHangs) {
    const auto started = std::chrono::steady_clock::now();
    runScript(std::filesystem::path(std::getenv("OVRIN_SOURCE_DIR")) / "tests/terminal/reproducers" / GetParam());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Libvterm, TerminalReproducerTest, ::testing::Values(
    "popline_wide-cjk_scrollback_narrow_then_tall.script",
    "vterm_csi_args-callbacks_pointer.script", "vterm_csi_args-seventeen_args.script",
    "vterm_decrqss-decrqss_8t.script", "vterm_erase_null-dwl_one_col.script",
    "vterm_rep_hang-rep.script", "vterm_rep_hang-rep2.script", "vterm_rep_hang-rep3.script",
    "vterm_rep_hang-rep_at_start.script", "vterm_rep_hang-t.script",
    "vterm_scroll-a.script", "vterm_scroll-b.script", "vterm_scroll-b_full.script",
    "vterm_scroll-ri_one_row.script", "vterm_scroll-scroll_region_shrink.script", "vterm_scroll-t.script",
    "vterm_strbuf-dcs_split_st.script", "vterm_strbuf-osc_esc_nul.script", "vterm_strbuf-osc_split_st.script",
    "vterm_utf8-split.script", "vterm_wide-wide_one_col.script",
    "vterm_saved_cursor-restore_after_shrink.script"),
    [](const auto& info) {
        std::string n = info.param.substr(0, info.param.find('.'));
        for (char& c : n)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return n;
    });

// A cursor saved on a larger screen comes back inside the smaller one; text written there stays on the screen.
TEST(TerminalWrites, ACursorSavedBeforeTheScreenShrankIsRestoredInsideIt) {
    TerminalEmulator emu(10, 20);
    emu.write("\x1b[8;15H\x1b" "7");
    emu.resize(3, 1);
    emu.write("\x1b" "8X");
    EXPECT_LT(emu.cursorRow(), 3);
    EXPECT_LT(emu.cursorCol(), 1);
    emu.resize(3, 4);
    EXPECT_NE(emu.rowText(2).find('X'), std::string::npos);
}

// What the host asks of the parser is bounded: seventeen and more CSI arguments, and numbers past any range.
TEST(TerminalWrites, OversizedCsiArgumentsAreBounded) {
    TerminalEmulator emu(5, 20);
    std::string many = "\x1b[";
    for (int i = 0; i < 40; ++i) many += "4702111234474983745;";
    emu.write(many + "1mX");
    // A repeat count past any range fills the rest of the row; a cursor move past it stops at the margin.
    emu.write("\x1b[99999999999999999999bY\x1b[999999999999999999999CZ");
    EXPECT_EQ(emu.cellAt(0, 0).codepoint, U'X');
    EXPECT_EQ(emu.cellAt(0, 19).codepoint, U'X');
    EXPECT_EQ(emu.cellAt(1, 0).codepoint, U'Y');
    EXPECT_EQ(emu.cellAt(1, 19).codepoint, U'Z');
    EXPECT_EQ(emu.cursorRow(), 1);
    EXPECT_EQ(emu.cursorCol(), 19);
}

} // namespace
} // namespace ovrin
