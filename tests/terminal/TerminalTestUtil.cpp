/*
 * Flattens an emulator's screen into code point lists and one long string, so that tests can
 * compare two whole screens with a single equality check.
 */
#include "tests/terminal/TerminalTestUtil.h"

#include <fmt/format.h>

namespace ovrin::test {

std::vector<uint32_t> cellChars(const TerminalEmulator& emu, int row, int col) {
    // Sized for the most code points libvterm keeps in one cell; only the first n entries are read
    // back.
    uint32_t chars[VTERM_MAX_CHARS_PER_CELL];
    const int n = emu.screen().cellChars(row, col, chars);
    return std::vector<uint32_t>(chars, chars + n);
}

std::string screenDump(const TerminalEmulator& emu) {
    std::string out;
    for (int r = 0; r < emu.rows(); ++r) {
        for (int c = 0; c < emu.cols(); ++c) {
            const TerminalCell cell = emu.cellAt(r, c);
            out += fmt::format("{}:{}:{:x}:{:x}:{:x}", r, c, cell.fg, cell.bg, cell.flags);
            for (uint32_t cp : cellChars(emu, r, c)) out += fmt::format(" {:x}", cp);
            out += '\n';
        }
    }
    out += fmt::format("cursor {},{} title {}\n", emu.cursorRow(), emu.cursorCol(), emu.title());
    return out;
}

} // namespace ovrin::test
