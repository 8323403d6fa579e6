#pragma once

#include "lumo/Widget.h"
#include "lumo/controls/Spring.h"

#include <functional>
#include <string>

namespace lumo {

// A text push button that sinks while pressed.
class Button : public Widget {
public:
    Button(std::string text, std::function<void()> onClick);
    ~Button() override;

    // The caption (named label because Widget::text() is the describing operation).
    std::string label;
    // Run on a click, Enter or Space while enabled (named action because onClick() is the widget operation).
    std::function<void()> action;
    float textScale = 1.4f;
    float padX = 14, padY = 7;
    // Shows the chosen value of a group of choices.
    bool active = false;
    bool enabled = true;
    // A destructive action: fixed red colours whatever the theme.
    bool danger = false;
    // The dialog's answer to Enter: pressed when Enter reaches no widget that acts on it itself (a field, a check
    // box, nothing focused). Drawn tinted with the accent, so the user sees what Enter does.
    bool isDefault = false;
    Spring press;

    Size measure(Renderer& r, float availW, float availH) override;
    void update(float dt) override;
    bool isAnimating() override;
    void paint(Renderer& r, const Theme& theme) override;
    void onClick() override;
    int role() override;
    std::string text() override;
};

Button* addButton(Widget& parent, std::string text, std::function<void()> onClick);

} // namespace lumo
