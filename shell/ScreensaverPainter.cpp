/*
 * Paints a screensaver's grid of character cells, centred in the window. screensaverFrame turns
 * the pixel size into layout units, divides it by the cell size to get rows and columns, lets the
 * engine produce the frame, then paints the grid. Painting makes two passes, backgrounds first and
 * glyphs over them, and joins neighbouring cells of one colour into runs to save draw calls. The
 * cell size kept in the shell carries over from one frame to the next.
 */
#include "shell/ScreensaverPainter.h"

#include "app/platform/TextUtil.h"
#include "app/settings/SettingsManager.h"
#include "lumo/Renderer.h"
#include "plugins/runtime/screensaver/CellGrid.h"
#include "plugins/runtime/screensaver/ScreensaverEngine.h"
#include "shell/AppShell.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <string>
#include <unordered_map>

namespace ovrin {

namespace {

constexpr float kBaseTextSize = 13.0f;

uint32_t alphaOf(uint32_t packed) { return packed >> 24; }

// Halves each colour channel and keeps the alpha byte: 0xFF804020 becomes 0xFF402010.
uint32_t dimmed(uint32_t packed) {
    const uint32_t r = (packed & 0xff) / 2, g = ((packed >> 8) & 0xff) / 2, b = ((packed >> 16) & 0xff) / 2;
    return (packed & 0xff000000u) | (b << 16) | (g << 8) | r;
}

bool isBlank(uint32_t codePoint) { return codePoint == 0 || codePoint == U' '; }

// A cell's colours as painted: its background (alpha 0: none) and its glyph colour.
struct Painted {
    uint32_t background;
    uint32_t glyph;
};

// Dimming comes before the swap, so a dim reversed cell has a dimmed background. When reversed,
// the glyph takes the cell's background, or the grid's if the cell has none, and black if that is
// transparent, so that the letter still shows.
Painted paintedColours(const screensaver::Cell& c, uint32_t gridBackground) {
    uint32_t fg = c.fg;
    if (c.attributes & screensaver::kDim) fg = dimmed(fg);
    if (!(c.attributes & screensaver::kReverse)) return {c.bg, fg};
    uint32_t glyph = c.bg != 0 ? c.bg : gridBackground;
    if (alphaOf(glyph) == 0) glyph = screensaver::kOpaqueBlack;
    return {fg, glyph};
}

} // namespace

ScreensaverCell measureScreensaverCell(lumo::Renderer& renderer, float fontSize) {
    ScreensaverCell cell;
    // A size below 1 falls back to 14. The height works out as the font size plus 7, so size 14
    // gives a row of 21.
    cell.textScale = (fontSize < 1 ? 14.0f : fontSize) / kBaseTextSize;
    cell.width = renderer.measureText(cell.textScale, "M").w;
    cell.height = kBaseTextSize * cell.textScale + 7;
    return cell;
}

void paintScreensaverGrid(lumo::Renderer& renderer, const screensaver::CellGrid& grid, const lumo::Rect& area,
                          const ScreensaverCell& cell) {
    const int rows = grid.rows(), cols = grid.cols();
    if (rows <= 0 || cols <= 0 || cell.width <= 0 || cell.height <= 0) return;
    const float gridW = static_cast<float>(cols) * cell.width, gridH = static_cast<float>(rows) * cell.height;
    // The space left over is split evenly; a grid larger than the area gets a negative offset and
    // overhangs equally on both sides.
    const float left = area.x + (area.w - gridW) / 2, top = area.y + (area.h - gridH) / 2;
    if (grid.background() != 0) renderer.fillRect(left, top, gridW, gridH, grid.background());
    const auto& cells = grid.cells();

    // Backgrounds: runs of one colour along each row.
    for (int r = 0; r < rows; ++r) {
        const float y = top + static_cast<float>(r) * cell.height;
        int c = 0;
        while (c < cols) {
            const uint32_t bg = paintedColours(cells[static_cast<size_t>(r) * cols + c], grid.background()).background;
            int end = c + 1;
            while (end < cols &&
                   paintedColours(cells[static_cast<size_t>(r) * cols + end], grid.background()).background == bg)
                ++end;
            // Transparent runs are skipped, leaving the grid's own background visible.
            if (alphaOf(bg) != 0)
                renderer.fillRect(left + static_cast<float>(c) * cell.width, y,
                                  static_cast<float>(end - c) * cell.width, cell.height, bg);
            c = end;
        }
    }

    // Glyphs: runs of one colour; blank cells inside a run stay in it as spaces, so the run keeps the grid's columns.
    // A letter whose advance is not one cell (a wide one, one the font lacks) ends its run, so the next starts at
    // its own column; the advance of each such letter is measured once per frame.
    std::unordered_map<uint32_t, bool> oneCell;
    const auto fitsOneCell = [&](uint32_t codePoint) {
        // Code points below 0x80 are taken to fit without measuring, which keeps plain text free
        // of map lookups.
        if (codePoint < 0x80) return true;
        const auto known = oneCell.find(codePoint);
        if (known != oneCell.end()) return known->second;
        std::string letter;
        appendUtf8(letter, codePoint);
        const bool fits = std::fabs(renderer.measureText(cell.textScale, letter.c_str()).w - cell.width) < 0.5f;
        oneCell.emplace(codePoint, fits);
        return fits;
    };
    std::string run;
    for (int r = 0; r < rows; ++r) {
        const float y = top + static_cast<float>(r) * cell.height;
        int start = -1;
        uint32_t colour = 0;
        int pendingSpaces = 0;
        // Draws the pending run at its first column and resets it; start at -1 means no run is
        // open.
        const auto flush = [&] {
            if (start >= 0 && !run.empty())
                renderer.drawText(left + static_cast<float>(start) * cell.width, y, cell.textScale, colour,
                                  run.c_str());
            run.clear();
            start = -1;
            pendingSpaces = 0;
        };
        for (int c = 0; c < cols; ++c) {
            const screensaver::Cell& cellAt = cells[static_cast<size_t>(r) * cols + c];
            if (isBlank(cellAt.codePoint)) {
                // Blanks are only counted until another glyph follows, so leading and trailing
                // ones are never drawn.
                if (start >= 0) ++pendingSpaces;
                continue;
            }
            const uint32_t glyph = paintedColours(cellAt, grid.background()).glyph;
            // A colour change ends the run, and the block below then starts a new one at this very
            // column.
            if (start >= 0 && glyph != colour) flush();
            if (start < 0) {
                start = c;
                colour = glyph;
            }
            // Writes out the blanks between two glyphs: A in column 5, two blanks and B become one
            // run of four characters drawn from column 5.
            run.append(static_cast<size_t>(pendingSpaces), ' ');
            pendingSpaces = 0;
            appendUtf8(run, cellAt.codePoint);
            // The letter is already in the run, so it is drawn with it; only what follows starts
            // anew.
            if (!fitsOneCell(cellAt.codePoint)) flush();
            // Drawn cell by cell, so a change of underlining need not split a run.
            if (cellAt.attributes & screensaver::kUnderline)
                renderer.fillRect(left + static_cast<float>(c) * cell.width, y + cell.height - 1, cell.width, 1,
                                  glyph);
        }
        // A run never crosses into the next row.
        flush();
    }
}

bool AppShell::screensaverFrame(ScreensaverEngine& engine, lumo::Renderer& renderer, int pixelWidth,
                                int pixelHeight, float scale) {
    if (pixelWidth <= 0 || pixelHeight <= 0) return false;
    // Written as a negation so that NaN is replaced by 1 along with zero and negative scales.
    if (!(scale > 0)) scale = 1;
    const float width = static_cast<float>(pixelWidth) / scale, height = static_cast<float>(pixelHeight) / scale;
    float fontSize = 14;
    if (settings_) {
        // A setting that cannot be read leaves the size at 14 rather than ending the frame.
        try {
            fontSize = static_cast<float>(settings_->getInt("terminal.font_size"));
        } catch (const std::exception&) {
        }
    }
    // The engine is asked with the cell of the previous frame (measured first on the very first one); the grid is
    // painted with the cell measured now, so a changed font size shows in the next frame's grid size.
    if (screensaverCellWidth_ <= 0) {
        const ScreensaverCell first = measureScreensaverCell(renderer, fontSize);
        screensaverCellWidth_ = first.width;
        screensaverCellHeight_ = first.height;
    }
    if (screensaverCellWidth_ <= 0 || screensaverCellHeight_ <= 0) {
        // Resetting the width makes the next frame measure again; a positive width left beside a
        // bad height would skip that step for good.
        screensaverCellWidth_ = 0;
        return false;
    }
    // Rounds down to whole cells but asks for at least one: a height of 720 with cells of 21 gives
    // 34 rows, and centring puts the spare 6 units half above and half below.
    const int rows = std::max(1, static_cast<int>(height / screensaverCellHeight_));
    const int cols = std::max(1, static_cast<int>(width / screensaverCellWidth_));
    // Without a frame nothing is painted and the stored cell size stays as it was.
    if (!engine.renderFrame(rows, cols)) return false;
    const ScreensaverCell cell = measureScreensaverCell(renderer, fontSize);
    screensaverCellWidth_ = cell.width;
    screensaverCellHeight_ = cell.height;
    paintScreensaverGrid(renderer, engine.grid(), lumo::Rect{0, 0, width, height}, cell);
    return true;
}

} // namespace ovrin
