#pragma once

#include <string>

namespace ovrin {

struct TerminalPane;

// A message the program prints in a pane (a failed connect, advice, "Press Enter to connect again") broken into
// lines of at most `columns` cells at its spaces and joined with CR LF, so the terminal never splits a word at its
// right edge. A word longer than a whole line stands on a line of its own, where the terminal breaks it. Cells are
// counted one per code point.
std::string wrapAtWords(const std::string& text, int columns);

// Writes the message in the colour (an SGR sequence), wrapped to the pane's width, and ends its line.
void writePaneMessage(TerminalPane& pane, const char* colour, const std::string& text);

} // namespace ovrin
