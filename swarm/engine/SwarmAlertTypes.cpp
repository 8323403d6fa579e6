/*
 * Translates severities, condition kinds and webhook formats between their int32 values and the
 * text that is stored for them. The conversions keep no state and report no errors: a value or
 * text they do not know ends in a fallback. A caller that must detect bad input therefore has to
 * check it beforehand.
 */
#include "swarm/engine/SwarmAlertTypes.h"

#include <array>

namespace ovrin::swarm {
namespace {

// Indexed by ConditionKind.
constexpr std::array<const char*, 18> kConditionIds = {
    "service_replicas_below_desired",
    "service_no_running_replicas",
    "service_task_failure_rate",
    "service_update_stuck",
    "service_update_failed",
    "service_image_drift",
    "service_missing",
    "node_down",
    "node_unreachable_manager",
    "node_drained",
    "node_engine_version_skew",
    "cluster_quorum_lost",
    "cluster_no_leader",
    "cluster_capacity_committed",
    "task_restart_storm",
    "task_stuck_pending",
    "task_rejected",
    "collector_unreachable",
};

} // namespace

std::string severityId(int32_t severity) {
    if (severity == static_cast<int32_t>(Severity::Info)) return "info";
    if (severity == static_cast<int32_t>(Severity::Critical)) return "critical";
    return "warning";
}

int32_t parseSeverity(const std::string& text) {
    if (text == "critical") return static_cast<int32_t>(Severity::Critical);
    if (text == "info") return static_cast<int32_t>(Severity::Info);
    return static_cast<int32_t>(Severity::Warning);
}

// Unlike severityId, this shows an unknown value as such: 7 gives "unknown" here but "warning"
// there. Its result for such a value does not survive parseSeverity, which would read it as a
// warning.
std::string severityLabel(int32_t severity) {
    switch (severity) {
    case 0: return "info";
    case 1: return "warning";
    case 2: return "critical";
    default: return "unknown";
    }
}

std::string conditionIdOf(int32_t condition) {
    // The range is checked before the cast to size_t, where a negative value would turn into a
    // huge index. Both -1 and 18 yield the first id.
    if (condition < 0 || condition >= static_cast<int32_t>(kConditionIds.size())) return kConditionIds[0];
    return kConditionIds[static_cast<size_t>(condition)];
}

// The position in the table is the enum value, so "node_down", at index 7, returns 7. Reordering
// the table would change what stored ids mean.
int32_t conditionKindFromId(const std::string& id) {
    for (size_t i = 0; i < kConditionIds.size(); ++i)
        if (id == kConditionIds[i]) return static_cast<int32_t>(i);
    return 0;
}

std::string webhookFormatName(int32_t format) {
    if (format == static_cast<int32_t>(WebhookFormat::Slack)) return "slack";
    if (format == static_cast<int32_t>(WebhookFormat::Discord)) return "discord";
    return "generic";
}

int32_t webhookFormatFromName(const std::string& name) {
    if (name == "slack") return static_cast<int32_t>(WebhookFormat::Slack);
    if (name == "discord") return static_cast<int32_t>(WebhookFormat::Discord);
    return static_cast<int32_t>(WebhookFormat::Generic);
}

} // namespace ovrin::swarm
