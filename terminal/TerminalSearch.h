#pragma once

#include <string>
#include <vector>

namespace ovrin {

class Scrollback;
class TerminalEmulator;

struct SearchMatch {
    int row = 0;       // buffer row
    int startCol = 0;
    int endCol = 0;    // exclusive
};

// The search bar's state of one pane.
struct TerminalSearch {
    bool active = false;
    char inputBuffer[256] = {};
    std::string query;
    bool needsSearch = false;
    std::vector<SearchMatch> matches;
    int currentMatch = -1;

    void reset();
    void next();
    void previous();
    // Fills matches with every case-insensitive (ASCII) occurrence of query, oldest scrollback line first, and
    // makes the newest match current. Clears needsSearch.
    void run(const Scrollback* scrollback, const TerminalEmulator& emulator);
};

} // namespace ovrin
