// Control actions handed to the confirmation, and the alert-side choices that need none.
#include "swarm/ui/SwarmTabContent.h"

#include "swarm/engine/SwarmAlertTypes.h"
#include "swarm/engine/SwarmControl.h"
#include "swarm/engine/SwarmManager.h"

namespace ovrin {

void SwarmTabContent::confirmAndRun(swarm::ControlActionKind kind, const std::string& target,
                                    const std::string& explanation, int replicas, const std::string& dockerTarget) {
    if (!onConfirm) return;
    const auto code = static_cast<int32_t>(kind);
    swarm::ControlAction action;
    action.kind = code;
    action.clusterDefId = clusterId;
    const auto* status = manager != nullptr ? manager->clusterStatus(clusterId) : nullptr;
    action.clusterName = status != nullptr ? status->displayName : clusterId;
    action.target = target;
    action.replicas = replicas;
    action.dockerCommand = manager != nullptr ? manager->dockerCommand(clusterId) : std::string("docker");
    // The command names a service by its Docker name and a node by its ID: a display name such as "shop/web" is
    // not a name the client accepts, and host names are neither unique nor safe to address by.
    action.dockerTarget = dockerTarget;
    action.command = swarm::buildControlCommand(code, action.dockerCommand, action.dockerTarget, replicas);
    action.dangerous = swarm::isDangerousAction(code);
    onConfirm(action, explanation);
}

// What the confirmation shows and has typed, and the log and the audit trail keep: "stack/name", or the name alone
// for a service outside any stack. The command and the pending intent use the service's own name (confirmAndRun).
std::string SwarmTabContent::serviceControlTarget(const swarm::SwarmService& service) {
    return swarm::serviceDisplayName(service);
}

void SwarmTabContent::explain(const std::string& title, const std::string& body) {
    if (onExplain) onExplain(title, body);
}

void SwarmTabContent::acknowledgeAlert(const std::string& fingerprint) {
    if (manager == nullptr) return;
    manager->alerts.acknowledge(clusterId, fingerprint, nowTicks());
    alertRowsKey.clear();
}

void SwarmTabContent::liftSilence(const std::string& instanceKey) {
    if (manager == nullptr) return;
    manager->alerts.liftTargetSilence(clusterId, instanceKey, nowTicks());
    alertRowsKey.clear();
}

void SwarmTabContent::resumeClusterAlerts() {
    if (manager == nullptr) return;
    manager->alerts.resumeCluster(clusterId, nowTicks());
    alertRowsKey.clear();
}

void SwarmTabContent::silenceAlertTarget(const std::string& instanceKey, int64_t durationTicks) {
    if (manager == nullptr) return;
    const int64_t now = nowTicks();
    manager->alerts.addSilence(clusterId, now, instanceKey, now + durationTicks, "silenced from the inbox", "",
                               false);
    alertRowsKey.clear();
}

void SwarmTabContent::silenceClusterFor(int64_t durationTicks, const std::string& reason) {
    if (manager == nullptr) return;
    const int64_t now = nowTicks();
    manager->alerts.silenceCluster(clusterId, now, durationTicks <= 0 ? swarm::kSilenceUntilResumed : now + durationTicks,
                                   reason);
}

void SwarmTabContent::togglePinned(const std::string& historyKey) {
    if (manager != nullptr) manager->togglePinnedService(clusterId, historyKey);
}

std::string SwarmTabContent::pendingSuffix(const std::string& serviceId) const {
    if (manager == nullptr || !snapshot) return {};
    const swarm::SwarmService* service = findService(*snapshot, serviceId);
    if (service == nullptr) return {};
    const swarm::PendingIntent* intent = manager->pendingIntentFor(clusterId, service->name);
    if (intent == nullptr || intent->kind != static_cast<int32_t>(swarm::ControlActionKind::Scale)) return {};
    return " \u2192 " + std::to_string(intent->expectedReplicas);
}

} // namespace ovrin
