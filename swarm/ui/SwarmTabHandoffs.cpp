// Shells and SFTP on nodes, the connection picker, log tails and container hand-offs.
#include "swarm/ui/SwarmTabContent.h"

#include "swarm/ui/SwarmHandoffs.h"

namespace ovrin {

void SwarmTabContent::addNodeHandoffItems(lumo::Menu&, const swarm::SwarmNode&) {}
void SwarmTabContent::addProfilePickerItems(lumo::Menu&, const swarm::SwarmNode&, const std::string&) {}
void SwarmTabContent::addLogTailItem(lumo::Menu&, const swarm::SwarmService&) {}
void SwarmTabContent::handoffIntoContainer(const std::string&, const std::string&, const std::string&, bool) {}
int SwarmTabContent::rememberedNodeProfile(const std::string&) const { return 0; }

} // namespace ovrin
