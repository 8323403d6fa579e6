#pragma once

#include "lumo/Color.h"
#include "lumo/Widget.h"

#include <functional>
#include <string>

namespace ovrin {

// One piece of the status bar: an optional dot, a label in a theme colour and an optional value in a colour of
// its own. The bar refreshes the fields every layout; the segment only measures and paints them.
class StatusSegment final : public lumo::Widget {
public:
    StatusSegment();
    ~StatusSegment() override;

    bool showDot = false;
    lumo::Color dotColor = 0xff000000;
    std::string label;
    std::string labelColorKey = "text";
    std::string value;
    // A colour name or "#rrggbb", resolved by statusValueColor.
    std::string valueColor;
    std::function<void()> onClick;

    lumo::Size measure(lumo::Renderer& r, float availW, float availH) override;
    void paint(lumo::Renderer& r, const lumo::Theme& theme) override;
    bool onMouseDown(float x, float y, int button, bool shift, bool ctrl) override;
    std::string text() override { return label + value; }
};

} // namespace ovrin
