#pragma once

#include "lumo/Color.h"
#include "lumo/Widget.h"
#include "lumo/controls/Icon.h"
#include "lumo/controls/Spring.h"

#include <functional>
#include <string>

namespace ovrin {

// A small square button showing one vector icon, with its description as tooltip.
class IconButton : public lumo::Widget {
public:
    IconButton(Icon icon, std::string description, std::function<void()> onClick, float width, float height);
    ~IconButton() override;

    Icon icon;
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
