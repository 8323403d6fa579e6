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
    TerminalDrawSink& sink;
    const TerminalRenderOptions& o;
    float x, y, cw, ch, textSize;
    int rows, cols;
    lumo::Color defaultFg, defaultBg;

    float cellX(int c) const { return x + static_cast<float>(c) * cw; }
    float cellY(int r) const { return y + static_cast<float>(r) * ch; }
    // The stored line of a scrolled-back visible row, or null for a live row (or none).
    const Scrollback::Line* historyLine(int bufferRow) const {
        if (bufferRow >= 0 || !o.scrollback) return nullptr;
        const int index = o.scrollback->size() + bufferRow;
        return index >= 0 ? &o.scrollback->line(index) : nullptr;
    }
    bool screenCell(int bufferRow, int col, VTermScreenCell& cell) const {
        if (bufferRow < 0 || bufferRow >= o.emulator->rows() || col >= o.emulator->cols()) return false;
        return vterm_screen_get_cell(o.emulator->screen(), VTermPos{bufferRow, col}, &cell) != 0;
    }
    lumo::Color vtermColor(VTermColor c, bool fg) const {
        if (fg ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) return fg ? defaultFg : defaultBg;
        if (VTERM_COLOR_IS_INDEXED(&c)) vterm_screen_convert_color_to_rgb(o.emulator->screen(), &c);
        return lumo::rgba(c.rgb.red, c.rgb.green, c.rgb.blue);
    }
    // Stored lines keep no trailing blanks, so a scrolled-back row is as long as the screen for highlighting.
    int rowLength(int bufferRow) const {
        if (const auto* line = historyLine(bufferRow)) return std::max(static_cast<int>(line->size()), cols);
        return bufferRow < 0 ? 0 : o.emulator->cols();
    }
};

lumo::Color cellBackground(const Grid& g, int bufferRow, int col) {
    if (const auto* line = g.historyLine(bufferRow)) {
        if (col >= static_cast<int>(line->size())) return g.defaultBg;
        const TerminalCell& c = (*line)[static_cast<size_t>(col)];
        return (c.flags & TerminalCell::Reverse) ? c.fg : c.bg;
    }
    VTermScreenCell cell;
    if (!g.screenCell(bufferRow, col, cell)) return g.defaultBg;
    if (cell.attrs.reverse) {
        // A reversed default foreground shows the default text colour as the background.
        if (VTERM_COLOR_IS_DEFAULT_FG(&cell.fg)) return g.defaultFg;
        return g.vtermColor(cell.fg, true);
    }
    return g.vtermColor(cell.bg, false);
}

void drawCellBackgrounds(const Grid& g) {
    for (int r = 0; r < g.rows; ++r) {
        const int b = r - g.o.scrollOffset;
        int runStart = 0;
        lumo::Color runColor = cellBackground(g, b, 0);
        for (int c = 1; c <= g.cols; ++c) {
            const bool rowEnd = c == g.cols;
            const lumo::Color color = rowEnd ? runColor : cellBackground(g, b, c);
            if (!rowEnd && color == runColor) continue;
            if (runColor != g.defaultBg)
                g.sink.fillRect(g.cellX(runStart), g.cellY(r), g.cellX(c), g.cellY(r + 1), runColor, 0);
            runStart = c;
            runColor = color;
        }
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
    void add(int col, lumo::Color c, const uint32_t* cps, int count, bool alone) {
        if (alone || (!text.empty() && c != color)) flush();
        if (text.empty()) {
            startCol = col;
            color = c;
        }
        for (int i = 0; i < count; ++i) appendUtf8(text, cps[i]);
        if (alone) flush();
    }
};

lumo::Color screenTextColor(const Grid& g, const VTermScreenCell& cell) {
    VTermColor c = cell.attrs.reverse ? cell.bg : cell.fg;
    if (cell.attrs.reverse && VTERM_COLOR_IS_DEFAULT_BG(&c)) return g.defaultBg;
    if (cell.attrs.bold && VTERM_COLOR_IS_INDEXED(&c) && !VTERM_COLOR_IS_DEFAULT_FG(&c) && c.indexed.idx < 8)
        c.indexed.idx += 8;  // bold shows as bright
    return g.vtermColor(c, true);
}

void drawHistoryRowText(const Grid& g, TextRun& run, const Scrollback::Line& line) {
    const int n = std::min(g.cols, static_cast<int>(line.size()));
    for (int c = 0; c < n; ++c) {
        const TerminalCell& cell = line[static_cast<size_t>(c)];
        if (cell.codepoint == 0 || cell.codepoint == TerminalCell::kWideTail) {
            run.flush();
            continue;
        }
        const lumo::Color color = (cell.flags & TerminalCell::Reverse) ? cell.bg : cell.fg;
        run.add(c, color, &cell.codepoint, 1, (cell.flags & TerminalCell::DoubleWidth) != 0);
    }
}

void drawScreenRowText(const Grid& g, TextRun& run, int bufferRow) {
    VTermScreenCell cell;
    for (int c = 0; c < g.cols; ++c) {
        if (!g.screenCell(bufferRow, c, cell) || cell.chars[0] == 0 || cell.width == 0 ||
            cell.chars[0] == TerminalCell::kWideTail) {
            run.flush();
            continue;
        }
        int count = 1;
        while (count < VTERM_MAX_CHARS_PER_CELL && cell.chars[count]) ++count;
        const lumo::Color color = screenTextColor(g, cell);
        run.add(c, color, cell.chars, count, cell.width != 1 || count > 1);
        if (cell.attrs.underline) {
            const float ly = run.rowY + g.ch - 1.5f;
            g.sink.drawLine(g.cellX(c), ly, g.cellX(c + cell.width), ly, color, 1);
        }
    }
}

void drawCellText(const Grid& g) {
    for (int r = 0; r < g.rows; ++r) {
        const int b = r - g.o.scrollOffset;
        TextRun run{g, g.cellY(r), {}};
        if (const auto* line = g.historyLine(b)) drawHistoryRowText(g, run, *line);
        else if (b >= 0) drawScreenRowText(g, run, b);
        run.flush();
    }
}

void drawSelection(const Grid& g) {
    const TerminalSelection* s = g.o.selection;
    if (!s || !s->active()) return;
    const lumo::Color color = g.o.colorScheme ? g.o.colorScheme->selection : kDefaultSelectionColor;
    for (int r = 0; r < g.rows; ++r) {
        const int b = r - g.o.scrollOffset;
        if (b < s->startRow() || b > s->endRow()) continue;
        const int length = g.rowLength(b);
        const int from = b == s->startRow() ? s->startCol() : 0;
        const int to = b == s->endRow() ? std::min(s->endCol(), length) : length;
        if (to > from) g.sink.fillRect(g.cellX(from), g.cellY(r), g.cellX(to), g.cellY(r + 1), color, 0);
    }
}

void drawMatches(const Grid& g) {
    if (!g.o.matches || g.o.matches->empty()) return;
    const lumo::Color normal = g.o.theme ? lumo::withAlpha(g.o.theme->warning, 0x78) : 0x7800b4c8;
    const lumo::Color current = g.o.theme ? lumo::withAlpha(g.o.theme->accent, 0xb4) : 0xb4008cff;
    for (size_t i = 0; i < g.o.matches->size(); ++i) {
        const SearchMatch& m = (*g.o.matches)[i];
        const int r = m.row + g.o.scrollOffset;
        if (r < 0 || r >= g.rows) continue;
        g.sink.fillRect(g.cellX(m.startCol), g.cellY(r), g.cellX(m.endCol), g.cellY(r + 1),
                        static_cast<int>(i) == g.o.currentMatch ? current : normal, 0);
    }
}

void drawCursor(const Grid& g, const TerminalGridState& state) {
    const TerminalEmulator& emu = *g.o.emulator;
    if (!emu.cursorVisible() || g.o.scrollOffset != 0) return;
    if (!g.o.focused && g.o.hideCursorWhenUnfocused) return;
    if (emu.cursorBlink() && !state.blinkFrozen && std::fmod(state.blinkClock, 1.06f) > 0.53f) return;
    const int shape = g.o.cursorShape >= 0 ? g.o.cursorShape : emu.cursorShape();
    const float x = g.cellX(emu.cursorCol()), y = g.cellY(emu.cursorRow());
    if (shape == VTERM_PROP_CURSORSHAPE_UNDERLINE) {
        g.sink.fillRect(x, y + g.ch - 2, x + g.cw, y + g.ch, g.o.cursorColor, 0);
    } else if (shape == VTERM_PROP_CURSORSHAPE_BAR_LEFT) {
        g.sink.fillRect(x, y, x + 2, y + g.ch, g.o.cursorColor, 0);
    } else {
        g.sink.fillRect(x, y, x + g.cw, y + g.ch, g.o.cursorColor, 0);
        // The character under a block cursor stays readable in the background colour.
        VTermScreenCell cell;
        if (g.screenCell(emu.cursorRow(), emu.cursorCol(), cell) && cell.chars[0] != 0 &&
            cell.chars[0] != TerminalCell::kWideTail) {
            std::string text;
            for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i]; ++i) appendUtf8(text, cell.chars[i]);
            g.sink.drawText(x, y, g.textSize, g.defaultBg, text);
        }
    }
}

void drawScrollIndicator(const Grid& g, float width, float height) {
    if (g.o.scrollOffset <= 0 || !g.o.scrollback) return;
    const std::string text = fmt::format(" {}/{} ", g.o.scrollOffset, g.o.scrollback->size());
    const lumo::Size size = g.sink.measureText(text);
    const float x1 = g.x + width - 4, y1 = g.y + height - 4;
    const float x0 = x1 - (size.w + 8), y0 = y1 - (size.h + 8);
    g.sink.fillRect(x0, y0, x1, y1, kScrollIndicatorBackground, 4);
    g.sink.drawText(x0 + 4, y0 + 4, 0, kScrollIndicatorText, text);
}

} // namespace

bool renderTerminalGrid(TerminalGridState& state, TerminalDrawSink& sink, const TerminalRenderOptions& options,
                        float x, float y, float width, float height, float dt, int& rows, int& cols,
                        float cellWidth, float cellHeight, float fontSize) {
    float cw = cellWidth, ch = cellHeight;
    if (!(cw > 0 && ch > 0) && state.font) {
        cw = state.font->cellWidth();
        ch = state.font->cellHeight();
    }
    if (!(cw > 0 && ch > 0)) return false;
    const float textSize = fontSize > 0 ? fontSize : (state.font ? state.font->cellHeight() : ch);
    cols = std::max(1, static_cast<int>(std::floor(width / cw)));
    rows = std::max(1, static_cast<int>(std::floor(height / ch)));

    const TerminalEmulator* emu = options.emulator;
    if (emu) {
        const lumo::Color fg = options.colorScheme ? options.colorScheme->foreground : emu->defaultFg();
        const lumo::Color bg = options.colorScheme ? options.colorScheme->background : emu->defaultBg();
        const Grid g{sink, options, x, y, cw, ch, textSize, rows, cols, fg, bg};
        sink.fillRect(x, y, x + width, y + height, bg, 0);
        drawCellBackgrounds(g);
        drawCellText(g);
        drawSelection(g);
        drawMatches(g);
        drawCursor(g, state);
        drawScrollIndicator(g, width, height);
    }
    if (options.bellFlashing) sink.fillRect(x, y, x + width, y + height, kBellFlashColor, 0);
    if (!state.blinkFrozen) {
        state.blinkClock += dt;
        if (state.blinkClock > 10000.0f) state.blinkClock = std::fmod(state.blinkClock, 1.0f);
    }
    const bool changed = rows != state.lastRows || cols != state.lastCols;
    state.lastRows = rows;
    state.lastCols = cols;
    return changed;
}

} // namespace ovrin
