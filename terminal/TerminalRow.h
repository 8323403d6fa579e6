#pragma once

#include "terminal/TerminalCell.h"

#include <cstdint>
#include <vector>

namespace ovrin {

// One screen row as it is drawn, filled by TerminalEmulator::readRow into storage a caller keeps between rows.
struct TerminalRow {
    // A cell holding more than one code point (a base character and combining marks): the code points after the
    // first are marks[first .. first + count).
    struct Combined {
        int col = 0;
        int first = 0;
        int count = 0;
    };

    // As wide as the screen. The text colour of a bold cell in one of the eight basic palette colours is already
    // its bright variant: fg, or bg for a reversed cell.
    std::vector<TerminalCell> cells;
    // In column order.
    std::vector<Combined> combined;
    std::vector<uint32_t> marks;
};

} // namespace ovrin
