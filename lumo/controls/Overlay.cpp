#include "lumo/controls/Overlay.h"

#include "lumo/Context.h"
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
        // Counted on the clock rather than by frame steps: no frames come while the overlay waits.
        const uint64_t now = Context::now();
        if (closeAtMs_ == 0) closeAtMs_ = now + static_cast<uint64_t>(autoClose * 1000.0f);
        if (now >= closeAtMs_) state = Closing;
    }
    if (state == Closing && open.value < 0.02f) {
        state = Closed;
        if (onClose) onClose();
    }
    Widget::update(dt);
}

bool Overlay::isAnimating() {
    if (state == Opening || state == Closing || !open.isSettled()) return true;
    return Widget::isAnimating();
}

uint64_t Overlay::frameDueMs() {
    if (state == Open && autoClose > 0 && closeAtMs_ != 0) return std::min(closeAtMs_, Widget::frameDueMs());
    return Widget::frameDueMs();
}

void Overlay::paintTree(Renderer& r, const Theme& theme) {
    // A layer that closed in this frame's update leaves at the frame's end; painted now, its last faint picture
    // would stay on screen, since nothing asks for another frame once it is gone.
    if (!visible || state == Closed) return;
    const float t = shown();
    if (scrim) {
        const Color s = theme.colorOr("scrim", 0xAA0E0908);
        r.fillRect(bounds.x, bounds.y, bounds.w, bounds.h,
                   withAlpha(s, static_cast<uint8_t>(static_cast<float>(alpha(s)) * t)));
    }
    r.pushOpacity(t);
    paintPanel(r, theme);
    const bool clip = clipsToPanel() && content;
    if (clip) r.pushClip(panel);
    for (auto& c : children) c->paintTree(r, theme);
    if (clip) r.popClip();
    r.popOpacity();
}

bool Overlay::stacksAsToast() { return false; }

void Overlay::paintPanel(Renderer&, const Theme&) {}

bool Overlay::letsInputThrough(float x, float y) const {
    return passThrough && !(x >= panel.x && y >= panel.y && x <= panel.right() && y <= panel.bottom());
}

void Overlay::pressedOutside() {
    if (closeOnOutsideClick) close();
}

void Overlay::setContent(std::unique_ptr<Widget> w) { content = addChild(std::move(w)); }

void Overlay::close() {
    if (state != Closing && state != Closed) state = Closing;
}

} // namespace lumo
