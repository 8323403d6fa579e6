#pragma once

#include "lumo/Color.h"
#include "lumo/Widget.h"

#include <functional>
#include <string>

namespace lumo {

class Checkbox : public Widget {
public:
    Checkbox(std::string label, bool checked);
    ~Checkbox() override;

    std::string label;
    bool checked;
    std::function<void(bool)> onChange;
    float scale = 1.4f;

    Size measure(Renderer& r, float availW, float availH) override;
    void paint(Renderer& r, const Theme& theme) override;
    void onClick() override;
    int role() override;
    std::string text() override;
};

// Shared by check boxes and radio buttons: a mark of line-height size, a gap of 8 and the label.
Size measureMarkAndLabel(Renderer& r, float scale, const std::string& label);

// The tick of a checked box whose inside is `size` across, centred on (cx, cy).
void drawCheckMark(Renderer& r, float cx, float cy, float size, Color color);

} // namespace lumo
