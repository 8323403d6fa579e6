/*
 * Drives a multi-line text area without a window: a fixture lays it out with a fake renderer of
 * fixed metrics, sends keys, presses and wheel steps, and reads back lines, caret, selection and
 * scroll position. Offsets are bytes into the text, while positions are pixels that begin at an 8
 * px inset. Lines come from layout and the caret rectangle is read after paint, so a test that
 * changes the text has to lay out again before it looks at either. Tables cover wrapping and
 * pasting, and the single tests cover the rest.
 */
#include "lumo/text/TextArea.h"

#include "lumo/Context.h"

#include "lumo/InputEvent.h"
#include "lumo/text/Clipboard.h"
#include "lumo/text/TextField.h"
#include "lumo/Theme.h"
#include "tests/lumo/FakeRenderer.h"

#include <gtest/gtest.h>

namespace lumo {
namespace {

using Lines = std::vector<std::pair<size_t, size_t>>;

// Scale 1 with the fake renderer: 7 px per byte, lines 20 px high. Width 98 leaves a wrap width of 70: ten bytes.
struct AreaFixture {
    explicit AreaFixture(std::string text, float w = 98, float h = 96) : area(std::move(text)) {
        area.scale = 1.0f;
        area.layout(r, Rect{0, 0, w, h});
    }
    Lines lines() const {
        Lines out;
        for (auto& l : area.lines) out.emplace_back(l.start, l.end);
        return out;
    }
    // Lays out again after the key, within the same bounds, so that the lines match the edited
    // text when the next key or check uses them.
    void key(int k, bool shift = false, bool ctrl = false) {
        area.onKey(k, shift, ctrl, false);
        area.layout(r, area.bounds);
    }
    void paint() {
        r.beginFrame(0);
        area.paint(r, Theme{});
    }
    test::FakeRenderer r;
    TextArea area;
};

struct WrapCase {
    const char* name;
    const char* text;
    Lines expect;
};

class TextAreaWrapTest : public ::testing::TestWithParam<WrapCase> {};

TEST_P(TextAreaWrapTest, WrapsIntoVisualLines) {
    const auto& c = GetParam();
    AreaFixture f(c.text);
    EXPECT_EQ(f.lines(), c.expect) << c.name;
}

// Lines are half-open byte ranges. A line break belongs to no line, so "ab\n" gives 0-2 and an
// empty line at 3, whereas a space at a wrap stays on the upper line. In "hello world again" the
// first two words need 11 bytes, one more than fits, so the first line ends after the space, at 6.
INSTANTIATE_TEST_SUITE_P(TextArea, TextAreaWrapTest, ::testing::Values(
    WrapCase{"empty", "", {{0, 0}}},
    WrapCase{"ends with a break", "ab\n", {{0, 2}, {3, 3}}},
    WrapCase{"blank middle paragraph", "a\n\nb", {{0, 1}, {2, 2}, {3, 4}}},
    WrapCase{"breaks after the last space that fits", "hello world again", {{0, 6}, {6, 12}, {12, 17}}},
    WrapCase{"long word breaks between characters", "abcdefghijklmnop", {{0, 10}, {10, 16}}},
    WrapCase{"exactly the width fits", "abcdefghij", {{0, 10}}},
    WrapCase{"spaces stay on the earlier line", "aaaa bbbb cccc", {{0, 10}, {10, 14}}}));

TEST(TextAreaTest, CaretOnAWrapBoundaryBelongsToTheLowerLine) {
    AreaFixture f("hello world again");
    f.area.buffer.setCaret(6, false);
    EXPECT_EQ(f.area.lineOf(6), 1u);
    f.area.focused = true;
    f.paint();
    EXPECT_FLOAT_EQ(f.area.caretRect.x, 8);
    EXPECT_FLOAT_EQ(f.area.caretRect.y, 8 + 20);
    f.area.buffer.setCaret(2, false);
    f.key(KeyEnd);
    EXPECT_EQ(f.area.buffer.caret, 6u);  // End of a wrapped line: the lower line's start
    EXPECT_EQ(f.area.lineOf(f.area.buffer.caret), 1u);
}

TEST(TextAreaTest, EmptyAreaShowsPlaceholderAndCaretAtTheInset) {
    AreaFixture f("");
    f.area.placeholder = "Command";
    f.area.focused = true;
    f.paint();
    const auto* p = f.r.findText("Command");
    ASSERT_NE(p, nullptr);
    EXPECT_FLOAT_EQ(p->x, 8);
    EXPECT_FLOAT_EQ(p->y, 8);
    EXPECT_EQ(f.area.caretRect, (Rect{8, 8, 2, 20}));
}

TEST(TextAreaTest, TextEndingWithABreakDrawsTheCaretOnTheEmptyLastLine) {
    AreaFixture f("ls\n");
    f.area.focused = true;
    f.paint();
    EXPECT_EQ(f.area.caretRect, (Rect{8, 28, 2, 20}));
}

// The lines start at bytes 0, 9, 12 and 21. From column 6 the caret goes to 9 + 2 = 11, the end of
// the short line, then to 12 + 6 = 18, because the remembered x outlives the short line.
TEST(TextAreaTest, UpAndDownKeepTheColumnOfTheFirstPress) {
    AreaFixture f("abcdefgh\nab\nabcdefgh\nxy");
    f.area.buffer.setCaret(6, false);
    f.key(KeyDown);
    EXPECT_EQ(f.area.buffer.caret, 11u);  // short line: its end
    f.key(KeyDown);
    EXPECT_EQ(f.area.buffer.caret, 18u);  // back at column 6
    f.key(KeyDown);
    EXPECT_EQ(f.area.buffer.caret, 23u);  // last line is short
    f.key(KeyDown);
    EXPECT_EQ(f.area.buffer.caret, 23u);  // below the last line: text end
    f.key(KeyHome);
    // A horizontal move drops the remembered column, and -1 stands for none.
    EXPECT_FLOAT_EQ(f.area.goalX, -1);
    f.area.buffer.setCaret(3, false);
    // Up on the first line goes to the start of the text, and with shift the anchor stays at 3.
    f.key(KeyUp, true);
    EXPECT_EQ(f.area.buffer.caret, 0u);
    EXPECT_EQ(f.area.buffer.anchor, 3u);
}

TEST(TextAreaTest, EnterInsertsBreaksAndUndoesWithTheTyping) {
    AreaFixture f("");
    std::vector<std::string> changes;
    f.area.onChange = [&](const std::string& t) { changes.push_back(t); };
    f.area.onTextInput("cd /tmp");
    f.key(KeyEnter);
    f.area.onTextInput("make");
    EXPECT_EQ(f.area.value(), "cd /tmp\nmake");
    EXPECT_EQ(changes.back(), "cd /tmp\nmake");
    // One undo takes back both typed pieces and the break between them, so Enter does not end the
    // undo step.
    f.key(KeyUndo, false, true);
    EXPECT_EQ(f.area.value(), "");
    EXPECT_FALSE(f.area.onKey(KeyUndo, false, false, false));
}

struct PasteCase {
    const char* name;
    const char* clipboard;
    const char* expectArea;
    const char* expectField;
};

class MultiLinePasteTest : public ::testing::TestWithParam<PasteCase> {};

// Commands pasted into an area run later on remote hosts: their line breaks must survive.
TEST_P(MultiLinePasteTest, AreaKeepsLineBreaksAndFieldJoinsThem) {
    const auto& c = GetParam();
    std::string clip = c.clipboard;
    // Both handlers hold references to the local clip, so they have to be removed before this
    // function returns.
    setClipboardHandlers([&] { return clip; }, [&](const std::string& s) { clip = s; });
    AreaFixture f("");
    EXPECT_TRUE(f.area.onKey(KeyPaste, false, true, false));
    EXPECT_EQ(f.area.value(), c.expectArea) << c.name;
    TextField field;
    field.onKey(KeyPaste, false, true, false);
    EXPECT_EQ(field.value(), c.expectField) << c.name;
    setClipboardHandlers(nullptr, nullptr);
}

// The area turns CR LF and a lone CR into LF and keeps the number of breaks. The field puts one
// space in place of a whole run of breaks, even at the end of the text.
INSTANTIATE_TEST_SUITE_P(TextArea, MultiLinePasteTest, ::testing::Values(
    PasteCase{"LF", "cd /tmp\nrm -rf build", "cd /tmp\nrm -rf build", "cd /tmp rm -rf build"},
    PasteCase{"CR LF", "cd /tmp\r\nrm -rf build\r\n", "cd /tmp\nrm -rf build\n", "cd /tmp rm -rf build "},
    PasteCase{"lone CR", "a\rb", "a\nb", "a b"},
    PasteCase{"blank lines kept", "a\n\n\nb", "a\n\n\nb", "a b"}));

TEST(TextAreaTest, ClicksPlaceTheCaretAndTripleClickSelectsTheVisualLine) {
    AreaFixture f("hello world again");
    Context ctx;
    // onMouseDown takes no time argument, so the press runs inside runAt, which supplies the time
    // used to tell a series from single clicks.
    auto pressAt = [&](uint64_t atMs, float x, float y) {
        ctx.runAt(atMs, [&] { f.area.onMouseDown(x, y, 0, false, false); });
    };
    pressAt(1000, 8 + 7 * 2 + 1, 8 + 20 + 5);  // line 1, two characters in
    EXPECT_EQ(f.area.buffer.caret, 8u);
    pressAt(1200, 8 + 7 * 2 + 1, 8 + 20 + 5);
    EXPECT_EQ(f.area.buffer.selectedText(), "world");
    pressAt(1400, 8 + 7 * 2 + 1, 8 + 20 + 5);
    EXPECT_EQ(f.area.buffer.selectionStart(), 6u);
    EXPECT_EQ(f.area.buffer.selectionEnd(), 12u);
    pressAt(1900, 8, 8 + 40 + 5);  // too late for the series: a single click
    EXPECT_FALSE(f.area.buffer.hasSelection());
    EXPECT_EQ(f.area.buffer.caret, 12u);
    // Dragging to three characters into the line that starts at 12 selects 12-15.
    f.area.onMouseDrag(8 + 7 * 3, 8 + 40 + 5);
    EXPECT_EQ(f.area.buffer.selectedText(), "aga");
}

TEST(TextAreaTest, WheelOnlyWhenTheTextOverflowsAndCaretScrollsIntoView) {
    AreaFixture fits("one\ntwo");
    EXPECT_FALSE(fits.area.onWheel(0, -1));
    AreaFixture f("1\n2\n3\n4\n5\n6\n7\n8\n9\n10", 98, 96);  // 10 lines of 20 in an 80 px viewport
    // One wheel step scrolls 40 px, and the limit is 200 - 80 = 120 px, so ten steps stop there
    // instead of at 400.
    EXPECT_TRUE(f.area.onWheel(0, -1));
    EXPECT_FLOAT_EQ(f.area.scrollY, 40);
    EXPECT_TRUE(f.area.onWheel(0, -10));
    EXPECT_FLOAT_EQ(f.area.scrollY, 120);
    f.area.buffer.setCaret(0, false);
    f.key(KeyRight);
    f.paint();
    EXPECT_FLOAT_EQ(f.area.scrollY, 0);
    f.area.buffer.setCaret(f.area.value().size(), false);
    f.key(KeyLeft);
    f.paint();
    EXPECT_FLOAT_EQ(f.area.scrollY, 120);
}

TEST(TextAreaTest, MeasureAsksForRowsOfLines) {
    AreaFixture f("");
    // Zero rows still measures as one line of 20 px plus 16 px of padding; three rows give 60 + 16
    // = 76.
    f.area.rows = 0;
    EXPECT_FLOAT_EQ(f.area.measure(f.r, 0, 0).h, 20 + 16);
    f.area.rows = 3;
    f.area.width = 300;
    EXPECT_EQ(f.area.measure(f.r, 0, 0), (Size{300, 76}));
}

} // namespace
} // namespace lumo
