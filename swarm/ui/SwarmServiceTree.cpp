/*
 * Draws the grouped service list from flat rows and turns presses on them into callbacks. A row
 * carries only texts and ids, so painting a service row looks up its replica counts and its
 * service record by id, derives the health class from both, and lays out the badge, counts and bar
 * from the right edge inwards. setSnapshot keeps the counts and the snapshot in step, so new data
 * should arrive through it and not by assigning the snapshot field. Primary presses pass through
 * the base list to onRowActivated, while secondary presses are handled here.
 */
#include "swarm/ui/SwarmServiceTree.h"

#include "lumo/Renderer.h"
#include "lumo/Theme.h"
#include "swarm/ui/SwarmServiceHealth.h"
#include "swarm/ui/SwarmStatusWidgets.h"
#include "swarm/ui/SwarmTheme.h"

#include <cmath>

namespace ovrin {

namespace {

constexpr int kSecondaryButton = 1;
// The badge's left edge stands this far from the row's right edge; the replica text ends 12 px before it.
constexpr float kBadgeInset = 96;

lumo::Color textColor(const lumo::Theme& theme) { return theme.colorOr("text", lumo::rgba(0xe0, 0xe3, 0xee)); }
lumo::Color surfaceAltColor(const lumo::Theme& theme) {
    return theme.colorOr("surfaceAlt", lumo::rgba(0x20, 0x22, 0x30));
}
lumo::Color accentColor(const lumo::Theme& theme) { return theme.colorOr("accent", lumo::rgba(0x60, 0x7e, 0xcd)); }

// With 2 of 3 running and 1 failed this gives "2/3  1 failed"; without failures the second part is
// dropped.
std::string replicaText(const swarm::ReplicaCounts& c) {
    std::string text = std::to_string(c.running) + "/" + std::to_string(c.desired);
    if (c.failed > 0) text += "  " + std::to_string(c.failed) + " failed";
    return text;
}

} // namespace

SwarmServiceTree::SwarmServiceTree() {
    rowHeight = kRowHeight;
    flex = 1;
}

SwarmServiceTree::~SwarmServiceTree() = default;

void SwarmServiceTree::setSnapshot(std::shared_ptr<const swarm::SwarmSnapshot> next) {
    if (!next) {
        counts.clear();
    } else if (!snapshot || snapshot != next || snapshot->sequence != next->sequence) {
        // The count has to be taken before the move below, which leaves next null.
        counts = swarm::countReplicasByService(*next);
    }
    snapshot = std::move(next);
}

const swarm::ReplicaCounts& SwarmServiceTree::countsFor(const std::string& serviceId) const {
    // The zero entry is static so that the returned reference outlives the call. A reference to a
    // found entry lasts only until setSnapshot replaces or clears the map.
    static const swarm::ReplicaCounts kNone{};
    const auto it = counts.find(serviceId);
    return it == counts.end() ? kNone : it->second;
}

int SwarmServiceTree::rowAt(float y) {
    // With bounds.y 100, scroll 50 and y 120 the offset is 70, and 70 / 39.3 floors to row 1.
    const float offset = y - bounds.y + scroll;
    // A negative offset lies above the first row, and a row height of zero would make the division
    // below meaningless.
    if (offset < 0 || rowHeight <= 0) return -1;
    const float r = std::floor(offset / rowHeight);
    // The range is tested as a float before the cast, because converting a float too large for int
    // is undefined.
    return r < static_cast<float>(rowCount()) ? static_cast<int>(r) : -1;
}

int SwarmServiceTree::rowCount() { return static_cast<int>(rows.size()); }

bool SwarmServiceTree::onRowActivated(int row, float, bool) {
    if (row < 0 || row >= rowCount()) return false;
    const ServiceTreeRow& r = rows[static_cast<size_t>(row)];
    if (r.kind == 0) {
        // A header press toggles its stack and keeps the list selection where it was.
        if (onToggleStack) onToggleStack(r.stack);
        return true;
    }
    if (onSelectService) onSelectService(r.serviceId);
    return false;
}

bool SwarmServiceTree::onMouseDown(float x, float y, int button, bool shift, bool ctrl) {
    // Other buttons keep the base list's behaviour.
    if (button != kSecondaryButton) return lumo::VirtualList::onMouseDown(x, y, button, shift, ctrl);
    const int r = rowAt(y);
    // A secondary press opens the menu for the service under the pointer without changing the
    // highlight. On a header or empty space it does nothing, yet it still counts as handled.
    if (r >= 0 && rows[static_cast<size_t>(r)].kind == 1 && onServiceContextMenu)
        onServiceContextMenu(rows[static_cast<size_t>(r)].serviceId, x, y);
    return true;
}

// Linear search, run once for each service row painted. The pointer leads into the held snapshot,
// so it must not be kept past the next setSnapshot.
const swarm::SwarmService* SwarmServiceTree::findService(const std::string& serviceId) const {
    if (!snapshot) return nullptr;
    for (const auto& service : snapshot->services)
        if (service.id == serviceId) return &service;
    return nullptr;
}

void SwarmServiceTree::paintRow(lumo::Renderer& r, const lumo::Theme& theme, int index, const lumo::Rect& row, bool,
                                bool) {
    if (index < 0 || index >= rowCount()) return;
    // The opacity push needs its matching pop at the end, so no early return may be added between
    // the two.
    if (dimmed) r.pushOpacity(0.6f);
    const ServiceTreeRow& data = rows[static_cast<size_t>(index)];
    if (data.kind == 0) paintHeaderRow(r, theme, data, row);
    else paintServiceRow(r, theme, index, data, row);
    if (dimmed) r.popOpacity();
}

void SwarmServiceTree::paintHeaderRow(lumo::Renderer& r, const lumo::Theme& theme, const ServiceTreeRow& data,
                                      const lumo::Rect& rect) {
    const float x = rect.x, y = rect.y, w = rect.w, ym = rect.y + rect.h / 2;
    r.fillRect(x, y, w, rect.h, surfaceAltColor(theme));
    const lumo::Color dim = themeTextDimColor(theme);
    std::vector<lumo::MeshVertex> triangle;
    // The triangle points right for a collapsed stack and down for an open one.
    if (data.collapsed) triangle = {{x + 10, ym - 5, dim}, {x + 17, ym, dim}, {x + 10, ym + 5, dim}};
    else triangle = {{x + 9, ym - 3, dim}, {x + 19, ym - 3, dim}, {x + 14, ym + 4, dim}};
    r.fillMesh(triangle, {0, 1, 2});
    const std::string label = data.stack.empty() ? "(no stack)" : data.stack;
    r.drawText(x + 26, ym - 10.325f, 1.05f, textColor(theme), label.c_str());
    const std::string count = std::to_string(data.serviceCount) + " service(s)";
    // The count is measured first so that its right edge can sit 10 px inside the row.
    const float cw = r.measureText(0.9f, count.c_str()).w;
    r.drawText(x + w - cw - 10, ym - 9.35f, 0.9f, dim, count.c_str());
}

void SwarmServiceTree::paintServiceRow(lumo::Renderer& r, const lumo::Theme& theme, int index,
                                       const ServiceTreeRow& data, const lumo::Rect& rect) {
    const float x = rect.x, y = rect.y, w = rect.w, h = rect.h, ym = rect.y + rect.h / 2;
    // The empty-id test matters because selectedServiceId is empty when nothing is highlighted,
    // and a row without an id would then match it.
    if (!data.serviceId.empty() && data.serviceId == selectedServiceId)
        r.fillRect(x, y, w, h, lumo::withAlpha(accentColor(theme), 60));
    else if (index % 2 == 1)
        r.fillRect(x, y, w, h, lumo::withAlpha(surfaceAltColor(theme), 90));

    // A service missing from the snapshot (or with no snapshot held) is shown as down.
    const swarm::ReplicaCounts& c = countsFor(data.serviceId);
    const swarm::SwarmService* service = findService(data.serviceId);
    const ServiceHealth health = service ? serviceHealthClass(*service, c) : ServiceHealth::Down;
    const lumo::Color color = serviceHealthColor(theme, health);

    r.fillRect(x + 26, y + 4, 2, h - 8, lumo::withAlpha(color, 150));
    r.drawText(x + 36, ym - 10.65f, 1.1f, textColor(theme), data.name.c_str());

    const std::string badge = serviceHealthName(health);
    const float tw = r.measureText(0.95f, badge.c_str()).w;
    // The left edge is fixed whatever the label, so badges line up in a column and only their
    // width varies.
    const float badgeX = x + w - kBadgeInset;
    // The rounded rectangle is placed by its centre, hence the half width added to badgeX. The
    // extra 14 px leave 7 px on each side of the text, and a radius of half the height gives round
    // ends.
    r.fillRoundedRect(badgeX + (tw + 14) / 2, ym, tw + 14, 21.35f, 10.675f, lumo::withAlpha(color, 46),
                      lumo::withAlpha(color, 46));
    r.drawText(badgeX + 7, ym - 9.675f + 1, 0.95f, color, badge.c_str());

    const std::string replicas = replicaText(c);
    const std::string suffix = suffixFor ? suffixFor(data.serviceId) : std::string();
    const float rw = r.measureText(1.0f, replicas.c_str()).w;
    const float sw = suffix.empty() ? 0.0f : r.measureText(1.0f, suffix.c_str()).w;
    // Worked from right to left: in a 600 px row starting at 0, badgeX is 504; with counts 30 px
    // and a suffix 20 px wide, the counts start at 442 and the suffix at 472, ending at 492.
    const float k = badgeX - rw - sw - 12;
    r.drawText(k, ym - 10, 1.0f, c.failed > 0 ? themeErrorColor(theme) : themeTextDimColor(theme), replicas.c_str());
    if (!suffix.empty()) r.drawText(k + rw, ym - 10, 1.0f, themeWarningColor(theme), suffix.c_str());

    // The mini bar fills the gap between the name and the counts, and is left out when that gap is too narrow.
    const float j = x + 36 + r.measureText(1.1f, data.name.c_str()).w + 14;
    // Continuing that example, a name 100 px wide puts j at 150, which leaves a bar of 442 - 150 -
    // 12 = 280 px. A long name makes the width small or negative, and the test then drops the bar.
    if (k - j - 12 > 24) paintReplicaBar(r, theme, lumo::Rect{j, ym - 3, k - j - 12, 6}, c);
}

} // namespace ovrin
