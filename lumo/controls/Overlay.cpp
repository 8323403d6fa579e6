#include "lumo/controls/Overlay.h"

#include "lumo/Renderer.h"
#include "lumo/Theme.h"

#include <algorithm>

namespace lumo {

Overlay::~Overlay() = default;

float Overlay::shown() const { return std::clamp(open.value, 0.0f, 1.0f); }

void Overlay::layout(Renderer& r, const Rect& rect) {
    bounds = rect;
    if (!content) return;
    const Size s = content->measure(r, rect.w, rect.h);
    panel = placePanel(rect, s);
    content->layout(r, panel);
}

void Overlay::update(float dt) {
    open.target = (state == Closing || state == Closed) ? 0.0f : 1.0f;
    open.update(dt);
    if (state == Opening && open.value > 0.99f) state = Open;
    if (autoClose > 0 && state == Open) {
        autoClose -= dt;
        if (autoClose <= 0) state = Closing;
    }
    if (state == Closing && open.value < 0.02f) {
        state = Closed;
        if (onClose) onClose();
    }
    Widget::update(dt);
}

bool Overlay::isAnimating() {
    if (state == Opening || state == Closing || !open.isSettled()) return true;
    if (state == Open && autoClose > 0) return true;
    return Widget::isAnimating();
}

void Overlay::paintTree(Renderer& r, const Theme& theme) {
    if (!visible) return;
    const float t = shown();
    if (scrim) {
        const Color s = theme.colorOr("scrim", 0xAA0E0908);
        r.fillRect(bounds.x, bounds.y, bounds.w, bounds.h,
                   withAlpha(s, static_cast<uint8_t>(static_cast<float>(alpha(s)) * t)));
    }
    r.pushOpacity(t);
    paintPanel(r, theme);
    for (auto& c : children) c->paintTree(r, theme);
    r.popOpacity();
}

bool Overlay::stacksAsToast() { return false; }

void Overlay::paintPanel(Renderer&, const Theme&) {}

void Overlay::setContent(std::unique_ptr<Widget> w) { content = addChild(std::move(w)); }

void Overlay::close() {
    if (state != Closing && state != Closed) state = Closing;
}

} // namespace lumo
