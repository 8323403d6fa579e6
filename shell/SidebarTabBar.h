#pragma once

#include "lumo/Widget.h"
#include "lumo/controls/Spring.h"
#include "lumo/controls/TextFit.h"

#include <functional>
#include <string>
#include <vector>

namespace ovrin {

// The sidebar's strip of pane captions with a sliding accent underline. Captions wider than the sidebar first
// close up and then shorten with "…" (the whole caption is the tooltip); only a sidebar too narrow for a few
// letters of each makes the strip scroll sideways, keeping the selected caption in view.
class SidebarTabBar final : public lumo::Widget {
public:
    SidebarTabBar();
    ~SidebarTabBar() override;

    std::vector<std::string> titles;
    int selected = 0;
    // Called when the user changes the selection.
    std::function<void(int index)> onSelect;
    float textScale = 1.4f;
    float scrollX = 0;
    // The selection at the last reveal; -1 makes the first paint reveal it.
    int lastRevealed = -1;
    lumo::Spring indicatorX;
    lumo::Spring indicatorWidth;
    // The renderer of the last paint; input needs it to measure the captions.
    lumo::Renderer* renderer = nullptr;

    // Clamps to the captions; calls onSelect only when the selection changes.
    void select(int index);

    lumo::Size measure(lumo::Renderer& r, float availW, float availH) override;
    void update(float dt) override;
    bool isAnimating() override;
    void paint(lumo::Renderer& r, const lumo::Theme& theme) override;
    bool onMouseDown(float x, float y, int button, bool shift, bool ctrl) override;
    bool onWheel(float dx, float dy) override;
    bool onKey(int key, bool shift, bool ctrl, bool alt) override;
    std::string tooltipAt(float x, float y) const override;

private:
    lumo::TabFit fit(lumo::Renderer& r) const;
    std::vector<float> tabWidths(lumo::Renderer& r) const;
    float maxScroll(lumo::Renderer& r) const;
};

} // namespace ovrin
