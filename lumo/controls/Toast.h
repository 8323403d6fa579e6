#pragma once

#include "lumo/controls/Overlay.h"

#include <string>

namespace lumo {

// An auto-closing notice near the bottom of the window; older toasts are lifted 52 px per newer one.
class Toast : public Overlay {
public:
    Toast(std::string text, float autoClose);
    ~Toast() override;

    // The vertical lift in pixels.
    Spring stackOffset;

    void update(float dt) override;
    bool isAnimating() override;
    bool stacksAsToast() override;
    Rect placePanel(const Rect& viewport, Size size) override;
    void paintPanel(Renderer& r, const Theme& theme) override;
};

} // namespace lumo
