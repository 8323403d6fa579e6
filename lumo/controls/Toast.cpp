/*
 * Builds a self-closing notice and places it centred near the bottom of the viewport. update()
 * turns stackIndex into a spring target and placePanel() reads the spring's current value, so a
 * toast glides when its place in the stack changes.
 */
#include "lumo/controls/Toast.h"

#include "lumo/Box.h"
#include "lumo/Renderer.h"
#include "lumo/Theme.h"
#include "lumo/controls/Label.h"

namespace lumo {

Toast::Toast(std::string text, float autoCloseSeconds) {
    capturesInput = false;
    closeOnOutsideClick = false;
    closeOnEscape = false;
    autoClose = autoCloseSeconds;
    auto box = makeBox();
    box->paddingLeft = 16;
    box->paddingTop = 11;
    box->paddingRight = 16;
    box->paddingBottom = 11;
    addLabel(*box, std::move(text), 1.4f);
    setContent(std::move(box));
}

Toast::~Toast() = default;

void Toast::update(float dt) {
    stackOffset.target = static_cast<float>(stackIndex) * 52.0f;
    stackOffset.update(dt);
    Overlay::update(dt);
}

// The lift can still be moving when the base overlay is at rest, so both are asked.
bool Toast::isAnimating() { return !stackOffset.isSettled() || Overlay::isAnimating(); }

bool Toast::stacksAsToast() { return true; }

// In a 600 px high viewport at the origin, an unlifted 40 px panel rests at y = 520. At shown() 0
// it sits 30 px lower and rises from there.
Rect Toast::placePanel(const Rect& v, Size s) {
    return Rect{v.x + (v.w - s.w) / 2, v.y + v.h - s.h - 40.0f - stackOffset.value + (1.0f - shown()) * 30.0f, s.w,
                s.h};
}

void Toast::paintPanel(Renderer& r, const Theme& theme) {
    const float cx = panel.x + panel.w / 2, cy = panel.y + panel.h / 2;
    // The shadow goes first so that the panel covers all but its rim.
    r.fillRoundedRect(cx, cy + 3, panel.w + 4, panel.h + 4, 10, 0x46000000, 0x46000000);
    const Color surface = theme.colorOr("surface", 0xFF44312E);
    r.fillRoundedRect(cx, cy, panel.w, panel.h, 10, lerpColor(surface, theme.colorOr("accent", 0xFFCD7E60), 0.25f),
                      theme.colorOr("surface", 0xFF3E2B28));
}

} // namespace lumo
