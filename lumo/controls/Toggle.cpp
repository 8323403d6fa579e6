/*
 * Runs and draws an on/off switch. onClick() flips `on`, update() aims the spring at that state,
 * and paint() derives both knob position and track colour from the spring. Assigning `on` directly
 * also slides the knob, but without calling onChange.
 */
#include "lumo/controls/Toggle.h"

#include "lumo/Renderer.h"
#include "lumo/Theme.h"

#include <algorithm>

namespace lumo {

Toggle::Toggle(std::string label, bool on) : label(std::move(label)), on(on) {
    focusable = true;
    knob.value = knob.target = on ? 1.0f : 0.0f;
}

Toggle::~Toggle() = default;

Size Toggle::measure(Renderer& r, float, float) {
    // Close to the track paint() draws, 0.9 × 1.9 = 1.71 line heights wide; the 10 is the gap
    // before the label.
    float w = lineHeight(scale) * 1.7f;
    if (!label.empty()) w += r.measureText(scale, label.c_str()).w + 10;
    return Size{w, lineHeight(scale) + 6};
}

void Toggle::update(float dt) {
    knob.target = on ? 1.0f : 0.0f;
    knob.update(dt);
    Widget::update(dt);
}

bool Toggle::isAnimating() { return !knob.isSettled() || Widget::isAnimating(); }

void Toggle::paint(Renderer& r, const Theme& theme) {
    const float th = lineHeight(scale) * 0.9f, tw = th * 1.9f;
    // Clamped so that a spring overshoot cannot carry the knob out of the track.
    const float t = std::clamp(knob.value, 0.0f, 1.0f);
    const Rect& b = bounds;
    const float cx = b.x + tw / 2, cy = b.y + b.h / 2;
    const Color off = theme.colorOr("surface", 0xFF3E2B28);
    const Color onColor = theme.colorOr("accent", 0xFFCD7E60);
    const Color track = lerpColor(off, onColor, t);
    if (focused) {
        const Color ring = withAlpha(onColor, 110);
        r.fillRoundedRect(cx, cy, tw + 6, th + 6, (th + 6) / 2, ring, ring);
    }
    r.fillRoundedRect(cx, cy, tw, th, th / 2, track, lerpColor(track, 0xFF000000, 0.18f));
    const float d = th - 6;
    const Color k = (hovered || focused) ? 0xFFFFFFFF : 0xFFF4EBE8;
    // The knob keeps 3 px from either end: its centre runs from 3 + d/2 to tw - 3 - d/2.
    r.fillRoundedRect(b.x + 3 + d / 2 + (tw - d - 6) * t, cy, d, d, d / 2, k, lerpColor(k, 0xFFD6CCC8, 0.6f));
    if (!label.empty())
        r.drawText(b.x + tw + 10, cy - lineHeight(scale) / 2, scale, theme.colorOr("text", 0xFFF2E5E2),
                   label.c_str());
}

void Toggle::onClick() {
    // Flipped before the callback, which therefore sees the new state.
    on = !on;
    if (onChange) onChange(on);
}

int Toggle::role() { return RoleToggle; }

std::string Toggle::text() { return label; }

} // namespace lumo
