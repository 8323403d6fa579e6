#pragma once

#include "lumo/Widget.h"
#include "lumo/controls/Spring.h"

#include <functional>
#include <string>

namespace lumo {

// An on/off switch whose knob slides with a spring.
class Toggle : public Widget {
public:
    Toggle(std::string label, bool on);
    ~Toggle() override;

    std::string label;
    bool on;
    std::function<void(bool)> onChange;
    float scale = 1.4f;
    // Starts at the constructed state: no slide-in on the first frame.
    Spring knob;

    Size measure(Renderer& r, float availW, float availH) override;
    void update(float dt) override;
    bool isAnimating() override;
    void paint(Renderer& r, const Theme& theme) override;
    void onClick() override;
    int role() override;
    std::string text() override;
};

} // namespace lumo
