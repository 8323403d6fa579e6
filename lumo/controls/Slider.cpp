/*
 * Turns pointer positions and keys into a value between two limits and draws it as a filled track
 * with a knob. Pointer and key input both pass through setValue, which snaps, clamps and notifies.
 * The drawn knob does not follow the value directly: each update aims the spring at the current
 * position, and paint uses the spring's own value.
 */
#include "lumo/controls/Slider.h"

#include "lumo/InputEvent.h"
#include "lumo/Renderer.h"
#include "lumo/Theme.h"

#include <algorithm>
#include <cmath>

namespace lumo {

namespace {
// Inset of the track at both ends, half the 18-pixel knob, so the knob stays inside the bounds at
// either limit.
constexpr float kEnd = 9;
} // namespace

Slider::Slider(float min, float max, float value) : min(min), max(max), value(value) {
    focusable = true;
    // Value and target start equal, so the knob does not glide in from the left when first shown.
    knob.value = knob.target = position();
}

Slider::~Slider() = default;

float Slider::position() const { return min < max ? (value - min) / (max - min) : 0.0f; }

void Slider::setValue(float v) {
    // Snapping goes before clamping, so a limit off the grid stays reachable: with min 0, max 10
    // and step 4, 10 snaps to 12 and is clamped back to 10.
    if (step > 0) v = std::round((v - min) / step) * step + min;
    v = std::min(max, std::max(min, v));
    if (v == value) return;
    value = v;
    if (onChange) onChange(v);
}

Size Slider::measure(Renderer&, float, float) { return Size{width >= 0 ? width : 180.0f, 22}; }

void Slider::update(float dt) {
    knob.target = position();
    knob.update(dt);
    Widget::update(dt);
}

bool Slider::isAnimating() { return !knob.isSettled() || Widget::isAnimating(); }

void Slider::setFromPointer(float x) {
    const float trackW = bounds.w - 2 * kEnd;
    // Not limited to 0..1: a drag past either end is clamped in setValue. A track without width
    // yields min.
    const float t = trackW > 0 ? (x - (bounds.x + kEnd)) / trackW : 0.0f;
    setValue(min + (max - min) * t);
}

bool Slider::onMouseDown(float x, float, int, bool, bool) {
    setFromPointer(x);
    return true;
}

void Slider::onMouseDrag(float x, float) { setFromPointer(x); }

bool Slider::onKey(int key, bool, bool, bool) {
    // Without a step, an arrow key moves by a twentieth of the range.
    const float inc = step > 0 ? step : (max - min) / 20;
    switch (key) {
    case KeyLeft: setValue(value - inc); return true;
    case KeyRight: setValue(value + inc); return true;
    case KeyHome: setValue(min); return true;
    case KeyEnd: setValue(max); return true;
    default: return false;
    }
}

void Slider::paint(Renderer& r, const Theme& theme) {
    const Color accent = theme.colorOr("accent", 0xFFCD7E60);
    // The unfilled track in the dim text colour, part see-through: a panel in the surface colour (a settings page)
    // would hide a track in that colour, and the user could not tell how far the value may go.
    const Color track = withAlpha(theme.colorOr("textDim", 0xFF9A8A86), 90);
    const float cy = bounds.y + bounds.h * 0.5f, x0 = bounds.x + kEnd, trackW = bounds.w - 2 * kEnd;
    r.fillRoundedRect(x0 + trackW * 0.5f, cy, trackW, 5, 2.5f, track, track);
    // The spring can overshoot its target, so the fill is held within the track.
    const float fillW = std::clamp(knob.value, 0.0f, 1.0f) * trackW;
    r.fillRoundedRect(x0 + fillW * 0.5f, cy, fillW, 5, 2.5f, accent, accent);
    const float knobX = x0 + fillW;
    if (focused) {
        const Color ring = withAlpha(accent, 110);
        r.fillRoundedRect(knobX, cy, 24, 24, 12, ring, ring);
    }
    const Color top = (hovered || focused) ? 0xFFFFFFFF : 0xFFF4EBE8;
    r.fillRoundedRect(knobX, cy, 18, 18, 9, top, lerpColor(top, accent, 0.25f));
}

} // namespace lumo
