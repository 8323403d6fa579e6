#include "terminal/view/ShellTerminalView.h"

#include "app/settings/SettingsManager.h"
#include "lumo/Renderer.h"
#include "lumo/Theme.h"
#include "terminal/Scrollback.h"
#include "terminal/TerminalEmulator.h"
#include "terminal/TerminalLinks.h"
#include "terminal/TerminalSelection.h"
#include "terminal/TerminalText.h"
#include "terminal/view/TerminalLumoDrawSink.h"
#include "terminal/ColorScheme.h"
#include "terminal/view/TerminalViewHost.h"

#include <algorithm>
#include <cmath>

namespace ovrin {
namespace {

constexpr float kMultiClickSeconds = 0.4f;
constexpr int kWheelLines = 3;

int codepointCount(const std::string& s) {
    int n = 0;
    for (char c : s)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

} // namespace

ShellTerminalView::ShellTerminalView(uint32_t paneId, FontManager* font, TerminalViewHost* host,
                                     SettingsManager* settings, const lumo::ThemeInfo* theme)
    : paneId_(paneId), host_(host), settings_(settings), theme_(theme) {
    focusable = true;
    hitTestable = true;
    gridState_.font = font;
}

void ShellTerminalView::setCursorBlinkAllowed(bool allowed) {
    if (allowed) {
        gridState_.blinkFrozen = false;
    } else if (!gridState_.blinkFrozen) {
        gridState_.blinkClock = 0;
        gridState_.blinkFrozen = true;
    }
}

lumo::Size ShellTerminalView::measure(lumo::Renderer&, float availW, float availH) { return {availW, availH}; }

void ShellTerminalView::update(float dt) {
    clock_ += dt;
    Widget::update(dt);
}

void ShellTerminalView::paint(lumo::Renderer& r, const lumo::Theme& theme) {
    TerminalViewPane pane;
    if (!host_ || !host_->findPane(paneId_, pane) || !pane.emulator || !pane.scrollback) return;
    if (bounds.w < 4 || bounds.h < 4) return;

    int size = pane.fontSizeOverride > 0 ? pane.fontSizeOverride
                                         : (settings_ ? settings_->getInt("terminal.font_size") : 14);
    if (size < 1) size = 14;
    const float fontSize = static_cast<float>(size);
    const float measured = r.measureText(fontSize / 13.0f, "M").w;
    if (measured > 0) cellWidth_ = measured;
    cellHeight_ = lumo::lineHeight(fontSize / 13.0f);

    TerminalLumoDrawSink sink(&r, fontSize);
    TerminalRenderOptions options;
    options.emulator = pane.emulator;
    options.scrollback = pane.scrollback;
    options.scrollOffset = pane.scrollOffset ? *pane.scrollOffset : 0;
    options.selection = pane.selection;
    options.matches = pane.search && !pane.search->matches.empty() ? &pane.search->matches : nullptr;
    options.currentMatch = pane.search ? pane.search->currentMatch : -1;
    options.bellFlashing = pane.bellFlashing;
    options.cursorColor = pane.colorScheme ? pane.colorScheme->cursor : 0xff00ff00;
    options.colorScheme = pane.colorScheme;
    options.theme = theme_;
    options.focused = pane.focused;
    options.hideCursorWhenUnfocused = pane.hideCursorWhenUnfocused;
    int rows = 0, cols = 0;
    if (renderTerminalGrid(gridState_, sink, options, bounds.x, bounds.y, bounds.w, bounds.h, frameDt_, rows, cols,
                           cellWidth_, cellHeight_, fontSize))
        applyGridSize(pane, rows, cols);
    paintFocusBorder(r, theme, pane);
}

void ShellTerminalView::applyGridSize(TerminalViewPane& pane, int rows, int cols) {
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

void ShellTerminalView::paintFocusBorder(lumo::Renderer& r, const lumo::Theme& theme, const TerminalViewPane& pane) {
    if (!pane.focused || !pane.focusBorderEnabled || pane.paneCount <= 1) return;
    const lumo::Color c = pane.focusBorderColor ? pane.focusBorderColor : theme.colorOr("accent", 0xffcd7e60);
    const float x = bounds.x, y = bounds.y, w = bounds.w, h = bounds.h;
    r.fillRect(x, y, w, 2, c);
    r.fillRect(x, y + h - 2, w, 2, c);
    r.fillRect(x, y, 2, h, c);
    r.fillRect(x + w - 2, y, 2, h, c);
}

void ShellTerminalView::cellUnder(float x, float y, int scrollOffset, int& bufferRow, int& col) const {
    col = std::max(0, static_cast<int>((x - bounds.x) / cellWidth_));
    const int row = std::max(0, static_cast<int>((y - bounds.y) / cellHeight_));
    bufferRow = row - scrollOffset;
}

bool ShellTerminalView::onMouseDown(float x, float y, int button, bool, bool ctrl) {
    TerminalViewPane pane;
    if (!host_ || !host_->findPane(paneId_, pane)) return false;
    host_->focusPane(paneId_);
    if (button == 1) {
        if (onContextMenu) onContextMenu(x, y);
        return true;
    }
    if (button != 0 || !pane.emulator || !pane.selection) return true;
    int bufferRow = 0, col = 0;
    cellUnder(x, y, pane.scrollOffset ? *pane.scrollOffset : 0, bufferRow, col);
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
    if (clock_ - lastClickTime_ < kMultiClickSeconds && col == lastClickCol_ && bufferRow == lastClickRow_)
        clickCount_ = std::min(clickCount_ + 1, 3);
    else
        clickCount_ = 1;
    lastClickTime_ = clock_;
    lastClickCol_ = col;
    lastClickRow_ = bufferRow;
    pane.selection->begin(bufferRow, col, static_cast<SelectionMode>(clickCount_));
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
        if (!text.empty() && host_->copyToClipboard(text) && onCopied) onCopied(codepointCount(text));
    }
    return true;
}

bool ShellTerminalView::onWheel(float, float dy) {
    TerminalViewPane pane;
    if (!host_ || !host_->findPane(paneId_, pane) || !pane.scrollback || !pane.scrollOffset) return false;
    const int step = static_cast<int>(std::trunc(kWheelLines * dy));
    *pane.scrollOffset = std::clamp(*pane.scrollOffset + step, 0, pane.scrollback->size());
    return true;
}

bool ShellTerminalView::onKey(int, bool, bool, bool) { return false; }

bool ShellTerminalView::wantsTextInput() { return true; }

} // namespace ovrin
