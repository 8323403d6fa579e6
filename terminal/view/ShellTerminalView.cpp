/*
 * Connects one terminal pane to the toolkit: it fits the character grid to the view, draws it, and
 * turns mouse input into selection, scrolling, links and search steps. The pane's state comes from
 * the host, looked up by id in each call that needs it, so a pane that is gone makes the call do
 * little or nothing. layout settles the cell size and grid origin that painting and hit testing
 * reuse. update collects the rows the emulator reports as damaged, and paint spends that range on
 * refreshing a canvas that holds the cells between frames.
 */
#include "terminal/view/ShellTerminalView.h"

#include "app/platform/TextUtil.h"
#include "app/settings/SettingsManager.h"
#include "lumo/Context.h"
#include "lumo/Renderer.h"
#include "lumo/Theme.h"
#include "lumo/controls/Button.h"
#include "terminal/Scrollback.h"
#include "terminal/TerminalEmulator.h"
#include "terminal/TerminalLinks.h"
#include "terminal/TerminalSearch.h"
#include "terminal/TerminalSelection.h"
#include "terminal/TerminalText.h"
#include "terminal/ColorScheme.h"
#include "terminal/view/TerminalLumoDrawSink.h"
#include "terminal/view/TerminalViewHost.h"

#include <algorithm>
#include <cmath>

namespace ovrin {
namespace {

constexpr float kFocusBorderWidth = 2;
constexpr int kWheelLines = 3;
constexpr float kStatusTextScale = 12.0f / 13.0f;
constexpr float kStatusPadding = 3;
constexpr float kCancelPadY = 1;
constexpr float kSearchScale = 1.2f;
constexpr float kSearchMargin = 6;
constexpr float kSearchMaxWidth = 420;
constexpr float kSearchMinWidth = 260;

// Right and bottom edges are outside, so a point on the border of two adjoining buttons belongs to
// just one of them.
bool inside(const lumo::Rect& r, float x, float y) { return x >= r.x && y >= r.y && x < r.right() && y < r.bottom(); }

// A chevron pointing up or down, or a cross, centred in the button.
void paintSearchButton(lumo::Renderer& r, const lumo::Rect& b, int kind, lumo::Color c) {
    // The mark scales with the button: at a height of 30, s is 4.8 and a chevron is about 15.4
    // wide and 7.7 high. Kind 0 points up, 1 points down, and other values draw the cross.
    const float cx = b.x + b.w / 2, cy = b.y + b.h / 2, s = b.h * 0.16f;
    if (kind == 0) {
        r.drawLine(cx - s * 1.6f, cy + s * 0.8f, cx, cy - s * 0.8f, c, 1.5f, 1.0f);
        r.drawLine(cx, cy - s * 0.8f, cx + s * 1.6f, cy + s * 0.8f, c, 1.5f, 1.0f);
    } else if (kind == 1) {
        r.drawLine(cx - s * 1.6f, cy - s * 0.8f, cx, cy + s * 0.8f, c, 1.5f, 1.0f);
        r.drawLine(cx, cy + s * 0.8f, cx + s * 1.6f, cy - s * 0.8f, c, 1.5f, 1.0f);
    } else {
        r.drawLine(cx - s * 1.3f, cy - s * 1.3f, cx + s * 1.3f, cy + s * 1.3f, c, 1.5f, 1.0f);
        r.drawLine(cx - s * 1.3f, cy + s * 1.3f, cx + s * 1.3f, cy - s * 1.3f, c, 1.5f, 1.0f);
    }
}

} // namespace

// The view owns the Cancel button as a child, so the button's callback can hold this. The button
// starts hidden, and update shows it while a connection can be cancelled.
ShellTerminalView::ShellTerminalView(uint32_t paneId, FontManager* font, TerminalViewHost* host,
                                     SettingsManager* settings, const lumo::ThemeInfo* theme)
    : paneId_(paneId), host_(host), settings_(settings), theme_(theme) {
    focusable = true;
    hitTestable = true;
    gridState_.font = font;
    auto cancel = std::make_unique<lumo::Button>("Cancel", [this] {
        if (host_) host_->cancelConnect(paneId_);
    });
    cancel->textScale = kStatusTextScale;
    cancel->padX = 10;
    cancel->padY = kCancelPadY;
    // A click leaves the keyboard with the terminal, where Enter connects again afterwards.
    cancel->focusable = false;
    cancel->visible = false;
    cancel->tooltip = "Stop connecting (Esc)";
    cancelButton_ = static_cast<lumo::Button*>(addChild(std::move(cancel)));
}

// Only the change to frozen resets the clock, so the cursor rests at the start of its cycle;
// repeated calls with false change nothing.
void ShellTerminalView::setCursorBlinkAllowed(bool allowed) {
    if (allowed) {
        gridState_.blinkFrozen = false;
    } else if (!gridState_.blinkFrozen) {
        gridState_.blinkClock = 0;
        gridState_.blinkFrozen = true;
    }
}

lumo::Size ShellTerminalView::measure(lumo::Renderer&, float availW, float availH) { return {availW, availH}; }

int ShellTerminalView::fontSizeFor(const TerminalViewPane& pane) const {
    const int size = pane.fontSizeOverride > 0 ? pane.fontSizeOverride
                                               : (settings_ ? settings_->getInt("terminal.font_size") : 14);
    return size < 1 ? 14 : size;
}

// Reverses the fit in layout: 80 columns of 8 with the focus border, which takes 2 on each side,
// need 644. When the pane is not found or measuring yields nothing, the font size or cell width of
// the last layout stands in.
float ShellTerminalView::widthForColumns(lumo::Renderer& r, int columns) const {
    TerminalViewPane pane;
    const bool found = host_ && host_->findPane(paneId_, pane);
    const float fontSize = found ? static_cast<float>(fontSizeFor(pane)) : fontSize_;
    const float measured = r.measureText(fontSize / 13.0f, "M").w;
    const float cell = measured > 0 ? measured : cellWidth_;
    const float border = found && pane.focusBorderEnabled && pane.paneCount > 1 ? 2 * kFocusBorderWidth : 0.0f;
    return static_cast<float>(columns) * cell + border;
}

void ShellTerminalView::layout(lumo::Renderer& r, const lumo::Rect& rect) {
    Widget::layout(r, rect);
    TerminalViewPane pane;
    if (!host_ || !host_->findPane(paneId_, pane) || !pane.emulator || !pane.scrollback) return;
    // Done ahead of the size check and even while the button is hidden, because update may show it
    // later without a new layout and paintStatusLine reads its bounds.
    layoutCancelButton(r, gridArea(pane));
    // The history may have shrunk under a scrolled-back view (an erase of saved lines, a smaller ring).
    if (pane.scrollOffset) *pane.scrollOffset = std::clamp(*pane.scrollOffset, 0, pane.scrollback->size());
    if (bounds.w < 4 || bounds.h < 4) return;

    fontSize_ = static_cast<float>(fontSizeFor(pane));
    const float measured = r.measureText(fontSize_ / 13.0f, "M").w;
    // Keeps the previous width when measuring gives nothing, since cellUnder divides by it.
    if (measured > 0) cellWidth_ = measured;
    cellHeight_ = lumo::lineHeight(fontSize_ / 13.0f);
    const lumo::Rect area = gridArea(pane);
    gridX_ = area.x;
    gridY_ = area.y;
    TerminalGridLayout grid;
    if (!fitTerminalGrid(gridState_, area.x, area.y, area.w, area.h, cellWidth_, cellHeight_, fontSize_, grid))
        return;
    // The first fit always tells the remote side, which starts at its own default size.
    if (grid.rows == gridState_.lastRows && grid.cols == gridState_.lastCols) return;
    gridState_.lastRows = grid.rows;
    gridState_.lastCols = grid.cols;
    applyGridSize(pane, grid.rows, grid.cols);
}

void ShellTerminalView::update(float dt) {
    // The blink runs on the clock: frames come only when something is due, and their steps are capped.
    const uint64_t now = lumo::Context::now();
    // Without a clock, frameDt_ drives the blink. The first call with a clock only records the
    // time, as there is no earlier one to measure from.
    if (now == 0) {
        advanceTerminalBlink(gridState_, frameDt_);
    } else if (lastUpdateMs_ != 0 && now > lastUpdateMs_) {
        advanceTerminalBlink(gridState_, static_cast<float>(now - lastUpdateMs_) / 1000.0f);
    }
    lastUpdateMs_ = now;
    TerminalViewPane pane;
    const bool found = host_ && host_->findPane(paneId_, pane);
    // The button sits on the status strip, so without a status line it stays hidden even if the
    // pane could be cancelled.
    cancelButton_->visible = found && pane.cancelable && !pane.statusLine.empty();
    if (found && pane.emulator) {
        // Damage is taken here but spent in paint, so ranges are merged until then: rows 2 to 5
        // pending and 10 to 12 new become 2 to 12, the rows between included. The bottom is
        // exclusive, and a top at or past the bottom means that nothing is pending.
        const TerminalDamage d = pane.emulator->takeDamage();
        if (!d.empty()) {
            const bool none = damageTop_ >= damageBottom_;
            damageTop_ = none ? d.top : std::min(damageTop_, d.top);
            damageBottom_ = none ? d.bottom : std::max(damageBottom_, d.bottom);
        }
    }
    Widget::update(dt);
}

uint64_t ShellTerminalView::frameDueMs() {
    const uint64_t now = lumo::Context::now();
    TerminalViewPane pane;
    if (!focused || now == 0 || gridState_.blinkFrozen || !host_ || !host_->findPane(paneId_, pane) ||
        !pane.emulator || !pane.emulator->cursorBlink() || !pane.emulator->cursorVisible())
        return Widget::frameDueMs();
    const float phase = std::fmod(gridState_.blinkClock, kTerminalBlinkHalfPeriod);
    // With 0.2504 s left the product is cut to 250 ms, and the added 1 puts the frame after the
    // toggle and not just before it.
    const auto untilToggle = static_cast<uint64_t>((kTerminalBlinkHalfPeriod - phase) * 1000.0f) + 1;
    return std::min(now + untilToggle, Widget::frameDueMs());
}

TerminalRenderOptions ShellTerminalView::renderOptions(const TerminalViewPane& pane) const {
    TerminalRenderOptions options;
    options.emulator = pane.emulator;
    options.scrollback = pane.scrollback;
    options.scrollOffset = pane.scrollOffset ? *pane.scrollOffset : 0;
    options.selection = pane.selection;
    options.search = pane.search;
    options.bellFlashing = pane.bellFlashing;
    // A cursor colour of 0 means unset: the scheme's cursor colour comes next, and green where
    // there is no scheme.
    options.cursorColor = pane.cursorColor ? pane.cursorColor : pane.colorScheme ? pane.colorScheme->cursor : 0xff00ff00;
    options.cursorShape = pane.cursorShape;
    options.colorScheme = pane.colorScheme;
    options.theme = theme_;
    options.focused = pane.focused;
    options.hideCursorWhenUnfocused = pane.hideCursorWhenUnfocused;
    return options;
}

void ShellTerminalView::paint(lumo::Renderer& r, const lumo::Theme& theme) {
    TerminalViewPane pane;
    if (!host_ || !host_->findPane(paneId_, pane) || !pane.emulator || !pane.scrollback) return;
    if (bounds.w < 4 || bounds.h < 4) return;
    const lumo::Rect area = gridArea(pane);
    TerminalGridLayout grid;
    if (!fitTerminalGrid(gridState_, area.x, area.y, area.w, area.h, cellWidth_, cellHeight_, fontSize_, grid))
        return;
    TerminalLumoDrawSink sink(&r, fontSize_);
    const TerminalRenderOptions options = renderOptions(pane);
    // Later layers cover earlier ones: cells, overlays, search bar, status strip, and the focus
    // border on top.
    paintCells(r, sink, options, grid);
    drawTerminalOverlays(gridState_, sink, options, grid);
    paintSearchBar(r, theme, pane, area);
    paintStatusLine(r, theme, pane, area);
    paintFocusBorder(r, theme, pane);
}

ShellTerminalView::CellLayerKey ShellTerminalView::cellLayerKey(const TerminalRenderOptions& options,
                                                                const TerminalGridLayout& grid) {
    // The -1 stands for the history size while the view shows the live screen, where growing
    // history does not move the picture. Scrolled back, the real size goes in below, so a new line
    // changes the key.
    CellLayerKey key{grid.x, grid.y, grid.width, grid.height, grid.cellWidth, grid.cellHeight, grid.textSize,
                     options.scrollOffset, -1, options.colorScheme, options.emulator->defaultFg(),
                     options.emulator->defaultBg()};
    if (options.scrollOffset > 0) key.historySize = options.scrollback->size();
    if (options.colorScheme) {
        // Colours are compared by value besides the pointer, so editing a scheme in place also
        // changes the key.
        key.foreground = options.colorScheme->foreground;
        key.background = options.colorScheme->background;
    }
    return key;
}

// Repaints only damaged rows where it can: with 24 rows and damage 5 to 7, rows 5 and 6 are drawn
// into the canvas, which is then copied to the frame. Whatever else alters the look of the cells
// must be in the key or cause damage, or old cells stay on screen.
void ShellTerminalView::paintCells(lumo::Renderer& r, TerminalDrawSink& sink, const TerminalRenderOptions& options,
                                   const TerminalGridLayout& grid) {
    const CellLayerKey key = cellLayerKey(options, grid);
    bool kept = false;
    canvas_ = r.prepareCanvas(canvas_, grid.width, grid.height, &kept);
    int first = std::max(damageTop_, 0), end = std::min(damageBottom_, grid.rows);
    // While output streams past and every frame changes every row, the canvas would only add a copy to each
    // frame: the cells go straight into the frame, and into the canvas again once the stream stops.
    const bool fullDamage = first == 0 && end == grid.rows;
    // The first fully damaged frame still goes to the canvas; from the second in a row on, the
    // cells bypass it.
    const bool streaming = fullDamage && lastFullDamage_;
    lastFullDamage_ = fullDamage;
    // Scrolled back, the damaged screen rows show elsewhere, and new lines move the history under the view.
    const bool whole = !kept || canvasStale_ || key != canvasKey_ || (options.scrollOffset > 0 && first < end);
    if (whole) {
        first = 0;
        end = grid.rows;
    }
    canvasKey_ = key;
    // The damage counts as spent on each path below; a paint that returned before reaching this
    // method leaves it pending.
    damageTop_ = damageBottom_ = 0;
    // Damage wholly below the grid, such as 30 to 32 with 24 rows, gives 24 - 30 = -6, which
    // counts as 0.
    lastRepaintedRows_ = std::max(end - first, 0);
    repaintedRows_ += lastRepaintedRows_;
    if (!canvas_ || streaming) {  // without canvases (a recording renderer) the cells go into every frame
        // The canvas misses this frame, so the next frame that uses it must repaint all the rows.
        canvasStale_ = canvas_ != 0;
        drawTerminalCells(gridState_, sink, options, grid, first, end);
        return;
    }
    canvasStale_ = false;
    if (first < end) {
        r.beginCanvas(canvas_, grid.x, grid.y);
        // A pixel to spare all round: the edges need not fall on whole pixels, where a clip rounds to the nearer
        // one; the rows next to the damage are drawn again too, and nothing is drawn beside the area.
        if (!whole)
            r.pushClip(lumo::Rect{grid.x - 1, grid.y + static_cast<float>(first) * grid.cellHeight - 1, grid.width + 2,
                                  static_cast<float>(end - first) * grid.cellHeight + 2});
        drawTerminalCells(gridState_, sink, options, grid, first, end);
        if (!whole) r.popClip();
        r.endCanvas();
    }
    r.drawCanvas(canvas_, lumo::Rect{grid.x, grid.y, grid.width, grid.height});
}

void ShellTerminalView::applyGridSize(TerminalViewPane& pane, int rows, int cols) {
    // Resizing can move lines between screen and history, and the change in history size tells how
    // many. If 3 lines go into history, text on row 10 is now on row 7, so the selection shifts by
    // -3 and an offset of 5 becomes 8. An offset of 0 stays, which keeps the live screen in view.
    const int before = pane.scrollback->size();
    pane.emulator->resize(rows, cols);
    const int moved = pane.scrollback->size() - before;
    if (moved != 0) {
        // Keep the selection and the scrolled-back view on the same lines of text.
        if (pane.selection) pane.selection->shiftRows(-moved);
        if (pane.scrollOffset && *pane.scrollOffset > 0)
            *pane.scrollOffset = std::clamp(*pane.scrollOffset + moved, 0, pane.scrollback->size());
    }
    if (pane.requestResize) pane.requestResize(cols, rows);
}

// The inset does not depend on which pane has the focus, so moving the focus leaves the grid size
// alone. A pane of 100 by 60 gets an area of 96 by 56; one at most 8 wide or high keeps its full
// bounds.
lumo::Rect ShellTerminalView::gridArea(const TerminalViewPane& pane) const {
    if (!pane.focusBorderEnabled || pane.paneCount <= 1 || bounds.w <= 4 * kFocusBorderWidth ||
        bounds.h <= 4 * kFocusBorderWidth)
        return bounds;
    return {bounds.x + kFocusBorderWidth, bounds.y + kFocusBorderWidth, bounds.w - 2 * kFocusBorderWidth,
            bounds.h - 2 * kFocusBorderWidth};
}

float ShellTerminalView::statusStripHeight(const lumo::Rect& area) const {
    return std::min(lumo::lineHeight(kStatusTextScale) + 2 * kStatusPadding, area.h);
}

void ShellTerminalView::layoutCancelButton(lumo::Renderer& r, const lumo::Rect& area) {
    const lumo::Size size = cancelButton_->measure(r, area.w, area.h);
    const float strip = statusStripHeight(area);
    const float h = std::min(size.h, strip);
    cancelButton_->layout(r, lumo::Rect{area.x + area.w - size.w - kStatusPadding,
                                        area.y + area.h - strip + (strip - h) / 2, size.w, h});
}

// Places the bar at the top right, or near the bottom when it would cover the current match.
// Painting and presses both call this, so a button is hit where it is drawn. An area 500 wide
// gives a bar of 275, 300 gives the minimum of 260, 1000 the maximum of 420, and 200 is filled
// whole.
ShellTerminalView::SearchBar ShellTerminalView::searchBar(const TerminalViewPane& pane, const lumo::Rect& area) const {
    const float h = lumo::lineHeight(kSearchScale) + 12;
    // Half of a wide pane at most, so the text it covers in a split is not most of a row.
    const float w = std::clamp(area.w * 0.55f, std::min(kSearchMinWidth, area.w), kSearchMaxWidth);
    SearchBar bar;
    bar.box = {std::max(area.x, area.right() - kSearchMargin - w), area.y + kSearchMargin, w, h};
    if (pane.search) {
        if (const auto m = pane.search->currentInBuffer(pane.scrollback)) {
            const int offset = pane.scrollOffset ? *pane.scrollOffset : 0;
            // Buffer rows count from the top of the live screen and are negative in history: row
            // -5 with an offset of 8 is view row 3.
            const float top = gridY_ + static_cast<float>(m->row + offset) * cellHeight_;
            const float bottom = top + static_cast<float>(m->extraRows + 1) * cellHeight_;
            // A match that runs over several rows is taken to reach the right edge, whatever its
            // end column.
            const float right = m->extraRows > 0 ? area.right() : gridX_ + static_cast<float>(m->endCol) * cellWidth_;
            // Above the scroll indicator, which shares the bottom right corner.
            if (top < bar.box.bottom() && bottom > bar.box.y && right > bar.box.x)
                bar.box.y = std::max(area.y, area.bottom() - h - 3 * kSearchMargin - cellHeight_);
        }
    }
    bar.close = {bar.box.right() - h, bar.box.y, h, h};
    bar.next = {bar.close.x - h, bar.box.y, h, h};
    bar.previous = {bar.next.x - h, bar.box.y, h, h};
    return bar;
}

void ShellTerminalView::paintSearchBar(lumo::Renderer& r, const lumo::Theme& theme, const TerminalViewPane& pane,
                                       const lumo::Rect& area) {
    if (!pane.search || !pane.search->active) return;
    const TerminalSearch& search = *pane.search;
    const SearchBar bar = searchBar(pane, area);
    const lumo::Rect& b = bar.box;
    const lumo::Color edge = pane.focused ? theme.colorOr("accent", 0xFFCD7E60) : theme.colorOr("border", 0xFF5A4440);
    const lumo::Color surface = theme.colorOr("surface", 0xFF3E2B28);
    r.fillRoundedRect(b.x + b.w / 2, b.y + b.h / 2, b.w, b.h, 6, edge, edge);
    r.fillRoundedRect(b.x + b.w / 2, b.y + b.h / 2, b.w - 3, b.h - 3, 5, surface, surface);
    const lumo::Color text = theme.colorOr("text", 0xFFF2E5E2);
    const lumo::Color dim = theme.colorOr("textDim", 0xFFA0908C);
    const float textY = b.y + (b.h - lumo::lineHeight(kSearchScale)) / 2;

    const std::string status = search.statusText();
    const float statusWidth = status.empty() ? 0 : r.measureText(kSearchScale, status.c_str()).w;
    const float statusRight = bar.previous.x - 4;
    if (!status.empty()) r.drawText(statusRight - statusWidth, textY, kSearchScale, dim, status.c_str());

    // The query's end stays in view when it is wider than its field.
    const lumo::Rect field{b.x + 10, b.y, std::max(statusRight - statusWidth - 10 - (b.x + 10), 0.0f), b.h};
    r.pushClip(field);
    float caretX = field.x;
    if (search.query.empty()) {
        r.drawText(field.x, textY, kSearchScale, dim, "Find");
    } else {
        const float width = r.measureText(kSearchScale, search.query.c_str()).w;
        // With the field from 100 to 200 and a query 150 wide, x is 48: the clip hides the start
        // and the caret lands at 198, with 2 left for its width of 1.5. A short query starts at
        // the field's left.
        const float x = std::min(field.x, field.right() - width - 2);
        r.drawText(x, textY, kSearchScale, text, search.query.c_str());
        caretX = x + width;
    }
    if (pane.focused) r.fillRect(caretX, textY, 1.5f, lumo::lineHeight(kSearchScale), text);
    r.popClip();

    const lumo::Color arrows = search.matchCount() > 0 ? text : dim;
    paintSearchButton(r, bar.previous, 0, arrows);
    paintSearchButton(r, bar.next, 1, arrows);
    paintSearchButton(r, bar.close, 2, text);
}

// Relies on the caller having checked host_. A press on the bar beside its buttons also returns
// true, so it does not start a selection in the text behind.
bool ShellTerminalView::pressSearchBar(const TerminalViewPane& pane, float x, float y) {
    if (!pane.search || !pane.search->active) return false;
    const SearchBar bar = searchBar(pane, gridArea(pane));
    if (!inside(bar.box, x, y)) return false;
    if (inside(bar.previous, x, y)) host_->stepSearch(paneId_, -1);
    else if (inside(bar.next, x, y)) host_->stepSearch(paneId_, 1);
    else if (inside(bar.close, x, y)) host_->closeSearch(paneId_);
    return true;
}

void ShellTerminalView::paintStatusLine(lumo::Renderer& r, const lumo::Theme& theme, const TerminalViewPane& pane,
                                        const lumo::Rect& area) {
    if (pane.statusLine.empty()) return;
    const float height = statusStripHeight(area);
    const float y = area.y + area.h - height;
    r.fillRect(area.x, y, area.w, height, theme.colorOr("surfaceAlt", 0xFF302220));
    // The text stops short of the Cancel button drawn over the strip's right end.
    const float textRight = cancelButton_->visible ? cancelButton_->bounds.x - kStatusPadding : area.x + area.w;
    r.pushClip(lumo::Rect{area.x, y, std::max(textRight - area.x, 0.0f), height});
    r.drawText(area.x + 3 * kStatusPadding, y + kStatusPadding, kStatusTextScale, theme.colorOr("text", 0xFFF2E5E2),
               pane.statusLine.c_str());
    r.popClip();
}

void ShellTerminalView::paintFocusBorder(lumo::Renderer& r, const lumo::Theme& theme, const TerminalViewPane& pane) {
    if (!pane.focused || !pane.focusBorderEnabled || pane.paneCount <= 1) return;
    const lumo::Color c = pane.focusBorderColor ? pane.focusBorderColor : theme.colorOr("accent", 0xffcd7e60);
    const float x = bounds.x, y = bounds.y, w = bounds.w, h = bounds.h, b = kFocusBorderWidth;
    // These strips fill the margin that gridArea leaves; on a pane too small for the inset they
    // lie over the grid.
    r.fillRect(x, y, w, b, c);
    r.fillRect(x, y + h - b, w, b, c);
    r.fillRect(x, y, b, h, c);
    r.fillRect(x + w - b, y, b, h, c);
}

// Turns a point into a buffer cell. With a cell height of 16 and the grid at 0, y = 40 is view row
// 2, and an offset of 5 makes it buffer row -3, a line of history. Points left of or above the
// grid count as column or row 0.
void ShellTerminalView::cellUnder(float x, float y, int scrollOffset, int& bufferRow, int& col) const {
    col = std::max(0, static_cast<int>((x - gridX_) / cellWidth_));
    const int row = std::max(0, static_cast<int>((y - gridY_) / cellHeight_));
    bufferRow = row - scrollOffset;
}

bool ShellTerminalView::onMouseDown(float x, float y, int button, bool, bool ctrl) {
    TerminalViewPane pane;
    if (!host_ || !host_->findPane(paneId_, pane)) return false;
    host_->focusPane(paneId_);
    if (button == 0 && pressSearchBar(pane, x, y)) return true;
    if (button == 1) {
        if (onContextMenu) onContextMenu(x, y);
        return true;
    }
    if (button != 0 || !pane.emulator || !pane.selection) return true;
    int bufferRow = 0, col = 0;
    cellUnder(x, y, pane.scrollOffset ? *pane.scrollOffset : 0, bufferRow, col);
    // A control click never starts a selection, whether or not it hits a link.
    if (ctrl) {
        const std::string text = bufferRowText(bufferRow, pane.scrollback, *pane.emulator);
        for (const TerminalLink& link : findLinks(text, bufferRow)) {
            if (col >= link.startCol && col < link.endCol) {
                host_->openLink(link.url);
                break;
            }
        }
        return true;
    }
    // Presses are compared by cell and not by pixel, so movement within one cell does not break a
    // double click. The count stops at 3, and 1 and 3 are cast to SelectionMode below, so the
    // enum's values have to match them.
    const int clickCount = std::min(clicks_.press(lumo::Context::now(), static_cast<float>(col),
                                                  static_cast<float>(bufferRow)), 3);
    if (clickCount == 2)
        pane.selection->selectWord(bufferRow, col, pane.scrollback, *pane.emulator);
    else
        pane.selection->begin(bufferRow, col, static_cast<SelectionMode>(clickCount));
    return true;
}

void ShellTerminalView::onMouseDrag(float x, float y) {
    TerminalViewPane pane;
    if (!host_ || !host_->findPane(paneId_, pane) || !pane.selection) return;
    if (!pane.selection->active() || pane.selection->finished) return;
    int bufferRow = 0, col = 0;
    cellUnder(x, y, pane.scrollOffset ? *pane.scrollOffset : 0, bufferRow, col);
    pane.selection->extendTo(bufferRow, col);
}

bool ShellTerminalView::onMouseUp(float, float, int button) {
    TerminalViewPane pane;
    if (button != 0 || !host_ || !host_->findPane(paneId_, pane) || !pane.selection || !pane.emulator) return false;
    if (!pane.selection->active() || pane.selection->finished) return false;
    pane.selection->finish();
    if (settings_ && settings_->getBool("terminal.auto_copy_on_select")) {
        const std::string text = pane.selection->selectionText(pane.scrollback, *pane.emulator);
        // Empty text leaves the clipboard alone, and onCopied is called only after the copy
        // succeeded, with a count of code points and not of bytes.
        if (!text.empty() && host_->copyToClipboard(text) && onCopied)
            onCopied(static_cast<int>(codepointCount(text)));
    }
    return true;
}

bool ShellTerminalView::onWheel(float, float dy) {
    TerminalViewPane pane;
    if (!host_ || !host_->findPane(paneId_, pane) || !pane.scrollback || !pane.scrollOffset) return false;
    // A dy of 1 moves 3 lines and 0.5 moves 1, as 1.5 is cut towards zero; positive values go back
    // into history.
    const int step = static_cast<int>(std::trunc(kWheelLines * dy));
    *pane.scrollOffset = std::clamp(*pane.scrollOffset + step, 0, pane.scrollback->size());
    return true;
}

bool ShellTerminalView::onKey(int, bool, bool, bool) { return false; }

bool ShellTerminalView::wantsTextInput() { return true; }

} // namespace ovrin
