/*
 * Draws a row of tabs with an underline that glides to the selected one, and selects tabs by mouse
 * or arrow keys. Paint, tooltips and clicks get their tab widths from the same fit, so hit areas
 * match what is drawn. Text can only be measured with a renderer, so paint stores the one it was
 * given for the handlers that receive none. Selection changes go through select, and the next
 * paint sets new targets for the underline's springs.
 */
#include "lumo/controls/TabBar.h"

#include "lumo/InputEvent.h"
#include "lumo/Renderer.h"
#include "lumo/Theme.h"
#include "lumo/controls/TextFit.h"

#include <algorithm>

namespace lumo {

TabBar::TabBar() { focusable = true; }

TabBar::~TabBar() = default;

namespace {
constexpr float kPadding = 28, kMinPadding = 12;
} // namespace

// The full, unshortened width, used only for measuring; the drawn widths come from fit.
float TabBar::tabWidth(Renderer& r, size_t i) const { return r.measureText(scale, tabs[i].c_str()).w + kPadding; }

TabFit TabBar::fit(Renderer& r) const {
    std::vector<float> texts;
    texts.reserve(tabs.size());
    for (const auto& t : tabs) texts.push_back(r.measureText(scale, t.c_str()).w);
    return fitTabs(texts, kPadding, kMinPadding, bounds.w);
}

Size TabBar::measure(Renderer& r, float, float) {
    float w = 0;
    for (size_t i = 0; i < tabs.size(); ++i) w += tabWidth(r, i);
    return Size{w, lineHeight(scale) + 18};
}

void TabBar::update(float dt) {
    indicatorX.update(dt);
    indicatorW.update(dt);
    Widget::update(dt);
}

bool TabBar::isAnimating() {
    if (!indicatorX.isSettled() || !indicatorW.isSettled()) return true;
    return Widget::isAnimating();
}

void TabBar::paint(Renderer& r, const Theme& theme) {
    lastRenderer = &r;
    const float x = bounds.x, y = bounds.y, h = bounds.h;
    const Color on = theme.colorOr("text", 0xFFF2E5E2), off = theme.colorOr("textDim", 0xFFAA9A96);
    const Color accent = theme.colorOr("accent", 0xFFCD7E60);
    const float textY = y + (h - lineHeight(scale)) / 2;
    const TabFit f = fit(r);
    // If no tab matches the selection, the underline's target is zero width at the left edge.
    float left = x, selLeft = x, selW = 0;
    for (size_t i = 0; i < tabs.size(); ++i) {
        const float tw = f.widths[i];
        const bool isSelected = static_cast<int>(i) == selected;
        const std::string title = elideText(r, scale, tabs[i], tw - f.padding);
        r.drawText(left + f.padding / 2, textY, scale, isSelected ? on : off, title.c_str());
        if (isSelected) {
            selLeft = left;
            selW = tw;
        }
        left += tw;
    }
    // Painting is where the text widths are known, so the underline's targets follow here.
    if (selLeft != indicatorX.target || selW != indicatorW.target) {
        indicatorX.target = selLeft;
        indicatorW.target = selW;
        // An underline without width jumps straight to its tab instead of growing from the left
        // edge.
        if (indicatorW.value == 0) {
            indicatorX.value = selLeft;
            indicatorW.value = selW;
        }
    }
    // The line is inset by 10 pixels on each side, so a tab of 20 pixels or less gets none.
    if (!tabs.empty() && indicatorW.value - 20 > 0)
        r.fillRoundedRect(indicatorX.value + indicatorW.value / 2, y + h - 3, indicatorW.value - 20, 3, 1.5f, accent,
                          accent);
}

std::string TabBar::tooltipAt(float px, float py) const {
    // Before the first paint no tab widths can be worked out.
    if (!lastRenderer) return Widget::tooltipAt(px, py);
    const TabFit f = fit(*lastRenderer);
    float left = bounds.x;
    for (size_t i = 0; i < tabs.size(); ++i) {
        // The full title is offered only where it does not fit its tab; otherwise the bar's own
        // tooltip applies.
        if (px >= left && px < left + f.widths[i])
            return lastRenderer->measureText(scale, tabs[i].c_str()).w > f.widths[i] - f.padding ? tabs[i] : tooltip;
        left += f.widths[i];
    }
    return tooltip;
}

void TabBar::select(int index) {
    // Choosing the selected tab again does not notify. The index is not range-checked here; the
    // callers pass valid ones.
    if (index == selected) return;
    selected = index;
    if (onSelect) onSelect(index);
}

bool TabBar::onMouseDown(float px, float, int, bool, bool) {
    // A click before the first paint is consumed without selecting anything.
    if (!lastRenderer) return true;
    float left = bounds.x;
    const TabFit f = fit(*lastRenderer);
    for (size_t i = 0; i < tabs.size(); ++i) {
        const float tw = f.widths[i];
        if (px >= left && px < left + tw) {
            select(static_cast<int>(i));
            break;
        }
        left += tw;
    }
    return true;
}

bool TabBar::onKey(int key, bool, bool, bool) {
    const int count = static_cast<int>(tabs.size());
    if (key == KeyLeft) {
        // Copes with a selection left beyond the end after tabs were removed: with 3 tabs and
        // selected 7, this picks index 2. At the first tab it stays at 0.
        if (count > 0) select(std::max(0, std::min(selected, count) - 1));
        return true;
    }
    if (key == KeyRight) {
        // The clamp stops at the last tab and also turns a selection of -1 into the first tab.
        if (count > 0) select(std::clamp(selected + 1, 0, count - 1));
        return true;
    }
    return false;
}

} // namespace lumo
