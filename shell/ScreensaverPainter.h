#pragma once

#include "lumo/Color.h"
#include "lumo/Geometry.h"

namespace lumo {
class Renderer;
}

namespace ovrin {

namespace screensaver {
class CellGrid;
}

// The screensaver's cell at the terminal font size (below 1 counts as 14): the width of "M" at size / 13, and
// 13 x that scale + 7 tall.
struct ScreensaverCell {
    float width = 0;
    float height = 0;
    float textScale = 1;
};
ScreensaverCell measureScreensaverCell(lumo::Renderer& renderer, float fontSize);

// Paints the grid centred in `area` (logical coordinates): the grid's background over the grid's area
// when it has one, the cell backgrounds and then the glyphs, each row as runs of one colour. Dim halves a glyph's
// red, green and blue; reverse swaps a cell's colours (a transparent background reads as the grid's, or black);
// underline draws a one-pixel line along the cell's bottom.
void paintScreensaverGrid(lumo::Renderer& renderer, const screensaver::CellGrid& grid, const lumo::Rect& area,
                          const ScreensaverCell& cell);

} // namespace ovrin
