/*
 * Draws a terminal's visible rows and what lies over them through a drawing sink. A layout is
 * fitted first, giving the cell size and the row and column counts that both drawing passes must
 * share. The cell pass reads rows from the scrollback or the emulator into scratch rows kept in
 * the state, then paints their backgrounds and their text; the overlay pass adds selection, search
 * matches, cursor, scroll indicator and bell flash without changing the state. Screen rows become
 * buffer rows by subtracting the scroll offset, so negative buffer rows lie in the history. The
 * blink clock is advanced separately from drawing, and one entry point runs all these steps in
 * order.
 */
#include "terminal/view/TerminalGridRenderer.h"

#include "lumo/themes/ThemeEngine.h"
#include "terminal/ColorScheme.h"
#include "terminal/FontManager.h"
#include "terminal/Scrollback.h"
#include "terminal/TerminalEmulator.h"
#include "terminal/TerminalSelection.h"
#include "terminal/TerminalText.h"
#include "terminal/view/TerminalDrawSink.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace ovrin {
namespace {

// The per-paint constants every pass needs.
struct Grid {
    // The sink and the options are held by reference, so a Grid must not outlive the paint call
    // that made it.
    TerminalDrawSink& sink;
    const TerminalRenderOptions& o;
    float x, y, cw, ch, textSize;
    int rows, cols;
    lumo::Color defaultFg, defaultBg;

    // A column equal to cols is valid here and gives the right edge of the last cell; fills use it
    // as their exclusive end.
    float cellX(int c) const { return x + static_cast<float>(c) * cw; }
    float cellY(int r) const { return y + static_cast<float>(r) * ch; }
    // The scrollback index of a scrolled-back visible row, or -1 for a live row (or none).
    int historyIndex(int bufferRow) const {
        if (bufferRow >= 0 || !o.scrollback) return -1;
        // Row -1 is the newest stored line: with 100 lines it maps to index 99, and row -100 to
        // index 0. Anything further back is clamped to -1, which callers take as no stored line.
        return std::max(-1, o.scrollback->size() + bufferRow);
    }
    // Stored lines keep no trailing blanks, so a scrolled-back row is as long as the screen for highlighting.
    int rowLength(int bufferRow) const {
        if (const int index = historyIndex(bufferRow); index >= 0)
            return std::max(static_cast<int>(o.scrollback->lineSize(index)), cols);
        return bufferRow < 0 ? 0 : o.emulator->cols();
    }
};

// The emulator must not be null: its default colours are read when no colour scheme is set. The
// callers check that first.
Grid makeGrid(TerminalDrawSink& sink, const TerminalRenderOptions& o, const TerminalGridLayout& l) {
    const TerminalEmulator* emu = o.emulator;
    const lumo::Color fg = o.colorScheme ? o.colorScheme->foreground : emu->defaultFg();
    const lumo::Color bg = o.colorScheme ? o.colorScheme->background : emu->defaultBg();
    return Grid{sink, o, l.x, l.y, l.cellWidth, l.cellHeight, l.textSize, l.rows, l.cols, fg, bg};
}

// The cells a visible row shows: a stored line for a scrolled-back row, else the emulator's screen row read into
// scratch (null beyond the screen).
const std::vector<TerminalCell>* rowCells(const Grid& g, int bufferRow, TerminalRow& scratch) {
    // The returned pointer refers to scratch, so the cells last only until that scratch row is
    // filled again. A negative row with no stored line gives null, which the background pass
    // treats as a row of default colour.
    if (const int index = g.historyIndex(bufferRow); index >= 0) {
        g.o.scrollback->readLine(index, scratch.cells);
        return &scratch.cells;
    }
    if (bufferRow < 0) return nullptr;
    g.o.emulator->readRow(bufferRow, scratch);
    return &scratch.cells;
}

lumo::Color cellBackground(const Grid& g, const std::vector<TerminalCell>* cells, int col) {
    // Stored lines can be shorter than the grid, so columns past their end take the default
    // background.
    if (!cells || col >= static_cast<int>(cells->size())) return g.defaultBg;
    const TerminalCell& c = (*cells)[static_cast<size_t>(col)];
    return (c.flags & TerminalCell::Reverse) ? c.fg : c.bg;
}

// Neighbouring cells of one colour are merged into a single fill. With five columns coloured D D R
// R D, where D is the default, the only fill runs from the left edge of column 2 to the left edge
// of column 4. Default runs are skipped because the whole area was filled with that colour
// beforehand.
void drawRowBackground(const Grid& g, int r, const std::vector<TerminalCell>* cells) {
    int runStart = 0;
    lumo::Color runColor = cellBackground(g, cells, 0);
    // The loop goes one step past the last column so that the final run is closed too; no cell is
    // read at that step.
    for (int c = 1; c <= g.cols; ++c) {
        const bool rowEnd = c == g.cols;
        const lumo::Color color = rowEnd ? runColor : cellBackground(g, cells, c);
        if (!rowEnd && color == runColor) continue;
        if (runColor != g.defaultBg)
            g.sink.fillRect(g.cellX(runStart), g.cellY(r), g.cellX(c), g.cellY(r + 1), runColor, 0);
        runStart = c;
        runColor = color;
    }
}

// Collects one row's text into runs of one colour and draws each run at its first column.
struct TextRun {
    const Grid& g;
    float rowY;
    std::string text;
    int startCol = 0;
    lumo::Color color = 0;

    void flush() {
        if (!text.empty()) g.sink.drawText(g.cellX(startCol), rowY, g.textSize, color, text);
        text.clear();
    }
    void add(int col, lumo::Color c, uint32_t first, const uint32_t* marks, int markCount, bool alone) {
        // A cell drawn alone ends the run before it and is flushed right after it, so the next
        // cell starts at its own column whatever width the glyph took. Otherwise only a colour
        // change splits the run.
        if (alone || (!text.empty() && c != color)) flush();
        if (text.empty()) {
            startCol = col;
            color = c;
        }
        appendUtf8(text, first);
        for (int i = 0; i < markCount; ++i) appendUtf8(text, marks[i]);
        if (alone) flush();
    }
};

void drawHistoryRowText(const Grid& g, TextRun& run, const Scrollback::Line& line) {
    const int n = std::min(g.cols, static_cast<int>(line.size()));
    for (int c = 0; c < n; ++c) {
        const TerminalCell& cell = line[static_cast<size_t>(c)];
        // An empty cell adds no text, so the run must end here or later characters would slide
        // left. With "ab", an empty cell and "c", the runs start at columns 0 and 3.
        if (cell.codepoint == 0 || cell.codepoint == TerminalCell::kWideTail) {
            run.flush();
            continue;
        }
        const lumo::Color color = (cell.flags & TerminalCell::Reverse) ? cell.bg : cell.fg;
        run.add(c, color, cell.codepoint, nullptr, 0, (cell.flags & TerminalCell::DoubleWidth) != 0);
    }
}

// Live cells carry their combining marks beside them, and underlines are drawn under their text.
void drawScreenRowText(const Grid& g, TextRun& run, const TerminalRow& row) {
    const int n = std::min(g.cols, static_cast<int>(row.cells.size()));
    // This index only moves forward along with the columns, so the row's combining entries must be
    // in ascending column order.
    size_t nextCombined = 0;
    for (int c = 0; c < n; ++c) {
        const TerminalCell& cell = row.cells[static_cast<size_t>(c)];
        if (cell.codepoint == 0 || cell.codepoint == TerminalCell::kWideTail) {
            run.flush();
            continue;
        }
        while (nextCombined < row.combined.size() && row.combined[nextCombined].col < c) ++nextCombined;
        const uint32_t* marks = nullptr;
        int markCount = 0;
        if (nextCombined < row.combined.size() && row.combined[nextCombined].col == c) {
            marks = &row.marks[static_cast<size_t>(row.combined[nextCombined].first)];
            markCount = row.combined[nextCombined].count;
        }
        const bool wide = (cell.flags & TerminalCell::DoubleWidth) != 0;
        const lumo::Color color = (cell.flags & TerminalCell::Reverse) ? cell.bg : cell.fg;
        run.add(c, color, cell.codepoint, marks, markCount, wide || markCount > 0);
        if (cell.flags & TerminalCell::Underline) {
            // The line is drawn at once while the cell's text may still wait in the run, which
            // puts it beneath the glyphs. A wide cell's line spans two columns because its tail
            // cell is skipped above.
            const float ly = run.rowY + g.ch - 1.5f;
            g.sink.drawLine(g.cellX(c), ly, g.cellX(c + (wide ? 2 : 1)), ly, color, 1);
        }
    }
}

void drawSelection(const Grid& g) {
    const TerminalSelection* s = g.o.selection;
    if (!s || !s->active()) return;
    const lumo::Color color = g.o.colorScheme ? g.o.colorScheme->selection : kDefaultSelectionColor;
    for (int r = 0; r < g.rows; ++r) {
        // With a scroll offset of 3, screen row 0 is buffer row -3. The selection is kept in
        // buffer rows, so it moves with its text as the view scrolls.
        const int b = r - g.o.scrollOffset;
        if (b < s->startRow() || b > s->endRow()) continue;
        const int length = g.rowLength(b);
        // The end column is exclusive. Only the first and last selected rows are cut at the
        // selection's columns; rows between are filled over their whole length.
        const int from = b == s->startRow() ? s->startCol() : 0;
        const int to = b == s->endRow() ? std::min(s->endCol(), length) : length;
        if (to > from) g.sink.fillRect(g.cellX(from), g.cellY(r), g.cellX(to), g.cellY(r + 1), color, 0);
    }
}

void drawMatches(const Grid& g) {
    const TerminalSearch* search = g.o.search;
    if (!search || !search->active) return;
    const lumo::Color normal = g.o.theme ? lumo::withAlpha(g.o.theme->warning, 0x78) : 0x7800b4c8;
    const lumo::Color current = g.o.theme ? lumo::withAlpha(g.o.theme->accent, 0xb4) : 0xb4008cff;
    const int top = -g.o.scrollOffset;
    search->forEachMatch(g.o.scrollback, top, top + g.rows - 1, [&](const SearchMatch& m, bool isCurrent) {
        // A match across a wrapped line covers the rest of its first row and the start of the next.
        for (int k = 0; k <= m.extraRows; ++k) {
            // Rows outside the view are skipped one by one, since a wrapped match can be partly
            // visible. With 80 columns, a match from column 78 to end column 3 with one extra row
            // covers columns 78 to 79, then 0 to 2.
            const int r = m.row + k + g.o.scrollOffset;
            if (r < 0 || r >= g.rows) continue;
            const int from = k == 0 ? m.startCol : 0;
            const int to = k == m.extraRows ? m.endCol : g.cols;
            g.sink.fillRect(g.cellX(from), g.cellY(r), g.cellX(to), g.cellY(r + 1), isCurrent ? current : normal, 0);
        }
    });
}

void drawCursor(const Grid& g, const TerminalGridState& state) {
    const TerminalEmulator& emu = *g.o.emulator;
    // The cursor belongs to the live screen, so it is not drawn once the view is scrolled back at
    // all.
    if (!emu.cursorVisible() || g.o.scrollOffset != 0) return;
    if (!g.o.focused && g.o.hideCursorWhenUnfocused) return;
    // The cursor shows in the first half of each blink period and hides in the second. A frozen
    // blink keeps it shown.
    if (emu.cursorBlink() && !state.blinkFrozen && std::fmod(state.blinkClock, 2 * kTerminalBlinkHalfPeriod) > kTerminalBlinkHalfPeriod) return;
    // A negative option means no preference and leaves the shape to the emulator. Shapes other
    // than underline and left bar are drawn as a block.
    const int shape = g.o.cursorShape >= 0 ? g.o.cursorShape : emu.cursorShape();
    const float x = g.cellX(emu.cursorCol()), y = g.cellY(emu.cursorRow());
    if (shape == VTERM_PROP_CURSORSHAPE_UNDERLINE) {
        g.sink.fillRect(x, y + g.ch - 2, x + g.cw, y + g.ch, g.o.cursorColor, 0);
    } else if (shape == VTERM_PROP_CURSORSHAPE_BAR_LEFT) {
        g.sink.fillRect(x, y, x + 2, y + g.ch, g.o.cursorColor, 0);
    } else {
        g.sink.fillRect(x, y, x + g.cw, y + g.ch, g.o.cursorColor, 0);
        // The character under a block cursor stays readable in the background colour.
        const std::string text = emu.cellText(emu.cursorRow(), emu.cursorCol());
        if (!text.empty()) g.sink.drawText(x, y, g.textSize, g.defaultBg, text);
    }
}

void drawScrollIndicator(const Grid& g, float width, float height) {
    if (g.o.scrollOffset <= 0 || !g.o.scrollback) return;
    const std::string text = fmt::format(" {}/{} ", g.o.scrollOffset, g.o.scrollback->size());
    const lumo::Size size = g.sink.measureText(text);
    // The box sits 4 units in from the bottom right corner of the whole area, not of the last
    // cell, with 4 units of padding around the text. A text 60 wide gives a box 68 wide.
    const float x1 = g.x + width - 4, y1 = g.y + height - 4;
    const float x0 = x1 - (size.w + 8), y0 = y1 - (size.h + 8);
    g.sink.fillRect(x0, y0, x1, y1, kScrollIndicatorBackground, 4);
    // Size 0 selects the sink's own text size, the one measureText used for the box.
    g.sink.drawText(x0 + 4, y0 + 4, 0, kScrollIndicatorText, text);
}

} // namespace

bool fitTerminalGrid(const TerminalGridState& state, float x, float y, float width, float height, float cellWidth,
                     float cellHeight, float fontSize, TerminalGridLayout& out) {
    float cw = cellWidth, ch = cellHeight;
    // Both cell sizes are replaced by the font's when either is not positive, so a width and
    // height from different sources are never mixed.
    if (!(cw > 0 && ch > 0) && state.font) {
        cw = state.font->cellWidth();
        ch = state.font->cellHeight();
    }
    // The result is left untouched on failure, so the caller must check the return value before
    // using it.
    if (!(cw > 0 && ch > 0)) return false;
    out.x = x;
    out.y = y;
    out.width = width;
    out.height = height;
    out.cellWidth = cw;
    out.cellHeight = ch;
    out.textSize = fontSize > 0 ? fontSize : (state.font ? state.font->cellHeight() : ch);
    // Partial cells are dropped: 805 units at 8 per cell give 100 columns. An area smaller than
    // one cell still gets one row and one column.
    out.cols = std::max(1, static_cast<int>(std::floor(width / cw)));
    out.rows = std::max(1, static_cast<int>(std::floor(height / ch)));
    return true;
}

void drawTerminalCells(TerminalGridState& state, TerminalDrawSink& sink, const TerminalRenderOptions& options,
                       const TerminalGridLayout& grid, int firstRow, int endRow) {
    if (!options.emulator || firstRow >= endRow) return;
    const Grid g = makeGrid(sink, options, grid);
    // The range is widened by a row on each side, because glyphs can reach into neighbouring rows.
    // A request for rows 5 and 6 (firstRow 5, endRow 7) draws rows 4 to 7, clamped to the grid.
    const int first = std::max(0, firstRow - 1), end = std::min(g.rows, endRow + 1);
    if (first >= end) return;
    // This fills the whole area even when few rows are asked for, so a caller repainting part of a
    // kept picture must confine the drawing to those rows itself.
    sink.fillRect(g.x, g.y, g.x + grid.width, g.y + grid.height, g.defaultBg, 0);
    const auto count = static_cast<size_t>(end - first);
    // The scratch only grows, so its rows are reused between paints. It must be resized before any
    // row is read, since growing it would invalidate pointers to the cells.
    if (state.rowScratch.size() < count) state.rowScratch.resize(count);
    const auto scratch = [&](int r) -> TerminalRow& { return state.rowScratch[static_cast<size_t>(r - first)]; };
    // Every background before any text, so a glyph reaching into the next row is not painted over.
    for (int r = first; r < end; ++r) drawRowBackground(g, r, rowCells(g, r - options.scrollOffset, scratch(r)));
    for (int r = first; r < end; ++r) {
        const int b = r - options.scrollOffset;
        TextRun run{g, g.cellY(r), {}};
        // The background pass left the row's cells in its scratch, a stored line's too.
        if (g.historyIndex(b) >= 0) drawHistoryRowText(g, run, scratch(r).cells);
        else if (b >= 0) drawScreenRowText(g, run, scratch(r));
        // Text after the last break is still pending here and would be lost without this flush.
        run.flush();
    }
}

// Later overlays cover earlier ones, so the cursor lies over selection and matches. The bell flash
// comes last and needs no emulator.
void drawTerminalOverlays(const TerminalGridState& state, TerminalDrawSink& sink, const TerminalRenderOptions& options,
                          const TerminalGridLayout& grid) {
    if (options.emulator) {
        const Grid g = makeGrid(sink, options, grid);
        drawSelection(g);
        drawMatches(g);
        drawCursor(g, state);
        drawScrollIndicator(g, grid.width, grid.height);
    }
    if (options.bellFlashing)
        sink.fillRect(grid.x, grid.y, grid.x + grid.width, grid.y + grid.height, kBellFlashColor, 0);
}

void advanceTerminalBlink(TerminalGridState& state, float dt) {
    if (state.blinkFrozen) return;
    state.blinkClock += dt;
    // Wrapping by a full period keeps the blink phase, while the bounded value leaves a float
    // enough precision for small frame steps to count.
    if (state.blinkClock > 10000.0f) state.blinkClock = std::fmod(state.blinkClock, 2 * kTerminalBlinkHalfPeriod);
}

// Returns true when the grid size differs from the previous call's, so the caller can resize the
// terminal. When no cell size is known it returns false and leaves rows, cols and the state alone.
// The blink clock moves on after drawing, so dt first shows in the next frame.
bool renderTerminalGrid(TerminalGridState& state, TerminalDrawSink& sink, const TerminalRenderOptions& options,
                        float x, float y, float width, float height, float dt, int& rows, int& cols,
                        float cellWidth, float cellHeight, float fontSize) {
    TerminalGridLayout grid;
    if (!fitTerminalGrid(state, x, y, width, height, cellWidth, cellHeight, fontSize, grid)) return false;
    rows = grid.rows;
    cols = grid.cols;
    drawTerminalCells(state, sink, options, grid, 0, grid.rows);
    drawTerminalOverlays(state, sink, options, grid);
    advanceTerminalBlink(state, dt);
    const bool changed = rows != state.lastRows || cols != state.lastCols;
    state.lastRows = rows;
    state.lastCols = cols;
    return changed;
}

// Names must match exactly, in lower case. Any other name gives -1, which makes the cursor drawing
// use the emulator's shape.
int cursorShapeFromName(const std::string& name) {
    if (name == "block") return VTERM_PROP_CURSORSHAPE_BLOCK;
    if (name == "underline") return VTERM_PROP_CURSORSHAPE_UNDERLINE;
    if (name == "bar") return VTERM_PROP_CURSORSHAPE_BAR_LEFT;
    return -1;
}

} // namespace ovrin
