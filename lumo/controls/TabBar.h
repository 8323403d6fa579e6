#pragma once

#include "lumo/Widget.h"
#include "lumo/controls/Spring.h"

#include <functional>
#include <string>
#include <vector>

namespace lumo {

// A row of text tabs with an accent underline that glides to the selected tab.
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

    float tabWidth(Renderer& r, size_t i) const;

private:
    void select(int index);
};

} // namespace lumo
