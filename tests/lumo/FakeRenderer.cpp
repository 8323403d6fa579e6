/*
 * Stands in for a real renderer by turning each drawing call into a Call record that tests can
 * search. The drawing methods start from make, which stamps the current target and clip, then add
 * their own geometry and append to calls. beginFrame empties that list, so it covers one frame,
 * while canvases live on until endFrame finds them idle too long.
 */
#include "FakeRenderer.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace lumo::test {

void FakeRenderer::beginFrame(Color) {
    resetStacks();
    target_ = 0;
    calls.clear();
}

void FakeRenderer::logicalSize(int* w, int* h) {
    *w = width;
    *h = height;
}

void FakeRenderer::endFrame() {
    // A canvas used in this frame was set back to 0 and leaves here with 1. It is erased in the
    // endFrame that brings it to kCanvasIdleFrames.
    for (auto it = canvases_.begin(); it != canvases_.end();)
        it = ++it->second.idleFrames >= kCanvasIdleFrames ? canvases_.erase(it) : std::next(it);
}

// Callers must keep the returned id: an unknown or released one is replaced by a fresh number. A
// known canvas with a new size keeps its id but reports kept as false, so its content must be
// drawn again.
uint32_t FakeRenderer::prepareCanvas(uint32_t canvas, float w, float h, bool* kept) {
    auto it = canvases_.find(canvas);
    const bool same = it != canvases_.end() && it->second.w == w && it->second.h == h;
    if (kept) *kept = same;
    if (!same) {
        if (it == canvases_.end()) it = canvases_.emplace(nextCanvas_++, CanvasState{}).first;
        it->second.w = w;
        it->second.h = h;
    }
    it->second.idleFrames = 0;
    return it->first;
}

void FakeRenderer::drawCanvas(uint32_t canvas, const Rect& area) {
    auto it = canvases_.find(canvas);
    if (it == canvases_.end()) return;
    it->second.idleFrames = 0;
    Call c = make(Op::Canvas);
    c.x = area.x;
    c.y = area.y;
    c.w = area.w;
    c.h = area.h;
    // Overwrites the target id that make filled in, since this record names the canvas shown.
    c.canvas = canvas;
    calls.push_back(c);
}

FakeRenderer::Call FakeRenderer::make(Op op) {
    Call c;
    c.op = op;
    c.canvas = target_;
    if (const Rect* r = currentClip()) {
        c.clipped = true;
        c.clip = *r;
    }
    return c;
}

void FakeRenderer::fillMesh(const std::vector<MeshVertex>& vertices, const std::vector<uint32_t>&) {
    Call c = make(Op::Mesh);
    // An empty mesh is still recorded, with a zero box. Otherwise the first vertex alone gives the
    // colour, after opacity.
    if (!vertices.empty()) {
        c.color = applyOpacity(vertices.front().color);
        // The box around the vertices.
        float x0 = vertices.front().x, y0 = vertices.front().y, x1 = x0, y1 = y0;
        for (const MeshVertex& v : vertices) {
            x0 = std::min(x0, v.x);
            y0 = std::min(y0, v.y);
            x1 = std::max(x1, v.x);
            y1 = std::max(y1, v.y);
        }
        c.x = x0;
        c.y = y0;
        c.w = x1 - x0;
        c.h = y1 - y0;
    }
    calls.push_back(c);
}

void FakeRenderer::fillRoundedRect(float cx, float cy, float w, float h, float radius, Color top, Color bottom) {
    Call c = make(Op::RoundedRect);
    // The centre becomes the left edge: cx 50 with w 20 is recorded as x 40.
    c.x = cx - w / 2;
    c.y = cy - h / 2;
    c.w = w;
    c.h = h;
    c.radius = radius;
    c.color = applyOpacity(top);
    c.color2 = applyOpacity(bottom);
    calls.push_back(c);
}

void FakeRenderer::fillRect(float x, float y, float w, float h, Color color) {
    Call c = make(Op::Rect);
    c.x = x;
    c.y = y;
    c.w = w;
    c.h = h;
    c.color = applyOpacity(color);
    calls.push_back(c);
}

void FakeRenderer::drawText(float x, float y, float scale, Color color, const char* utf8) {
    Call c = make(Op::Text);
    c.x = x;
    c.y = y;
    c.scale = scale;
    c.color = applyOpacity(color);
    c.text = utf8 ? utf8 : "";
    calls.push_back(c);
}

std::vector<std::string> FakeRenderer::cutTexts() const {
    std::vector<std::string> out;
    for (const Call& c : calls) {
        if (c.op != Op::Text || c.text.empty()) continue;
        // Must match the formula in measureText: four bytes at scale 2 are 7 * 4 * 2 = 56 wide and
        // 13 * 2 + 7 = 33 high.
        const Rect box{c.x, c.y, 7.0f * static_cast<float>(c.text.size()) * c.scale, 13.0f * c.scale + 7.0f};
        if (isTextCut(box, c.clipped ? &c.clip : nullptr, static_cast<float>(width), static_cast<float>(height)))
            out.push_back(c.text);
    }
    return out;
}

Size FakeRenderer::measureText(float scale, const char* utf8) {
    const size_t n = utf8 ? std::strlen(utf8) : 0;
    return Size{7.0f * static_cast<float>(n) * scale, 13.0f * scale + 7.0f};
}

std::vector<FakeRenderer::Call> FakeRenderer::ofOp(Op op) const {
    std::vector<Call> out;
    for (auto& c : calls)
        if (c.op == op) out.push_back(c);
    return out;
}

std::vector<FakeRenderer::Call> FakeRenderer::texts() const { return ofOp(Op::Text); }

// The pointer leads into calls and is good only until the next drawing call or beginFrame.
const FakeRenderer::Call* FakeRenderer::findText(const std::string& s) const {
    for (auto& c : calls)
        if (c.op == Op::Text && c.text == s) return &c;
    return nullptr;
}

} // namespace lumo::test
