#pragma once

#include <string>
#include <utility>

namespace ovrin {

class Scrollback;
class TerminalEmulator;

enum class SelectionMode : int { None = 0, Characters = 1, Word = 2, Lines = 3 };

// A mouse selection over buffer rows (negative rows are scrollback lines). Columns count cells.
struct TerminalSelection {
    SelectionMode mode = SelectionMode::None;
    int anchorRow = 0;
    int anchorCol = 0;
    int activeRow = 0;
    int activeCol = 0;
    bool finished = false;

    static constexpr int kLineEnd = 99999;

    bool active() const { return mode != SelectionMode::None; }
    void begin(int row, int col, SelectionMode m);
    // A double press: the word around the cell, from its first cell to past its last, so the highlight shows
    // what a copy takes. Dragging on moves the far end as in character mode.
    void selectWord(int row, int col, const Scrollback* scrollback, const TerminalEmulator& emulator);
    void extendTo(int row, int col);
    void finish();
    void clear();
    // Moves both ends when a resize moves lines between the screen and the scrollback.
    void shiftRows(int delta);

    int startRow() const;
    int startCol() const;
    int endRow() const;
    int endCol() const;

    // The selected text, rows joined by line feeds, trailing blanks never included.
    std::string selectionText(const Scrollback* scrollback, const TerminalEmulator& emulator) const;
    // [start, end) of the word around a cell; the pressed cell is always included.
    static std::pair<int, int> wordBounds(int row, int col, const Scrollback* scrollback,
                                          const TerminalEmulator& emulator);
};

} // namespace ovrin
