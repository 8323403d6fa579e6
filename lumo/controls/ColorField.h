#pragma once

#include "lumo/Color.h"
#include "lumo/Widget.h"

#include <functional>
#include <memory>

namespace lumo {

// A colour as a small rounded swatch and its "#RRGGBB" text; a click opens a ColorPicker below it, whose every
// change is applied at once and reported.
class ColorField : public Widget {
public:
    explicit ColorField(Color color);
    ~ColorField() override;

    Color color;
    float scale = 1.4f;
    bool showHex = true;
    std::function<void(Color)> onChange;

    Size measure(Renderer& r, float availW, float availH) override;
    void paint(Renderer& r, const Theme& theme) override;
    void onClick() override;
    int role() override;
    std::string text() override;
};

std::unique_ptr<ColorField> makeColorField(Color color);
ColorField* addColorField(Widget& parent, Color color);

} // namespace lumo
