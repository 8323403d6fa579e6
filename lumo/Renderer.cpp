/*
 * Keeps the clip, paint-area and opacity stacks that concrete renderers draw under. Each push
 * stores the value already combined with the one below, so the top entry alone decides and a pop
 * recomputes nothing. Drawing into a canvas sets the clip and opacity stacks aside until endCanvas
 * brings them back.
 */
#include "lumo/Renderer.h"

#include <algorithm>
#include <cmath>

namespace lumo {

namespace {

// r within the stack's top, or r itself on an empty stack.
Rect narrowed(const std::vector<Rect>& stack, const Rect& r) {
    if (stack.empty()) return r;
    const Rect& top = stack.back();
    Rect n;
    n.x = std::max(r.x, top.x);
    n.y = std::max(r.y, top.y);
    // Clamped because disjoint rectangles give a negative extent: x 150 to 170 against a top
    // ending at 100 gives -50, stored as width 0.
    n.w = std::max(std::min(r.right(), top.right()) - n.x, 0.0f);
    n.h = std::max(std::min(r.bottom(), top.bottom()) - n.y, 0.0f);
    return n;
}

} // namespace

void Renderer::pushClip(const Rect& r) {
    clipStack_.push_back(narrowed(clipStack_, r));
    // The pointer leads into the vector, which a later push may reallocate.
    setClip(&clipStack_.back());
}

void Renderer::pushPaintArea(const Rect& r) { paintAreas_.push_back(narrowed(paintAreas_, r)); }

void Renderer::popPaintArea() {
    if (!paintAreas_.empty()) paintAreas_.pop_back();
}

bool Renderer::outsidePaintArea(const Rect& b) const {
    if (paintAreas_.empty() || b.w <= 0 || b.h <= 0) return false;
    const Rect& a = paintAreas_.back();
    const float m = kPaintAreaMargin;
    return b.right() < a.x - m || b.x > a.right() + m || b.bottom() < a.y - m || b.y > a.bottom() + m;
}

void Renderer::popClip() {
    if (clipStack_.empty()) return;
    clipStack_.pop_back();
    setClip(clipStack_.empty() ? nullptr : &clipStack_.back());
}

void Renderer::pushOpacity(float factor) { opacityStack_.push_back(currentOpacity() * factor); }

void Renderer::popOpacity() {
    if (!opacityStack_.empty()) opacityStack_.pop_back();
}

Color Renderer::applyOpacity(Color c) const {
    const float o = std::clamp(currentOpacity(), 0.0f, 1.0f);
    // Truncates rather than rounds: alpha 255 at opacity 0.5 is 127.5 and becomes 127.
    const auto a = static_cast<uint8_t>(std::trunc(static_cast<float>(alpha(c)) * o));
    return withAlpha(c, a);
}

void Renderer::resetStacks() {
    clipStack_.clear();
    paintAreas_.clear();
    opacityStack_.clear();
    frameClips_.clear();
    frameOpacities_.clear();
}

uint32_t Renderer::prepareCanvas(uint32_t, float, float, bool* kept) {
    if (kept) *kept = false;
    return 0;
}

void Renderer::beginCanvas(uint32_t canvas, float x, float y) {
    // There is one set of saved stacks, so a nested call would lose the frame's.
    frameClips_.swap(clipStack_);
    frameOpacities_.swap(opacityStack_);
    clipStack_.clear();
    opacityStack_.clear();
    setTarget(canvas, x, y);
    setClip(nullptr);
}

void Renderer::endCanvas() {
    setTarget(0, 0, 0);
    clipStack_.swap(frameClips_);
    opacityStack_.swap(frameOpacities_);
    frameClips_.clear();
    frameOpacities_.clear();
    // Must follow the swap, so that currentClip() is the frame's clip again.
    setClip(currentClip());
}

void Renderer::drawCanvas(uint32_t, const Rect&) {}

void Renderer::setTarget(uint32_t, float, float) {}

void Renderer::drawLine(float x1, float y1, float x2, float y2, Color c, float thickness, float scale) {
    const float dx = x2 - x1, dy = y2 - y1;
    const float len = std::sqrt(dx * dx + dy * dy);
    // A line this short has no usable direction, and dividing by its length could divide by zero.
    if (len < 0.0001f) return;
    const float half = thickness * scale / 2.0f;
    // The normal, scaled to half the width: (0,0) to (10,0) at thickness 2, scale 1 gives corners
    // at y 1 and -1.
    const float nx = -dy / len * half, ny = dx / len * half;
    static const std::vector<uint32_t> kIndices{0, 1, 2, 0, 2, 3};
    lineScratch_.resize(4);
    lineScratch_[0] = {x1 + nx, y1 + ny, c};
    lineScratch_[1] = {x2 + nx, y2 + ny, c};
    lineScratch_[2] = {x2 - nx, y2 - ny, c};
    lineScratch_[3] = {x1 - nx, y1 - ny, c};
    fillMesh(lineScratch_, kIndices);
}

bool isTextCut(const Rect& box, const Rect* clip, float viewW, float viewH) {
    float left = 0, top = 0, right = viewW, bottom = viewH;
    if (clip) {
        left = std::max(left, clip->x);
        top = std::max(top, clip->y);
        right = std::min(right, clip->x + clip->w);
        bottom = std::min(bottom, clip->y + clip->h);
    }
    // Half a pixel either way is rounding, not a cut.
    constexpr float kSlack = 0.5f;
    const float middle = box.y + box.h / 2;
    if (middle < top || middle > bottom) return false;
    // Text out of sight sideways is not cut: in a view 100 wide without a clip, a box starting at
    // 99.6 counts as gone, while one from 90 to 110 is cut.
    if (box.x + box.w <= left + kSlack || box.x >= right - kSlack) return false;
    return box.x < left - kSlack || box.x + box.w > right + kSlack;
}

} // namespace lumo
