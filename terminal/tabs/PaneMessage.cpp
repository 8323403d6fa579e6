/*
 * Breaks text greedily in one pass and writes it to a pane's emulator between a colour sequence
 * and a reset.
 */
#include "terminal/tabs/PaneMessage.h"

#include "app/platform/TextUtil.h"
#include "terminal/TerminalEmulator.h"
#include "terminal/tabs/TerminalPane.h"

#include <algorithm>

namespace ovrin {

std::string wrapAtWords(const std::string& text, int columns) {
    // A width of zero or less leaves the text as it is, line feeds included.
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
        const size_t cells = codepointCount(std::string_view(text).substr(at, end - at));
        // With 10 columns, "hello big world" keeps "big" (5 + 1 + 3 = 9) and breaks before "world"
        // (9 + 1 + 5 = 15). The first word of a line never breaks, so an overlong one leaves no
        // blank line above it.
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
