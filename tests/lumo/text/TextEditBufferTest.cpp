/*
 * Exercises the editing model on its own, with no layout or drawing: a text, a caret and an anchor
 * as byte offsets, and undo and redo history. The tests call edits and moves directly and look at
 * the public fields afterwards. The clipboard is shared by the whole process, so the fixture
 * clears its handlers before and after each of its tests.
 */
#include "lumo/text/TextEditBuffer.h"

#include "lumo/text/Clipboard.h"

#include <gtest/gtest.h>

namespace lumo {
namespace {

// "é" and "ï" are two bytes each.
const std::string kHello = "h\xC3\xA9llo";

class TextEditBufferTest : public ::testing::Test {
protected:
    void SetUp() override { setClipboardHandlers({}, {}); }
    void TearDown() override { setClipboardHandlers({}, {}); }

    // Inserts one byte per call, as single key presses would, so that joining into one undo step
    // is put to the test. It would split a multi-byte character, so pass ASCII.
    void type(const std::string& chars) {
        for (char c : chars) b.insertText(std::string(1, c));
    }
    TextEditBuffer b;
};

TEST_F(TextEditBufferTest, SetTextPutsTheCaretAtTheEndWithNoHistory) {
    b.insertText("x");
    b.setText("abc");
    EXPECT_EQ(b.caret, 3u);
    EXPECT_EQ(b.anchor, 3u);
    // Setting the text also discards the earlier insert, so this undo finds nothing to take back.
    b.undo();
    EXPECT_EQ(b.text, "abc");
}

TEST_F(TextEditBufferTest, TypingIsOneUndoStepAndRedoRestoresIt) {
    type("abc");
    b.undo();
    EXPECT_EQ(b.text, "");
    b.redo();
    EXPECT_EQ(b.text, "abc");
    EXPECT_EQ(b.caret, 3u);
}

TEST_F(TextEditBufferTest, AMoveStartsANewUndoStep) {
    type("ab");
    // The move ends the run of typing. Without that, the undo below would remove "ab" together
    // with "x".
    b.moveLeft(false, false);
    type("x");
    EXPECT_EQ(b.text, "axb");
    b.undo();
    EXPECT_EQ(b.text, "ab");
    EXPECT_EQ(b.caret, 1u);
}

TEST_F(TextEditBufferTest, TypingOverASelectionStartsANewStepAndNewEditsClearRedo) {
    type("abc");
    b.setSelection(0, 3);
    type("z");
    EXPECT_EQ(b.text, "z");
    b.undo();
    EXPECT_EQ(b.text, "abc");
    EXPECT_EQ(b.selectedText(), "abc") << "undo restores the selection too";
    // Drops the restored selection; otherwise "q" would replace "abc" instead of following it.
    b.moveEnd(false);
    b.insertText("q");
    b.redo();
    EXPECT_EQ(b.text, "abcq") << "redo is empty after a new edit";
}

TEST_F(TextEditBufferTest, BackspaceAndDeleteRemoveWholeCharacters) {
    b.setText(kHello);
    // Offset 3 lies just after the two-byte character, so backspace has to remove bytes 1 and 2
    // together.
    b.setCaret(3, false);
    b.backspace();
    EXPECT_EQ(b.text, "hllo");
    EXPECT_EQ(b.caret, 1u);
    b.setText(kHello);
    b.setCaret(1, false);
    b.deleteForward();
    EXPECT_EQ(b.text, "hllo");
    EXPECT_EQ(b.caret, 1u);

    b.setText("");
    // Set by hand so that a backspace which wrongly ended the typing run would show.
    b.coalescing = true;
    b.backspace();
    EXPECT_TRUE(b.coalescing) << "backspace at the start changes nothing at all";
    EXPECT_TRUE(b.undoStack.empty());
}

TEST_F(TextEditBufferTest, CaretPositionsSnapBackToCharacterStarts) {
    b.setText(kHello);
    // Offset 2 is in the middle of the two-byte character and moves back to its start at 1. An
    // offset past the end is clamped to the text size.
    b.setCaret(2, false);
    EXPECT_EQ(b.caret, 1u);
    b.setCaret(99, false);
    EXPECT_EQ(b.caret, kHello.size());
    b.setCaret(1, false);
    b.moveRight(false, false);
    EXPECT_EQ(b.caret, 3u);
    b.moveLeft(false, false);
    EXPECT_EQ(b.caret, 1u);
}

struct WordMoveCase {
    const char* name;
    std::string text;
    size_t from;
    bool right;
    std::vector<size_t> stops;
};

class WordMoveTest : public ::testing::TestWithParam<WordMoveCase> {};

TEST_P(WordMoveTest, StopsAtWordEdges) {
    const auto& c = GetParam();
    TextEditBuffer b;
    b.setText(c.text);
    b.setCaret(c.from, false);
    for (size_t stop : c.stops) {
        if (c.right) b.moveRight(true, false);
        else b.moveLeft(true, false);
        EXPECT_EQ(b.caret, stop) << c.name;
    }
}

// A move to the left stops at a word start and one to the right at a word end; at either end of
// the text it stays put. In the third text the first word ends at byte 9, since its accented
// letter takes two bytes, and the next move skips " = " and ends after "2" at 13.
INSTANTIATE_TEST_SUITE_P(TextEditBuffer, WordMoveTest, ::testing::Values(
    WordMoveCase{"left over two spaces", "foo  bar", 8, false, {5, 0, 0}},
    WordMoveCase{"right ends after each word", "foo  bar", 0, true, {3, 8, 8}},
    WordMoveCase{"non-ASCII and underscore are word bytes", "na\xC3\xAFve_x1 = 2", 0, true, {9, 13}},
    WordMoveCase{"left over a non-ASCII word", "na\xC3\xAFve_x1 = 2", 11, false, {0}}));

TEST_F(TextEditBufferTest, PlainMovesFirstCollapseTheSelection) {
    b.setText("hello world");
    b.setSelection(2, 7);
    b.moveLeft(false, false);
    EXPECT_EQ(b.caret, 2u);
    EXPECT_EQ(b.anchor, 2u);
    // Here the caret is at 2, before the anchor. A move to the right still collapses to the higher
    // end, 7, and takes no further step.
    b.setSelection(7, 2);
    b.moveRight(false, false);
    EXPECT_EQ(b.caret, 7u);
    EXPECT_EQ(b.anchor, 7u);
    b.moveLeft(false, true);
    EXPECT_EQ(b.caret, 6u);
    EXPECT_EQ(b.anchor, 7u);
}

TEST_F(TextEditBufferTest, WordRangeCoversTheRunOfTheSameClass) {
    b.setText("a  b");
    EXPECT_EQ(b.wordRangeAt(1), std::make_pair(size_t{1}, size_t{3}));
    b.setText("ab");
    // At the end of the text there is no character to the right, so the run before it counts.
    EXPECT_EQ(b.wordRangeAt(2), std::make_pair(size_t{0}, size_t{2}));
    b.setText("");
    EXPECT_EQ(b.wordRangeAt(5), std::make_pair(size_t{0}, size_t{0}));
}

TEST_F(TextEditBufferTest, PasteKeepsLineBreaksAndEmptyClipboardChangesNothing) {
    clipboardSetText("one\r\ntwo");
    b.paste();
    // The buffer stores the clipboard text as it is; changing line breaks is left to the widgets
    // that use it.
    EXPECT_EQ(b.text, "one\r\ntwo");
    clipboardSetText("");
    b.paste();
    // Just the first paste recorded a step, so a single undo empties the text.
    EXPECT_EQ(b.undoStack.size(), 1u);
    b.undo();
    EXPECT_EQ(b.text, "");
}

TEST_F(TextEditBufferTest, CopyAndCutGoThroughTheInstalledHooks) {
    std::string board = "untouched";
    setClipboardHandlers([&] { return board; }, [&](const std::string& s) { board = s; });
    b.setText("secret words");
    b.cut();
    EXPECT_EQ(board, "untouched") << "nothing selected";
    EXPECT_TRUE(b.undoStack.empty());
    b.setSelection(0, 6);
    b.cut();
    EXPECT_EQ(board, "secret");
    EXPECT_EQ(b.text, " words");
    b.moveEnd(false);
    b.paste();
    EXPECT_EQ(b.text, " wordssecret");
}

TEST_F(TextEditBufferTest, WithoutHooksCopyAndPasteWorkInsideTheProcess) {
    TextEditBuffer other;
    b.setText("shared");
    b.selectAll();
    b.copy();
    // A second buffer sees the copied text because the fallback clipboard belongs to the process,
    // not to a buffer.
    other.paste();
    EXPECT_EQ(other.text, "shared");
}

} // namespace
} // namespace lumo
