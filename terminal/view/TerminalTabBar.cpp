/*
 * Lays out, paints and handles input for a strip of tabs sharing one bar. Painting, hit tests and
 * tooltips all take their geometry from layoutTabs, so a press lands on the tab that was drawn
 * there. Offsets are measured from the first tab's left edge and scrolling only shifts firstTabX,
 * so a layout stays valid while the scroll offset changes. paint stores the renderer that input
 * needs for measuring; before the first paint, input reaches no tab. A press arms a drag, movement
 * past a threshold starts it, and release clears it.
 */
#include "terminal/view/TerminalTabBar.h"

#include "connections_ui/sidebar/ConnRow.h"
#include "lumo/Renderer.h"
#include "lumo/Theme.h"
#include "lumo/controls/TextFit.h"

#include <algorithm>
#include <cmath>

namespace ovrin {

namespace {

constexpr const char* kCloseGlyph = "\u00d7";
// 12 left padding, a 19-wide icon slot, an 8 gap before the close glyph and 12 right padding.
constexpr float kTabChrome = 51;
constexpr float kDotSlot = 15;
constexpr float kClosePadding = 12;
// Where the title starts in a tab without and with a colour dot.
constexpr float kTitleInset = 31, kTitleInsetWithDot = 46;
// The least of a title a shrunk tab keeps: four letters and the ellipsis. Past that the strip scrolls instead.
constexpr const char* kShortestTitle = "Wxyz\u2026";
// The broadcast mark keeps one colour under every theme, so a group member reads the same everywhere.
constexpr lumo::Color kBroadcastMark = 0xff0c6cb0;

// A title's " (n)", the number that tells apart tabs of one name, and where it begins; empty when it has none.
std::string numberOf(const std::string& title, size_t* at = nullptr) {
    // Only digits between the brackets count, so "logs (old) (2)" passes over " (old)" and gives "
    // (2)". The first such group wins, and an empty " ()" is skipped.
    for (size_t start = title.find(" ("); start != std::string::npos; start = title.find(" (", start + 1)) {
        size_t end = start + 2;
        while (end < title.size() && title[end] >= '0' && title[end] <= '9') ++end;
        if (end == start + 2 || end >= title.size() || title[end] != ')') continue;
        if (at) *at = start;
        return title.substr(start, end + 1 - start);
    }
    return {};
}

// The title in at most `width`: whole when it fits; else, for a numbered title, its name shortened and the number
// kept ("loo… (2)"), a state after it dropped first; else shortened at the end.
std::string shortTitle(lumo::Renderer& r, float scale, const std::string& title, float width) {
    if (r.measureText(scale, title.c_str()).w <= width) return title;
    size_t at = 0;
    if (const std::string number = numberOf(title, &at); !number.empty()) {
        // The number is measured first and the name gets what is left. Cutting the title at `at`
        // is what drops any text after the number.
        const float room = width - r.measureText(scale, number.c_str()).w;
        const std::string name = lumo::elideText(r, scale, title.substr(0, at), room);
        // With no room for any of the name, the number is not drawn alone; the whole title is
        // shortened at its end instead.
        if (!name.empty()) return name + number;
    }
    return lumo::elideText(r, scale, title, width);
}

// The least width a shrunk tab leaves its title: a few letters, and a title's number when it has one.
float shortestTitleWidth(lumo::Renderer& r, float scale, const std::string& title) {
    return r.measureText(scale, kShortestTitle).w + r.measureText(scale, numberOf(title).c_str()).w;
}

void triangle(lumo::Renderer& r, lumo::Color c, float x1, float y1, float x2, float y2, float x3, float y3) {
    r.fillMesh({{x1, y1, c}, {x2, y2, c}, {x3, y3, c}}, {0, 1, 2});
}

void roundedSquare(lumo::Renderer& r, lumo::Color c, float cx, float cy) {
    r.fillRoundedRect(cx, cy, 3.4f, 3.4f, 1.7f, c, c);
}

} // namespace

void paintTabKindIcon(lumo::Renderer& r, int kind, float cx, float cy, lumo::Color c) {
    // Kinds 0 to 3 are built from filled shapes at fixed offsets from the centre, so these icons
    // do not grow with the text scale.
    switch (kind) {
    case 0:
        triangle(r, c, cx - 4.5f, cy - 4, cx - 3, cy - 5.2f, cx + 0.6f, cy - 0.6f);
        triangle(r, c, cx - 4.5f, cy + 2.8f, cx - 3, cy + 4, cx + 0.6f, cy - 0.6f);
        r.fillRect(cx + 1.2f, cy + 3, 4.6f, 1.8f, c);
        break;
    case 1:
        triangle(r, c, cx - 5.4f, cy - 1, cx - 1, cy - 1, cx - 3.2f, cy - 5.4f);
        r.fillRect(cx - 3.9f, cy - 1, 1.5f, 6.2f, c);
        triangle(r, c, cx + 1, cy + 1, cx + 5.4f, cy + 1, cx + 3.2f, cy + 5.4f);
        r.fillRect(cx + 2.5f, cy - 5.2f, 1.5f, 6.2f, c);
        break;
    case 2:
        // Two columns of three bars: the columns span -4.8 to -0.8 and 0.8 to 4.8 around cx,
        // leaving a 1.6 gap between them.
        for (float dx : {-4.8f, 0.8f})
            for (float dy : {-4.6f, -1.0f, 2.6f}) r.fillRect(cx + dx, cy + dy, 4, 2.4f, c);
        break;
    case 3:
        roundedSquare(r, c, cx, cy - 4.4f);
        roundedSquare(r, c, cx - 4.6f, cy + 1.6f);
        roundedSquare(r, c, cx + 4.6f, cy + 1.6f);
        r.fillRect(cx - 5.6f, cy + 5.4f, 11.2f, 1.4f, c);
        break;
    case 4: paintBucketIcon(r, cx, cy, c, 1.0f); break;
    default: break;
    }
}

float TerminalTabBar::closeGlyphWidth(lumo::Renderer& r) const { return r.measureText(textScale, kCloseGlyph).w; }

float TerminalTabBar::chromeWidth(const Item& item, float closeWidth) const {
    // The dot's 15 is also the difference between the two title insets (46 - 31), so a dot moves
    // the title without narrowing it. These values must change together.
    return closeWidth + kTabChrome + (item.hasColor ? kDotSlot : 0);
}

float TerminalTabBar::tabWidth(lumo::Renderer& r, const Item& item, float closeWidth) const {
    return r.measureText(textScale, item.title.c_str()).w + chromeWidth(item, closeWidth);
}

void TerminalTabBar::clampScroll(float total) {
    // The inner max keeps the upper bound from going below 0, which std::clamp requires. Tabs of
    // 500 in a bar of 300 scroll from 0 to 200; tabs that fit pin the offset to 0.
    scrollX_ = std::clamp(scrollX_, 0.0f, std::max(0.0f, total - bounds.w));
}

std::vector<TerminalTabBar::Span> TerminalTabBar::spans(lumo::Renderer& r) {
    std::vector<Span> out = layoutTabs(r);
    clampScroll(out.empty() ? 0 : out.back().offset + out.back().width);
    return out;
}

// Tabs wider together than the bar give up title width, the longest titles first, down to a few letters each;
// only then do they run past the bar's edge and scroll.
std::vector<TerminalTabBar::Span> TerminalTabBar::layoutTabs(lumo::Renderer& r) const {
    const float closeWidth = closeGlyphWidth(r);
    std::vector<float> titles;
    float chrome = 0;
    titles.reserve(items.size());
    for (const auto& item : items) {
        titles.push_back(r.measureText(textScale, item.title.c_str()).w);
        chrome += chromeWidth(item, closeWidth);
    }
    // Chrome is never shortened, so only the rest of the bar is shared among titles. The floor of
    // 1 keeps a bar crowded out by chrome distinct from one that has no width yet, which passes 0.
    const float room = bounds.w > 0 ? std::max(bounds.w - chrome, 1.0f) : 0;
    const lumo::TabFit fit = lumo::fitTabs(titles, 0, 0, room);
    std::vector<Span> out;
    out.reserve(items.size());
    float total = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        const float shortest = shortestTitleWidth(r, textScale, items[i].title);
        // A title is not squeezed below its shortest form, nor widened to it when its full text is
        // narrower. With a fitted width of 20 and a shortest of 45, a title of 120 gets 45 and one
        // of 30 gets 30. These floors are what can push the total past the bar.
        const float title = std::max(fit.widths[i], std::min(shortest, titles[i]));
        out.push_back({total, title + chromeWidth(items[i], closeWidth), title});
        total += out.back().width;
    }
    return out;
}

// Scrolls only when the active tab's id changes, so a wheel scroll away from it is not undone by
// the next paint. The spans must match `items` index for index.
void TerminalTabBar::revealActive(const std::vector<Span>& s) {
    auto active = std::find_if(items.begin(), items.end(), [](const Item& i) { return i.active; });
    if (active == items.end()) {
        // Forgetting the id lets the same tab be revealed again if it becomes active after a spell
        // with none.
        lastActiveId_ = 0;
        return;
    }
    if (active->id == lastActiveId_) return;
    lastActiveId_ = active->id;
    if (bounds.w <= 0) return;
    const Span& span = s[static_cast<size_t>(active - items.begin())];
    const float left = span.offset, right = span.offset + span.width;
    if (scrollX_ > left) {
        scrollX_ = left;
    } else if (right > scrollX_ + bounds.w) {
        // Scrolls just far enough to show the right edge: a tab from 350 to 450 in a bar of 300
        // moves the offset from 0 to 150.
        scrollX_ = right - bounds.w;
    }
}

float TerminalTabBar::totalWidth(lumo::Renderer& r) const {
    const auto s = layoutTabs(r);
    return s.empty() ? 0 : s.back().offset + s.back().width;
}

lumo::Size TerminalTabBar::measure(lumo::Renderer& r, float availW, float) {
    // A known width is taken whole, since the tabs shrink or scroll inside it. Without one, the
    // bar asks for the room of every full title.
    if (availW > 0) return lumo::Size{availW, lumo::lineHeight(textScale) + 16};
    const float closeWidth = closeGlyphWidth(r);
    float total = 0;
    for (const auto& item : items) total += tabWidth(r, item, closeWidth);
    return lumo::Size{total, lumo::lineHeight(textScale) + 16};
}

void TerminalTabBar::paint(lumo::Renderer& r, const lumo::Theme& theme) {
    renderer_ = &r;
    const auto s = spans(r);
    revealActive(s);
    // spans has already clamped the old offset; this second clamp holds the one revealActive may
    // have set.
    clampScroll(s.empty() ? 0 : s.back().offset + s.back().width);
    const float closeWidth = closeGlyphWidth(r);
    r.pushClip(bounds);
    for (size_t i = 0; i < items.size(); ++i) paintTab(r, theme, items[i], s[i], closeWidth);
    r.popClip();
}

void TerminalTabBar::paintTab(lumo::Renderer& r, const lumo::Theme& theme, const Item& item, const Span& span,
                              float closeWidth) {
    const lumo::Color text = theme.colorOr("text", 0xfff2e5e2);
    const lumo::Color textDim = theme.colorOr("textDim", 0xffaa9a96);
    const float by = bounds.y, bh = bounds.h;
    const float x = firstTabX() + span.offset, w = span.width, cx = x + w / 2, cy = by + bh / 2;
    const float ty = by + (bh - lumo::lineHeight(textScale)) / 2;
    // An armed press is not yet a drag, so a plain click does not switch the tab to the dragged
    // colour.
    const bool dragged = dragging_ && dragTabId_ == item.id;
    if (item.active || dragged) {
        const lumo::Color c =
            dragged ? theme.colorOr("surface", 0xff3e2b28) : theme.colorOr("surfaceAlt", 0xff302220);
        r.fillRoundedRect(cx, cy, w - 2, bh - 4, 6, c, c);
    }
    if (item.active) {
        const lumo::Color accent = theme.colorOr("accent", 0xffcd7e60);
        r.fillRoundedRect(cx, by + bh - 3, w - 20, 3, 1.5f, accent, accent);
    }
    // This mark sits on the top edge and the active accent on the bottom, so a tab can show both.
    if (item.inBroadcastGroup) r.fillRoundedRect(cx, by + 2, w - 20, 3, 1.5f, kBroadcastMark, kBroadcastMark);
    const lumo::Color label = item.active ? text : textDim;
    paintTabKindIcon(r, item.kind, x + 18, cy, label);
    if (item.hasColor) r.fillRoundedRect(x + 35, cy, 8, 8, 4, item.color, item.color);
    // A tab cut by the bar's edge while the strip scrolls shows what of its title fits before the edge, and its
    // close glyph only when the whole glyph shows.
    const float titleX = x + (item.hasColor ? kTitleInsetWithDot : kTitleInset);
    const float visibleRight = bounds.x + bounds.w;
    // A title that starts left of the bar is left out entirely rather than drawn with its
    // beginning cut off.
    if (titleX >= bounds.x) {
        const std::string title =
            shortTitle(r, textScale, item.title, std::min(span.titleWidth, visibleRight - titleX));
        if (!title.empty()) r.drawText(titleX, ty, textScale, label, title.c_str());
    }
    const float closeX = x + w - kClosePadding - closeWidth;
    if (closeX >= bounds.x && closeX + closeWidth <= visibleRight)
        r.drawText(closeX, ty, textScale, textDim, kCloseGlyph);
}

std::string TerminalTabBar::tooltipAt(float x, float y) const {
    if (!renderer_) return Widget::tooltipAt(x, y);
    // Being const, this uses layoutTabs directly rather than spans, which would clamp the scroll
    // offset.
    const auto s = layoutTabs(*renderer_);
    for (size_t i = 0; i < items.size(); ++i) {
        const float left = firstTabX() + s[i].offset;
        if (x < left || x >= left + s[i].width) continue;
        const float titleX = left + (items[i].hasColor ? kTitleInsetWithDot : kTitleInset);
        const float shown = std::min(s[i].titleWidth, bounds.x + bounds.w - titleX);
        // Repeats the width limit paintTab uses, so the two must stay in step. A title scrolled
        // off the left edge counts as hidden and gets its tooltip.
        const bool whole = titleX >= bounds.x && renderer_->measureText(textScale, items[i].title.c_str()).w <= shown;
        return whole ? tooltip : items[i].title;
    }
    return tooltip;
}

bool TerminalTabBar::onMouseDown(float x, float, int button, bool, bool) {
    if (!renderer_) return true;
    const auto s = spans(*renderer_);
    const float closeWidth = closeGlyphWidth(*renderer_);
    for (size_t i = 0; i < items.size(); ++i) {
        const float left = firstTabX() + s[i].offset, right = left + s[i].width;
        // The left edge belongs to the tab and the right edge to its neighbour, so a press on a
        // shared border hits one tab.
        if (x < left || x >= right) continue;
        // Copied because the callbacks may change `items`; after one runs, only this copy is used.
        const uint32_t id = items[i].id;
        if (button == 1) {
            if (onContextMenu) onContextMenu(id, x, bounds.y + bounds.h);
        } else if (x >= right - kClosePadding - closeWidth) {
            if (onClose) onClose(id);
        } else {
            if (onSelect) onSelect(id);
            // Arms a drag without starting it. Zero stands for no drag, so a tab needs a non-zero
            // id to be draggable.
            dragTabId_ = id;
            dragStartX_ = x;
            dragging_ = false;
        }
        break;
    }
    return true;
}

bool TerminalTabBar::onMouseUp(float, float, int) {
    dragTabId_ = 0;
    dragging_ = false;
    return true;
}

void TerminalTabBar::onMouseDrag(float x, float) {
    if (dragTabId_ == 0 || !renderer_) return;
    if (!dragging_) {
        if (std::fabs(x - dragStartX_) < kDragThreshold) return;
        dragging_ = true;
    }
    const auto s = spans(*renderer_);
    // `from` stays -1 if the dragged tab has gone from `items`, and then nothing is reordered.
    // `to` starts at the last tab, which serves a pointer beyond the strip's end.
    int from = -1, to = static_cast<int>(items.size()) - 1;
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].id == dragTabId_) from = static_cast<int>(i);
    for (size_t i = 0; i < s.size(); ++i) {
        // The first tab ending right of the pointer is the target. With three tabs of 100 and no
        // scroll, 250 from the bar's left gives index 2, and a pointer left of the strip gives 0.
        if (firstTabX() + s[i].offset + s[i].width > x) {
            to = static_cast<int>(i);
            break;
        }
    }
    if (from >= 0 && to >= 0 && from != to && onReorder) onReorder(dragTabId_, to);
}

bool TerminalTabBar::onWheel(float dx, float dy) {
    if (!renderer_) return false;
    const float total = totalWidth(*renderer_);
    // Clamping before the old offset is noted keeps a correction after tabs closed or the bar grew
    // from counting as wheel movement.
    clampScroll(total);
    const float before = scrollX_;
    // Horizontal movement wins when both are present. A positive step lowers the offset, towards
    // the first tab.
    scrollX_ -= kWheelStep * (dx != 0 ? dx : dy);
    clampScroll(total);
    return scrollX_ != before;
}

} // namespace ovrin
