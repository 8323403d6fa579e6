#pragma once

#include "lumo/Widget.h"
#include "lumo/controls/Spring.h"
#include "lumo/controls/TextFit.h"

#include <functional>
#include <string>
#include <vector>

namespace lumo {

// A row of text tabs with an accent underline that glides to the selected tab. Narrower than its tabs, it shrinks
// their padding and then shortens the widest titles with "…" so every tab stays on the bar.
class TabBar : public Widget {
public:
    TabBar();
    ~TabBar() override;

    std::vector<std::string> tabs;
    int selected = 0;
    std::function<void(int)> onSelect;
    float scale = 1.4f;
    // The underline's left edge and full width before the inset.
    Spring indicatorX;
    Spring indicatorW;
    // The renderer of the last paint: a press is mapped with the same text widths as were painted.
    Renderer* lastRenderer = nullptr;

    Size measure(Renderer& r, float availW, float availH) override;
    void update(float dt) override;
    bool isAnimating() override;
    void paint(Renderer& r, const Theme& theme) override;
    bool onMouseDown(float x, float y, int button, bool shift, bool ctrl) override;
    bool onKey(int key, bool shift, bool ctrl, bool alt) override;

    // A tab's width when the bar has all the room it asks for.
    float tabWidth(Renderer& r, size_t i) const;
    // Given less, the tabs shrink their padding and then shorten their titles.
    bool shrinksToFit() const override { return true; }
    // The whole title of a tab whose title is shortened.
    std::string tooltipAt(float x, float y) const override;

private:
    TabFit fit(Renderer& r) const;
    void select(int index);
};

} // namespace lumo
