/*
 * Shows a tall child through a shorter window and draws a draggable thumb beside it. Wheel and
 * thumb only change the scroll offset; layout clamps it and places the content shifted up by that
 * amount, so a new offset shows after the next layout. Requests to bring widgets into view also
 * wait for layout, when their positions are known.
 */
#include "lumo/controls/ScrollView.h"

#include "lumo/Context.h"
#include "lumo/Renderer.h"
#include "lumo/Theme.h"
#include "lumo/controls/ScrollThumb.h"

#include <algorithm>

namespace lumo {

namespace {
constexpr float kGutter = 12;
constexpr float kWheelStep = 48;
} // namespace

ScrollView::~ScrollView() = default;

// An unset side asks for no space, so the content's size never drives that of the view.
Size ScrollView::measure(Renderer&, float, float) { return Size{width >= 0 ? width : 0.0f, height >= 0 ? height : 0.0f}; }

float ScrollView::maxScroll() const { return std::max(contentHeight - bounds.h, 0.0f); }


void ScrollView::layout(Renderer& r, const Rect& rect) {
    bounds = rect;
    if (!content) return;
    contentHeight = content->measure(r, rect.w - kGutter, rect.h).h;
    scrollY = std::clamp(scrollY, 0.0f, maxScroll());
    content->layout(r, Rect{rect.x, rect.y - scrollY, rect.w - kGutter, contentHeight});
    // An explicit request goes first and clears the shared fields, which followFocus then reuses;
    // newly focused content therefore has the last word.
    if (revealFirst_) applyReveal(r, rect);
    followFocus(r, rect);
}

void ScrollView::followFocus(Renderer& r, const Rect& rect) {
    Context* ctx = Context::current();
    Widget* focused = ctx ? ctx->focusedByKeyboard() : nullptr;
    // Each newly focused widget is followed once, so the user can scroll away from it without
    // being pulled back.
    if (!focused || focused == followed_ || !focused->isInside(content)) return;
    followed_ = focused;
    revealFirst_ = revealLast_ = focused;
    applyReveal(r, rect);
}

void ScrollView::reveal(Widget* first, Widget* last) {
    revealFirst_ = first;
    revealLast_ = last ? last : first;
}

void ScrollView::applyReveal(Renderer& r, const Rect& rect) {
    Widget* first = revealFirst_;
    Widget* last = revealLast_;
    revealFirst_ = revealLast_ = nullptr;
    if (!content || !first->isInside(content) || !last->isInside(content)) return;
    // Positions inside the content, independent of the current scroll.
    const float top = first->bounds.y - content->bounds.y;
    const float bottom = last->bounds.y + last->bounds.h - content->bounds.y;
    float wanted = scrollY;
    // With a height of 100, a target from 150 to 180 needs a scroll of 80. One from 150 to 300
    // first gives 200, then the top check lowers it to 150: a target too tall to fit shows its
    // start.
    if (bottom - wanted > rect.h) wanted = bottom - rect.h;
    if (top < wanted) wanted = top;
    wanted = std::clamp(wanted, 0.0f, maxScroll());
    if (wanted == scrollY) return;
    scrollY = wanted;
    // Child bounds include the scroll, so the content must be placed again.
    content->layout(r, Rect{rect.x, rect.y - scrollY, rect.w - kGutter, contentHeight});
}

void ScrollView::paintTree(Renderer& r, const Theme& theme) {
    if (!visible) return;
    paint(r, theme);
    const Rect& b = bounds;
    r.pushClip(Rect{b.x, b.y, b.w - kGutter, b.h});
    // Rows scrolled out of sight paint nothing; only what shows is drawn.
    r.pushPaintArea(b);
    for (auto& c : children) c->paintTree(r, theme);
    r.popPaintArea();
    r.popClip();
    if (contentHeight <= b.h) return;
    const float t = scrollthumb::length(b.h, contentHeight - b.h);
    const float top = scrollthumb::top(b.y, b.h, contentHeight - b.h, scrollY);
    const Color c = theme.colorOr("textDim", 0xFFA0908C);
    r.fillRoundedRect(b.x + b.w - 8, top + t / 2, 6, t, 3, c, c);
}

void ScrollView::dragThumbTo(float py) { scrollY = scrollthumb::scrollFor(py, bounds.y, bounds.h, maxScroll()); }

bool ScrollView::onMouseDown(float px, float py, int, bool, bool) {
    // A press anywhere in the gutter centres the thumb on the pointer as far as the track allows,
    // and starts a drag.
    if (contentHeight <= bounds.h || px < bounds.x + bounds.w - kGutter) return false;
    draggingThumb = true;
    dragThumbTo(py);
    return true;
}

bool ScrollView::onMouseUp(float, float, int) {
    draggingThumb = false;
    return false;
}

void ScrollView::onMouseDrag(float, float py) {
    if (draggingThumb) dragThumbTo(py);
}

bool ScrollView::onWheel(float, float dy) {
    scrollY = std::clamp(scrollY - dy * kWheelStep, 0.0f, maxScroll());
    return true;
}

void ScrollView::setContent(std::unique_ptr<Widget> w) {
    // Pending targets may belong to the children about to be destroyed.
    revealFirst_ = revealLast_ = nullptr;
    clearChildren();
    content = addChild(std::move(w));
}

std::unique_ptr<ScrollView> makeScrollView() { return std::make_unique<ScrollView>(); }

ScrollView* addScrollView(Widget& parent) { return static_cast<ScrollView*>(parent.addChild(makeScrollView())); }

} // namespace lumo
