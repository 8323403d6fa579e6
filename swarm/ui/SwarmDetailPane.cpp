// The Services sub-tab's detail pane of the selected service.
#include "swarm/ui/SwarmTabContent.h"

#include "lumo/Box.h"

namespace ovrin {

std::unique_ptr<lumo::Widget> SwarmTabContent::buildDetail() { return std::make_unique<lumo::Box>(); }

} // namespace ovrin
