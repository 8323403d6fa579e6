#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace lumo {

// The editing model of text fields and areas: UTF-8 bytes with a caret, a selection anchor and whole-text
// undo/redo. It never validates UTF-8; it only avoids stopping inside a multi-byte sequence.
class TextEditBuffer {
public:
    struct Snapshot {
        std::string text;
        size_t caret = 0;
        size_t anchor = 0;
    };

    std::string text;
    size_t caret = 0;
    // The other end of the selection [min(caret, anchor), max(caret, anchor)).
    size_t anchor = 0;
    std::vector<Snapshot> undoStack;
    std::vector<Snapshot> redoStack;
    // The last edit was typing: further typing joins its undo step.
    bool coalescing = false;

    void setText(std::string s);
    void insertText(const std::string& s);
    // Inserts the clipboard text unchanged, line breaks included.
    void paste();
    // Inserts s as one paste step (no undo step and no change when s is empty).
    void pasteText(const std::string& s);
    void backspace();
    void deleteForward();
    void deleteSelection();
    void copy();
    void cut();
    void selectAll();
    void moveHome(bool extend);
    void moveEnd(bool extend);
    void moveLeft(bool word, bool extend);
    void moveRight(bool word, bool extend);
    void setCaret(size_t pos, bool extend);
    void setSelection(size_t anchorPos, size_t caretPos);
    std::pair<size_t, size_t> wordRangeAt(size_t pos) const;
    void selectWordAt(size_t pos);
    void pushUndo(bool coalesce);
    void undo();
    void redo();

    bool hasSelection() const { return caret != anchor; }
    size_t selectionStart() const { return caret < anchor ? caret : anchor; }
    size_t selectionEnd() const { return caret < anchor ? anchor : caret; }
    std::string selectedText() const { return text.substr(selectionStart(), selectionEnd() - selectionStart()); }

    size_t snapBack(size_t pos) const;
    size_t prevBoundary(size_t pos) const;
    size_t nextBoundary(size_t pos) const;

private:
    bool isWordAt(size_t pos) const;
    void insertAtCaret(const std::string& s);
};

} // namespace lumo
