#pragma once

#include "app/platform/TextUtil.h"

#include "terminal/TerminalCell.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ovrin {

class Scrollback;
class TerminalEmulator;

// Buffer rows: 0..rows-1 are the emulator's screen; a negative row r is scrollback line (size + r), so -1 is the
// newest line that scrolled off the top.

// The row ends after its last cell that is neither empty nor a space; an empty cell before that gives a space.
// The right half of a double-width character adds nothing, so "中" copies as one character.
std::string cellsToUtf8(const std::vector<TerminalCell>& cells);
// The cells of a buffer row (as wide as the screen, or as the stored line); empty outside the buffer.
std::vector<TerminalCell> bufferRowCells(int row, const Scrollback* scrollback, const TerminalEmulator& emulator);
std::string bufferRowText(int row, const Scrollback* scrollback, const TerminalEmulator& emulator);
// The code point of one cell; 0 outside the row.
uint32_t bufferCellCodepoint(int row, int col, const Scrollback* scrollback, const TerminalEmulator& emulator);
// Number of cells up to the end of the row's text (its last non-blank cell), 0 for a blank row.
int textLength(const std::vector<TerminalCell>& cells);

} // namespace ovrin
