/*
 * Draws a captioned push button and runs its action on a click. The pressed flag sets the target
 * of the press spring in update, the spring's value drives the darkening and sinking in paint, and
 * isAnimating asks for frames until the spring settles. A disabled button stays focusable, but
 * onClick then does nothing.
 */
#include "lumo/controls/Button.h"

#include "lumo/Renderer.h"
#include "lumo/Theme.h"

namespace lumo {

Button::Button(std::string text, std::function<void()> onClick) : label(std::move(text)), action(std::move(onClick)) {
    focusable = true;
}

Button::~Button() = default;

Size Button::measure(Renderer& r, float, float) {
    return Size{r.measureText(textScale, label.c_str()).w + 2 * padX, lineHeight(textScale) + 2 * padY};
}

void Button::update(float dt) {
    press.target = pressed ? 1.0f : 0.0f;
    press.update(dt);
    Widget::update(dt);
}

bool Button::isAnimating() { return !press.isSettled() || Widget::isAnimating(); }

void Button::paint(Renderer& r, const Theme& theme) {
    const float p = press.value;
    const Rect& b = bounds;
    const float cx = b.x + b.w / 2, cy = b.y + b.h / 2;
    const Color accent = danger ? 0xFF4E4ED6 : theme.colorOr("accent", 0xFFCD7E60);
    Color base = danger ? 0xFF2C284A : theme.colorOr("surface", 0xFF44312E);
    // The tints stack in this order, each blending from the previous result, so a hovered active
    // default button ends up closest to the accent.
    if (active) base = lerpColor(base, accent, 0.3f);
    if (isDefault && enabled) base = lerpColor(base, accent, 0.35f);
    if (hovered && enabled) base = lerpColor(base, accent, 0.4f);
    const Color body = lerpColor(base, lerpColor(accent, 0xFF000000, 0.35f), p * 0.5f);
    const float radius = theme.metricOr("radius", 10);
    if (focused) {
        // Drawn before the body, which covers its middle and at rest leaves a rim of 4 units on
        // each side.
        const Color ring = withAlpha(accent, 110);
        r.fillRoundedRect(cx, cy, b.w + 8, b.h + 8, radius + 4, ring, ring);
    }
    // At full press the body and the caption both sit 1.5 units lower, while bounds and the focus
    // ring stay put.
    r.fillRoundedRect(cx, cy + 1.5f * p, b.w, b.h, radius, body, lerpColor(body, 0xFF000000, 0.18f));
    const Color textColor = enabled ? theme.colorOr("text", 0xFFF2E5E2) : theme.colorOr("textDim", 0xFF80726E);
    const Size ts = r.measureText(textScale, label.c_str());
    r.drawText(cx - ts.w / 2, cy - lineHeight(textScale) / 2 + 1.5f * p, textScale, textColor, label.c_str());
}

void Button::onClick() {
    if (enabled && action) action();
}

int Button::role() { return RoleButton; }

std::string Button::text() { return label; }

Button* addButton(Widget& parent, std::string text, std::function<void()> onClick) {
    return static_cast<Button*>(parent.addChild(std::make_unique<Button>(std::move(text), std::move(onClick))));
}

} // namespace lumo
