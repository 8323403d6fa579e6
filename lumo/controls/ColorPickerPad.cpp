/*
 * Lets the user pick a colour from a saturation and value square with a hue strip below it. The
 * constructor splits the initial colour into hue, saturation and value, each from 0 to 1, and
 * these are the state from then on; current() turns them back into a colour. A press chooses the
 * area and sets dragMode, drags keep feeding that area, and both report through onChange. Because
 * hue is stored apart, it survives dragging the square through grey or black.
 */
#include "lumo/controls/ColorPickerPad.h"

#include "lumo/ColorText.h"
#include "lumo/Renderer.h"
#include "lumo/Theme.h"

#include <algorithm>

namespace lumo {

namespace {
constexpr float kStripHeight = 14;
constexpr Color kWhite = 0xFFFFFFFF;
constexpr Color kBlack = 0xFF000000;
} // namespace

ColorPickerPad::ColorPickerPad(Color initial) {
    const float r = red(initial) / 255.0f, g = green(initial) / 255.0f, b = blue(initial) / 255.0f;
    const float mx = std::max({r, g, b}), mn = std::min({r, g, b});
    value = mx;
    // Black has a maximum of 0, so it gets saturation 0 instead of a division by zero.
    saturation = mx > 0 ? (mx - mn) / mx : 0.0f;
    const float d = mx - mn;
    // Greys have no hue and get 0, which also avoids dividing by d. Adding 6 keeps a red-dominant
    // hue from going negative: channels 255, 0, 51 give (-0.2 + 6) / 6, about 0.967.
    if (d <= 0) hue = 0;
    else if (mx == r) hue = ((g - b) / d + (b > g ? 6.0f : 0.0f)) / 6.0f;
    else if (mx == g) hue = ((b - r) / d + 2) / 6.0f;
    else hue = ((r - g) / d + 4) / 6.0f;
}

ColorPickerPad::~ColorPickerPad() = default;

Size ColorPickerPad::measure(Renderer&, float, float) {
    return Size{width >= 0 ? width : 220.0f, height >= 0 ? height : 174.0f};
}

// The 44 is a margin of 10 above, a gap of 10, the strip's 14 and a margin of 10 below. The
// default 220 by 174 leaves a square of 200 by 130.
Rect ColorPickerPad::square() const { return Rect{bounds.x + 10, bounds.y + 10, bounds.w - 20, bounds.h - 44}; }

float ColorPickerPad::stripTop() const {
    const Rect q = square();
    return q.y + q.h + 10;
}

Color ColorPickerPad::current() const { return hsvToColor(hue, saturation, value); }

void ColorPickerPad::paint(Renderer& r, const Theme& theme) {
    const Rect q = square();
    const float L = q.x, T = q.y, W = q.w, H = q.h, S = stripTop();
    r.fillMesh({{L, T, kWhite}, {L + W, T, hsvToColor(hue, 1, 1)}, {L + W, T + H, kBlack}, {L, T + H, kBlack}},
               {0, 1, 2, 0, 2, 3});
    const float mx = L + W * saturation, my = T + (1 - value) * H;
    r.fillRoundedRect(mx, my, 11, 11, 5.5f, kWhite, kWhite);
    const Color c = current();
    r.fillRoundedRect(mx, my, 8, 8, 4, c, c);
    for (int i = 0; i < 6; ++i) {
        const float x0 = L + W * static_cast<float>(i) / 6, x1 = L + W * static_cast<float>(i + 1) / 6;
        const Color a = hsvToColor(static_cast<float>(i) / 6, 1, 1);
        // The last piece ends on hue 0, so the strip closes on the colour it began with.
        const Color b = i == 5 ? hsvToColor(0, 1, 1) : hsvToColor(static_cast<float>(i + 1) / 6, 1, 1);
        r.fillMesh({{x0, S, a}, {x1, S, b}, {x1, S + kStripHeight, b}, {x0, S + kStripHeight, a}}, {0, 1, 2, 0, 2, 3});
    }
    const float hx = L + W * hue;
    r.fillRect(hx - 2, S - 2, 4, 18, kWhite);
    r.fillRect(hx - 1, S - 1, 2, 16, theme.colorOr("textDim", 0xFF4A3E3C));
}

bool ColorPickerPad::onMouseDown(float px, float py, int, bool, bool) {
    const Rect q = square();
    const float S = stripTop();
    const bool inX = px >= q.x && px <= q.x + q.w;
    if (inX && py >= q.y && py <= q.y + q.h) {
        // The mode stays set when the pointer leaves the area, so later drags still count and are
        // clamped to its edge.
        dragMode = DragSquare;
        setSquareFrom(px, py);
        return true;
    }
    if (inX && py >= S && py <= S + kStripHeight) {
        dragMode = DragHue;
        setHueFrom(px);
        return true;
    }
    return false;
}

void ColorPickerPad::onMouseDrag(float px, float py) {
    if (dragMode == DragSquare) setSquareFrom(px, py);
    else if (dragMode == DragHue) setHueFrom(px);
}

bool ColorPickerPad::onMouseUp(float, float, int) {
    dragMode = DragNone;
    return false;
}

void ColorPickerPad::setSquareFrom(float px, float py) {
    const Rect q = square();
    // Bounds no larger than the margins leave nothing to divide by, so the colour stays as it is
    // and nothing is reported.
    if (q.w <= 0 || q.h <= 0) return;
    saturation = std::clamp((px - q.x) / q.w, 0.0f, 1.0f);
    // Value grows upwards: a point 50 right and 26 down in a 200 by 130 square gives saturation
    // 0.25 and value 0.8.
    value = 1 - std::clamp((py - q.y) / q.h, 0.0f, 1.0f);
    if (onChange) onChange(current());
}

void ColorPickerPad::setHueFrom(float px) {
    const Rect q = square();
    if (q.w <= 0) return;
    hue = std::clamp((px - q.x) / q.w, 0.0f, 1.0f);
    if (onChange) onChange(current());
}

} // namespace lumo
