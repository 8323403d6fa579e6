/*
 * Adds double-press activation, context menus and a coloured status cell to the base table, and
 * builds the node and task rows it shows. Rows stay in the order supplied, while the base table's
 * view order maps screen positions to them; view positions therefore go through dataRowAt before
 * they reach a callback or index the rows. Painting lets the base draw the row first and then
 * redraws one cell over it. The status colours are picked by matching cell text, so the row
 * builders, the column sets and the colour functions have to change together.
 */
#include "swarm/ui/SwarmStateTable.h"

#include "lumo/Renderer.h"
#include "lumo/Theme.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string_view>

namespace ovrin {

namespace {

constexpr float kGutter = 12;
constexpr float kCellScale = 1.1f;
// Zero alpha tells paintRow to leave the cell alone.
constexpr lumo::Color kNone = 0;

int64_t steadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// substr shortens the count to the length of s, so a text shorter than the prefix compares unequal
// instead of failing.
bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

} // namespace

SwarmStateTable::SwarmStateTable() {
    rowHeight = lumo::lineHeight(kCellScale) + 10;
    scale = kCellScale;
    sortColumn = -1;
    sortAscending = true;
    resizable = true;
    minColumnWidth = 44;
    clockNs = steadyNowNs;
    // The base table's selection callback is taken up here to translate the view position, so
    // owners should set onSelect; replacing this one would cut onSelect off.
    onSelectionChanged = [this](int viewIndex) {
        if (onSelect) onSelect(dataRowAt(viewIndex));
    };
}

SwarmStateTable::~SwarmStateTable() = default;

// With order {2, 0, 1}, view position 0 is data row 2. While order is empty, as just after
// setRows, positions map to themselves, and -1 for no selection also comes back as it is.
int SwarmStateTable::dataRowAt(int viewIndex) const {
    if (viewIndex >= 0 && static_cast<size_t>(viewIndex) < order.size()) return order[static_cast<size_t>(viewIndex)];
    return viewIndex;
}

void SwarmStateTable::setRows(std::vector<SwarmTableRow> newRows) {
    rows = std::move(newRows);
    // The old order may hold indices past the end of a shorter list: an order made for 5 rows
    // could name row 4 when only 3 remain.
    order.clear();
}

std::vector<std::pair<std::string, std::string>> SwarmStateTable::rowFields(int dataRow) const {
    std::vector<std::pair<std::string, std::string>> fields;
    if (dataRow < 0 || static_cast<size_t>(dataRow) >= rows.size()) return fields;
    const auto& cells = rows[static_cast<size_t>(dataRow)];
    fields.reserve(columns.size());
    for (size_t i = 0; i < columns.size(); ++i) fields.emplace_back(columns[i].title, i < cells.size() ? cells[i] : "");
    return fields;
}

bool SwarmStateTable::onMouseDown(float x, float y, int button, bool shift, bool ctrl) {
    if (button == 1) {
        // The press is forwarded as a primary one so that the base table selects the row under the
        // pointer before the menu callback reads the selection. This branch leaves the last-press
        // fields alone, so a secondary press never forms half of a double press.
        lumo::Table::onMouseDown(x, y, 0, shift, ctrl);
        if (onContextMenu && selected >= 0) onContextMenu(dataRowAt(selected), x, y);
        return true;
    }
    const int64_t now = clockNs ? clockNs() : steadyNowNs();
    // Two presses 300 ms and 4 px apart qualify; exactly 450 ms or 6 px apart do not. The zero
    // test keeps the very first press from counting as a second one.
    const bool doublePress = lastPressNs != 0 && now - lastPressNs < kDoublePressNs &&
                             std::fabs(x - lastPressX) < kDoublePressSlop &&
                             std::fabs(y - lastPressY) < kDoublePressSlop;
    // Recorded for every press that gets here, including the second of a pair, so a third quick
    // press pairs with the second.
    lastPressNs = now;
    lastPressX = x;
    lastPressY = y;
    // The base table goes first so that selected already reflects this press when the activation
    // checks below read it.
    const bool handled = lumo::Table::onMouseDown(x, y, button, shift, ctrl);
    if (!doublePress || !onActivate || selected < 0) return handled;
    const float headerH = headerHeight();
    // Two quick presses on the header must not activate the selected row.
    if (headerH > 0 && y < bounds.y + headerH) return handled;
    // The 12 px strip along the right edge is excluded from activation too.
    if (x >= bounds.x + bounds.w - kGutter) return handled;
    // Only a press on a row activates: a second press just below the last row leaves the old selection in place,
    // and that row was not pressed twice.
    const float rowF = std::floor((y - (bounds.y + headerH) + scroll) / rowHeight);
    // With bounds.y 0, a 30 px header, no scroll and rows of 31.3 px, y 100 gives 70 / 31.3, so
    // row 2. The negated comparison also rejects NaN, and the range is checked before the cast to
    // int. Both sides are view positions here; translation to a data row comes only at the
    // callback.
    if (!(rowF >= 0) || rowF >= static_cast<float>(rowCount()) || static_cast<int>(rowF) != selected) return handled;
    onActivate(dataRowAt(selected));
    return handled;
}

void SwarmStateTable::paintRow(lumo::Renderer& r, const lumo::Theme& theme, int index, const lumo::Rect& row,
                               bool isSelected, bool flag) {
    // The base paints first because the status cell is drawn over its result.
    lumo::Table::paintRow(r, theme, index, row, isSelected, flag);
    const int dataRow = dataRowAt(index);
    if (dataRow < 0 || static_cast<size_t>(dataRow) >= rows.size()) return;
    const auto& cells = rows[static_cast<size_t>(dataRow)];
    const int c = statusColumn();
    // Rows may be shorter than the column list, so the status index is checked against both.
    if (c < 0 || static_cast<size_t>(c) >= cells.size() || static_cast<size_t>(c) >= columns.size()) return;
    const std::string& text = cells[static_cast<size_t>(c)];
    const lumo::Color colour = statusColor(theme, text);
    if (lumo::alpha(colour) == 0) return;
    float sum = 0;
    // Column positions are rebuilt from the weights. For the node table they sum to 12.25, so in a
    // row 1225 px wide the Status column starts at 430 (weights 1.3 + 1.15 + 1.85) and is 200 - 4
    // = 196 px wide.
    for (const auto& col : columns) sum += col.weight;
    if (!(sum > 0)) return;
    float x = row.x;
    for (int i = 0; i < c; ++i) x += columns[static_cast<size_t>(i)].weight / sum * row.w;
    const float w = columns[static_cast<size_t>(c)].weight / sum * row.w - 4;
    if (!(w > 0)) return;
    // A clip change costs the GL renderer a draw call, two per row here: a text that fits its cell needs none.
    const bool clip = r.measureText(kCellScale, text.c_str()).w + 10 > w;
    if (clip) r.pushClip(lumo::Rect{x, row.y, w, row.h});
    // Covers the text the base table drew in its own colour. That also hides the row's background,
    // so the selection tint or the odd-row stripe is laid on again next.
    r.fillRect(x, row.y + 1, w, row.h - 2, theme.colorOr("surface", lumo::rgba(0x28, 0x2b, 0x3e)));
    if (isSelected)
        r.fillRect(x, row.y + 1, w, row.h - 2,
                   lumo::withAlpha(theme.colorOr("accent", lumo::rgba(0x60, 0x7e, 0xcd)), 90));
    else if (index % 2 == 1)
        r.fillRect(x, row.y + 1, w, row.h - 2, lumo::rgba(255, 255, 255, 6));
    r.drawText(x + 10, row.y + (row.h - lumo::lineHeight(kCellScale)) / 2, kCellScale, colour, text.c_str());
    if (clip) r.popClip();
}

// Must stay the position of "Status" in nodeTableColumnSet and of the status cell in
// buildNodeRows.
int SwarmNodeTable::statusColumn() const { return 3; }
lumo::Color SwarmNodeTable::statusColor(const lumo::Theme& theme, const std::string& cell) const {
    return nodeStatusColor(theme, cell);
}

// Must stay the position of "Current" in taskTableColumnSet and buildTaskRows.
int SwarmTaskTable::statusColumn() const { return 4; }
lumo::Color SwarmTaskTable::statusColor(const lumo::Theme& theme, const std::string& cell) const {
    return taskStatusColor(theme, cell);
}

int SwarmAuditTable::statusColumn() const { return 4; }
lumo::Color SwarmAuditTable::statusColor(const lumo::Theme& theme, const std::string& cell) const {
    return auditStatusColor(theme, cell);
}

// The order of tests matters: "Down (unreachable)" stays red, while "Ready (unreachable)" turns
// amber because the substring is looked for before the "Ready" prefix.
lumo::Color nodeStatusColor(const lumo::Theme& theme, const std::string& cell) {
    if (startsWith(cell, "Down") || startsWith(cell, "Disconnected")) return themeErrorColor(theme);
    if (cell.find("unreachable") != std::string::npos) return themeWarningColor(theme);
    if (startsWith(cell, "Ready")) return kNone;
    return themeWarningColor(theme);
}

// Whole-cell matches against the titles from taskStateTitle; renaming one there would drop it into
// the amber case here.
lumo::Color taskStatusColor(const lumo::Theme& theme, const std::string& cell) {
    if (cell == "Failed" || cell == "Rejected" || cell == "Orphaned") return themeErrorColor(theme);
    if (cell == "Shutdown" || cell == "Complete" || cell == "Remove") return themeTextDimColor(theme);
    if (cell == "Running") return kNone;
    return themeWarningColor(theme);
}

lumo::Color auditStatusColor(const lumo::Theme& theme, const std::string& cell) {
    if (cell == "failed") return themeErrorColor(theme);
    if (cell == "blocked" || cell == "in-flight") return themeWarningColor(theme);
    return kNone;
}

// The order must match the cells pushed in buildNodeRows, since cells and columns are paired by
// index alone.
std::vector<lumo::Table::Column> nodeTableColumnSet() {
    return {{"Hostname", 1.3f}, {"Role", 1.15f}, {"Availability", 1.85f}, {"Status", 2.0f}, {"Leader", 1.0f},
            {"Engine", 1.0f},   {"Tasks", 0.9f}, {"CPU", 1.45f},         {"Mem", 1.6f}};
}

std::vector<lumo::Table::Column> taskTableColumnSet() {
    return {{"Task", 1.5f}, {"Service", 1.3f}, {"Node", 1.0f}, {"Desired", 1.0f}, {"Current", 1.1f}, {"Error", 3.0f}};
}

namespace {
// Titles are taken from the weighted sets, so the two lists cannot drift apart.
std::vector<std::string> titlesOf(const std::vector<lumo::Table::Column>& set) {
    std::vector<std::string> titles;
    titles.reserve(set.size());
    for (const auto& c : set) titles.push_back(c.title);
    return titles;
}
} // namespace

std::vector<std::string> nodeTableColumns() { return titlesOf(nodeTableColumnSet()); }
std::vector<std::string> taskTableColumns() { return titlesOf(taskTableColumnSet()); }

std::vector<SwarmTableRow> buildNodeRows(const std::vector<swarm::SwarmNode>& nodes) {
    std::vector<SwarmTableRow> out;
    out.reserve(nodes.size());
    for (const swarm::SwarmNode& n : nodes) {
        std::string role = n.role == swarm::NodeRole::Manager  ? "manager"
                           : n.role == swarm::NodeRole::Worker ? "worker"
                                                               : "unknown";
        std::string status = nodeStateTitle(static_cast<int32_t>(n.state));
        // The suffix is what nodeStatusColor searches for; reachability is considered for managers
        // only.
        if (n.isManager && n.reachability == swarm::NodeReachability::Unreachable) status += " (unreachable)";
        // The CPU and memory cells show reserved against total, not measured load: 1.5 of 4 CPUs
        // reads "1.5 / 4.0".
        out.push_back({n.hostname, std::move(role), nodeAvailabilityName(static_cast<int32_t>(n.availability)),
                       std::move(status), n.leader ? "yes" : "", n.engineVersion, std::to_string(n.runningTasks),
                       formatUsedOfTotal(n.reservedNanoCpus, n.nanoCpus, formatCpus),
                       formatUsedOfTotal(n.reservedMemoryBytes, n.memoryBytes, formatMemory)});
    }
    return out;
}

std::vector<SwarmTableRow> buildTaskRows(const std::vector<const swarm::SwarmTask*>& tasks) {
    std::vector<SwarmTableRow> out;
    out.reserve(tasks.size());
    for (const swarm::SwarmTask* t : tasks) {
        // Skipping a null shifts later rows: for tasks {a, null, b}, b becomes row 1. A caller
        // mapping a row back to its task must leave out nulls as well.
        if (!t) continue;
        out.push_back({taskLabel(*t), t->serviceName, t->nodeName,
                       taskStateTitle(static_cast<int32_t>(t->desiredState)),
                       taskStateTitle(static_cast<int32_t>(t->currentState)), t->error});
    }
    return out;
}

std::string taskLabel(const swarm::SwarmTask& task) {
    std::string base = task.serviceName.empty() ? "task" : task.serviceName;
    // A slot takes precedence over the node name, so a task having both is labelled by slot.
    if (task.slot > 0) return base + "." + std::to_string(task.slot);
    if (!task.nodeName.empty()) return base + " on " + task.nodeName;
    return base;
}

std::string taskStateTitle(int32_t state) {
    static const char* const kTitles[] = {"New",     "Allocated", "Pending",  "Assigned", "Accepted",
                                          "Preparing", "Ready",   "Starting", "Running",  "Complete",
                                          "Shutdown", "Failed",   "Rejected", "Remove",   "Orphaned"};
    // States count from 1 and the array from 0: state 9 reads entry 8, "Running".
    if (state >= 1 && state <= 15) return kTitles[state - 1];
    return "Unknown";
}

std::string formatUsedOfTotal(int64_t used, int64_t total, const std::function<std::string(int64_t)>& format) {
    // An empty std::function would throw when called, so it gives the dash as well.
    if (total <= 0 || !format) return "-";
    return format(used) + " / " + format(total);
}

std::string formatCpus(int64_t nanoCpus) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(nanoCpus) / 1e9);
    return buf;
}

std::string formatMemory(int64_t bytes) {
    if (bytes <= 0) return "0";
    char buf[64];
    // 1610612736 bytes are 1.5 GiB and keep one decimal; 536870912 bytes fall below 1 GiB and
    // print as 512 MiB.
    const double gib = static_cast<double>(bytes) / 1073741824.0;
    if (gib >= 1) std::snprintf(buf, sizeof buf, "%.1f GiB", gib);
    else std::snprintf(buf, sizeof buf, "%.0f MiB", static_cast<double>(bytes) / 1048576.0);
    return buf;
}

} // namespace ovrin
