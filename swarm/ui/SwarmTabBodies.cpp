// The Services, Nodes and Tasks sub-tabs: their bodies, the services tree rows, the task filter and the in-place
// refresh of the two tables.
#include "swarm/ui/SwarmTabContent.h"

#include "lumo/Box.h"

namespace ovrin {

std::unique_ptr<lumo::Widget> SwarmTabContent::buildServicesBody() { return std::make_unique<lumo::Box>(); }
std::unique_ptr<lumo::Widget> SwarmTabContent::buildNodesBody() { return std::make_unique<lumo::Box>(); }
std::unique_ptr<lumo::Widget> SwarmTabContent::buildTasksBody() { return std::make_unique<lumo::Box>(); }
void SwarmTabContent::refreshTables() {}

std::vector<ServiceTreeRow> buildServiceRows(const swarm::SwarmSnapshot&, const std::set<std::string>&, int, int,
                                             const std::unordered_map<std::string, swarm::ReplicaCounts>&) {
    return {};
}

std::vector<const swarm::SwarmTask*> filterTasks(const swarm::SwarmSnapshot&, const std::string&, int) { return {}; }

} // namespace ovrin
