/*
 * Edits UTF-8 text through a caret and an anchor, byte offsets that are equal when nothing is
 * selected. Typing, paste and the delete commands call pushUndo before they touch the text, so a
 * snapshot holds the state to return to. insertText sets the coalescing flag, while caret moves,
 * paste, undo and redo clear it, so only unbroken typing shares a snapshot. Steps through the text
 * go by prevBoundary and nextBoundary, which stop at the first byte of a character.
 */
#include "lumo/text/TextEditBuffer.h"

#include "lumo/text/Clipboard.h"

#include <algorithm>

namespace lumo {

namespace {
bool isContinuation(unsigned char c) { return c >= 0x80 && c <= 0xBF; }

// Every byte from 0x80 up counts as part of a word, so accented letters don't split a word, but
// non-ASCII punctuation joins it too.
bool isWordByte(unsigned char c) {
    return c >= 0x80 || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
} // namespace

size_t TextEditBuffer::snapBack(size_t pos) const {
    if (pos >= text.size()) return text.size();
    while (pos > 0 && isContinuation(static_cast<unsigned char>(text[pos]))) --pos;
    return pos;
}

// Steps back one byte, then over continuation bytes. In "a€", 4 bytes long, position 4 goes to 3,
// then back to 1, where the euro sign starts.
size_t TextEditBuffer::prevBoundary(size_t pos) const {
    if (pos == 0) return 0;
    pos = std::min(pos, text.size()) - 1;
    while (pos > 0 && isContinuation(static_cast<unsigned char>(text[pos]))) --pos;
    return pos;
}

size_t TextEditBuffer::nextBoundary(size_t pos) const {
    if (pos >= text.size()) return text.size();
    ++pos;
    while (pos < text.size() && isContinuation(static_cast<unsigned char>(text[pos]))) ++pos;
    return pos;
}

bool TextEditBuffer::isWordAt(size_t pos) const { return isWordByte(static_cast<unsigned char>(text[pos])); }

void TextEditBuffer::setText(std::string s) {
    text = std::move(s);
    caret = anchor = text.size();
    undoStack.clear();
    redoStack.clear();
    coalescing = false;
}

void TextEditBuffer::insertAtCaret(const std::string& s) {
    text.insert(caret, s);
    caret += s.size();
    anchor = caret;
}

// A selection forces its own snapshot, taken before deleteSelection so that undo brings the
// replaced text back. Typing a, b, c in a row with nothing selected leaves one snapshot, and one
// undo removes all three.
void TextEditBuffer::insertText(const std::string& s) {
    if (s.empty()) return;
    pushUndo(!hasSelection());
    if (hasSelection()) deleteSelection();
    insertAtCaret(s);
    coalescing = true;
}

void TextEditBuffer::paste() { pasteText(clipboardGetText()); }

void TextEditBuffer::pasteText(const std::string& s) {
    if (s.empty()) return;
    pushUndo(false);
    if (hasSelection()) deleteSelection();
    insertAtCaret(s);
    coalescing = false;
}

void TextEditBuffer::backspace() {
    if (hasSelection()) {
        pushUndo(false);
        deleteSelection();
        coalescing = false;
        return;
    }
    if (caret == 0) return;
    pushUndo(false);
    const size_t from = prevBoundary(caret);
    text.erase(from, caret - from);
    caret = anchor = from;
    coalescing = false;
}

void TextEditBuffer::deleteForward() {
    if (hasSelection()) {
        pushUndo(false);
        deleteSelection();
        coalescing = false;
        return;
    }
    if (caret >= text.size()) return;
    pushUndo(false);
    text.erase(caret, nextBoundary(caret) - caret);
    anchor = caret;
    coalescing = false;
}

// Takes no snapshot itself; callers push one first.
void TextEditBuffer::deleteSelection() {
    const size_t start = selectionStart();
    text.erase(start, selectionEnd() - start);
    caret = anchor = start;
}

void TextEditBuffer::copy() {
    if (hasSelection()) clipboardSetText(selectedText());
}

void TextEditBuffer::cut() {
    if (!hasSelection()) return;
    copy();
    pushUndo(false);
    deleteSelection();
    coalescing = false;
}

void TextEditBuffer::selectAll() {
    anchor = 0;
    caret = text.size();
    coalescing = false;
}

void TextEditBuffer::moveHome(bool extend) {
    caret = 0;
    if (!extend) anchor = 0;
    coalescing = false;
}

void TextEditBuffer::moveEnd(bool extend) {
    caret = text.size();
    if (!extend) anchor = caret;
    coalescing = false;
}

void TextEditBuffer::moveLeft(bool word, bool extend) {
    coalescing = false;
    if (!extend && hasSelection()) {
        caret = anchor = selectionStart();
        return;
    }
    size_t target = prevBoundary(caret);
    if (word) {
        // Skips separators first, then the word before them: in "foo, bar" a caret at 5 passes the
        // space and comma to 3, then stops at 0.
        size_t p = caret;
        while (p > 0 && !isWordAt(prevBoundary(p))) p = prevBoundary(p);
        while (p > 0 && isWordAt(prevBoundary(p))) p = prevBoundary(p);
        target = p;
    }
    caret = target;
    if (!extend) anchor = target;
}

void TextEditBuffer::moveRight(bool word, bool extend) {
    coalescing = false;
    if (!extend && hasSelection()) {
        caret = anchor = selectionEnd();
        return;
    }
    size_t target = nextBoundary(caret);
    if (word) {
        // Mirrors moveLeft, so it stops at word ends: in "foo, bar" it goes from 0 to 3, then from
        // 3 over the separators to 8.
        size_t p = caret;
        while (p < text.size() && !isWordAt(p)) p = nextBoundary(p);
        while (p < text.size() && isWordAt(p)) p = nextBoundary(p);
        target = p;
    }
    caret = target;
    if (!extend) anchor = target;
}

void TextEditBuffer::setCaret(size_t pos, bool extend) {
    pos = snapBack(pos);
    caret = pos;
    if (!extend) anchor = pos;
    coalescing = false;
}

void TextEditBuffer::setSelection(size_t anchorPos, size_t caretPos) {
    anchor = snapBack(anchorPos);
    caret = snapBack(caretPos);
    coalescing = false;
}

std::pair<size_t, size_t> TextEditBuffer::wordRangeAt(size_t pos) const {
    if (text.empty()) return {0, 0};
    pos = snapBack(pos);
    // At the end of the text there is no byte to classify, so the last character decides. The
    // range is the run of the same class around pos: position 3 in "foo  bar", with two spaces,
    // gives {3, 5}.
    const bool cls = isWordAt(pos < text.size() ? pos : prevBoundary(text.size()));
    size_t start = pos;
    while (start > 0 && isWordAt(prevBoundary(start)) == cls) start = prevBoundary(start);
    size_t end = pos;
    while (end < text.size() && isWordAt(end) == cls) end = nextBoundary(end);
    return {start, end};
}

void TextEditBuffer::selectWordAt(size_t pos) {
    const auto [start, end] = wordRangeAt(pos);
    anchor = start;
    caret = end;
    coalescing = false;
}

void TextEditBuffer::pushUndo(bool coalesce) {
    // redoStack needs no clearing here: the first snapshot of the typing run emptied it, and undo
    // and redo end the run.
    if (coalesce && coalescing) return;
    undoStack.push_back(Snapshot{text, caret, anchor});
    redoStack.clear();
}

void TextEditBuffer::undo() {
    if (undoStack.empty()) return;
    redoStack.push_back(Snapshot{text, caret, anchor});
    Snapshot s = std::move(undoStack.back());
    undoStack.pop_back();
    text = std::move(s.text);
    caret = s.caret;
    anchor = s.anchor;
    coalescing = false;
}

void TextEditBuffer::redo() {
    if (redoStack.empty()) return;
    // Pushes directly because pushUndo would clear redoStack and lose the remaining redo steps.
    undoStack.push_back(Snapshot{text, caret, anchor});
    Snapshot s = std::move(redoStack.back());
    redoStack.pop_back();
    text = std::move(s.text);
    caret = s.caret;
    anchor = s.anchor;
    coalescing = false;
}

} // namespace lumo
