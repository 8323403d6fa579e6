#include "swarm/ui/SwarmTabContent.h"

namespace ovrin {

void SwarmTabContent::selectSubTab(int index) { view.subTab = index; }
void SwarmTabContent::chooseHealthFilter(swarm::HealthFilter filter) { view.healthFilter = filter; }
void SwarmTabContent::toggleStack(const std::string&) {}
void SwarmTabContent::selectService(const std::string&) {}
void SwarmTabContent::leaveDetail() {}
void SwarmTabContent::nodeContextMenu(int, float, float) {}
void SwarmTabContent::setTaskFilterText(const std::string&) {}
void SwarmTabContent::setTaskStateFilter(int) {}
void SwarmTabContent::selectTask(int) {}
void SwarmTabContent::taskContextMenu(int, float, float) {}
void SwarmTabContent::setAlertSeverityFilter(std::optional<int>) {}
void SwarmTabContent::selectAlert(const std::string&) {}
void SwarmTabContent::showRowDetail(const SwarmStateTable&, int) {}
std::string SwarmTabContent::replicaSummaryText() const { return {}; }
std::string SwarmTabContent::headerStatusText() const { return {}; }

} // namespace ovrin
