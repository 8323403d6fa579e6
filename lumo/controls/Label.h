#pragma once

#include "lumo/Color.h"
#include "lumo/Widget.h"

#include <string>

namespace lumo {

// One line of text, left-aligned and vertically centred. Given less width than the text needs, it shows the text
// shortened with "…" and offers the whole text as its tooltip (unless the caller gave it a tooltip of its own).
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
    void layout(Renderer& r, const Rect& rect) override;
    void paint(Renderer& r, const Theme& theme) override;
    int role() override;
    std::string text() override;

    bool shrinksToFit() const override { return true; }
    // What paint draws: the text as the last layout fitted it into the bounds, or the text as it is when it was
    // set after that layout.
    const std::string& shownText() const { return fittedFrom_ == label ? shown_ : label; }

private:
    std::string shown_;
    // The text the last layout shortened; a text set after it is painted as it is until the next layout.
    std::string fittedFrom_;
    // The tooltip was set here to show the whole text, so a text that fits again takes it away.
    bool ownTooltip_ = false;
};

// Text colour shared by labels and paragraphs.
Color resolveTextColor(const Theme& theme, const std::string& key, bool hasOverride, Color override);

Label* addLabel(Widget& parent, std::string text, float scale);
// A label in the theme's secondary text colour ("textDim").
Label* addDimLabel(Widget& parent, std::string text, float scale);

} // namespace lumo
