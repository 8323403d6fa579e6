// The cluster tab's row menus (alert, node, service, task) and the header's silence menu.
#include "swarm/ui/SwarmTabContent.h"

#include "lumo/controls/Menu.h"

namespace ovrin {

void SwarmTabContent::openAlertMenu(const std::string&, float, float) {}
void SwarmTabContent::openNodeMenu(const std::string&, float, float) {}
void SwarmTabContent::openServiceMenu(const std::string&, float, float) {}
void SwarmTabContent::openTaskMenu(const std::string&, float, float) {}
void SwarmTabContent::openSilenceMenu() {}
SwarmTabContent::IconFn SwarmTabContent::menuIcon(Icon) const { return {}; }
void SwarmTabContent::pushMenu(std::unique_ptr<lumo::Menu>, float, float) {}

} // namespace ovrin
