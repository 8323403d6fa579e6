/*
 * Shows an image that can be dragged or wheeled around when it is larger than the view. Input only
 * changes the offsets, kept within range by clampOffsets; layout then turns them into the image's
 * position. The sizes that input relies on come from the last layout, so one must run before
 * panning works.
 */
#include "sftp/widgets/PanView.h"

#include "lumo/Renderer.h"
#include "lumo/controls/Image.h"

#include <algorithm>

namespace ovrin {

namespace {

constexpr float kWheelStep = 48;
// Less than this beyond the view is rounding, not something to pan to.
constexpr float kSlack = 0.5f;

// A content that fits is centred by the layout, so its offset is meaningless and kept at 0.
float clampAxis(float offset, float view, float content) {
    if (view >= content) return 0;
    // A view of 100 over a content of 300 allows -200 to 0, so no edge is pulled inside the view.
    // The early return also keeps the lower limit below the upper, as std::clamp requires.
    return std::clamp(offset, view - content, 0.0f);
}

} // namespace

PanView::~PanView() = default;

lumo::Image* PanView::setContent(std::unique_ptr<lumo::Image> image) {
    clearChildren();
    // Lets presses reach this view instead of stopping at the image.
    image->hitTestable = false;
    content = static_cast<lumo::Image*>(addChild(std::move(image)));
    // The image's size is unknown until it is measured, so centring waits for the next layout.
    recenter = true;
    return content;
}

bool PanView::exceedsBounds() const {
    return contentWidth - bounds.w > kSlack || contentHeight - bounds.h > kSlack;
}

void PanView::clampOffsets() {
    offsetX = clampAxis(offsetX, bounds.w, contentWidth);
    offsetY = clampAxis(offsetY, bounds.h, contentHeight);
}

void PanView::layout(lumo::Renderer& r, const lumo::Rect& rect) {
    bounds = rect;
    if (!content) return;
    const lumo::Size s = content->measure(r, rect.w, rect.h);
    contentWidth = s.w;
    contentHeight = s.h;
    if (recenter) {
        recenter = false;
        offsetX = (rect.w - contentWidth) / 2;
        offsetY = (rect.h - contentHeight) / 2;
    }
    // Needed on every layout, since a resized view can leave old offsets out of range.
    clampOffsets();
    const float x = rect.x + (rect.w >= contentWidth ? (rect.w - contentWidth) / 2 : offsetX);
    const float y = rect.y + (rect.h >= contentHeight ? (rect.h - contentHeight) / 2 : offsetY);
    content->layout(r, lumo::Rect{x, y, contentWidth, contentHeight});
}

void PanView::paintTree(lumo::Renderer& r, const lumo::Theme& theme) {
    if (!visible) return;
    paint(r, theme);
    // An image larger than the view would otherwise paint over its neighbours.
    r.pushClip(bounds);
    for (auto& c : children) c->paintTree(r, theme);
    r.popClip();
}

bool PanView::onMouseDown(float x, float y, int, bool, bool) {
    // A press is taken only if there is something to pan.
    dragging = exceedsBounds();
    lastX = x;
    lastY = y;
    return dragging;
}

bool PanView::onMouseUp(float, float, int) {
    dragging = false;
    return false;
}

void PanView::onMouseDrag(float x, float y) {
    if (!dragging) return;
    offsetX += x - lastX;
    offsetY += y - lastY;
    // Each move adds just the distance since the previous one.
    lastX = x;
    lastY = y;
    clampOffsets();
}

bool PanView::onWheel(float dx, float dy) {
    if (!exceedsBounds()) return false;
    offsetX += dx * kWheelStep;
    offsetY += dy * kWheelStep;
    clampOffsets();
    return true;
}

} // namespace ovrin
