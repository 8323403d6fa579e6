// What the cluster tab's widgets call back: each changes view state only; the scene signature and the cached table
// and alert keys pick the change up on the next frame.
#include "swarm/ui/SwarmTabContent.h"

#include "swarm/ui/SwarmStateTable.h"

namespace ovrin {

void SwarmTabContent::selectSubTab(int index) { view.subTab = index; }

void SwarmTabContent::chooseHealthFilter(swarm::HealthFilter filter) {
    view.healthFilter = filter;
    // The selected service may have no row under the new filter, so the selection goes with the
    // old one.
    view.selectedServiceId.clear();
}

void SwarmTabContent::toggleStack(const std::string& stack) {
    // erase returns how many entries it removed, so 0 means the stack was open and is now added as
    // collapsed.
    if (!view.collapsedStacks.erase(stack)) view.collapsedStacks.insert(stack);
}

void SwarmTabContent::selectService(const std::string& serviceId) {
    view.selectedServiceId = serviceId;
    // Width class 1 switches between list and detail through this flag; in the wide class
    // refreshInPlace keeps it false.
    if (view.widthClass == 1) view.showDetail = true;
}

void SwarmTabContent::leaveDetail() { view.showDetail = false; }

void SwarmTabContent::nodeContextMenu(int dataRow, float x, float y) {
    // The row indexes the snapshot's nodes directly, so it is checked against the current
    // snapshot, which may be shorter than the one the row came from.
    if (!snapshot || dataRow < 0 || static_cast<size_t>(dataRow) >= snapshot->nodes.size()) return;
    openNodeMenu(snapshot->nodes[static_cast<size_t>(dataRow)].id, x, y);
}

void SwarmTabContent::setTaskFilterText(const std::string& text) { view.taskFilterText = text; }

void SwarmTabContent::setTaskStateFilter(int state) { view.taskStateFilter = state; }

void SwarmTabContent::selectTask(int dataRow) {
    // Rows map to tasks through taskRowIds, not through the snapshot's order; a row outside it,
    // such as -1, clears the selection.
    if (dataRow >= 0 && static_cast<size_t>(dataRow) < taskRowIds.size())
        view.selectedTaskId = taskRowIds[static_cast<size_t>(dataRow)];
    else
        view.selectedTaskId.clear();
    // The selected task is not part of makeViewSignature, so no rebuild follows from it; dropping
    // the key keeps the cached one from matching.
    tablesKey.clear();
}

void SwarmTabContent::taskContextMenu(int dataRow, float x, float y) {
    if (dataRow < 0 || static_cast<size_t>(dataRow) >= taskRowIds.size()) return;
    openTaskMenu(taskRowIds[static_cast<size_t>(dataRow)], x, y);
}

void SwarmTabContent::setAlertSeverityFilter(std::optional<int> severity) { alertSeverityFilter = severity; }

void SwarmTabContent::selectAlert(const std::string& fingerprint) { selectedAlertKey = fingerprint; }

void SwarmTabContent::showRowDetail(const SwarmStateTable& table, int dataRow) {
    if (!onShowRowDetail) return;
    const RowFields fields = table.rowFields(dataRow);
    onShowRowDetail(fields.empty() ? std::string() : fields.front().second, fields);
}

std::string SwarmTabContent::replicaSummaryText() const {
    if (!snapshot) return {};
    // With 2 running, 3 desired, 1 failed and 0 pending the text is "2 / 3 running  ·  1 failed":
    // zero failed or pending parts are left out.
    const swarm::ReplicaCounts& counts = replicaCountsFor(view.selectedServiceId);
    std::string text = std::to_string(counts.running) + " / " + std::to_string(counts.desired) + " running";
    if (counts.failed > 0) text += "  \xC2\xB7  " + std::to_string(counts.failed) + " failed";
    if (counts.pending > 0) text += "  \xC2\xB7  " + std::to_string(counts.pending) + " pending";
    return text;
}

std::string SwarmTabContent::headerStatusText() const {
    return (view.paused ? "paused \xC2\xB7 updated " : "updated ") + formatAgo(lastSuccessMs);
}

} // namespace ovrin
