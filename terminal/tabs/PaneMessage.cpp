#include "terminal/tabs/PaneMessage.h"

#include "terminal/TerminalEmulator.h"
#include "terminal/tabs/TerminalPane.h"

#include <algorithm>

namespace ovrin {

namespace {

// Code points: every byte that does not continue a UTF-8 sequence.
size_t cellsOf(const std::string& text, size_t from, size_t to) {
    size_t cells = 0;
    for (size_t i = from; i < to; ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++cells;
    return cells;
}

} // namespace

std::string wrapAtWords(const std::string& text, int columns) {
    if (columns <= 0) return text;
    const auto width = static_cast<size_t>(columns);
    std::string out;
    size_t lineCells = 0;
    // Blanks owed before the next word: written only when that word goes on the same line.
    size_t blanks = 0;
    size_t at = 0;
    while (at < text.size()) {
        if (text[at] == '\n') {
            out += "\r\n";
            lineCells = blanks = 0;
            ++at;
            continue;
        }
        if (text[at] == ' ') {
            ++blanks;
            ++at;
            continue;
        }
        const size_t end = std::min(text.find_first_of(" \n", at), text.size());
        const size_t cells = cellsOf(text, at, end);
        if (lineCells > 0 && lineCells + blanks + cells > width) {
            out += "\r\n";
            lineCells = blanks = 0;
        }
        out.append(blanks, ' ');
        out.append(text, at, end - at);
        lineCells += blanks + cells;
        blanks = 0;
        at = end;
    }
    return out;
}

void writePaneMessage(TerminalPane& pane, const char* colour, const std::string& text) {
    if (!pane.emulator) return;
    pane.emulator->write(std::string(colour) + wrapAtWords(text, pane.emulator->cols()) + "\033[0m\r\n");
}

} // namespace ovrin
