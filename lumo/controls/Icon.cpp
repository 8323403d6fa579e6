/*
 * Builds each pictogram from a few filled shapes at fixed pixel offsets around a centre point, so
 * there is no size to pass in. drawIcon packs the renderer, centre and two colours into a Pen, and
 * the switch places shapes through it; the curved and slanted icons go through helpers that
 * compute their vertices. Later shapes cover earlier ones, so within a case the hollows must come
 * after the body they cut into.
 */
#include "lumo/controls/Icon.h"

#include "lumo/Renderer.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace ovrin {

namespace {

using lumo::Color;
using lumo::MeshVertex;

// Offsets are relative to the icon's centre.
struct Pen {
    lumo::Renderer& r;
    float cx, cy;
    Color c, bg;

    void rect(float x, float y, float w, float h, Color col) const { r.fillRect(cx + x, cy + y, w, h, col); }
    // Here x and y are the centre of the shape, whereas rect takes its top-left corner.
    void round(float x, float y, float w, float h, float radius, Color col) const {
        r.fillRoundedRect(cx + x, cy + y, w, h, radius, col, col);
    }
    void triangle(float x1, float y1, float x2, float y2, float x3, float y3) const {
        static const std::vector<uint32_t> kIdx{0, 1, 2};
        r.fillMesh({{cx + x1, cy + y1, c}, {cx + x2, cy + y2, c}, {cx + x3, cy + y3, c}}, kIdx);
    }
    // The corners must follow the outline in order, because the two triangles share the diagonal
    // from the first corner to the third.
    void quad(float ax, float ay, float bx, float by, float qx, float qy, float dx, float dy) const {
        static const std::vector<uint32_t> kIdx{0, 1, 2, 0, 2, 3};
        r.fillMesh({{cx + ax, cy + ay, c}, {cx + bx, cy + by, c}, {cx + qx, cy + qy, c}, {cx + dx, cy + dy, c}}, kIdx);
    }
};

// The outline is two arcs of radius 12.1875 (148.53516 is its square) with centres 6.1875 below
// and above the icon's centre. At dx = 0 the upper arc is at 6.1875 - 12.1875 = -6, and at dx =
// ±10.5 the root is 6.1875, so both arcs meet at height 0: a lens 21 wide and 12 tall.
void eye(const Pen& p) {
    std::vector<MeshVertex> v{{p.cx, p.cy, p.c}};
    auto edge = [](int i) {
        const float dx = static_cast<float>(i) * 21.0f / 16.0f - 10.5f;
        return std::pair{dx, std::sqrt(std::max(0.0f, 148.53516f - dx * dx))};
    };
    for (int i = 0; i <= 16; ++i) {
        const auto [dx, root] = edge(i);
        v.push_back({p.cx + dx, p.cy + 6.1875f - root, p.c});
    }
    for (int i = 16; i >= 0; --i) {
        const auto [dx, root] = edge(i);
        v.push_back({p.cx + dx, p.cy - 6.1875f + root, p.c});
    }
    std::vector<uint32_t> idx;
    for (uint32_t k = 1; k <= 33; ++k) idx.insert(idx.end(), {0, k, k + 1});
    // Vertex 0 is the centre, 1 to 17 the upper arc and 18 to 34 the lower one walked back, so
    // this last triangle closes the fan.
    idx.insert(idx.end(), {0, 34, 1});
    p.r.fillMesh(v, idx);
    p.round(0, 0, 9, 9, 4.5f, p.bg);
    p.round(0, 0, 4.6f, 4.6f, 2.3f, p.c);
}

void refresh(const Pen& p) {
    std::vector<MeshVertex> v;
    // Seventeen pairs of inner (radius 5) and outer (radius 8) points run from angle -2.2 to 2.7,
    // leaving a gap in the ring; each step between pairs becomes two triangles.
    for (int i = 0; i <= 16; ++i) {
        const float a = static_cast<float>(i) * 4.9f / 16.0f - 2.2f;
        v.push_back({p.cx + 5 * std::cos(a), p.cy + 5 * std::sin(a), p.c});
        v.push_back({p.cx + 8 * std::cos(a), p.cy + 8 * std::sin(a), p.c});
    }
    std::vector<uint32_t> idx;
    for (uint32_t i = 1; i <= 31; i += 2) idx.insert(idx.end(), {i - 1, i, i + 1, i, i + 2, i + 1});
    p.r.fillMesh(v, idx);
    const float c = std::cos(-2.2f), s = std::sin(-2.2f);
    const float px = 6.5f * c, py = 6.5f * s;
    // The arrowhead sits at the arc's starting angle on the middle radius, 6.5. Its tip points 5
    // pixels along the tangent into the gap, and its base runs across the ring from radius 3 to
    // 10, 2 pixels past each edge.
    p.triangle(px + 5 * s, py - 5 * c, px - 3.5f * c, py - 3.5f * s, px + 3.5f * c, py + 3.5f * s);
}

// (a, b) must be a unit vector: it is the bar's direction, and (-b, a) its normal, giving a bar 10
// long and 2.8 wide.
void closeBar(const Pen& p, float a, float b) {
    p.quad(-5 * a - 1.4f * b, -5 * b + 1.4f * a, 5 * a - 1.4f * b, 5 * b + 1.4f * a, 5 * a + 1.4f * b,
           5 * b - 1.4f * a, -5 * a + 1.4f * b, -5 * b - 1.4f * a);
}

} // namespace

void drawIcon(lumo::Renderer& r, Icon icon, float cx, float cy, Color colour, Color background) {
    const Pen p{r, cx, cy, colour, background};
    const Color c = colour, bg = background;
    switch (icon) {
    case Icon::Play: p.triangle(-4, -6, -4, 6, 6, 0); break;
    case Icon::Plus:
        p.rect(-6, -1.5f, 12, 3, c);
        p.rect(-1.5f, -6, 3, 12, c);
        break;
    case Icon::Folder:
        p.rect(-7, -5.5f, 6, 3, c);
        p.round(0, 1.5f, 15, 9, 2, c);
        break;
    case Icon::Import:
        p.rect(-1.5f, -7, 3, 7, c);
        p.triangle(-5, -1, 5, -1, 0, 4);
        p.rect(-7, 6, 14, 2.5f, c);
        break;
    case Icon::Stop: p.round(0, 0, 11, 11, 2, c); break;
    case Icon::More:
        for (float x : {-5.0f, 0.0f, 5.0f}) p.round(x, 0, 2.6f, 2.6f, 1.3f, c);
        break;
    case Icon::Cross:
        p.quad(-6.4f, -3.6f, -3.6f, -6.4f, 6.4f, 3.6f, 3.6f, 6.4f);
        p.quad(3.6f, -6.4f, 6.4f, -3.6f, -3.6f, 6.4f, -6.4f, 3.6f);
        break;
    case Icon::Home:
        p.triangle(-7, -1, 7, -1, 0, -8);
        p.rect(-5, -1, 10, 8, c);
        p.rect(-3.6f, 0.6f, 2.8f, 2.8f, bg);
        p.rect(0.8f, 0.6f, 2.8f, 2.8f, bg);
        break;
    case Icon::Up:
        p.triangle(-9, -1, 5, -1, -2, -8);
        p.rect(-4, -1, 4, 8, c);
        p.rect(-4, 3, 12, 4, c);
        break;
    case Icon::Eye: eye(p); break;
    case Icon::EyeOff:
        eye(p);
        // The wider background stroke goes first, so the slash keeps a 1.6 pixel gap from the eye
        // on either side: (6.8 - 3.6) / 2.
        r.drawLine(cx - 12, cy + 11, cx + 12, cy - 11, bg, 6.8f, 1.0f);
        r.drawLine(cx - 12, cy + 11, cx + 12, cy - 11, c, 3.6f, 1.0f);
        break;
    case Icon::Refresh: refresh(p); break;
    case Icon::Copy:
        p.round(3, 3, 9, 11, 2, c);
        p.round(-3, -3, 9, 11, 2, c);
        // Both sheets share one colour and overlap, so this hollow is what makes the front one
        // readable; it must come last to cover the back sheet's corner too.
        p.round(-3, -3, 5.5f, 7.5f, 1.2f, bg);
        break;
    case Icon::Trash:
        p.rect(-7, -5, 14, 2, c);
        p.rect(-2.5f, -7.5f, 5, 2, c);
        p.round(0, 2, 11, 12, 1.5f, c);
        p.rect(-2.6f, -1, 1.4f, 8, bg);
        p.rect(1.2f, -1, 1.4f, 8, bg);
        break;
    case Icon::Key:
        p.round(-4, -3, 8, 8, 4, c);
        p.round(-4, -3, 3.5f, 3.5f, 1.75f, bg);
        p.rect(-0.5f, -1.5f, 9, 2.4f, c);
        p.rect(6, 0.9f, 2.2f, 3, c);
        p.rect(2.5f, 0.9f, 2.2f, 3, c);
        break;
    case Icon::Upload:
        p.rect(-7, 6, 14, 2.5f, c);
        p.triangle(-5, -2, 5, -2, 0, -7);
        p.rect(-1.5f, -2, 3, 7, c);
        break;
    case Icon::Document: {
        p.round(0, 0, 11, 13, 2, c);
        p.round(0, 0, 8, 10, 1.2f, bg);
        const float offs[3] = {-2.6f, 0, 2.6f}, widths[3] = {6, 6, 3.5f};
        for (int i = 0; i < 3; ++i) p.rect(-3, offs[i] - 0.5f, widths[i], 1.2f, c);
        break;
    }
    case Icon::Pencil:
        p.quad(-4, 3, -2.6f, 4.4f, 5, -3.2f, 3.6f, -4.6f);
        p.triangle(-6.4f, 5.6f, -4.2f, 2.8f, -2.8f, 4.8f);
        break;
    case Icon::Grid:
        // The columns span -5.4 to -0.8 and 0.8 to 5.4, so the grid stays centred; changing the
        // cell width means moving both offsets.
        for (float x : {-5.4f, 0.8f})
            for (float y : {-5.2f, -1.4f, 2.4f}) p.rect(x, y, 4.6f, 2.8f, c);
        break;
    case Icon::Close:
        closeBar(p, 0.70710677f, 0.70710677f);
        closeBar(p, 0.70710677f, -0.70710677f);
        break;
    default: break;
    }
}

} // namespace ovrin
