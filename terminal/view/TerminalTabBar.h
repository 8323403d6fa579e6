#pragma once

#include "lumo/Color.h"
#include "lumo/Widget.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace lumo {
class Renderer;
}

namespace ovrin {

// The strip of tabs above the tab area: one chip per tab with its kind icon, an optional colour dot, the title and a
// close glyph. It draws everything itself. Tabs wider together than the bar shorten their titles with "…" (the
// longest first, the whole title in the tooltip) until each keeps a few letters; past that the strip scrolls
// sideways. It reveals the active tab when it changes and reorders tabs by dragging. It knows nothing of the tab
// manager: the owner writes `items` every frame and answers the callbacks.
class TerminalTabBar final : public lumo::Widget {
public:
    struct Item {
        uint32_t id = 0;
        std::string title;
        lumo::Color color = 0xff000000;
        bool hasColor = false;
        bool active = false;
        bool inBroadcastGroup = false;
        // 0 terminal, 1 SFTP, 2 comparison, 3 swarm, 4 object storage.
        int kind = 0;
    };

    static constexpr float kDragThreshold = 6.0f;
    static constexpr float kWheelStep = 48.0f;

    std::vector<Item> items;
    std::function<void(uint32_t tabId)> onSelect;
    std::function<void(uint32_t tabId)> onClose;
    // Where the menu opens: the pointer's x on the bar's bottom edge.
    std::function<void(uint32_t tabId, float x, float y)> onContextMenu;
    std::function<void(uint32_t tabId, int newIndex)> onReorder;
    const float textScale = 1.3f;

    lumo::Size measure(lumo::Renderer& r, float availW, float availH) override;
    void paint(lumo::Renderer& r, const lumo::Theme& theme) override;
    bool onMouseDown(float x, float y, int button, bool shift, bool ctrl) override;
    bool onMouseUp(float x, float y, int button) override;
    void onMouseDrag(float x, float y) override;
    bool onWheel(float dx, float dy) override;
    // The whole title of a tab whose title is shortened or cut by the bar's edge.
    std::string tooltipAt(float x, float y) const override;

    float scrollX() const { return scrollX_; }
    bool dragging() const { return dragging_; }
    uint32_t dragTabId() const { return dragTabId_; }

private:
    // A tab's place along the strip, from the first tab's left edge, and the width its title may take.
    struct Span {
        float offset = 0, width = 0, titleWidth = 0;
    };
    float closeGlyphWidth(lumo::Renderer& r) const;
    // Everything of a tab but its title: padding, icon, colour dot, close glyph.
    float chromeWidth(const Item& item, float closeWidth) const;
    float tabWidth(lumo::Renderer& r, const Item& item, float closeWidth) const;
    float totalWidth(lumo::Renderer& r) const;
    std::vector<Span> layoutTabs(lumo::Renderer& r) const;
    // Every tab's span; clamps the scroll offset to what the tabs allow.
    std::vector<Span> spans(lumo::Renderer& r);
    float firstTabX() const { return bounds.x - scrollX_; }
    void clampScroll(float total);
    void revealActive(const std::vector<Span>& s);
    void paintTab(lumo::Renderer& r, const lumo::Theme& theme, const Item& item, const Span& span, float closeWidth);

    // The renderer of the last paint: input measures titles with the widths that were painted.
    lumo::Renderer* renderer_ = nullptr;
    uint32_t dragTabId_ = 0;
    float dragStartX_ = 0;
    bool dragging_ = false;
    float scrollX_ = 0;
    uint32_t lastActiveId_ = 0;
};

// The tab-kind icon centred on (cx, cy); a kind outside 0..4 draws nothing.
void paintTabKindIcon(lumo::Renderer& r, int kind, float cx, float cy, lumo::Color color);

} // namespace ovrin
