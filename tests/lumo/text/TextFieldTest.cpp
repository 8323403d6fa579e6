/*
 * Tests a single-line text field by calling its event methods directly and reading the buffer, the
 * callbacks or the draw calls recorded by a fake renderer. A Context supplies the time: whatever
 * depends on it, such as click series and caret blinking, runs inside runAt with a chosen
 * millisecond value. Positions follow from fixed text metrics, so a press can be aimed at a byte.
 * Fields must be placed before they are pressed or painted. The clipboard is global to the
 * process, so the fixture resets it around its tests.
 */
#include "lumo/text/TextField.h"

#include "lumo/Context.h"
#include "lumo/InputEvent.h"
#include "lumo/Theme.h"
#include "lumo/text/Clipboard.h"
#include "tests/lumo/FakeRenderer.h"

#include <gtest/gtest.h>

namespace lumo {
namespace {

// The fake renderer measures 7 px per byte; at the default scale 1.4 that is 9.8 px, and text starts 10 px in.
constexpr float kByte = 9.8f;
// Takes three bytes in UTF-8, so the fake renderer measures one bullet as 3 * 9.8 = 29.4 px.
const std::string kBullet = "\xE2\x80\xA2";

class TextFieldTest : public ::testing::Test {
protected:
    // The handlers go first, so that the empty text reaches the clipboard inside the process and
    // not a handler left by another test.
    void SetUp() override {
        setClipboardHandlers({}, {});
        clipboardSetText("");
    }
    void TearDown() override { setClipboardHandlers({}, {}); }

    // The height is the one the field measures for itself: 1.4 * 13 + 7 + 20 = 45.2.
    void place(TextField& f, float w = 220) { f.layout(r, Rect{0, 0, w, 45.2f}); }
    void paint(TextField& f) {
        r.beginFrame(0);
        f.paint(r, theme);
    }
    float xOfByte(size_t i) const { return 10 + kByte * static_cast<float>(i); }
    // A primary press whose input event carries the time atMs.
    void pressAt(TextField& f, uint64_t atMs, float x, bool shift = false) {
        ctx.runAt(atMs, [&] { f.onMouseDown(x, 5, 0, shift, false); });
    }

    Context ctx;
    test::FakeRenderer r;
    Theme theme = Theme::makeDefault();
};

TEST_F(TextFieldTest, MeasuresDefaultWidthAndLineHeightPlusPadding) {
    TextField f;
    // The 999 px on offer do not stretch the field; it keeps its default width until width is set.
    const Size s = f.measure(r, 999, 999);
    EXPECT_FLOAT_EQ(s.w, 220);
    EXPECT_FLOAT_EQ(s.h, 1.4f * 13 + 7 + 20);
    f.width = 90;
    EXPECT_FLOAT_EQ(f.measure(r, 999, 999).w, 90);
}

TEST_F(TextFieldTest, DoubleClickSelectsAWordAndTripleClickEverything) {
    TextField f("hello big world");
    place(f);
    const float x = xOfByte(7); // inside "big"
    // "big" covers bytes 6-8, so byte 7 is inside it. The second press is 3 px and 300 ms away and
    // still counts as a double click.
    pressAt(f, 1000, x);
    pressAt(f, 1300, x + 3);
    EXPECT_EQ(f.buffer.selectedText(), "big");
    f.onMouseDrag(xOfByte(13), 5); // word drag extends to whole words
    EXPECT_EQ(f.buffer.selectedText(), "big world");
    pressAt(f, 1600, x);
    EXPECT_EQ(f.buffer.selectedText(), "hello big world");
    // A fourth quick press keeps everything selected; the count does not wrap round to a single
    // click.
    pressAt(f, 1900, x);
    EXPECT_EQ(f.buffer.selectedText(), "hello big world");
}

TEST_F(TextFieldTest, PressesTooFarApartOrTooSlowAreSingleClicks) {
    TextField f("hello big world");
    place(f);
    pressAt(f, 1000, xOfByte(7));
    // In time for a double click, but 7 px is too far. The next press is at the same spot and
    // fails on time, 500 ms later.
    pressAt(f, 1300, xOfByte(7) + 7);
    EXPECT_FALSE(f.buffer.hasSelection());
    pressAt(f, 1800, xOfByte(7) + 7);
    EXPECT_FALSE(f.buffer.hasSelection());
}

TEST_F(TextFieldTest, ShiftClickExtendsFromTheAnchorAndPressesPickTheNearestBoundary) {
    TextField f("abcdef");
    place(f);
    pressAt(f, 1000, xOfByte(1));
    EXPECT_EQ(f.buffer.caret, 1u);
    // At 0.4 of a character the nearer boundary is the left one, 4, so the selection runs from the
    // anchor at 1 to 4. At 0.6, below, it is the right one, 5. The presses are a second apart so
    // that they do not form a series.
    pressAt(f, 2000, xOfByte(4) + kByte * 0.4f, true);
    EXPECT_EQ(f.buffer.selectedText(), "bcd");
    pressAt(f, 3000, xOfByte(4) + kByte * 0.6f);
    EXPECT_EQ(f.buffer.caret, 5u);
}

TEST_F(TextFieldTest, CaretBlinksOnTheClockAndAsksForAFrameAtEachChange) {
    TextField f("abc");
    place(f);
    ctx.runAt(1000, [&] { ctx.setFocus(&f); });
    ctx.runAt(1000, [&] { EXPECT_TRUE(f.blink.shown()); });
    ctx.setTime(1200);
    EXPECT_EQ(ctx.frameDueMs(), Widget::kNever) << "the field is not in this context's tree";
    // The caret changes every 500 ms, counted from the focus at 1000: shown until 1500, hidden
    // until 2000. Typing at 1750 restarts the count, which moves the next change to 2250.
    ctx.runAt(1200, [&] { EXPECT_EQ(f.frameDueMs(), 1500u); });
    ctx.runAt(1700, [&] {
        EXPECT_FALSE(f.blink.shown());
        EXPECT_EQ(f.frameDueMs(), 2000u);
    });
    ctx.runAt(1750, [&] { f.onTextInput("d"); });  // typing shows the caret again
    ctx.runAt(1800, [&] {
        EXPECT_TRUE(f.blink.shown());
        EXPECT_EQ(f.frameDueMs(), 2250u);
    });
    f.focused = false;
    ctx.runAt(1800, [&] { EXPECT_EQ(f.frameDueMs(), Widget::kNever) << "no caret without focus"; });
}

struct CtrlKeyCase {
    const char* name;
    int key;
    bool shift;
    std::string expectText;
};

class TextFieldCtrlKeyTest : public ::testing::TestWithParam<CtrlKeyCase> {};

TEST_P(TextFieldCtrlKeyTest, ActsOnlyWithCtrl) {
    const auto& c = GetParam();
    // This suite does not derive from TextFieldTest, so it has to reset the clipboard itself.
    setClipboardHandlers({}, {});
    clipboardSetText("PASTED");
    TextField f;
    f.onTextInput("ab");
    // Ends the typing run, so that "ab" and "X" become two undo steps and the undo below removes
    // just the "X".
    f.buffer.moveEnd(false);
    f.onTextInput("X");
    f.buffer.undo(); // "ab", with "abX" to redo and "" to undo
    // With "a" selected, paste gives "PASTEDb" and cut leaves "b".
    f.buffer.setSelection(0, 1);
    int changes = 0;
    f.onChange = [&](const std::string&) { ++changes; };
    // Without ctrl the same key must be refused and leave the text alone, which is checked first
    // so that the second call starts from the same state.
    EXPECT_FALSE(f.onKey(c.key, c.shift, false, false)) << c.name;
    EXPECT_EQ(f.buffer.text, "ab") << c.name;
    EXPECT_TRUE(f.onKey(c.key, c.shift, true, false)) << c.name;
    EXPECT_EQ(f.buffer.text, c.expectText) << c.name;
    setClipboardHandlers({}, {});
}

INSTANTIATE_TEST_SUITE_P(TextField, TextFieldCtrlKeyTest, ::testing::Values(
    CtrlKeyCase{"select all", KeySelectAll, false, "ab"},
    CtrlKeyCase{"copy", KeyCopy, false, "ab"},
    CtrlKeyCase{"paste replaces the selection", KeyPaste, false, "PASTEDb"},
    CtrlKeyCase{"cut", KeyCut, false, "b"},
    CtrlKeyCase{"undo", KeyUndo, false, ""},
    CtrlKeyCase{"ctrl+shift+z redoes", KeyUndo, true, "abX"},
    CtrlKeyCase{"redo", KeyRedo, false, "abX"}));

TEST_F(TextFieldTest, EditingKeysReportChangesAndEnterSubmitsWithoutChanging) {
    TextField f("ab");
    std::vector<std::string> changes;
    f.onChange = [&](const std::string& s) { changes.push_back(s); };
    EXPECT_FALSE(f.onKey(KeyEnter, false, false, false)) << "left to the dialog without a submit callback";
    int submits = 0;
    f.onSubmit = [&] { ++submits; };
    f.onKey(KeyEnter, false, false, false);
    EXPECT_EQ(submits, 1);
    f.onKey(KeyHome, false, false, false);
    f.onKey(KeyBackspace, false, false, false);
    f.onKey(KeyDelete, false, false, false);
    // Backspace reports "ab" unchanged, then delete removes the "a". Enter and Home add no entry.
    EXPECT_EQ(changes, (std::vector<std::string>{"ab", "b"})) << "backspace at the start still reports";
    // Tab and Escape are returned as not handled, so the caller can act on them.
    EXPECT_FALSE(f.onKey(KeyTab, false, false, false));
    EXPECT_FALSE(f.onKey(KeyEscape, false, false, false));
}

TEST_F(TextFieldTest, MultiLinePasteBecomesOneLineWithASpacePerBreakRun) {
    struct Case {
        const char* clip;
        const char* expect;
    };
    // A run may mix CR and LF and still gives one space. A break at the end leaves a trailing
    // space, and a clipboard of nothing but a break becomes a single space.
    for (const Case& c : {Case{"one\r\ntwo", "one two"}, Case{"one\n\n\ntwo", "one two"}, Case{"a\rb\nc", "a b c"},
                          Case{"one\r\n\r\ntwo\n", "one two "}, Case{"\r\n", " "}}) {
        clipboardSetText(c.clip);
        TextField f;
        f.onKey(KeyPaste, false, true, false);
        EXPECT_EQ(f.buffer.text, c.expect) << c.clip;
        EXPECT_EQ(f.buffer.text.find_first_of("\r\n"), std::string::npos);
    }
}

TEST_F(TextFieldTest, PasswordFieldShowsBulletsAndKeepsTheSecretOffTheClipboard) {
    TextField f("p\xC3\xA9w");
    f.password = true;
    place(f);
    EXPECT_EQ(f.text(), kBullet + kBullet + kBullet) << "one bullet per character";
    // The argument is a byte offset into the real value: 3 is after two characters, hence two
    // bullets of three bytes each.
    EXPECT_FLOAT_EQ(f.caretX(3), 2 * 3 * kByte) << "caret positions follow the bullets";

    clipboardSetText("before");
    f.buffer.selectAll();
    // Copy and cut count as handled although they do nothing, so the key does not travel on to
    // another handler.
    EXPECT_TRUE(f.onKey(KeyCopy, false, true, false));
    EXPECT_EQ(clipboardGetText(), "before");
    EXPECT_TRUE(f.onKey(KeyCut, false, true, false));
    EXPECT_EQ(clipboardGetText(), "before");
    EXPECT_EQ(f.buffer.text, "p\xC3\xA9w") << "cut in a password field removes nothing";

    // The selection made above is still in place, so the paste replaces the whole value.
    EXPECT_TRUE(f.onKey(KeyPaste, false, true, false));
    EXPECT_EQ(f.buffer.text, "before") << "paste still works";
    paint(f);
    EXPECT_EQ(r.findText("before"), nullptr) << "the value is never drawn in clear";
}

TEST_F(TextFieldTest, CompositionIsDrawnAtTheCaretAndMaskedInPasswordFields) {
    TextField f("ab");
    f.focused = true;
    place(f);
    f.buffer.setCaret(1, false);
    // The composition is drawn between "a" and "b" but is not yet part of the buffer. It starts at
    // byte position 1 and pushes "b" to 1 + 3 = 4, where the text input rectangle sits too.
    f.onTextEditing("xyz");
    paint(f);
    ASSERT_NE(r.findText("xyz"), nullptr);
    EXPECT_FLOAT_EQ(r.findText("xyz")->x, xOfByte(1));
    ASSERT_NE(r.findText("b"), nullptr);
    EXPECT_FLOAT_EQ(r.findText("b")->x, xOfByte(4));
    EXPECT_FLOAT_EQ(f.textInputRect().x, xOfByte(4));

    f.password = true;
    paint(f);
    EXPECT_EQ(r.findText("xyz"), nullptr) << "a password's composition is not shown in clear";
    EXPECT_NE(r.findText(kBullet + kBullet + kBullet), nullptr);

    // Committed text replaces the composition and goes in at the caret, between "a" and "b".
    f.onTextInput("Q");
    EXPECT_TRUE(f.composition.empty());
    EXPECT_EQ(f.buffer.text, "aQb");
    f.onTextEditing("k");
    f.onFocusChanged(false);
    EXPECT_TRUE(f.composition.empty()) << "losing focus drops the composition";
}

TEST_F(TextFieldTest, LongTextScrollsToKeepTheCaretInside) {
    TextField f(std::string(40, 'w')); // 392 px of text in a 200 px field (180 px usable)
    f.focused = true;
    place(f, 200);
    paint(f);
    // The caret is at the end, so the scroll is 392 - 180 = 212 px.
    EXPECT_FLOAT_EQ(f.scrollX, 40 * kByte - 180);
    f.onKey(KeyHome, false, false, false);
    paint(f);
    EXPECT_FLOAT_EQ(f.scrollX, 0);
    f.onKey(KeyEnd, false, false, false);
    paint(f);
    EXPECT_GT(f.scrollX, 0);
    // Shorter text must pull the scroll back, or "short" would be drawn outside the visible part.
    f.buffer.setText("short");
    paint(f);
    EXPECT_FLOAT_EQ(f.scrollX, 0);
    for (auto& c : r.texts()) {
        ASSERT_TRUE(c.clipped);
        // Text is clipped to the field less 2 px on each side: 200 - 4 = 196 and 45.2 - 4 = 41.2.
        EXPECT_EQ(c.clip, (Rect{2, 2, 196, 41.2f}));
    }
}

TEST_F(TextFieldTest, PlaceholderOnlyWhenTextAndCompositionAreEmpty) {
    TextField f;
    f.placeholder = "Host";
    place(f);
    paint(f);
    EXPECT_NE(r.findText("Host"), nullptr);
    // The buffer is still empty here; the composition alone must hide the placeholder.
    f.onTextEditing("h");
    paint(f);
    EXPECT_EQ(r.findText("Host"), nullptr);
    f.onTextEditing("");
    f.onTextInput("h");
    paint(f);
    EXPECT_EQ(r.findText("Host"), nullptr);
}

TEST_F(TextFieldTest, CaretBlinksOnlyWhileFocused) {
    TextField f("ab");
    place(f);
    // Recognises the caret by its width of 1.5 px among the drawn rectangles.
    auto caretCount = [&] {
        int n = 0;
        for (auto& c : r.ofOp(test::FakeRenderer::Op::Rect))
            if (c.w == 1.5f) ++n;
        return n;
    };
    paint(f);
    EXPECT_EQ(caretCount(), 0);
    ctx.runAt(1000, [&] {
        // The flag and the callback are both set by hand, because focus does not pass through the
        // context here.
        f.focused = true;
        f.onFocusChanged(true);
        paint(f);
    });
    EXPECT_EQ(caretCount(), 1);
    // 600 ms after gaining focus the caret is in its hidden half; the key at 1650 makes it visible
    // again.
    ctx.runAt(1600, [&] { paint(f); });
    EXPECT_EQ(caretCount(), 0);
    ctx.runAt(1650, [&] {
        f.onKey(KeyLeft, false, false, false);
        paint(f);
    });
    EXPECT_EQ(caretCount(), 1);
}

} // namespace
} // namespace lumo
