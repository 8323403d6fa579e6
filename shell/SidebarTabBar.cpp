/*
 * Draws a row of captions with a sliding underline, and scrolls when the tabs can't shrink enough
 * to fit. Painting, clicks, tooltips and scroll limits all take their tab widths from the same
 * calculation, so what is drawn and what is hit agree. Painting also remembers the renderer, which
 * the input methods need for measuring text; until the first paint they can't find a tab. Clicks
 * and arrow keys meet in select, and the next paint scrolls the new tab into view and gives the
 * underline its target.
 */
#include "shell/SidebarTabBar.h"

#include "lumo/InputEvent.h"
#include "lumo/Renderer.h"
#include "lumo/Theme.h"
#include "lumo/controls/TextFit.h"

#include <algorithm>
#include <numeric>

namespace ovrin {

namespace {
// Paddings count both sides of a caption together; paint puts half of it on the left.
constexpr float kTabPadding = 28;
constexpr float kMinPadding = 12;
constexpr float kWheelStep = 48;
// The least of a caption a shrunk tab keeps: two letters and the ellipsis. Narrower, the strip scrolls instead.
constexpr const char* kShortestCaption = "Wi\u2026";
} // namespace

SidebarTabBar::SidebarTabBar() {
    focusable = true;
    indicatorX.stiffness = indicatorWidth.stiffness = 260;
    indicatorX.damping = indicatorWidth.damping = 18;
}

SidebarTabBar::~SidebarTabBar() = default;

// Starts from the widths fitTabs finds for the bar and raises those that leave too little of a
// caption. The sum may then exceed the bar's width, which is what makes maxScroll positive.
lumo::TabFit SidebarTabBar::fit(lumo::Renderer& r) const {
    std::vector<float> texts;
    texts.reserve(titles.size());
    for (const auto& t : titles) texts.push_back(r.measureText(textScale, t.c_str()).w);
    lumo::TabFit f = lumo::fitTabs(texts, kTabPadding, kMinPadding, bounds.w);
    const float shortest = r.measureText(textScale, kShortestCaption).w;
    // With a shortest caption of 30 and a padding of 12, a text 80 wide gets at least 42. A text
    // only 20 wide gets at least 32, as it needs no ellipsis.
    for (size_t i = 0; i < texts.size(); ++i)
        f.widths[i] = std::max(f.widths[i], std::min(shortest, texts[i]) + f.padding);
    return f;
}

std::vector<float> SidebarTabBar::tabWidths(lumo::Renderer& r) const { return fit(r).widths; }

// Gives the full title for a tab whose caption had to be cut, and otherwise the widget's own
// tooltip. The room compared is the tab's width less its padding, the same that paint passes to
// elideText.
std::string SidebarTabBar::tooltipAt(float x, float y) const {
    if (!renderer) return Widget::tooltipAt(x, y);
    const lumo::TabFit f = fit(*renderer);
    float left = bounds.x - scrollX;
    for (size_t i = 0; i < f.widths.size(); ++i) {
        if (x >= left && x < left + f.widths[i]) {
            const bool shortened = renderer->measureText(textScale, titles[i].c_str()).w > f.widths[i] - f.padding;
            return shortened ? titles[i] : tooltip;
        }
        left += f.widths[i];
    }
    return tooltip;
}

// Tabs 500 wide in a bar of 300 can scroll by 200; tabs that fit give 0.
float SidebarTabBar::maxScroll(lumo::Renderer& r) const {
    const auto widths = tabWidths(r);
    return std::max(0.0f, std::accumulate(widths.begin(), widths.end(), 0.0f) - bounds.w);
}

// Titles are checked first because clamp needs an upper bound of at least 0. Stepping past either
// end lands on the tab already selected, so it neither wraps nor calls onSelect. Code that sets
// selected directly, as switchSidebarPane does, skips the callback.
void SidebarTabBar::select(int index) {
    if (titles.empty()) return;
    index = std::clamp(index, 0, static_cast<int>(titles.size()) - 1);
    if (index == selected) return;
    selected = index;
    if (onSelect) onSelect(index);
}

// Asks for the captions at full padding, capped at the width offered; a width of 0 or less means
// no cap.
lumo::Size SidebarTabBar::measure(lumo::Renderer& r, float availW, float) {
    float total = 0;
    for (const auto& t : titles) total += r.measureText(textScale, t.c_str()).w + kTabPadding;
    if (availW > 0) total = std::min(total, availW);
    return {total, lumo::lineHeight(textScale) + 18};
}

void SidebarTabBar::update(float dt) {
    indicatorX.update(dt);
    indicatorWidth.update(dt);
    Widget::update(dt);
}

bool SidebarTabBar::isAnimating() {
    return !indicatorX.isSettled() || !indicatorWidth.isSettled() || Widget::isAnimating();
}

void SidebarTabBar::paint(lumo::Renderer& r, const lumo::Theme& theme) {
    renderer = &r;
    const lumo::TabFit f = fit(r);
    const std::vector<float>& widths = f.widths;
    const int count = static_cast<int>(widths.size());
    const bool valid = selected >= 0 && selected < count;
    if (valid) {
        const float left = std::accumulate(widths.begin(), widths.begin() + selected, 0.0f);
        const float right = left + widths[selected];
        // Scrolls to the selected tab only when the selection has changed. Done on every paint,
        // this would undo the user's wheel scrolling.
        if (selected != lastRevealed) {
            lastRevealed = selected;
            if (bounds.w > 0) {
                // A tab left of the view is aligned to the left edge, one beyond it to the right
                // edge: in a bar of 300 at scroll 0, a tab from 280 to 380 moves the scroll to 80.
                if (scrollX > left)
                    scrollX = left;
                else if (right > scrollX + bounds.w)
                    scrollX = right - bounds.w;
            }
        }
        // Widths can change without a new selection, for example when the bar grows, so an old
        // scroll position is brought back into range.
        scrollX = std::clamp(scrollX, 0.0f, maxScroll(r));
    }
    const lumo::Color text = theme.colorOr("text", 0xfff2e5e2);
    const lumo::Color dim = theme.colorOr("textDim", 0xffaa9a96);
    const lumo::Color accent = theme.colorOr("accent", 0xffcd7e60);
    const float line = lumo::lineHeight(textScale);
    r.pushClip(bounds);
    float x = bounds.x - scrollX, selectedX = 0, selectedW = 0;
    for (int i = 0; i < count; ++i) {
        const std::string caption = lumo::elideText(r, textScale, titles[i], widths[i] - f.padding);
        r.drawText(x + f.padding / 2, bounds.y + (bounds.h - line) / 2, textScale, i == selected ? text : dim,
                   caption.c_str());
        if (i == selected) {
            selectedX = x;
            selectedW = widths[i];
        }
        x += widths[i];
    }
    // Targets are in window coordinates, so scrolling moves them as well as a new selection. Only
    // the target changes here; update moves the value towards it.
    if (selectedX != indicatorX.target || selectedW != indicatorWidth.target) {
        indicatorX.target = selectedX;
        indicatorWidth.target = selectedW;
        // A width of 0 means the underline has no place yet, so it starts at the tab instead of
        // growing out of nothing.
        if (indicatorWidth.value == 0) {
            indicatorX.value = selectedX;
            indicatorWidth.value = selectedW;
        }
    }
    // The line is 20 px shorter than the animated width, so at 20 or less nothing is drawn.
    const float underline = indicatorWidth.value - 20;
    if (count > 0 && underline > 0)
        r.fillRoundedRect(indicatorX.value + indicatorWidth.value / 2, bounds.bottom() - 3, underline, 3, 1.5f, accent,
                          accent);
    r.popClip();
}

// The press counts as handled even when it hits no tab.
bool SidebarTabBar::onMouseDown(float x, float, int, bool, bool) {
    if (!renderer) return true;
    float left = bounds.x - scrollX;
    const auto widths = tabWidths(*renderer);
    for (size_t i = 0; i < widths.size(); ++i) {
        if (x >= left && x < left + widths[i]) {
            select(static_cast<int>(i));
            break;
        }
        left += widths[i];
    }
    return true;
}

// Horizontal movement wins over vertical. From scroll 30 a delta of 1 would give -18 and stops at
// 0; the same turn again changes nothing and returns false, reporting the wheel as unused.
bool SidebarTabBar::onWheel(float dx, float dy) {
    if (!renderer) return false;
    const float delta = dx != 0 ? dx : dy;
    const float next = std::clamp(scrollX - kWheelStep * delta, 0.0f, maxScroll(*renderer));
    if (next == scrollX) return false;
    scrollX = next;
    return true;
}

// Both arrows count as handled even at the ends, where select changes nothing.
bool SidebarTabBar::onKey(int key, bool, bool, bool) {
    if (key == lumo::KeyLeft) {
        select(selected - 1);
        return true;
    }
    if (key == lumo::KeyRight) {
        select(selected + 1);
        return true;
    }
    return false;
}

} // namespace ovrin
