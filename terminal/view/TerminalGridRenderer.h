#pragma once

#include "lumo/Color.h"
#include "terminal/TerminalSearch.h"

#include <vector>

namespace lumo {
struct ThemeInfo;
}

namespace ovrin {

class FontManager;
class Scrollback;
class TerminalDrawSink;
class TerminalEmulator;
struct ColorScheme;
struct TerminalSelection;

// Renderer state kept between frames of one view.
struct TerminalGridState {
    FontManager* font = nullptr;
    int lastRows = 0;
    int lastCols = 0;
    float blinkClock = 0;
    bool blinkFrozen = false;
};

// What one paint of a pane hands the grid renderer.
struct TerminalRenderOptions {
    TerminalEmulator* emulator = nullptr;
    Scrollback* scrollback = nullptr;
    int scrollOffset = 0;
    const TerminalSelection* selection = nullptr;
    const std::vector<SearchMatch>* matches = nullptr;
    int currentMatch = -1;
    bool bellFlashing = false;
    // -1: the shape the terminal asked for.
    int cursorShape = -1;
    lumo::Color cursorColor = 0xff00ff00;
    const ColorScheme* colorScheme = nullptr;
    const lumo::ThemeInfo* theme = nullptr;
    bool focused = false;
    bool hideCursorWhenUnfocused = true;
};

// Fallback colours when no theme record is given.
constexpr lumo::Color kScrollIndicatorBackground = 0xc8323232;
constexpr lumo::Color kScrollIndicatorText = 0xffc8c8c8;
constexpr lumo::Color kBellFlashColor = 0x28ffffff;
constexpr lumo::Color kDefaultSelectionColor = 0xa0dc783c;

// Draws the emulator's grid (live rows from libvterm, rows scrolled back from the scrollback) with selection,
// search matches, cursor, scroll indicator and bell flash. Text is batched into runs of one colour and
// backgrounds into runs of one colour over one default-background rectangle. Returns whether the fitted grid
// (stored in rows and cols) differs from the previous call's.
bool renderTerminalGrid(TerminalGridState& state, TerminalDrawSink& sink, const TerminalRenderOptions& options,
                        float x, float y, float width, float height, float dt, int& rows, int& cols,
                        float cellWidth, float cellHeight, float fontSize);

} // namespace ovrin
