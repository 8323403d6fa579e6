/*
 * Feeds key-downs, text events and pastes to a key input and compares the bytes that come out of
 * the emulator's output callback. Writing a mode sequence to the emulator plays the remote host
 * and changes how later input is encoded. Taking the captured output empties it, so successive
 * checks see only what was sent in between. A consumed key-down can leave a pending chord that
 * swallows the text event after it, so the order of calls matters.
 */
#include "app/platform/KeyCodes.h"
#include "terminal/TerminalEmulator.h"
#include "terminal/TerminalKeyInput.h"
#include "tests/terminal/TerminalTestUtil.h"
#include "tests/terminal/XtermKeys.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace ovrin {
namespace {

struct KeyCase {
    // Also becomes the test's name once other characters are turned into underscores, so two rows
    // must not collapse to the same one.
    const char* name;
    int32_t key;
    int32_t mods;
    bool handled;
    const char* bytes;
    const char* modes = "";  // written to the emulator first
};

class TerminalKeyTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(TerminalKeyTest, EncodesTheKeyAsATerminalDoes) {
    const auto& c = GetParam();
    TerminalEmulator emu(24, 80);
    test::OutputCapture out;
    out.attach(emu);
    emu.write(c.modes);
    // Drops whatever the mode sequence itself made the emulator send, so the comparison sees only
    // the key's bytes.
    out.take();
    TerminalKeyInput input(&emu);
    EXPECT_EQ(input.keyDown(c.key, c.mods), c.handled) << c.name;
    EXPECT_EQ(out.take(), std::string(c.bytes)) << c.name;
}

// In the longer cursor sequences the modifier is 1, plus 1 for shift, 2 for alt and 4 for ctrl:
// ctrl+right gives 5, shift+up gives 2. Ctrl with a letter keeps the low five bits, so c, 0x63,
// becomes 0x03; slash, 0x2f, would give 0x0f that way and needs its own case for 0x1f. Rows marked
// unhandled also expect no bytes.
INSTANTIATE_TEST_SUITE_P(TerminalKeyInput, TerminalKeyTest, ::testing::Values(
    KeyCase{"up", keys::Up, 0, true, "\x1b[A"},
    KeyCase{"left in application cursor mode", keys::Left, 0, true, "\x1bOD", "\x1b[?1h"},
    KeyCase{"ctrl+right", keys::Right, keys::kModCtrl, true, "\x1b[1;5C"},
    KeyCase{"shift+up", keys::Up, keys::kModShift, true, "\x1b[1;2A"},
    KeyCase{"f1", keys::F1, 0, true, "\x1bOP"},
    KeyCase{"shift+f5", keys::function(5), keys::kModShift, true, "\x1b[15;2~"},
    KeyCase{"f12", keys::F12, 0, true, "\x1b[24~"},
    KeyCase{"f13 is not ours", keys::F13, 0, false, ""},
    KeyCase{"print screen is not ours", keys::PrintScreen, 0, false, ""},
    KeyCase{"enter", keys::Return, 0, true, "\r"},
    KeyCase{"backspace", keys::Backspace, 0, true, "\x7f"},
    KeyCase{"tab and shift+tab", keys::Tab, keys::kModShift, true, "\x1b[Z"},
    KeyCase{"escape", keys::Escape, 0, true, "\x1b"},
    KeyCase{"delete", keys::Delete, 0, true, "\x1b[3~"},
    KeyCase{"page down", keys::PageDown, 0, true, "\x1b[6~"},
    KeyCase{"home", keys::Home, 0, true, "\x1b[H"},
    KeyCase{"keypad 5 in application keypad mode", keys::Keypad1 + 4, 0, true, "\x1bOu", "\x1b="},
    KeyCase{"keypad enter", keys::KeypadEnter, 0, true, "\r"},
    KeyCase{"keypad enter in application keypad mode", keys::KeypadEnter, 0, true, "\x1bOM", "\x1b="},
    KeyCase{"ctrl+c", 'c', keys::kModCtrl, true, "\x03"},
    KeyCase{"ctrl+shift+c sends what ctrl+c sends", 'c', keys::kModCtrl | keys::kModShift, true, "\x03"},
    KeyCase{"ctrl+alt+c", 'c', keys::kModCtrl | keys::kModAlt, true, "\x1b\x03"},
    KeyCase{"ctrl+bracket", '[', keys::kModCtrl, true, "\x1b"},
    KeyCase{"ctrl+backslash", '\\', keys::kModCtrl, true, "\x1c"},
    KeyCase{"ctrl+m is return, not CSI u", 'm', keys::kModCtrl, true, "\r"},
    KeyCase{"ctrl+j is line feed", 'j', keys::kModCtrl, true, "\n"},
    KeyCase{"ctrl+i is tab", 'i', keys::kModCtrl, true, "\t"},
    KeyCase{"ctrl+slash is unit separator", '/', keys::kModCtrl, true, "\x1f"},
    KeyCase{"ctrl+alt+bracket", '[', keys::kModCtrl | keys::kModAlt, true, "\x1b\x1b"},
    KeyCase{"alt+x", 'x', keys::kModAlt, true, "\x1bx"},
    KeyCase{"alt+shift+x passes no shift", 'x', keys::kModAlt | keys::kModShift, true, "\x1bx"},
    KeyCase{"alt+1 is not ours", '1', keys::kModAlt, false, ""},
    KeyCase{"a plain letter goes by text", 'a', 0, false, ""},
    KeyCase{"any key with the super key", keys::Up, keys::kModSuper, false, ""},
    KeyCase{"a modifier key itself", keys::LeftCtrl, keys::kModCtrl, false, ""}),
    [](const auto& info) {
        std::string n;
        for (const char* p = info.param.name; *p; ++p) n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return n;
    });

// Control bytes would be unreadable in a failure message, so both sides are compared as hex: ESC [
// becomes "1b 5b ".
std::string hex(const std::string& bytes) {
    std::string out;
    char part[4];
    for (const unsigned char b : bytes) {
        std::snprintf(part, sizeof part, "%02x ", b);
        out += part;
    }
    return out;
}

TEST(TerminalKeyInput, EveryCtrlKeySendsWhatXtermSendsAndNoTextAfterIt) {
    TerminalEmulator emu(24, 80);
    test::OutputCapture out;
    out.attach(emu);
    TerminalKeyInput input(&emu);
    for (const test::XtermKey& k : test::kXtermKeys) {
        EXPECT_TRUE(input.keyDown(k.key, k.mods)) << k.name;
        // The window system's text for the key (Ctrl+Shift+/ gives "?", Ctrl+= gives "=") adds nothing.
        if (k.key > ' ' && k.key < 0x7F) {
            const bool question = k.key == '/' && (k.mods & keys::kModShift);
            input.textInput(question ? "?" : std::string(1, static_cast<char>(k.key)).c_str());
        }
        // The keypad operators get a text event here too, equal to the expected bytes; those must
        // still come out only once.
        if (k.key == keys::KeypadPlus || k.key == keys::KeypadMinus || k.key == keys::KeypadMultiply ||
            k.key == keys::KeypadDivide)
            input.textInput(k.bytes.c_str());
        EXPECT_EQ(hex(out.take()), hex(k.bytes)) << k.name;
    }
}

TEST(TerminalKeyInput, CtrlSpaceSendsNul) {
    // The table compares C strings, so NUL is checked here.
    TerminalEmulator emu(24, 80);
    test::OutputCapture out;
    out.attach(emu);
    TerminalKeyInput input(&emu);
    ASSERT_TRUE(input.keyDown(' ', keys::kModCtrl));
    // The explicit length keeps the NUL, which would otherwise end the string and leave it empty.
    EXPECT_EQ(out.take(), std::string("\0", 1));
}

TEST(TerminalKeyInput, TheTextEventOfAConsumedChordIsDroppedOnce) {
    TerminalEmulator emu(24, 80);
    test::OutputCapture out;
    out.attach(emu);
    TerminalKeyInput input(&emu);
    // X11: Alt+x gives a key-down and then the text "x".
    ASSERT_TRUE(input.keyDown('x', keys::kModAlt));
    EXPECT_TRUE(input.textInput("x"));
    EXPECT_EQ(out.take(), "\x1bx");
    // Only that one event: the next typed x is sent.
    EXPECT_TRUE(input.textInput("x"));
    EXPECT_EQ(out.take(), "x");
    // Alt+Shift+x may come back as "X".
    ASSERT_TRUE(input.keyDown('x', keys::kModAlt | keys::kModShift));
    // The pending chord matches without regard to case: the key came as x, the text comes as X.
    input.textInput("X");
    EXPECT_EQ(out.take(), "\x1bx");
    // A key-down the terminal leaves to the text path clears the pending chord.
    ASSERT_TRUE(input.keyDown('y', keys::kModAlt));
    // This plain key-down sends nothing itself, but it forgets the pending Alt+y, so the text
    // after it goes out: ESC y from the chord, then y.
    EXPECT_FALSE(input.keyDown('y', 0));
    input.textInput("y");
    EXPECT_EQ(out.take(), "\x1byy");
}

TEST(TerminalKeyInput, TypedTextIsDecodedLeniently) {
    TerminalEmulator emu(24, 80);
    test::OutputCapture out;
    out.attach(emu);
    TerminalKeyInput input(&emu);
    input.textInput("h\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");
    EXPECT_EQ(out.take(), "h\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");
    // The lead byte 0xc3 carries the bits 00011; with the missing six bits taken as zero that is 3
    // * 64 = 0xC0. The literal is split because A is a hex digit.
    input.textInput("\xc3" "A");  // cut sequence: U+00C0, then A
    EXPECT_EQ(out.take(), "\xc3\x80" "A");
    input.textInput("\x9f");  // stray continuation byte
    // Neither the stray byte nor 0xf8, which starts no valid sequence, produces output, so only z
    // is left from both calls.
    input.textInput("\xf8z");
    EXPECT_EQ(out.take(), "z");
}

TEST(TerminalKeyInput, PasteIsBracketedOnlyWhileTheRemoteAsksForIt) {
    TerminalEmulator emu(24, 80);
    test::OutputCapture out;
    out.attach(emu);
    TerminalKeyInput input(&emu);
    input.paste("a\nb");
    EXPECT_EQ(out.take(), "a\nb");
    emu.write("\x1b[?2004h");
    input.paste("a\nb");
    EXPECT_EQ(out.take(), "\x1b[200~a\nb\x1b[201~");
    emu.write("\x1b[?2004l");
    input.paste("c");
    EXPECT_EQ(out.take(), "c");
}

TEST(TerminalKeyInput, APasteReachesTheHostAsOnePiece) {
    TerminalEmulator emu(24, 80);
    std::vector<std::string> pieces;
    // Keeping each delivery as its own entry shows where one call ends and the next begins, which
    // a joined string would hide.
    emu.setOutputCallback([&](const char* s, size_t n) { pieces.emplace_back(s, n); });
    TerminalKeyInput input(&emu);
    emu.write("\x1b[?2004h");
    const std::string big(100000, 'x');
    input.paste(big + "\n\xc3\xa9");
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0], "\x1b[200~" + big + "\n\xc3\xa9\x1b[201~");
    input.textInput("typed");
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[1], "typed");
}

TEST(TerminalKeyInput, WithoutAnOutputCallbackKeysGoNowhere) {
    TerminalEmulator emu(24, 80);
    TerminalKeyInput input(&emu);
    // Keys and text report true even with nowhere to send their bytes; the paste only has to
    // return normally.
    EXPECT_TRUE(input.keyDown(keys::Up, 0));
    EXPECT_TRUE(input.textInput("abc"));
    input.paste("x");
}

} // namespace
} // namespace ovrin
