#pragma once

#include "lumo/Color.h"

#include <cstdint>
#include <functional>
#include <string>

namespace ovrin {

class Scrollback;
class TerminalEmulator;
struct ColorScheme;
struct TerminalSearch;
struct TerminalSelection;

// What a terminal view reads and changes of the pane it shows, gathered afresh on every lookup. The pointers
// belong to the pane and are valid until the view's handler returns.
struct TerminalViewPane {
    TerminalEmulator* emulator = nullptr;
    Scrollback* scrollback = nullptr;
    TerminalSelection* selection = nullptr;
    const TerminalSearch* search = nullptr;
    // Lines the view is scrolled back; 0 shows the live screen.
    int* scrollOffset = nullptr;
    bool bellFlashing = false;
    const ColorScheme* colorScheme = nullptr;
    int fontSizeOverride = 0;
    // The cursor the user chose over what the remote program asks for: a shape (-1 keeps the program's) and a
    // colour (0 keeps the colour scheme's).
    int cursorShape = -1;
    lumo::Color cursorColor = 0;
    bool hideCursorWhenUnfocused = true;
    bool focusBorderEnabled = true;
    lumo::Color focusBorderColor = 0;
    // This pane is the focused pane of its tab, and the number of panes the tab shows.
    bool focused = false;
    int paneCount = 1;
    // The session's state in words while it is not connected ("Reconnecting in 2s... (attempt 2/5)"), shown on a
    // strip along the pane's bottom; empty while connected.
    std::string statusLine;
    // A connect runs or is scheduled that the user may stop (the strip then offers Cancel).
    bool cancelable = false;
    // Asks the remote side for a new terminal size (columns, rows); empty while there is no live session.
    std::function<void(int, int)> requestResize;
};

// Where a terminal view finds its pane by id (the tab manager). A view keeps only the id, so a closed pane
// simply makes its view draw nothing.
class TerminalViewHost {
public:
    virtual ~TerminalViewHost() = default;
    virtual bool findPane(uint32_t paneId, TerminalViewPane& out) = 0;
    virtual void focusPane(uint32_t paneId) = 0;
    // False when the clipboard refused the text.
    virtual bool copyToClipboard(const std::string& text) = 0;
    virtual void openLink(const std::string& url) = 0;
    // Stops the pane's connect in progress (or its scheduled reconnect), as Escape in the pane does.
    virtual void cancelConnect(uint32_t paneId) { (void)paneId; }
    // The buttons of the pane's search bar: the next (+1) or previous (-1) match, and closing the bar.
    virtual void stepSearch(uint32_t /*paneId*/, int /*direction*/) {}
    virtual void closeSearch(uint32_t /*paneId*/) {}
};

} // namespace ovrin
