#pragma once

#include "swarm/engine/SwarmAlertTypes.h"
#include "swarm/engine/SwarmStoreTypes.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

struct sqlite3;

namespace ovrin::swarm {

// swarm.db: what the swarm monitor keeps across restarts — live alerts and their history, silences, metric samples,
// pinned services, webhooks (never their URLs or header values), alert rules, the audit trail, node connections
// and per-cluster facts.
//
// The store reports no failure to its callers: each one is logged with the prefix "SwarmStore: " and the operation
// returns its empty result. When the file cannot be opened, every operation does nothing. One mutex is held by each
// operation for its whole run, so the store may be used from the UI thread, control-action threads and the
// alert-command runner at once, and every replacement is seen whole.
//
// Alert instance and silence times are ticks (100 ns) and are stored as milliseconds; every other time the callers
// pass or get is milliseconds since 1970-01-01 UTC.
class SwarmStore final {
public:
    explicit SwarmStore(const std::string& path);
    ~SwarmStore();
    SwarmStore(const SwarmStore&) = delete;
    SwarmStore& operator=(const SwarmStore&) = delete;

    bool isOpen() const;

    // Live alert instances of one cluster, by fingerprint. Only pending, firing and resolving instances are stored.
    std::map<std::string, AlertInstance> loadAlertState(const std::string& clusterDefId) const;
    void replaceAlertState(const std::string& clusterDefId, const std::map<std::string, AlertInstance>& instances);
    // Marks firing instances as announced, so that a restart does not announce them again.
    static void markFiringNotified(std::map<std::string, AlertInstance>& instances);

    void appendAlertHistory(const AlertHistoryEntry& entry);
    // Removes rows older than the cut-off, except those of alerts that are still live.
    void pruneAlertHistory(int64_t cutoffMs);

    // Deletes the cluster's silences that ended by now (ticks) and returns those still live.
    std::vector<Silence> loadSilences(const std::string& clusterDefId, int64_t nowTicks);
    void replaceSilences(const std::string& clusterDefId, const std::vector<Silence>& silences);

    // Writes every point at tsMs (their own ts is ignored), in one transaction.
    void recordMetrics(const std::string& clusterDefId, const std::vector<MetricPoint>& points, int64_t tsMs);
    // At most `limit` of the newest points at or after sinceMs, oldest first.
    std::vector<MetricPoint> metricSeries(const std::string& clusterDefId, const std::string& series,
                                          const std::string& instanceKey, int64_t sinceMs, int32_t limit) const;
    void pruneMetrics(int64_t cutoffMs);

    std::vector<std::string> loadPinnedServices(const std::string& clusterDefId) const;
    void replacePinnedServices(const std::string& clusterDefId, const std::vector<std::string>& serviceKeys);

    std::string loadLastGoodProfile(const std::string& clusterDefId) const;
    void saveLastGoodProfile(const std::string& clusterDefId, const std::string& profileId);
    bool loadAllowControl(const std::string& clusterDefId) const;
    void saveAllowControl(const std::string& clusterDefId, bool allow);

    // The saved connection chosen for one node, kept under the node's key: its ID (rows written before choices
    // were kept by ID hold its host name). 0 when there is none or the key is empty.
    int32_t nodeProfile(const std::string& clusterDefId, const std::string& nodeKey) const;
    void setNodeProfile(const std::string& clusterDefId, const std::string& nodeKey, int32_t profileId);
    void deleteNodeProfile(const std::string& clusterDefId, const std::string& nodeKey);

    // True once a rule set was saved, even an empty one: the seeded rules then no longer apply.
    bool rulesSaved() const;
    std::vector<AlertRule> loadAlertRules() const;
    // Rules with an empty id are not written. The set and the saved marker are written together or not at all;
    // false when nothing was written (the database is busy, locked or failing; the reason is logged).
    bool replaceAlertRules(const std::vector<AlertRule>& rules);

    // Header values come back empty (the credential store holds them); a row written before values were kept
    // out of the file still carries its values, so they can be moved to the credential store on the next save.
    std::vector<WebhookConfig> loadWebhooks() const;
    // Webhooks with an empty id are not written. Only the header names are written, never their values. False,
    // with the stored list unchanged, when the database is closed or a write failed.
    bool replaceWebhooks(const std::vector<WebhookConfig>& webhooks);

    void appendAudit(const AuditEntry& entry);
    // Writes the entry with the result "in-flight" and returns its row id, or 0 when nothing was written.
    int64_t beginAudit(const AuditEntry& entry);
    // Completes the row beginAudit wrote; nothing for an id of 0 or below.
    void finishAudit(int64_t id, const std::string& result, int32_t exitCode, const std::string& stderrText,
                     int64_t durationMs, bool readOnlyBlocked);
    // Newest first; an empty cluster id lists every cluster.
    std::vector<AuditEntry> queryAudit(const std::string& clusterDefId, int32_t limit) const;

private:
    void ensureColumn(const char* table, const char* column, const char* declaration);
    int64_t insertAudit(const AuditEntry& entry);

    sqlite3* db_ = nullptr;
    mutable std::mutex mutex_;
};

} // namespace ovrin::swarm
