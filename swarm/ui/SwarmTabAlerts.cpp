// The Events and Alerts sub-tabs: their bodies and the alert rows kept in step with the engine.
#include "swarm/ui/SwarmTabContent.h"

#include "lumo/Box.h"

namespace ovrin {

std::unique_ptr<lumo::Widget> SwarmTabContent::buildEventsBody() { return std::make_unique<lumo::Box>(); }
std::unique_ptr<lumo::Widget> SwarmTabContent::buildAlertsBody() { return std::make_unique<lumo::Box>(); }
void SwarmTabContent::refreshAlertList() {}

} // namespace ovrin
