#pragma once

#include "lumo/Color.h"
#include "lumo/Widget.h"

#include <functional>
#include <string>

namespace lumo {

// Text broken into lines: word-wrapped to its width, or split only at newlines when noWrap is set.
class Paragraph : public Widget {
public:
    Paragraph(std::string text, float scale);
    ~Paragraph() override;

    std::string label;
    float scale;
    std::string colorKey = "text";
    Color colorOverride = 0;
    bool hasColorOverride = false;
    bool noWrap = false;
    bool centered = false;

    Size measure(Renderer& r, float availW, float availH) override;
    void paint(Renderer& r, const Theme& theme) override;
    int role() override;
    std::string text() override;

    // Breaks the text into lines at maxW, handing each finished line to onLine when given; returns the count
    // (at least 1). Lines break at ASCII space, tab and newline; a word wider than maxW alone is broken between
    // its characters.
    int layoutLines(Renderer& r, float maxW, const std::function<void(const std::string&)>& onLine) const;
};

Paragraph* addParagraph(Widget& parent, std::string text, float scale);
// A paragraph in the theme's secondary text colour ("textDim").
Paragraph* addDimParagraph(Widget& parent, std::string text, float scale);

} // namespace lumo
