// The libvterm release we build against (0.1.x) has defects the emulator works around. Each workaround has a test
// through the emulator, and a test that the defect is still there in bare libvterm: when a later release fixes
// it, that test fails and the workaround can go.
#include "terminal/Scrollback.h"
#include "terminal/TerminalEmulator.h"
#include "tests/terminal/TerminalTestUtil.h"

#include <gtest/gtest.h>

#include <cstring>

namespace ovrin {
namespace {

using test::cellChars;
using test::screenDump;

// Bare libvterm with a title callback, as a later release would be used without the filter.
struct BareVterm {
    VTerm* vt;
    VTermScreen* screen;
    std::string title;
    BareVterm() : vt(vterm_new(4, 20)), screen(vterm_obtain_screen(vt)) {
        vterm_set_utf8(vt, 1);
        static const VTermScreenCallbacks cb = {nullptr, nullptr, nullptr, &BareVterm::prop,
                                                nullptr, nullptr, nullptr, nullptr};
        vterm_screen_set_callbacks(screen, &cb, this);
        vterm_screen_reset(screen, 1);
    }
    ~BareVterm() { vterm_free(vt); }
    void write(const char* s) { vterm_input_write(vt, s, std::strlen(s)); }
    uint32_t at(int col) {
        VTermScreenCell c;
        vterm_screen_get_cell(screen, VTermPos{0, col}, &c);
        return c.chars[0];
    }
    static int prop(VTermProp p, VTermValue* v, void* user) {
        if (p == VTERM_PROP_TITLE) static_cast<BareVterm*>(user)->title = v->string;
        return 1;
    }
};

TEST(Libvterm01, StillManglesAUtf8SequenceCutByTheEndOfAWrite) {
    BareVterm bare;
    bare.write("a\xc3");
    bare.write("\xa9Z");
    EXPECT_EQ(bare.at(1), 0xFFFDu) << "libvterm now keeps cut UTF-8: the filter's UTF-8 hold-back can go";
}

TEST(Libvterm01, StillLosesATitleCutByTheEndOfAWrite) {
    BareVterm bare;
    bare.write("\x1b]2;hel");
    bare.write("lo\x07");
    EXPECT_EQ(bare.title, "") << "libvterm now assembles cut titles: the filter's OSC hold-back can go";
}

template <typename Callbacks>
constexpr bool hasSbClear = requires(Callbacks c) { c.sb_clear; };

TEST(Libvterm01, StillHasNoScrollbackClearCallback) {
    EXPECT_FALSE(hasSbClear<VTermScreenCallbacks>) << "libvterm reports CSI 3 J itself now: use sb_clear instead of the filter's scan";
}

TEST(Libvterm01, StillDropsACombiningMarkThatStartsAWriteAfterTheRightMargin) {
    BareVterm bare;
    bare.write("1234567890123456789e");
    bare.write("\xcc\x81");
    VTermScreenCell c;
    vterm_screen_get_cell(bare.screen, VTermPos{0, 19}, &c);
    EXPECT_EQ(c.chars[1], 0u) << "libvterm now merges this mark: the emulator's margin repair can go";
}

// Every way of cutting the input in two must give the screen that one whole write gives.
TEST(TerminalInputFilter, EveryCutPointGivesTheSameScreenAsOneWrite) {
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
    }
}

TEST(TerminalInputFilter, ByteByByteWritesGiveTheSameScreen) {
    const std::string input = "x\xe2\x82\xac\x1b]2;t\x07\x1b[4mu\x1b[0m e\xcc\x81\r\n\xf0\x9f\x98\x80";
    TerminalEmulator whole(3, 10), bytes(3, 10);
    whole.write(input);
    for (char c : input) bytes.write(&c, 1);
    EXPECT_EQ(screenDump(bytes), screenDump(whole));
}

TEST(TerminalInputFilter, CombiningMarkAfterTheRightMarginJoinsItsBase) {
    TerminalEmulator emu(3, 10);
    emu.write("123456789e");
    emu.write("\xcc\x81X");
    EXPECT_EQ(cellChars(emu, 0, 9), (std::vector<uint32_t>{U'e', 0x301}));
    EXPECT_EQ(emu.cellAt(1, 0).codepoint, U'X');
    EXPECT_EQ(emu.cursorRow(), 1);
    EXPECT_EQ(emu.cursorCol(), 1);
}

TEST(TerminalInputFilter, EraseSavedLinesClearsOnlyTheHistoryBeforeIt) {
    Scrollback sb(1000);
    TerminalEmulator emu(2, 10);
    emu.setScrollback(&sb);
    emu.write("a\r\nb\r\nc\r\n");
    ASSERT_EQ(sb.size(), 2);
    emu.write("\x1b[H\x1b[2J\x1b[3Jnew1\r\nnew2\r\nnew3");
    ASSERT_EQ(sb.size(), 1);
    EXPECT_EQ(sb.line(0)[3].codepoint, U'1');
    // Cut inside the sequence, and the private form.
    emu.write("\x1b[");
    EXPECT_EQ(sb.size(), 1);
    emu.write("3J");
    EXPECT_EQ(sb.size(), 0);
    emu.write("x\r\ny\r\nz\x1b[?3J");
    EXPECT_EQ(sb.size(), 0);
    // Other erase forms keep the history.
    emu.write("1\r\n2\r\n3\x1b[2J\x1b[J\x1b[13J");
    EXPECT_EQ(sb.size(), 2);
}

TEST(TerminalInputFilter, AnOverlongUnfinishedStringIsPassedOnNotHeld) {
    TerminalEmulator emu(3, 20);
    std::string osc = "\x1b]2;" + std::string(VtermInputFilter::kMaxHeldString + 10, 'x');
    emu.write(osc);
    emu.write("\x07visible");
    EXPECT_EQ(emu.rowText(0), "visible");
    // A short title held across writes does not delay the text before it.
    emu.write("\r\nbefore\x1b]2;ti");
    EXPECT_EQ(emu.rowText(1), "before");
    emu.write("tle\x07");
    EXPECT_EQ(emu.title(), "title");
}

} // namespace
} // namespace ovrin
