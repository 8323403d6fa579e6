#pragma once

#include "lumo/Renderer.h"
#include "lumo/Widget.h"

#include <functional>
#include <string>

namespace lumo {

// One row of a Menu: an optional icon and a label; highlighted while hovered or focused.
class MenuItem : public Widget {
public:
    MenuItem(std::string label, std::function<void()> action, IconPainter icon);
    ~MenuItem() override;

    std::string label;
    std::function<void()> action;
    // Called with the icon centre and the text colour.
    IconPainter icon;
    float scale = 1.4f;

    Size measure(Renderer& r, float availW, float availH) override;
    void paint(Renderer& r, const Theme& theme) override;
    void onClick() override;
};

} // namespace lumo
