// Control actions handed to the confirmation, and the alert-side choices that need none.
#include "swarm/ui/SwarmTabContent.h"

namespace ovrin {

void SwarmTabContent::confirmAndRun(swarm::ControlActionKind, const std::string&, const std::string&, int) {}
std::string SwarmTabContent::serviceControlTarget(const swarm::SwarmService& service) { return service.name; }
void SwarmTabContent::explain(const std::string& title, const std::string& body) {
    if (onExplain) onExplain(title, body);
}
void SwarmTabContent::acknowledgeAlert(const std::string&) {}
void SwarmTabContent::liftSilence(const std::string&) {}
void SwarmTabContent::resumeClusterAlerts() {}
void SwarmTabContent::silenceAlertTarget(const std::string&, int64_t) {}
void SwarmTabContent::silenceClusterFor(int64_t, const std::string&) {}
void SwarmTabContent::togglePinned(const std::string&) {}
std::string SwarmTabContent::pendingSuffix(const std::string&) const { return {}; }

} // namespace ovrin
