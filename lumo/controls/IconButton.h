#pragma once

#include "lumo/Color.h"
#include "lumo/Widget.h"
#include "lumo/controls/Spring.h"

#include <functional>
#include <string>

namespace ovrin {

// Draws a glyph centred at (cx, cy); holes are punched in the background colour, so it must be the colour the
// glyph sits on.
using IconGlyph = std::function<void(lumo::Renderer&, float cx, float cy, lumo::Color glyph, lumo::Color background)>;

// A small square button showing one vector icon, with its description as tooltip.
class IconButton : public lumo::Widget {
public:
    IconButton(IconGlyph icon, std::string description, std::function<void()> onClick, float width, float height);
    ~IconButton() override;

    IconGlyph icon;
    // Named action because onClick() is the widget operation.
    std::function<void()> action;
    bool enabled = true;
    lumo::Spring press;
    float prefWidth, prefHeight;

    lumo::Size measure(lumo::Renderer& r, float availW, float availH) override;
    void update(float dt) override;
    void paint(lumo::Renderer& r, const lumo::Theme& theme) override;
    void onClick() override;
    int role() override;
    std::string text() override;
};

} // namespace ovrin
