#pragma once

#include "lumo/Widget.h"
#include "lumo/controls/Spring.h"

#include <functional>

namespace lumo {

// A horizontal value slider: a rounded track, an accent fill up to the knob and a knob that glides with a spring.
class Slider : public Widget {
public:
    // The value is not clamped here; the first setValue clamps it.
    Slider(float min, float max, float value);
    ~Slider() override;

    float min;
    float max;
    float value;
    // Above 0, every set value snaps to min + k * step.
    float step = 0;
    std::function<void(float)> onChange;
    // The knob's normalised position along the track.
    Spring knob;

    // The one way the value changes: snapped, clamped (max wins when min > max), reported only when it changed.
    void setValue(float v);

    Size measure(Renderer& r, float availW, float availH) override;
    void update(float dt) override;
    bool isAnimating() override;
    void paint(Renderer& r, const Theme& theme) override;
    bool onMouseDown(float x, float y, int button, bool shift, bool ctrl) override;
    void onMouseDrag(float x, float y) override;
    bool onKey(int key, bool shift, bool ctrl, bool alt) override;

private:
    float position() const;
    void setFromPointer(float x);
};

} // namespace lumo
