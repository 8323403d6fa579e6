/*
 * Reads rows of the terminal as cells or UTF-8, hiding whether a row lives in the scrollback or on
 * the emulator's screen. The sign of the row number picks the source, and a row outside both gives
 * an empty result or 0. bufferRowText chains the steps: bufferRowCells fetches the cells, then
 * cellsToUtf8 trims and encodes them.
 */
#include "terminal/TerminalText.h"

#include "terminal/Scrollback.h"
#include "terminal/TerminalEmulator.h"

namespace ovrin {

int textLength(const std::vector<TerminalCell>& cells) {
    int end = static_cast<int>(cells.size());
    while (end > 0) {
        const uint32_t cp = cells[static_cast<size_t>(end - 1)].codepoint;
        // A wide tail is skipped like a blank, so a row holding one wide character has length 1,
        // not 2.
        if (cp != 0 && cp != U' ' && cp != TerminalCell::kWideTail) break;
        --end;
    }
    return end;
}

std::string cellsToUtf8(const std::vector<TerminalCell>& cells) {
    std::string out;
    const int end = textLength(cells);
    for (int i = 0; i < end; ++i) {
        const uint32_t cp = cells[static_cast<size_t>(i)].codepoint;
        if (cp == TerminalCell::kWideTail) continue;
        appendUtf8(out, cp == 0 ? U' ' : cp);
    }
    return out;
}

std::vector<TerminalCell> bufferRowCells(int row, const Scrollback* scrollback, const TerminalEmulator& emulator) {
    if (row < 0) {
        if (!scrollback) return {};
        // With 100 stored lines, row -1 is index 99 and row -101 gives -1, which is out of range.
        const int index = scrollback->size() + row;
        if (index < 0) return {};
        return scrollback->line(index);
    }
    if (row >= emulator.rows()) return {};
    std::vector<TerminalCell> cells;
    cells.reserve(static_cast<size_t>(emulator.cols()));
    for (int c = 0; c < emulator.cols(); ++c) cells.push_back(emulator.cellAt(row, c));
    return cells;
}

std::string bufferRowText(int row, const Scrollback* scrollback, const TerminalEmulator& emulator) {
    return cellsToUtf8(bufferRowCells(row, scrollback, emulator));
}

uint32_t bufferCellCodepoint(int row, int col, const Scrollback* scrollback, const TerminalEmulator& emulator) {
    if (col < 0) return 0;
    if (row < 0) {
        if (!scrollback) return 0;
        const int index = scrollback->size() + row;
        if (index < 0) return 0;
        const auto& line = scrollback->line(index);
        // Checked against the line's own size, since a stored line need not be as wide as the
        // screen.
        return col < static_cast<int>(line.size()) ? line[static_cast<size_t>(col)].codepoint : 0;
    }
    if (row >= emulator.rows() || col >= emulator.cols()) return 0;
    return emulator.cellAt(row, col).codepoint;
}

} // namespace ovrin
