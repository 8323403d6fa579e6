#include "swarm/ui/SwarmTabContent.h"

#include "lumo/Box.h"
#include "lumo/Widget.h"

namespace ovrin {

SwarmTabContent::SwarmTabContent(swarm::SwarmManager* manager, std::string clusterId)
    : manager(manager), clusterId(std::move(clusterId)) {
    view.clusterKey = this->clusterId;
}
SwarmTabContent::~SwarmTabContent() = default;
std::string SwarmTabContent::title() const { return clusterId; }
std::unique_ptr<lumo::Widget> SwarmTabContent::build(TabHostContext&) { return std::make_unique<lumo::Box>(); }
void SwarmTabContent::update(TabHostContext&) {}
void SwarmTabContent::focusAlerts(const std::string& fingerprint) {
    view.subTab = 4;
    selectedAlertKey = fingerprint;
    alertSeverityFilter.reset();
    alertRowsKey.clear();
}
void SwarmTabContent::setControl(swarm::SwarmController* c, ConfirmFn confirm, ExplainFn explainFn) {
    controller = c;
    onConfirm = std::move(confirm);
    onExplain = std::move(explainFn);
}
void SwarmTabContent::resetScene() {}
bool SwarmTabContent::controlActionsAllowed() const { return false; }
int SwarmTabContent::logTailProfileId() const { return 0; }
void SwarmTabContent::refreshInPlace(int64_t) {}
void SwarmTabContent::refreshSummarySeries() {}
void SwarmTabContent::refreshEventList() {}

std::string makeViewSignature(const SwarmTabContent::ViewState&, const swarm::SwarmSnapshot*) { return {}; }
int64_t nowMillis() { return 0; }
int64_t nowTicks() { return 0; }
std::string formatLocalTimestamp(int64_t) { return "-"; }
std::string formatLocalHourMinute(int64_t) { return {}; }
const swarm::SwarmService* findService(const swarm::SwarmSnapshot&, const std::string&) { return nullptr; }
void addCaptionedText(lumo::Widget&, const std::string&, const std::string&) {}

} // namespace ovrin
