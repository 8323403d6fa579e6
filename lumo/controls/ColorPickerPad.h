#pragma once

#include "lumo/Color.h"
#include "lumo/Widget.h"

#include <functional>

namespace lumo {

// A saturation/brightness square for the current hue above a hue strip.
class ColorPickerPad : public Widget {
public:
    explicit ColorPickerPad(Color initial);
    ~ColorPickerPad() override;

    std::function<void(Color)> onChange;
    // Each 0..1; hue 0 and 1 are both red.
    float hue = 0, saturation = 0, value = 0;
    enum DragMode : int { DragNone = 0, DragSquare = 1, DragHue = 2 };
    int dragMode = DragNone;

    Size measure(Renderer& r, float availW, float availH) override;
    void paint(Renderer& r, const Theme& theme) override;
    bool onMouseDown(float x, float y, int button, bool shift, bool ctrl) override;
    bool onMouseUp(float x, float y, int button) override;
    void onMouseDrag(float x, float y) override;

    Color current() const;
    // The square (L, T, W, H) and the strip's top S, from the bounds.
    Rect square() const;
    float stripTop() const;

private:
    void setSquareFrom(float px, float py);
    void setHueFrom(float px);
};

} // namespace lumo
