#include "swarm/engine/SwarmStore.h"

namespace ovrin::swarm {

SwarmStore::SwarmStore(const std::string&) {}
SwarmStore::~SwarmStore() = default;
bool SwarmStore::isOpen() const { return db_ != nullptr; }
std::map<std::string, AlertInstance> SwarmStore::loadAlertState(const std::string&) const { return {}; }
void SwarmStore::replaceAlertState(const std::string&, const std::map<std::string, AlertInstance>&) {}
void SwarmStore::markFiringNotified(std::map<std::string, AlertInstance>&) {}
void SwarmStore::appendAlertHistory(const AlertHistoryEntry&) {}
void SwarmStore::pruneAlertHistory(int64_t) {}
std::vector<Silence> SwarmStore::loadSilences(const std::string&, int64_t) { return {}; }
void SwarmStore::replaceSilences(const std::string&, const std::vector<Silence>&) {}
void SwarmStore::recordMetrics(const std::string&, const std::vector<MetricPoint>&, int64_t) {}
std::vector<MetricPoint> SwarmStore::metricSeries(const std::string&, const std::string&, const std::string&, int64_t,
                                                  int32_t) const { return {}; }
void SwarmStore::pruneMetrics(int64_t) {}
std::vector<std::string> SwarmStore::loadPinnedServices(const std::string&) const { return {}; }
void SwarmStore::replacePinnedServices(const std::string&, const std::vector<std::string>&) {}
std::string SwarmStore::loadLastGoodProfile(const std::string&) const { return {}; }
void SwarmStore::saveLastGoodProfile(const std::string&, const std::string&) {}
bool SwarmStore::loadAllowControl(const std::string&) const { return false; }
void SwarmStore::saveAllowControl(const std::string&, bool) {}
int32_t SwarmStore::nodeProfile(const std::string&, const std::string&) const { return 0; }
void SwarmStore::setNodeProfile(const std::string&, const std::string&, int32_t) {}
void SwarmStore::deleteNodeProfile(const std::string&, const std::string&) {}
bool SwarmStore::rulesSaved() const { return false; }
std::vector<AlertRule> SwarmStore::loadAlertRules() const { return {}; }
void SwarmStore::replaceAlertRules(const std::vector<AlertRule>&) {}
std::vector<WebhookConfig> SwarmStore::loadWebhooks() const { return {}; }
void SwarmStore::replaceWebhooks(const std::vector<WebhookConfig>&) {}
void SwarmStore::appendAudit(const AuditEntry&) {}
int64_t SwarmStore::beginAudit(const AuditEntry&) { return 0; }
void SwarmStore::finishAudit(int64_t, const std::string&, int32_t, const std::string&, int64_t, bool) {}
std::vector<AuditEntry> SwarmStore::queryAudit(const std::string&, int32_t) const { return {}; }
void SwarmStore::ensureColumn(const char*, const char*, const char*) {}
int64_t SwarmStore::insertAudit(const AuditEntry&) { return 0; }

} // namespace ovrin::swarm
