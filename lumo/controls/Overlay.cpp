#include "lumo/controls/Overlay.h"

#include "lumo/Box.h"
#include "lumo/Context.h"
#include "lumo/Renderer.h"
#include "lumo/Theme.h"
#include "lumo/controls/ScrollThumb.h"
#include "lumo/controls/ScrollView.h"

#include <algorithm>

namespace lumo {

namespace {

constexpr float kWheelStep = 48;
// The thumb's strip at the panel's right edge: inside a dialog's padding, clear of its fields.
constexpr float kThumbStrip = 12;

// The lowest edge of anything shown in the tree, as laid out: what the content needs, whatever it was given. A
// scroll view's content is its own to scroll and does not count.
float lowestEdge(const Widget& w) {
    float bottom = w.bounds.bottom();
    if (dynamic_cast<const ScrollView*>(&w)) return bottom;
    for (const auto& c : w.children)
        if (c->visible) bottom = std::max(bottom, lowestEdge(*c) + c->marginBottom);
    return bottom;
}

Widget* lastShownChild(const Widget& w) {
    for (auto it = w.children.rbegin(); it != w.children.rend(); ++it)
        if ((*it)->visible) return it->get();
    return nullptr;
}

bool holdsFocusable(const Widget& w) {
    if (!w.visible) return false;
    if (w.focusable) return true;
    return std::any_of(w.children.begin(), w.children.end(), [](const auto& c) { return holdsFocusable(*c); });
}

// The row kept in sight under a scrolled body: the last part of a column with something to press in it (the
// dialog's buttons), when it leaves the body at least half the panel.
Widget* rowToPin(Widget& content, float panelHeight) {
    auto* column = dynamic_cast<Box*>(&content);
    if (!column || !column->isColumn()) return nullptr;
    int shown = 0;
    for (const auto& c : content.children) shown += c->visible ? 1 : 0;
    Widget* last = lastShownChild(content);
    if (shown < 2 || !last || !holdsFocusable(*last)) return nullptr;
    return last->bounds.h + last->marginTop + column->paddingBottom <= panelHeight / 2 ? last : nullptr;
}

void moveTree(Widget& w, float dy) {
    w.bounds.y += dy;
    for (auto& c : w.children) moveTree(*c, dy);
}

} // namespace

Overlay::~Overlay() = default;

float Overlay::shown() const { return std::clamp(open.value, 0.0f, 1.0f); }

void Overlay::layout(Renderer& r, const Rect& rect) {
    if (fitsToWindow()) {
        fitToWindow(r, rect);
        return;
    }
    bounds = rect;
    if (!content) return;
    const Size s = content->measure(r, rect.w, rect.h);
    panel = placePanel(rect, s);
    content->layout(r, panel);
}

void Overlay::fitToWindow(Renderer& r, const Rect& viewport) {
    bounds = viewport;
    overflow_ = 0;
    pinned_ = nullptr;
    if (!content) return;
    const float margin = windowMargin(viewport);
    const float areaW = std::max(viewport.w - 2 * margin, 1.0f), areaH = std::max(viewport.h - 2 * margin, 1.0f);
    const Size wanted = content->measure(r, areaW, areaH);
    panel = placePanel(viewport, Size{std::min(wanted.w, areaW), std::min(wanted.h, areaH)});
    content->layout(r, panel);
    // The content's own box is the panel: what counts is where its children end, with its padding below them.
    const auto* column = dynamic_cast<const Box*>(content);
    float childrenEnd = panel.y;
    for (const auto& c : content->children)
        if (c->visible) childrenEnd = std::max(childrenEnd, lowestEdge(*c) + c->marginBottom);
    const float needed = childrenEnd + (column ? column->paddingBottom : 0.0f) - panel.y;
    if (needed <= panel.h + 0.5f) {
        scrollY = 0;
        return;
    }
    overflow_ = needed - panel.h;
    pinned_ = rowToPin(*content, panel.h);
    scrollY = std::clamp(scrollY, 0.0f, overflow_);
    layoutScrolled(r, needed);
    if (revealFocused()) layoutScrolled(r, needed);
}

void Overlay::layoutScrolled(Renderer& r, float contentHeight) {
    content->layout(r, Rect{panel.x, panel.y - scrollY, panel.w, contentHeight});
    bodyBottom_ = panel.bottom();
    if (!pinned_) return;
    // Laid out at the end of the content, the row comes up by what is still left to scroll: at the panel's bottom.
    moveTree(*pinned_, scrollY - overflow_);
    bodyBottom_ = pinned_->bounds.y - pinned_->marginTop;
}

bool Overlay::revealFocused() {
    Context* ctx = Context::current();
    const Widget* focused = ctx ? ctx->focusedByKeyboard() : nullptr;
    if (!focused || focused == revealed_ || !focused->isInside(content) || (pinned_ && focused->isInside(pinned_)))
        return false;
    revealed_ = focused;
    const float top = focused->bounds.y, bottom = focused->bounds.bottom();
    float wanted = scrollY;
    if (bottom > bodyBottom_) wanted += bottom - bodyBottom_;
    if (top - (wanted - scrollY) < panel.y) wanted -= panel.y - (top - (wanted - scrollY));
    wanted = std::clamp(wanted, 0.0f, overflow_);
    if (wanted == scrollY) return false;
    // The pinned row is laid out anew with the rest: its place follows the scroll.
    scrollY = wanted;
    return true;
}

float Overlay::windowMargin(const Rect&) const { return 0; }

bool Overlay::onWheel(float, float dy) {
    if (overflow_ <= 0) return false;
    scrollY = std::clamp(scrollY - dy * kWheelStep, 0.0f, overflow_);
    return true;
}

bool Overlay::inThumbStrip(float x, float y) const {
    return overflow_ > 0 && x >= panel.right() - kThumbStrip && x <= panel.right() && y >= panel.y && y <= bodyBottom_;
}

void Overlay::dragThumbTo(float y) { scrollY = scrollthumb::scrollFor(y, panel.y, bodyBottom_ - panel.y, overflow_); }

bool Overlay::onMouseDown(float x, float y, int button, bool, bool) {
    if (button != 0 || !inThumbStrip(x, y)) return false;
    draggingThumb_ = true;
    dragThumbTo(y);
    return true;
}

bool Overlay::onMouseUp(float, float, int) {
    draggingThumb_ = false;
    return false;
}

void Overlay::onMouseDrag(float, float y) {
    if (draggingThumb_ && overflow_ > 0) dragThumbTo(y);
}

Widget* Overlay::hitTestAt(float x, float y) {
    if (overflow_ <= 0 || !content) return Widget::hitTest(this, x, y);
    if (inThumbStrip(x, y)) return this;
    // The row is looked up again rather than trusted: a handler may have replaced the content since the layout.
    Widget* pinned = pinned_ && lastShownChild(*content) == pinned_ ? pinned_ : nullptr;
    if (pinned && y > bodyBottom_) {
        Widget* hit = Widget::hitTest(pinned, x, y);
        return hit ? hit : this;
    }
    if (y < panel.y || y > bodyBottom_) return hitTestable ? this : nullptr;
    return Widget::hitTest(this, x, y);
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
    if (overflow_ > 0 && content) {
        paintScrolled(r, theme);
    } else {
        const bool clip = clipsToPanel() && content;
        if (clip) r.pushClip(panel);
        for (auto& c : children) c->paintTree(r, theme);
        if (clip) r.popClip();
    }
    r.popOpacity();
}

void Overlay::paintScrolled(Renderer& r, const Theme& theme) {
    const Rect body{panel.x, panel.y, panel.w, std::max(bodyBottom_ - panel.y, 0.0f)};
    r.pushClip(body);
    r.pushPaintArea(body);
    for (auto& c : children) c->paintTree(r, theme);
    r.popPaintArea();
    r.popClip();
    Widget* pinned = pinned_ && lastShownChild(*content) == pinned_ ? pinned_ : nullptr;
    if (pinned) {
        r.pushClip(Rect{panel.x, bodyBottom_, panel.w, std::max(panel.bottom() - bodyBottom_, 0.0f)});
        pinned->paintTree(r, theme);
        r.popClip();
        r.fillRect(panel.x + 12, bodyBottom_, std::max(panel.w - 24, 0.0f), 1, theme.colorOr("border", 0xFF4A3A36));
    }
    // Where the body stands in its whole length: a thumb at the panel's right edge.
    const float h = body.h;
    if (h <= 0) return;
    const float thumb = scrollthumb::length(h, overflow_);
    const float top = scrollthumb::top(body.y, h, overflow_, scrollY);
    const Color c = theme.colorOr("textDim", 0xFFA0908C);
    r.fillRoundedRect(panel.right() - 6, top + thumb / 2, 4, thumb, 2, c, c);
}

bool Overlay::stacksAsToast() { return false; }

void Overlay::paintPanel(Renderer&, const Theme&) {}

bool Overlay::letsInputThrough(float x, float y) const {
    return passThrough && !(x >= panel.x && y >= panel.y && x <= panel.right() && y <= panel.bottom());
}

void Overlay::pressedOutside() {
    if (closeOnOutsideClick) close();
}

void Overlay::setContent(std::unique_ptr<Widget> w) {
    pinned_ = nullptr;
    overflow_ = 0;
    content = addChild(std::move(w));
}

void Overlay::close() {
    if (state != Closing && state != Closed) state = Closing;
}

} // namespace lumo
