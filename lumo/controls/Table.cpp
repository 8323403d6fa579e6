/*
 * Lays out, sorts, resizes and paints a table of text columns on top of VirtualList, which
 * supplies scrolling and selection. Sorting leaves `rows` alone and permutes `order`, so the row
 * numbers VirtualList selects and paints are display positions that must go through `order` to
 * reach data. rowCount() rebuilds `order` when its size no longer matches, and
 * VirtualList::paint() calls it before painting rows. Painting and hit testing both derive pixel
 * widths from the column weights, and a boundary drag edits two of those weights.
 */
#include "lumo/controls/Table.h"

#include "lumo/Renderer.h"
#include "lumo/Theme.h"
#include "lumo/controls/TextFit.h"

#include <algorithm>
#include <cstdlib>
#include <numeric>

namespace lumo {

namespace {
// Equals the strip VirtualList leaves free for its scrollbar. Headers and rows are painted in the
// bounds less this width, so hit testing must subtract the same amount or clicks drift from the
// painted columns.
constexpr float kLane = 12;
constexpr float kBoundaryTolerance = 4;

// The whole string must parse: "12" and "1e3" count as numbers, "12 kB" does not.
bool asNumber(const std::string& s, double* out) {
    if (s.empty()) return false;
    char* end = nullptr;
    *out = std::strtod(s.c_str(), &end);
    return end != s.c_str() && *end == '\0';
}
} // namespace

Table::~Table() = default;

float Table::headerHeight() { return 30; }

std::vector<float> Table::columnWidths(float total) const {
    float sum = 0;
    for (const auto& c : columns) sum += c.weight;
    // Written as a negation so that a NaN sum is caught along with zero, which would otherwise be
    // a divisor. Weights 1, 1, 2 over 400 px give 100, 100, 200.
    if (!(sum > 0)) sum = 1;
    std::vector<float> out;
    out.reserve(columns.size());
    for (const auto& c : columns) out.push_back(c.weight / sum * total);
    return out;
}

// `row` indexes `rows` directly, is not a display position, and must be in range. The shared empty
// string gives short rows something that outlives the call to refer to.
const std::string& Table::cell(int row, int column) const {
    static const std::string kEmpty;
    const auto& cells = rows[static_cast<size_t>(row)];
    return column >= 0 && static_cast<size_t>(column) < cells.size() ? cells[static_cast<size_t>(column)] : kEmpty;
}

int Table::rowCount() {
    // Only the size is compared. After replacing cells without changing the row count, call sort()
    // to bring the order up to date.
    if (order.size() != rows.size()) {
        order.resize(rows.size());
        std::iota(order.begin(), order.end(), 0);
        if (sortColumn >= 0) sort();
    }
    return static_cast<int>(rows.size());
}

bool Table::cellLess(const std::string& a, const std::string& b) {
    double x = 0, y = 0;
    // Numeric only when both cells parse, so "9" comes before "10"; otherwise bytes decide.
    if (asNumber(a, &x) && asNumber(b, &y)) return x < y;
    return a < b;
}

void Table::sort() {
    // Leaves `order` as it was: setting sortColumn back to -1 does not bring back the unsorted
    // sequence.
    if (sortColumn < 0) return;
    if (order.size() != rows.size()) {
        order.resize(rows.size());
        std::iota(order.begin(), order.end(), 0);
    }
    // Equal cells keep ascending row index in both directions.
    std::stable_sort(order.begin(), order.end(), [this](int a, int b) {
        const std::string& A = cell(a, sortColumn);
        const std::string& B = cell(b, sortColumn);
        // Descending swaps the answer instead of reversing the list, which keeps ties ascending:
        // cells 5, 7, 5 in rows 0, 1, 2 sort descending to 1, 0, 2. The index comparison is needed
        // despite the stable sort, since `order` may still hold an earlier sort's sequence.
        if (cellLess(A, B)) return sortAscending;
        if (cellLess(B, A)) return !sortAscending;
        return a < b;
    });
}

void Table::onHeaderClick(float localX) {
    const auto widths = columnWidths(bounds.w - kLane);
    float start = 0;
    for (size_t i = 0; i < widths.size(); ++i) {
        // Half-open ranges give a shared edge to the right-hand column. A click past the last
        // column changes nothing.
        if (localX >= start && localX < start + widths[i]) {
            const int col = static_cast<int>(i);
            if (col == sortColumn) sortAscending = !sortAscending;
            else {
                sortColumn = col;
                sortAscending = true;
            }
            sort();
            return;
        }
        start += widths[i];
    }
}

int Table::columnBoundaryAt(float localX, float tolerance) {
    if (!resizable || columns.size() < 2) return -1;
    const auto widths = columnWidths(bounds.w - kLane);
    float pos = 0;
    // Returns the column to the left of the boundary. The last column's right edge is left out
    // because it has no neighbour to trade width with.
    for (size_t i = 0; i + 1 < widths.size(); ++i) {
        pos += widths[i];
        if (localX >= pos - tolerance && localX <= pos + tolerance) return static_cast<int>(i);
    }
    return -1;
}

int Table::cursorAt(float x, float y) {
    // Keeps the drag cursor even when the pointer strays from the boundary or the header.
    if (dragColumn >= 0) return 1;
    const float headerH = headerHeight();
    if (headerH > 0 && y < bounds.y + headerH && columnBoundaryAt(x - bounds.x, kBoundaryTolerance) >= 0) return 1;
    return 0;
}

bool Table::onMouseDown(float x, float y, int button, bool shift, bool ctrl) {
    const float headerH = headerHeight();
    if (headerH > 0 && y < bounds.y + headerH) {
        // Tested before the base class sees the press; otherwise grabbing a boundary would sort a
        // column.
        const int i = columnBoundaryAt(x - bounds.x, kBoundaryTolerance);
        if (i >= 0) {
            dragColumn = i;
            dragStartX = x;
            // Each move is computed from these starting weights, so nothing accumulates and the
            // boundary meets the pointer again after being held at a limit.
            dragStartLeft = columns[static_cast<size_t>(i)].weight;
            dragStartRight = columns[static_cast<size_t>(i) + 1].weight;
            return true;
        }
    }
    return VirtualList::onMouseDown(x, y, button, shift, ctrl);
}

void Table::onMouseDrag(float x, float y) {
    if (dragColumn < 0) {
        VirtualList::onMouseDrag(x, y);
        return;
    }
    const float avail = bounds.w - kLane;
    if (avail <= 0 || static_cast<size_t>(dragColumn) + 1 >= columns.size()) return;
    float sum = 0;
    for (const auto& c : columns) sum += c.weight;
    if (!(sum > 0)) sum = 1;
    // Weight per pixel. Weights 1 and 1 over 200 px give 0.01, so dragging 30 px right makes them
    // 1.3 and 0.7. The pair's sum stays constant, which keeps the other columns still and this
    // factor unchanged during the drag.
    const float k = sum / avail;
    const float minW = minColumnWidth * k;
    float delta = (x - dragStartX) * k;
    delta = std::min(delta, dragStartRight - minW);
    // Applied last, so the left column's minimum takes precedence when both limits cannot hold.
    delta = std::max(delta, minW - dragStartLeft);
    columns[static_cast<size_t>(dragColumn)].weight = dragStartLeft + delta;
    columns[static_cast<size_t>(dragColumn) + 1].weight = dragStartRight - delta;
}

bool Table::onMouseUp(float x, float y, int button) {
    if (dragColumn >= 0) {
        dragColumn = -1;
        return true;
    }
    return VirtualList::onMouseUp(x, y, button);
}

void Table::paintRow(Renderer& r, const Theme& theme, int index, const Rect& row, bool isSelected, bool) {
    // Striping follows the display position, so it still alternates after a sort.
    if (isSelected) r.fillRect(row.x, row.y, row.w, row.h, withAlpha(theme.colorOr("accent", 0xFFCD7E60), 90));
    else if (index % 2 == 1) r.fillRect(row.x, row.y, row.w, row.h, 0x06FFFFFF);
    if (index < 0 || static_cast<size_t>(index) >= order.size()) return;
    const int dataRow = order[static_cast<size_t>(index)];
    if (dataRow < 0 || static_cast<size_t>(dataRow) >= rows.size()) return;
    const Color text = theme.colorOr("text", 0xFFF2E5E2);
    const float textY = row.y + (row.h - lineHeight(scale)) / 2;
    // The row rectangle already excludes the scrollbar lane, so these widths match the ones used
    // for hit testing.
    const auto widths = columnWidths(row.w);
    float cellX = row.x;
    for (size_t i = 0; i < widths.size(); ++i) {
        const std::string& s = cell(dataRow, static_cast<int>(i));
        if (!s.empty()) {
            // A value cut short says so with "…": cut bare, "1024" and "10" would read alike. A column too narrow
            // for even the "…" keeps its text, clipped away.
            const std::string shown = elideText(r, scale, s, widths[i] - 14);
            // Text starts 10 px in and the clip ends 4 px before the column does; together they
            // are the 14 px taken off for eliding.
            r.pushClip(Rect{cellX, row.y, widths[i] - 4, row.h});
            r.drawText(cellX + 10, textY, scale, text, (shown.empty() ? s : shown).c_str());
            r.popClip();
        }
        cellX += widths[i];
    }
}

void Table::paintHeader(Renderer& r, const Theme& theme, const Rect& header) {
    r.fillRect(header.x, header.y, header.w, header.h, theme.colorOr("surface", 0xFF3E2B28));
    const Color dim = theme.colorOr("textDim", 0xFFAA9A96);
    const auto widths = columnWidths(header.w);
    const float textY = header.y + (header.h - lineHeight(scale)) / 2;
    float colX = header.x;
    for (size_t i = 0; i < widths.size(); ++i) {
        const float cw = widths[i];
        std::string label = columns[i].title;
        // Added before eliding so that the sort mark counts towards the measured width.
        if (static_cast<int>(i) == sortColumn) label += sortAscending ? "  ^" : "  v";
        if (std::string shown = elideText(r, scale, label, cw - 14); !shown.empty()) label = std::move(shown);
        r.pushClip(Rect{colX, header.y, cw, header.h});
        r.drawText(colX + 10, textY, scale, dim, label.c_str());
        r.popClip();
        if (resizable && i + 1 < widths.size())
            r.fillRect(colX + cw - 0.5f, header.y + 5, 1, header.h - 10,
                       withAlpha(dim, dragColumn == static_cast<int>(i) ? 220 : 90));
        colX += cw;
    }
    r.fillRect(header.x, header.bottom() - 1, header.w, 1, withAlpha(theme.colorOr("textDim", 0xFF6E5E5A), 120));
}

} // namespace lumo
