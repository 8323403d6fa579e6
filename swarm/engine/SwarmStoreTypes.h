#pragma once

#include <cstdint>
#include <string>

// Rows of the swarm database that belong to no other record: audit entries, alert history and metric samples.
// Times are milliseconds since 1970-01-01 UTC.

namespace ovrin::swarm {

// One control action or local alert-command run.
struct AuditEntry {
    int64_t at = 0;
    std::string clusterDefId;
    std::string clusterName;
    std::string viaNode;
    std::string actor;
    std::string kind;
    std::string target;
    std::string command;
    std::string result;
    int32_t exitCode = 0;
    std::string stderrText;
    int64_t durationMs = 0;
    bool readOnlyBlocked = false;
};

struct AlertHistoryEntry {
    std::string fingerprint;
    std::string clusterDefId;
    std::string ruleId;
    std::string instanceKey;
    int32_t severity = 1;  // Severity
    std::string event;
    int64_t at = 0;
    std::string summary;
    std::string detail;
};

struct MetricPoint {
    std::string series;
    std::string instanceKey;
    double value = 0.0;
    int64_t ts = 0;
};

} // namespace ovrin::swarm
