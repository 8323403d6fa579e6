#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

// The records of swarm alerting: rules, the live state of one alert, the notifications an evaluation produces,
// silences and webhooks, with the text forms under which the swarm database and the rules file keep their enums.
// Severities, condition kinds and phases are kept as plain int32 values in the records, so that a value read from a
// file or the database that names no enumerator is carried, not lost; the enums name the known values.

namespace ovrin::swarm {

enum class Severity : int32_t { Info = 0, Warning = 1, Critical = 2 };

enum class ConditionKind : int32_t {
    ServiceReplicasBelowDesired = 0,
    ServiceNoRunningReplicas = 1,
    ServiceTaskFailureRate = 2,
    ServiceUpdateStuck = 3,
    ServiceUpdateFailed = 4,
    ServiceImageDrift = 5,
    ServiceMissing = 6,
    NodeDown = 7,
    NodeUnreachableManager = 8,
    NodeDrained = 9,
    NodeEngineVersionSkew = 10,
    ClusterQuorumLost = 11,
    ClusterNoLeader = 12,
    ClusterCapacityCommitted = 13,
    TaskRestartStorm = 14,
    TaskStuckPending = 15,
    TaskRejected = 16,
    CollectorUnreachable = 17,
};

enum class AlertPhase : int32_t { Inactive = 0, Pending = 1, Firing = 2, Resolving = 3, Resolved = 4 };

enum class AlertNotificationKind : int32_t { Fired = 0, Resolved = 1, Escalated = 2 };

enum class WebhookFormat : int32_t { Slack = 0, Discord = 1, Generic = 2 };

// A silence that lasts until it is lifted by hand.
inline constexpr int64_t kSilenceUntilResumed = std::numeric_limits<int64_t>::max();

struct AlertRule {
    std::string id;
    std::string name;
    int32_t condition = 0;  // ConditionKind
    std::string targetGlob = "*";
    std::string excludeGlob;
    double threshold = 0.0;
    int32_t windowSec = 0;
    int32_t forSec = 0;
    int32_t resolveAfterSec = 0;
    int32_t severity = static_cast<int32_t>(Severity::Warning);
    bool suppressDuringUpdate = true;
    bool suppressDuringNodeDrain = true;
    std::vector<std::string> channels;
    std::string annotationTemplate;
    bool enabled = true;
};

// Times are 100-nanosecond ticks of the wall clock since 1970-01-01 UTC.
struct AlertInstance {
    std::string fingerprint;
    std::string ruleId;
    // The swarm's own cluster id; an instance loaded from the database carries the cluster def id until the next
    // evaluation refreshes it.
    std::string clusterId;
    std::string instanceKey;
    std::string subject;
    int32_t phase = static_cast<int32_t>(AlertPhase::Inactive);
    int32_t severity = static_cast<int32_t>(Severity::Warning);
    int64_t phaseSince = 0;
    int64_t activeSince = 0;
    int64_t firedAt = 0;
    int64_t resolvedAt = 0;
    bool acked = false;
    bool notified = false;
    int64_t lastSeenGeneration = 0;
    double value = 0.0;
    std::string summary;
    std::string suppressedBy;
};

struct AlertNotification {
    int32_t kind = static_cast<int32_t>(AlertNotificationKind::Fired);
    int32_t severity = static_cast<int32_t>(Severity::Warning);
    std::string clusterId;
    std::string title;
    std::string body;
    std::vector<std::string> fingerprints;
    int32_t foldedCount = 0;
};

struct Silence {
    std::string id;
    std::string clusterDefId;
    std::string ruleId;      // empty: any rule
    std::string targetGlob;  // empty: any instance
    int64_t until = 0;       // ticks; kSilenceUntilResumed lasts until lifted
    bool suppressResolved = false;
    std::string reason;
    std::string createdBy;
};

// The URL is not part of the record: it lives in the credential store under credentialRef (or the default key).
struct WebhookConfig {
    std::string id;
    std::string name;
    std::string credentialRef;
    int32_t format = static_cast<int32_t>(WebhookFormat::Slack);
    std::string bodyTemplate;
    std::map<std::string, std::string> headers;
    int32_t minSeverity = static_cast<int32_t>(Severity::Info);
    bool enabled = true;
};

// The values one notification offers to message templates and alert commands.
struct AlertContext {
    std::string cluster;
    std::string stack;
    std::string service;
    std::string node;
    std::string severity;
    std::string rule;
    std::string summary;
    std::string value;
    std::string running;
    std::string desired;
    std::string firedAt;
    bool resolved = false;
};

// 0 "info", 2 "critical", anything else "warning".
std::string severityId(int32_t severity);
// Byte-exact: "critical" and "info"; every other text is a warning.
int32_t parseSeverity(const std::string& text);
// 0 "info", 1 "warning", 2 "critical", anything else "unknown".
std::string severityLabel(int32_t severity);

// The condition's text identifier ("node_down"); the first condition's for an unknown value.
std::string conditionIdOf(int32_t condition);
// The condition whose identifier is exactly the text; the first condition for any other text.
int32_t conditionKindFromId(const std::string& id);

// 0 "slack", 1 "discord", anything else "generic".
std::string webhookFormatName(int32_t format);
// Exactly "slack" and "discord"; every other text is generic.
int32_t webhookFormatFromName(const std::string& name);

} // namespace ovrin::swarm
