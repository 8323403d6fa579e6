/*
 * Tracks a selection by two ends, the anchor and the active one, and turns it into text on demand.
 * begin sets both, extendTo moves only the active one, and the start and end getters put them in
 * reading order, so dragging upwards works like dragging downwards. No text is stored:
 * selectionText and wordBounds read the rows through bufferRowCells at each call. A begin or
 * selectWord has to come first, since extendTo, finish and shiftRows do nothing while the mode is
 * None.
 */
#include "terminal/TerminalSelection.h"

#include "terminal/TerminalText.h"

#include <algorithm>

namespace ovrin {
namespace {

// Everything above ASCII counts, so accented letters stay inside their word; the few signs
// accepted keep a path such as ~/a-b.txt whole, while a colon splits.
bool isWordChar(uint32_t cp) {
    if (cp == 0 || cp == '\t' || cp == ' ') return false;
    if (cp > 127) return true;
    return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9') || cp == '-' ||
           cp == '.' || cp == '/' || cp == '_' || cp == '~';
}

// Takes [from, to) clamped to the row, so a column past a short line is harmless.
std::string cellRangeText(const std::vector<TerminalCell>& cells, int from, int to) {
    std::string out;
    for (int i = std::max(0, from); i < to && i < static_cast<int>(cells.size()); ++i) {
        const uint32_t cp = cells[static_cast<size_t>(i)].codepoint;
        if (cp == TerminalCell::kWideTail) continue;
        appendUtf8(out, cp == 0 ? U' ' : cp);
    }
    return out;
}

} // namespace

void TerminalSelection::begin(int row, int col, SelectionMode m) {
    mode = m;
    anchorRow = activeRow = row;
    anchorCol = activeCol = col;
    finished = false;
}

void TerminalSelection::selectWord(int row, int col, const Scrollback* scrollback, const TerminalEmulator& emulator) {
    const auto [from, to] = wordBounds(row, col, scrollback, emulator);
    begin(row, from, SelectionMode::Word);
    // The active column is exclusive here: a word in columns 4 to 6 gives anchorCol 4 and
    // activeCol 7.
    activeCol = to;
}

void TerminalSelection::extendTo(int row, int col) {
    if (!active()) return;
    activeRow = row;
    activeCol = col;
}

void TerminalSelection::finish() {
    if (active()) finished = true;
}

void TerminalSelection::clear() { *this = TerminalSelection{}; }

void TerminalSelection::shiftRows(int delta) {
    if (!active()) return;
    anchorRow += delta;
    activeRow += delta;
}

int TerminalSelection::startRow() const { return std::min(anchorRow, activeRow); }

int TerminalSelection::endRow() const { return std::max(anchorRow, activeRow); }

int TerminalSelection::startCol() const {
    if (mode == SelectionMode::Lines) return 0;
    if (anchorRow == activeRow) return std::min(anchorCol, activeCol);
    // Across rows the column comes from whichever end lies higher, not from the smaller column:
    // anchor (5, 10) and active (3, 40) start at column 40 and end at 10.
    return anchorRow < activeRow ? anchorCol : activeCol;
}

int TerminalSelection::endCol() const {
    if (mode == SelectionMode::Lines) return kLineEnd;
    if (anchorRow == activeRow) return std::max(anchorCol, activeCol);
    return anchorRow > activeRow ? anchorCol : activeCol;
}

std::string TerminalSelection::selectionText(const Scrollback* scrollback, const TerminalEmulator& emulator) const {
    if (!active()) return {};
    const int first = startRow(), last = endRow();
    std::string out;
    for (int row = first; row <= last; ++row) {
        const std::vector<TerminalCell> cells = bufferRowCells(row, scrollback, emulator);
        const int length = textLength(cells);
        if (mode == SelectionMode::Word && first == last) {
            const auto [from, to] = wordBounds(anchorRow, anchorCol, scrollback, emulator);
            out += cellRangeText(cells, from, to);
        } else {
            const int from = row == first ? startCol() : 0;
            // Cutting at the text length drops trailing blanks and brings kLineEnd down to the
            // real end of the row.
            const int to = row == last ? std::min(endCol(), length) : length;
            out += cellRangeText(cells, from, to);
        }
        if (row != last) out += '\n';
    }
    return out;
}

std::pair<int, int> TerminalSelection::wordBounds(int row, int col, const Scrollback* scrollback,
                                                  const TerminalEmulator& emulator) {
    const std::vector<TerminalCell> cells = bufferRowCells(row, scrollback, emulator);
    const int length = static_cast<int>(cells.size());
    // Columns outside the row read as 0, which is no word character, so a press past the end
    // yields just [col, col + 1).
    auto at = [&](int c) { return c >= 0 && c < length ? cells[static_cast<size_t>(c)].codepoint : 0u; };
    int start = col, end = col + 1;
    // A blank or punctuation cell is a word of its own: a double press between two words selects just that cell.
    if (!isWordChar(at(col))) return {start, end};
    while (start > 0 && isWordChar(at(start - 1))) --start;
    while (end < length && isWordChar(at(end))) ++end;
    return {start, end};
}

} // namespace ovrin
