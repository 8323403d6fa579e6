#pragma once

#include "lumo/Color.h"
#include "terminal/TerminalRow.h"
#include "terminal/TerminalSearch.h"

#include <string>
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
    // Storage for the screen rows being drawn, kept so drawing allocates nothing.
    std::vector<TerminalRow> rowScratch;
};

// Where one paint puts the grid: the area, the cell and the grid fitted into it.
struct TerminalGridLayout {
    float x = 0, y = 0, width = 0, height = 0;
    float cellWidth = 0, cellHeight = 0, textSize = 0;
    int rows = 0, cols = 0;
};

// What one paint of a pane hands the grid renderer.
struct TerminalRenderOptions {
    TerminalEmulator* emulator = nullptr;
    Scrollback* scrollback = nullptr;
    int scrollOffset = 0;
    const TerminalSelection* selection = nullptr;
    // Its matches are highlighted while its bar is open.
    const TerminalSearch* search = nullptr;
    bool bellFlashing = false;
    // -1: the shape the terminal asked for.
    int cursorShape = -1;
    lumo::Color cursorColor = 0xff00ff00;
    const ColorScheme* colorScheme = nullptr;
    const lumo::ThemeInfo* theme = nullptr;
    bool focused = false;
    bool hideCursorWhenUnfocused = true;
};

// The cursor shape a setting names ("block", "underline", "bar") as the emulator numbers it; -1 for "default" and
// anything else, which leaves the shape to the remote program.
int cursorShapeFromName(const std::string& name);

// Fallback colours when no theme record is given.
constexpr lumo::Color kScrollIndicatorBackground = 0xc8323232;
constexpr lumo::Color kScrollIndicatorText = 0xffc8c8c8;
constexpr lumo::Color kBellFlashColor = 0x28ffffff;
constexpr lumo::Color kDefaultSelectionColor = 0xa0dc783c;

// Fits a grid of cells into the area: the given cell when both sides are above 0, else the font manager's; the
// given font size when above 0, else the font's cell height. False when no cell size is known.
bool fitTerminalGrid(const TerminalGridState& state, float x, float y, float width, float height, float cellWidth,
                     float cellHeight, float fontSize, TerminalGridLayout& out);

// The cell layer of visible rows [firstRow, endRow): the default background over the whole area, then the runs of
// cell backgrounds and of text. Rows next to the range are drawn too, since a glyph may reach over its row's edge:
// a caller redrawing part of the grid clips to the rows it redraws. Text is batched into runs of one colour and
// backgrounds into runs of one colour over one default-background rectangle.
void drawTerminalCells(TerminalGridState& state, TerminalDrawSink& sink, const TerminalRenderOptions& options,
                       const TerminalGridLayout& grid, int firstRow, int endRow);

// What is drawn over the cells on every frame: selection, search matches, cursor, scroll indicator, bell flash.
void drawTerminalOverlays(const TerminalGridState& state, TerminalDrawSink& sink, const TerminalRenderOptions& options,
                          const TerminalGridLayout& grid);

// A blinking cursor is shown for this many seconds, then hidden for as long.
inline constexpr float kTerminalBlinkHalfPeriod = 0.53f;

// Moves the cursor's blink on by dt unless it is frozen.
void advanceTerminalBlink(TerminalGridState& state, float dt);

// The whole grid at once: the cells of every row (live rows from the emulator, rows scrolled back from the
// scrollback) and the overlays, then the blink advances. Returns whether the fitted grid (stored in rows and cols)
// differs from the previous call's.
bool renderTerminalGrid(TerminalGridState& state, TerminalDrawSink& sink, const TerminalRenderOptions& options,
                        float x, float y, float width, float height, float dt, int& rows, int& cols,
                        float cellWidth, float cellHeight, float fontSize);

} // namespace ovrin
