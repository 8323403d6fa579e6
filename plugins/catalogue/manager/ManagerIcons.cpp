/*
 * Paints small single-colour pictograms by placing rectangles, rounded rectangles and convex
 * polygons at fixed offsets from a centre point. Y grows downwards, so negative y offsets lie
 * above the centre. The icon functions hold no state of their own; the polygon fill reuses one
 * vertex list and one index list per thread, which it empties before filling them again.
 */
#include "plugins/catalogue/manager/ManagerIcons.h"

#include <cstdint>
#include <vector>

namespace ovrin::manager {

namespace {

// A rectangle given by its left, top, right and bottom edges.
void fillSpan(lumo::Renderer& r, float left, float top, float right, float bottom, lumo::Color color) {
    r.fillRect(left, top, right - left, bottom - top, color);
}

// Unlike fillSpan, this takes the centre and the size, not the edges. The same colour goes in
// twice so that the fill is even.
void fillRounded(lumo::Renderer& r, float cx, float cy, float w, float h, float radius, lumo::Color color) {
    r.fillRoundedRect(cx, cy, w, h, radius, color, color);
}

} // namespace

void fillPolygon(lumo::Renderer& r, std::initializer_list<std::pair<float, float>> points, lumo::Color color) {
    if (points.size() < 3) return;
    // Painting runs on every frame of an open menu: the lists keep their capacity between calls.
    thread_local std::vector<lumo::MeshVertex> vertices;
    thread_local std::vector<uint32_t> indices;
    vertices.clear();
    indices.clear();
    for (const auto& [x, y] : points) vertices.push_back(lumo::MeshVertex{x, y, color});
    const auto n = static_cast<uint32_t>(vertices.size());
    // Each further point closes a triangle with point 0 and the point before it: four points give
    // 0,1,2 and 0,2,3. The points must therefore follow the outline in order.
    for (uint32_t i = 2; i < n; ++i) {
        indices.push_back(0);
        indices.push_back(i - 1);
        indices.push_back(i);
    }
    r.fillMesh(vertices, indices);
}

void drawUpdateIcon(lumo::Renderer& r, float x, float y, lumo::Color color) {
    fillSpan(r, x - 1.5f, y - 6, x + 1.5f, y, color);
    // The head starts at y - 1 while the shaft ends at y, so the two overlap by 1 px and read as
    // one arrow.
    fillPolygon(r, {{x - 4, y - 1}, {x + 4, y - 1}, {x, y + 4}}, color);
    fillSpan(r, x - 5, y + 5, x + 5, y + 7, color);
}

void drawEditIcon(lumo::Renderer& r, float x, float y, lumo::Color color) {
    fillPolygon(r, {{x - 5, y + 3}, {x - 2, y + 6}, {x + 5, y - 1}, {x + 2, y - 4}}, color);
    fillPolygon(r, {{x - 6, y + 6}, {x - 5, y + 3}, {x - 3.5f, y + 5.5f}}, color);
}

void drawCopyIcon(lumo::Renderer& r, float x, float y, lumo::Color color) {
    fillRounded(r, x + 1.5f, y - 1.5f, 8, 8, 2, color);
    fillRounded(r, x - 2.5f, y + 2.5f, 8, 8, 2, color);
}

void drawFolderIcon(lumo::Renderer& r, float x, float y, lumo::Color color) {
    fillSpan(r, x - 6, y - 4, x - 1, y - 2, color);
    // The body spans y - 3 to y + 5 and so overlaps the tab, which ends at y - 2.
    fillRounded(r, x, y + 1, 12, 8, 1.5f, color);
}

void drawClearDataIcon(lumo::Renderer& r, float x, float y, lumo::Color color) {
    fillPolygon(r, {{x - 6, y}, {x - 1, y - 5}, {x - 1, y + 5}}, color);
    fillSpan(r, x - 1, y - 4, x + 6, y + 4, color);
}

void drawUninstallIcon(lumo::Renderer& r, float x, float y, lumo::Color color) {
    fillSpan(r, x - 5, y - 4, x + 5, y - 2, color);
    fillSpan(r, x - 1.5f, y - 6, x + 1.5f, y - 4, color);
    // Centre y + 1.5 and height 9 put the top at y - 3, 1 px under the lid's lower edge.
    fillRounded(r, x, y + 1.5f, 8, 9, 1, color);
}

void drawOpenInBrowserIcon(lumo::Renderer& r, float x, float y, lumo::Color color) {
    fillPolygon(r, {{x - 5, y + 4}, {x - 3.5f, y + 5.5f}, {x + 5, y - 4}, {x + 3.5f, y - 5.5f}}, color);
    fillPolygon(r, {{x + 1, y - 6}, {x + 6, y - 6}, {x + 6, y - 1}}, color);
}

} // namespace ovrin::manager
