// The Audit sub-tab: the cluster's audit rows with their filter, row detail and clipboard exports.
#include "swarm/ui/SwarmTabContent.h"

#include "lumo/Box.h"

namespace ovrin {

std::unique_ptr<lumo::Widget> SwarmTabContent::buildAuditBody() { return std::make_unique<lumo::Box>(); }
std::string SwarmTabContent::auditSignature() const { return {}; }
void SwarmTabContent::reloadAuditRows() {}
void SwarmTabContent::copyAuditRows(const std::vector<AuditViewRow>&, bool) {}

} // namespace ovrin
