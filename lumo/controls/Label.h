#pragma once

#include "lumo/Color.h"
#include "lumo/Widget.h"

#include <string>

namespace lumo {

// One line of text, left-aligned and vertically centred; it neither clips nor wraps.
class Label : public Widget {
public:
    Label(std::string text, float scale);
    ~Label() override;

    // The text shown (named label because Widget::text() is the describing operation).
    std::string label;
    float scale;
    std::string colorKey = "text";
    Color colorOverride = 0;
    bool hasColorOverride = false;

    Size measure(Renderer& r, float availW, float availH) override;
    void paint(Renderer& r, const Theme& theme) override;
    int role() override;
    std::string text() override;
};

// Text colour shared by labels and paragraphs.
Color resolveTextColor(const Theme& theme, const std::string& key, bool hasOverride, Color override);

Label* addLabel(Widget& parent, std::string text, float scale);

} // namespace lumo
