#pragma once

#include "lumo/Color.h"
#include "lumo/controls/Table.h"
#include "swarm/engine/SwarmNodeTexts.h"
#include "swarm/engine/SwarmSnapshot.h"
#include "swarm/ui/SwarmTheme.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// The tables of a cluster tab's Nodes, Tasks and Audit sub-tabs: sortable tables whose callbacks always report the
// row's index in the rows the owner supplied (whatever the user's sort order), with a double-press detector of their
// own and one status column painted in a colour chosen from its text.

namespace ovrin {

// One table row: the cell texts in column order; it may hold fewer cells than there are columns.
using SwarmTableRow = std::vector<std::string>;

class SwarmStateTable : public lumo::Table {
public:
    // Two presses closer than this in time, and less than kDoublePressSlop apart on both axes, make a double press.
    static constexpr int64_t kDoublePressNs = 450'000'000;
    static constexpr float kDoublePressSlop = 6.0f;

    // Row height 31.3 and cell text scale 1.1; no columns or rows; unsorted; columns resizable (44 px minimum).
    SwarmStateTable();
    ~SwarmStateTable() override;

    // Selection changed: the data row, or -1 when nothing is selected.
    std::function<void(int)> onSelect;
    // Secondary press: the data row of the row then selected, and the pointer position.
    std::function<void(int, float, float)> onContextMenu;
    // Double press on a row: its data row.
    std::function<void(int)> onActivate;
    // Monotonic time in nanoseconds of the last press that was not secondary; 0 = none yet.
    int64_t lastPressNs = 0;
    float lastPressX = 0, lastPressY = 0;
    // The monotonic clock of the double-press test, in nanoseconds (steady_clock); tests install their own.
    std::function<int64_t()> clockNs;

    bool onMouseDown(float x, float y, int button, bool shift, bool ctrl) override;
    void paintRow(lumo::Renderer& r, const lumo::Theme& theme, int index, const lumo::Rect& row, bool selected,
                  bool flag) override;

    // Index of the status column; negative disables the status painting.
    virtual int statusColumn() const = 0;
    // Colour of a status cell's text; alpha 0 leaves the cell as the table painted it.
    virtual lumo::Color statusColor(const lumo::Theme& theme, const std::string& cell) const = 0;

    // (column title, cell text) for every column of a data row; "" for missing cells; empty for an index outside
    // the rows.
    std::vector<std::pair<std::string, std::string>> rowFields(int dataRow) const;
    // The data row shown at a view position; a position outside the view order passes unchanged.
    int dataRowAt(int viewIndex) const;

    // Replaces the rows and empties the view order, so the next paint re-applies the user's sort to them.
    void setRows(std::vector<SwarmTableRow> newRows);
};

// Status column 3 ("Status"); see nodeStatusColor.
class SwarmNodeTable final : public SwarmStateTable {
public:
    int statusColumn() const override;
    lumo::Color statusColor(const lumo::Theme& theme, const std::string& cell) const override;
};

// Status column 4 ("Current"); see taskStatusColor.
class SwarmTaskTable final : public SwarmStateTable {
public:
    int statusColumn() const override;
    lumo::Color statusColor(const lumo::Theme& theme, const std::string& cell) const override;
};

// Status column 4 (the result); see auditStatusColor.
class SwarmAuditTable final : public SwarmStateTable {
public:
    int statusColumn() const override;
    lumo::Color statusColor(const lumo::Theme& theme, const std::string& cell) const override;
};

// Status colours by cell text; alpha 0 = keep the table's own text colour.
// Nodes, first match wins: starts with "Down" or "Disconnected" red; contains "unreachable" amber; starts with
// "Ready" none; anything else amber.
lumo::Color nodeStatusColor(const lumo::Theme& theme, const std::string& cell);
// Tasks: "Failed", "Rejected", "Orphaned" red; "Shutdown", "Complete", "Remove" grey; "Running" none; others amber.
lumo::Color taskStatusColor(const lumo::Theme& theme, const std::string& cell);
// Audit results: "failed" red; "blocked", "in-flight" amber; anything else none.
lumo::Color auditStatusColor(const lumo::Theme& theme, const std::string& cell);

// Column titles: Hostname, Role, Availability, Status, Leader, Engine, Tasks, CPU, Mem.
std::vector<std::string> nodeTableColumns();
// Column titles: Task, Service, Node, Desired, Current, Error.
std::vector<std::string> taskTableColumns();
// The titles with the weights the tab gives them.
std::vector<lumo::Table::Column> nodeTableColumnSet();
std::vector<lumo::Table::Column> taskTableColumnSet();

// One row per node, in the nodes' order.
std::vector<SwarmTableRow> buildNodeRows(const std::vector<swarm::SwarmNode>& nodes);
// One row per non-null task, in the given order.
std::vector<SwarmTableRow> buildTaskRows(const std::vector<const swarm::SwarmTask*>& tasks);

// "web.3" for slot 3, "web on db-2" for a slotless task on db-2, else the service name ("task" when it is empty).
std::string taskLabel(const swarm::SwarmTask& task);
// "New" … "Orphaned" for the task states 1 to 15, "Unknown" for any other value.
std::string taskStateTitle(int32_t state);
using swarm::nodeAvailabilityName;
using swarm::nodeStateTitle;

// "-" when total ≤ 0, else format(used) + " / " + format(total).
std::string formatUsedOfTotal(int64_t used, int64_t total, const std::function<std::string(int64_t)>& format);
// Nano-CPUs as CPUs, "%.1f".
std::string formatCpus(int64_t nanoCpus);
// "0" for ≤ 0; "%.1f GB" from 1 GiB on, else "%.0f MB" (binary units).
std::string formatMemory(int64_t bytes);

} // namespace ovrin
