#include "swarm/engine/SwarmStore.h"

#include "swarm/engine/SwarmWebhooks.h"

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>

namespace ovrin::swarm {
namespace {

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS swarm_alert_state (
    fingerprint TEXT PRIMARY KEY,
    cluster_def_id TEXT NOT NULL,
    rule_id TEXT NOT NULL,
    instance_key TEXT NOT NULL DEFAULT '',
    phase INTEGER NOT NULL,
    severity INTEGER NOT NULL,
    active_since INTEGER NOT NULL DEFAULT 0,
    phase_since INTEGER NOT NULL DEFAULT 0,
    fired_at INTEGER NOT NULL DEFAULT 0,
    resolved_at INTEGER NOT NULL DEFAULT 0,
    acked INTEGER NOT NULL DEFAULT 0,
    notified INTEGER NOT NULL DEFAULT 0,
    last_seen_generation INTEGER NOT NULL DEFAULT 0,
    value REAL NOT NULL DEFAULT 0,
    summary TEXT NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS idx_alert_state_cluster ON swarm_alert_state (cluster_def_id);
CREATE TABLE IF NOT EXISTS swarm_alert_history (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    fingerprint TEXT NOT NULL,
    cluster_def_id TEXT NOT NULL,
    rule_id TEXT NOT NULL DEFAULT '',
    instance_key TEXT NOT NULL DEFAULT '',
    severity INTEGER NOT NULL DEFAULT 1,
    event TEXT NOT NULL,
    at INTEGER NOT NULL,
    summary TEXT NOT NULL DEFAULT '',
    detail TEXT NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS idx_alert_history_cluster ON swarm_alert_history (cluster_def_id, at);
CREATE INDEX IF NOT EXISTS idx_alert_history_fingerprint ON swarm_alert_history (fingerprint, at);
CREATE TABLE IF NOT EXISTS swarm_silences (
    id TEXT PRIMARY KEY,
    cluster_def_id TEXT NOT NULL,
    rule_id TEXT NOT NULL DEFAULT '',
    target_glob TEXT NOT NULL DEFAULT '',
    until INTEGER NOT NULL,
    suppress_resolved INTEGER NOT NULL DEFAULT 0,
    reason TEXT NOT NULL DEFAULT '',
    created_by TEXT NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS idx_silences_cluster ON swarm_silences (cluster_def_id);
CREATE TABLE IF NOT EXISTS swarm_metrics (
    cluster_def_id TEXT NOT NULL,
    ts INTEGER NOT NULL,
    series TEXT NOT NULL,
    instance_key TEXT NOT NULL DEFAULT '',
    value REAL NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_metrics_lookup ON swarm_metrics (cluster_def_id, series, instance_key, ts);
CREATE TABLE IF NOT EXISTS swarm_pinned_services (
    cluster_def_id TEXT NOT NULL,
    service_key TEXT NOT NULL,
    PRIMARY KEY (cluster_def_id, service_key)
);
CREATE TABLE IF NOT EXISTS swarm_webhooks (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL DEFAULT '',
    credential_ref TEXT NOT NULL DEFAULT '',
    format TEXT NOT NULL DEFAULT 'slack',
    body_template TEXT NOT NULL DEFAULT '',
    headers_json TEXT NOT NULL DEFAULT '',
    min_severity INTEGER NOT NULL DEFAULT 0,
    enabled INTEGER NOT NULL DEFAULT 1
);
CREATE TABLE IF NOT EXISTS swarm_alert_rules (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL DEFAULT '',
    condition TEXT NOT NULL DEFAULT '',
    target_glob TEXT NOT NULL DEFAULT '*',
    exclude_glob TEXT NOT NULL DEFAULT '',
    threshold REAL NOT NULL DEFAULT 0,
    window_sec INTEGER NOT NULL DEFAULT 0,
    for_sec INTEGER NOT NULL DEFAULT 0,
    resolve_after_sec INTEGER NOT NULL DEFAULT 0,
    severity TEXT NOT NULL DEFAULT 'warning',
    suppress_during_update INTEGER NOT NULL DEFAULT 1,
    suppress_during_node_drain INTEGER NOT NULL DEFAULT 1,
    channels TEXT NOT NULL DEFAULT '',
    annotation_template TEXT NOT NULL DEFAULT '',
    enabled INTEGER NOT NULL DEFAULT 1,
    sort_order INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS swarm_rules_meta (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    saved INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS swarm_audit (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    at INTEGER NOT NULL,
    cluster_def_id TEXT NOT NULL DEFAULT '',
    cluster_name TEXT NOT NULL DEFAULT '',
    via_node TEXT NOT NULL DEFAULT '',
    actor TEXT NOT NULL DEFAULT '',
    kind TEXT NOT NULL DEFAULT '',
    target TEXT NOT NULL DEFAULT '',
    command TEXT NOT NULL DEFAULT '',
    result TEXT NOT NULL DEFAULT '',
    exit_code INTEGER NOT NULL DEFAULT 0,
    stderr TEXT NOT NULL DEFAULT '',
    duration_ms INTEGER NOT NULL DEFAULT 0,
    read_only_blocked INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_audit_cluster ON swarm_audit (cluster_def_id, at);
CREATE TABLE IF NOT EXISTS swarm_node_profiles (
    cluster_def_id TEXT NOT NULL,
    hostname TEXT NOT NULL,
    profile_id INTEGER NOT NULL,
    PRIMARY KEY (cluster_def_id, hostname)
);
CREATE TABLE IF NOT EXISTS swarm_cluster_state (
    cluster_def_id TEXT PRIMARY KEY,
    last_good_profile_id TEXT NOT NULL DEFAULT '',
    updated_at INTEGER NOT NULL DEFAULT 0,
    allow_control INTEGER NOT NULL DEFAULT 0
);
)sql";

constexpr int64_t kTicksPerMs = 10000;
constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t kInt64Min = std::numeric_limits<int64_t>::min();

int64_t ticksToMs(int64_t ticks) { return ticks / kTicksPerMs; }

// A stored value too large for ticks (a damaged or foreign file) saturates instead of overflowing.
int64_t msToTicks(int64_t ms) {
    if (ms > kInt64Max / kTicksPerMs) return kInt64Max;
    if (ms < kInt64Min / kTicksPerMs) return kInt64Min;
    return ms * kTicksPerMs;
}

int64_t silenceEndToMs(int64_t until) { return until == kSilenceUntilResumed ? until : ticksToMs(until); }
int64_t silenceEndFromMs(int64_t stored) {
    return stored == kSilenceUntilResumed ? stored : msToTicks(stored);
}

int64_t wallClockMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string errorText(sqlite3* db) {
    const char* message = db ? sqlite3_errmsg(db) : nullptr;
    return message ? message : "unknown";
}

bool isStoredPhase(int32_t phase) {
    return phase == static_cast<int32_t>(AlertPhase::Pending) || phase == static_cast<int32_t>(AlertPhase::Firing) ||
           phase == static_cast<int32_t>(AlertPhase::Resolving);
}

std::string joinChannels(const std::vector<std::string>& channels) {
    std::string out;
    for (size_t i = 0; i < channels.size(); ++i) {
        if (i > 0) out += ',';
        out += channels[i];
    }
    return out;
}

std::vector<std::string> splitChannels(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        if (comma > start) out.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    return out;
}

int32_t minSeverityFromStored(int64_t stored) {
    if (stored < 1) return 0;
    return stored == 1 ? 1 : 2;
}

// One prepared statement, finalized on every way out. A statement that failed to prepare is empty (false) and
// every call on it does nothing, so the store never throws.
class Statement final {
public:
    Statement(sqlite3* db, const char* sql) {
        if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
            sqlite3_finalize(stmt_);
            stmt_ = nullptr;
        }
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    explicit operator bool() const { return stmt_ != nullptr; }

    Statement& text(int index, const std::string& value) {
        sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Statement& int64(int index, int64_t value) {
        sqlite3_bind_int64(stmt_, index, value);
        return *this;
    }
    Statement& real(int index, double value) {
        sqlite3_bind_double(stmt_, index, value);
        return *this;
    }
    Statement& flag(int index, bool value) { return int64(index, value ? 1 : 0); }

    bool row() { return stmt_ && sqlite3_step(stmt_) == SQLITE_ROW; }
    bool done() { return stmt_ && sqlite3_step(stmt_) == SQLITE_DONE; }
    void reset() {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }

    std::string textAt(int column) const {
        const unsigned char* p = sqlite3_column_text(stmt_, column);
        if (!p) return {};
        return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
    }
    int64_t int64At(int column) const { return sqlite3_column_int64(stmt_, column); }
    int32_t int32At(int column) const { return sqlite3_column_int(stmt_, column); }
    double realAt(int column) const { return sqlite3_column_double(stmt_, column); }
    bool flagAt(int column) const { return int64At(column) != 0; }

private:
    sqlite3_stmt* stmt_ = nullptr;
};

bool exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

// A replacement that could not start its transaction writes nothing: its DELETE would otherwise commit on its own
// and leave the set half-written.
bool beginTransaction(sqlite3* db) {
    if (exec(db, "BEGIN IMMEDIATE;")) return true;
    spdlog::error("SwarmStore: could not begin a transaction: {}", errorText(db));
    return false;
}

// A COMMIT that fails leaves the transaction open, which would swallow every later write; roll it back instead.
// True when the transaction was committed.
bool endTransaction(sqlite3* db, bool commit) {
    if (commit) {
        if (exec(db, "COMMIT;")) return true;
        spdlog::error("SwarmStore: commit failed: {}", errorText(db));
    }
    if (!sqlite3_get_autocommit(db)) exec(db, "ROLLBACK;");
    return false;
}

constexpr const char* kAuditInsert =
    "INSERT INTO swarm_audit (at, cluster_def_id, cluster_name, via_node, actor, kind, target, command, result, "
    "exit_code, stderr, duration_ms, read_only_blocked) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);";

constexpr const char* kAuditColumns =
    "SELECT at, cluster_def_id, cluster_name, via_node, actor, kind, target, command, result, exit_code, stderr, "
    "duration_ms, read_only_blocked FROM swarm_audit ";

} // namespace

SwarmStore::SwarmStore(const std::string& path) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        spdlog::error("SwarmStore: failed to open {}: {}", path, errorText(db));
        sqlite3_close(db);
        return;
    }
    db_ = db;
    // Another connection to the file (a second copy of the program, a backup reading it) holds a lock for a moment:
    // wait for it rather than fail the schema and every write after it.
    sqlite3_busy_timeout(db_, 5000);
    exec(db_, "PRAGMA journal_mode=WAL;");
    char* error = nullptr;
    if (sqlite3_exec(db_, kSchema, nullptr, nullptr, &error) != SQLITE_OK) {
        spdlog::error("SwarmStore: migration failed: {}", error ? error : "unknown");
    }
    sqlite3_free(error);
    ensureColumn("swarm_cluster_state", "allow_control", "INTEGER NOT NULL DEFAULT 0");
}

SwarmStore::~SwarmStore() {
    if (db_) sqlite3_close(db_);
}

bool SwarmStore::isOpen() const { return db_ != nullptr; }

void SwarmStore::ensureColumn(const char* table, const char* column, const char* declaration) {
    {
        Statement info(db_, (std::string("PRAGMA table_info(") + table + ");").c_str());
        while (info.row())
            if (info.textAt(1) == column) return;
    }
    const std::string alter = std::string("ALTER TABLE ") + table + " ADD COLUMN " + column + " " + declaration + ";";
    if (!exec(db_, alter.c_str())) {
        spdlog::error("SwarmStore: could not add {}.{}: {}", table, column, errorText(db_));
        return;
    }
    spdlog::info("SwarmStore: added column {}.{}", table, column);
}

// ---- Alert state ----

std::map<std::string, AlertInstance> SwarmStore::loadAlertState(const std::string& clusterDefId) const {
    std::map<std::string, AlertInstance> out;
    if (!db_) return out;
    std::lock_guard lock(mutex_);
    Statement select(db_,
                     "SELECT fingerprint, rule_id, instance_key, phase, severity, active_since, phase_since, "
                     "fired_at, resolved_at, acked, notified, last_seen_generation, value, summary "
                     "FROM swarm_alert_state WHERE cluster_def_id = ?;");
    select.text(1, clusterDefId);
    while (select.row()) {
        AlertInstance a;
        a.fingerprint = select.textAt(0);
        a.ruleId = select.textAt(1);
        a.clusterId = clusterDefId;
        a.instanceKey = select.textAt(2);
        a.phase = select.int32At(3);
        a.severity = select.int32At(4);
        a.activeSince = msToTicks(select.int64At(5));
        a.phaseSince = msToTicks(select.int64At(6));
        a.firedAt = msToTicks(select.int64At(7));
        a.resolvedAt = msToTicks(select.int64At(8));
        a.acked = select.flagAt(9);
        a.notified = select.flagAt(10);
        a.lastSeenGeneration = select.int64At(11);
        a.value = select.realAt(12);
        a.summary = select.textAt(13);
        out[a.fingerprint] = std::move(a);
    }
    return out;
}

void SwarmStore::replaceAlertState(const std::string& clusterDefId,
                                   const std::map<std::string, AlertInstance>& instances) {
    if (!db_) return;
    std::lock_guard lock(mutex_);
    if (!beginTransaction(db_)) return;
    bool ok = true;
    {
        Statement remove(db_, "DELETE FROM swarm_alert_state WHERE cluster_def_id = ?;");
        remove.text(1, clusterDefId).done();
        Statement insert(db_,
                         "INSERT INTO swarm_alert_state (fingerprint, cluster_def_id, rule_id, instance_key, phase, "
                         "severity, active_since, phase_since, fired_at, resolved_at, acked, notified, "
                         "last_seen_generation, value, summary) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);");
        if (!insert) {
            spdlog::error("SwarmStore: prepare failed: {}", errorText(db_));
            ok = false;
        }
        for (auto it = instances.begin(); ok && it != instances.end(); ++it) {
            const auto& [fingerprint, a] = *it;
            if (!isStoredPhase(a.phase)) continue;
            insert.reset();
            insert.text(1, fingerprint).text(2, clusterDefId).text(3, a.ruleId).text(4, a.instanceKey);
            insert.int64(5, a.phase).int64(6, a.severity);
            insert.int64(7, ticksToMs(a.activeSince)).int64(8, ticksToMs(a.phaseSince));
            insert.int64(9, ticksToMs(a.firedAt)).int64(10, ticksToMs(a.resolvedAt));
            insert.flag(11, a.acked).flag(12, a.notified).int64(13, a.lastSeenGeneration);
            insert.real(14, a.value).text(15, a.summary);
            if (!insert.done()) {
                spdlog::error("SwarmStore: failed to store alert {}: {}", fingerprint, errorText(db_));
                ok = false;
            }
        }
    }
    endTransaction(db_, ok);
}

void SwarmStore::markFiringNotified(std::map<std::string, AlertInstance>& instances) {
    for (auto& [fingerprint, a] : instances)
        if (a.phase == static_cast<int32_t>(AlertPhase::Firing)) a.notified = true;
}

// ---- Alert history ----

void SwarmStore::appendAlertHistory(const AlertHistoryEntry& e) {
    if (!db_) return;
    std::lock_guard lock(mutex_);
    Statement insert(db_,
                     "INSERT INTO swarm_alert_history (fingerprint, cluster_def_id, rule_id, instance_key, severity, "
                     "event, at, summary, detail) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?);");
    insert.text(1, e.fingerprint).text(2, e.clusterDefId).text(3, e.ruleId).text(4, e.instanceKey);
    insert.int64(5, e.severity).text(6, e.event).int64(7, e.at).text(8, e.summary).text(9, e.detail);
    insert.done();
}

void SwarmStore::pruneAlertHistory(int64_t cutoffMs) {
    if (!db_) return;
    std::lock_guard lock(mutex_);
    Statement prune(db_,
                    "DELETE FROM swarm_alert_history WHERE at < ? AND fingerprint NOT IN "
                    "(SELECT fingerprint FROM swarm_alert_state);");
    prune.int64(1, cutoffMs).done();
}

// ---- Silences ----

std::vector<Silence> SwarmStore::loadSilences(const std::string& clusterDefId, int64_t nowTicks) {
    std::vector<Silence> out;
    if (!db_) return out;
    std::lock_guard lock(mutex_);
    {
        Statement expire(db_, "DELETE FROM swarm_silences WHERE cluster_def_id = ? AND until <= ?;");
        expire.text(1, clusterDefId).int64(2, ticksToMs(nowTicks)).done();
    }
    Statement select(db_,
                     "SELECT id, rule_id, target_glob, until, suppress_resolved, reason, created_by "
                     "FROM swarm_silences WHERE cluster_def_id = ?;");
    select.text(1, clusterDefId);
    while (select.row()) {
        Silence s;
        s.id = select.textAt(0);
        s.clusterDefId = clusterDefId;
        s.ruleId = select.textAt(1);
        s.targetGlob = select.textAt(2);
        s.until = silenceEndFromMs(select.int64At(3));
        s.suppressResolved = select.flagAt(4);
        s.reason = select.textAt(5);
        s.createdBy = select.textAt(6);
        if (s.until > nowTicks) out.push_back(std::move(s));
    }
    return out;
}

void SwarmStore::replaceSilences(const std::string& clusterDefId, const std::vector<Silence>& silences) {
    if (!db_) return;
    std::lock_guard lock(mutex_);
    if (!beginTransaction(db_)) return;
    bool ok = true;
    {
        Statement remove(db_, "DELETE FROM swarm_silences WHERE cluster_def_id = ?;");
        remove.text(1, clusterDefId).done();
        Statement insert(db_,
                         "INSERT OR REPLACE INTO swarm_silences (id, cluster_def_id, rule_id, target_glob, until, "
                         "suppress_resolved, reason, created_by) VALUES (?, ?, ?, ?, ?, ?, ?, ?);");
        if (!insert) {
            spdlog::error("SwarmStore: prepare failed: {}", errorText(db_));
            ok = false;
        }
        for (size_t i = 0; ok && i < silences.size(); ++i) {
            const Silence& s = silences[i];
            insert.reset();
            insert.text(1, s.id).text(2, clusterDefId).text(3, s.ruleId).text(4, s.targetGlob);
            insert.int64(5, silenceEndToMs(s.until)).flag(6, s.suppressResolved).text(7, s.reason);
            insert.text(8, s.createdBy);
            if (!insert.done()) {
                spdlog::error("SwarmStore: failed to store silence {}: {}", s.id, errorText(db_));
                ok = false;
            }
        }
    }
    endTransaction(db_, ok);
}

// ---- Metrics ----

void SwarmStore::recordMetrics(const std::string& clusterDefId, const std::vector<MetricPoint>& points,
                               int64_t tsMs) {
    if (!db_ || points.empty()) return;
    std::lock_guard lock(mutex_);
    if (!beginTransaction(db_)) return;
    bool prepared = true;
    {
        Statement insert(db_,
                         "INSERT INTO swarm_metrics (cluster_def_id, ts, series, instance_key, value) "
                         "VALUES (?, ?, ?, ?, ?);");
        prepared = static_cast<bool>(insert);
        // A failed sample keeps the ones written before it: a partial series beats none.
        for (size_t i = 0; prepared && i < points.size(); ++i) {
            const MetricPoint& p = points[i];
            insert.reset();
            insert.text(1, clusterDefId).int64(2, tsMs).text(3, p.series).text(4, p.instanceKey).real(5, p.value);
            if (!insert.done()) {
                spdlog::warn("SwarmStore: failed to record {}: {}", p.series, errorText(db_));
                break;
            }
        }
    }
    endTransaction(db_, prepared);
}

std::vector<MetricPoint> SwarmStore::metricSeries(const std::string& clusterDefId, const std::string& series,
                                                  const std::string& instanceKey, int64_t sinceMs,
                                                  int32_t limit) const {
    std::vector<MetricPoint> out;
    if (!db_) return out;
    std::lock_guard lock(mutex_);
    Statement select(db_,
                     "SELECT series, instance_key, value, ts FROM swarm_metrics WHERE cluster_def_id = ? AND "
                     "series = ? AND instance_key = ? AND ts >= ? ORDER BY ts DESC LIMIT ?;");
    select.text(1, clusterDefId).text(2, series).text(3, instanceKey).int64(4, sinceMs).int64(5, limit);
    while (select.row())
        out.push_back({select.textAt(0), select.textAt(1), select.realAt(2), select.int64At(3)});
    std::reverse(out.begin(), out.end());
    return out;
}

void SwarmStore::pruneMetrics(int64_t cutoffMs) {
    if (!db_) return;
    std::lock_guard lock(mutex_);
    Statement prune(db_, "DELETE FROM swarm_metrics WHERE ts < ?;");
    prune.int64(1, cutoffMs).done();
}

// ---- Pinned services ----

std::vector<std::string> SwarmStore::loadPinnedServices(const std::string& clusterDefId) const {
    std::vector<std::string> out;
    if (!db_) return out;
    std::lock_guard lock(mutex_);
    Statement select(db_, "SELECT service_key FROM swarm_pinned_services WHERE cluster_def_id = ?;");
    select.text(1, clusterDefId);
    while (select.row()) out.push_back(select.textAt(0));
    return out;
}

// A pin that cannot be written rolls the whole set back: committing the DELETE alone would lose every pin.
void SwarmStore::replacePinnedServices(const std::string& clusterDefId, const std::vector<std::string>& serviceKeys) {
    if (!db_) return;
    std::lock_guard lock(mutex_);
    if (!beginTransaction(db_)) return;
    bool ok = true;
    {
        Statement remove(db_, "DELETE FROM swarm_pinned_services WHERE cluster_def_id = ?;");
        remove.text(1, clusterDefId).done();
        Statement insert(db_,
                         "INSERT OR REPLACE INTO swarm_pinned_services (cluster_def_id, service_key) VALUES (?, ?);");
        if (!insert) {
            spdlog::error("SwarmStore: prepare failed: {}", errorText(db_));
            ok = false;
        }
        for (size_t i = 0; ok && i < serviceKeys.size(); ++i) {
            insert.reset();
            insert.text(1, clusterDefId).text(2, serviceKeys[i]);
            if (!insert.done()) {
                spdlog::error("SwarmStore: failed to store pin {}: {}", serviceKeys[i], errorText(db_));
                ok = false;
            }
        }
    }
    endTransaction(db_, ok);
}

// ---- Per-cluster facts ----

std::string SwarmStore::loadLastGoodProfile(const std::string& clusterDefId) const {
    if (!db_) return {};
    std::lock_guard lock(mutex_);
    Statement select(db_, "SELECT last_good_profile_id FROM swarm_cluster_state WHERE cluster_def_id = ?;");
    select.text(1, clusterDefId);
    return select.row() ? select.textAt(0) : std::string();
}

void SwarmStore::saveLastGoodProfile(const std::string& clusterDefId, const std::string& profileId) {
    if (!db_) return;
    std::lock_guard lock(mutex_);
    Statement upsert(db_,
                     "INSERT INTO swarm_cluster_state (cluster_def_id, last_good_profile_id, updated_at) "
                     "VALUES (?, ?, ?) ON CONFLICT(cluster_def_id) DO UPDATE SET "
                     "last_good_profile_id = excluded.last_good_profile_id, updated_at = excluded.updated_at;");
    upsert.text(1, clusterDefId).text(2, profileId).int64(3, wallClockMs()).done();
}

bool SwarmStore::loadAllowControl(const std::string& clusterDefId) const {
    if (!db_) return false;
    std::lock_guard lock(mutex_);
    Statement select(db_, "SELECT allow_control FROM swarm_cluster_state WHERE cluster_def_id = ?;");
    select.text(1, clusterDefId);
    return select.row() && select.flagAt(0);
}

void SwarmStore::saveAllowControl(const std::string& clusterDefId, bool allow) {
    if (!db_) return;
    std::lock_guard lock(mutex_);
    Statement upsert(db_,
                     "INSERT INTO swarm_cluster_state (cluster_def_id, allow_control, updated_at) "
                     "VALUES (?, ?, ?) ON CONFLICT(cluster_def_id) DO UPDATE SET "
                     "allow_control = excluded.allow_control, updated_at = excluded.updated_at;");
    upsert.text(1, clusterDefId).flag(2, allow).int64(3, wallClockMs()).done();
}

// ---- Node connections ----

int32_t SwarmStore::nodeProfile(const std::string& clusterDefId, const std::string& nodeKey) const {
    if (!db_ || nodeKey.empty()) return 0;
    std::lock_guard lock(mutex_);
    Statement select(db_, "SELECT profile_id FROM swarm_node_profiles WHERE cluster_def_id = ? AND hostname = ?;");
    select.text(1, clusterDefId).text(2, nodeKey);
    return select.row() ? select.int32At(0) : 0;
}

void SwarmStore::setNodeProfile(const std::string& clusterDefId, const std::string& nodeKey, int32_t profileId) {
    if (!db_ || nodeKey.empty()) return;
    std::lock_guard lock(mutex_);
    Statement upsert(db_,
                     "INSERT OR REPLACE INTO swarm_node_profiles (cluster_def_id, hostname, profile_id) "
                     "VALUES (?, ?, ?);");
    upsert.text(1, clusterDefId).text(2, nodeKey).int64(3, profileId).done();
}

void SwarmStore::deleteNodeProfile(const std::string& clusterDefId, const std::string& nodeKey) {
    if (!db_ || nodeKey.empty()) return;
    std::lock_guard lock(mutex_);
    Statement remove(db_, "DELETE FROM swarm_node_profiles WHERE cluster_def_id = ? AND hostname = ?;");
    remove.text(1, clusterDefId).text(2, nodeKey).done();
}

// ---- Alert rules ----

bool SwarmStore::rulesSaved() const {
    if (!db_) return false;
    std::lock_guard lock(mutex_);
    Statement select(db_, "SELECT saved FROM swarm_rules_meta WHERE id = 1;");
    return select.row() && select.flagAt(0);
}

std::vector<AlertRule> SwarmStore::loadAlertRules() const {
    std::vector<AlertRule> out;
    if (!db_) return out;
    std::lock_guard lock(mutex_);
    Statement select(db_,
                     "SELECT id, name, condition, target_glob, exclude_glob, threshold, window_sec, for_sec, "
                     "resolve_after_sec, severity, suppress_during_update, suppress_during_node_drain, channels, "
                     "annotation_template, enabled FROM swarm_alert_rules ORDER BY sort_order, id;");
    while (select.row()) {
        AlertRule r;
        r.id = select.textAt(0);
        r.name = select.textAt(1);
        r.condition = conditionKindFromId(select.textAt(2));
        r.targetGlob = select.textAt(3);
        r.excludeGlob = select.textAt(4);
        r.threshold = select.realAt(5);
        r.windowSec = select.int32At(6);
        r.forSec = select.int32At(7);
        r.resolveAfterSec = select.int32At(8);
        r.severity = parseSeverity(select.textAt(9));
        r.suppressDuringUpdate = select.flagAt(10);
        r.suppressDuringNodeDrain = select.flagAt(11);
        r.channels = splitChannels(select.textAt(12));
        r.annotationTemplate = select.textAt(13);
        r.enabled = select.flagAt(14);
        out.push_back(std::move(r));
    }
    return out;
}

// The marker is part of the same transaction as the rules, and a marker that cannot be written undoes the save:
// rules stored without it would be ignored at the next start in favour of the seeded set.
bool SwarmStore::replaceAlertRules(const std::vector<AlertRule>& rules) {
    if (!db_) return false;
    std::lock_guard lock(mutex_);
    if (!beginTransaction(db_)) return false;
    bool ok = true;
    {
        Statement remove(db_, "DELETE FROM swarm_alert_rules;");
        remove.done();
        Statement insert(db_,
                         "INSERT OR REPLACE INTO swarm_alert_rules (id, name, condition, target_glob, exclude_glob, "
                         "threshold, window_sec, for_sec, resolve_after_sec, severity, suppress_during_update, "
                         "suppress_during_node_drain, channels, annotation_template, enabled, sort_order) "
                         "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);");
        ok = static_cast<bool>(insert);
        int64_t sortOrder = 0;
        for (size_t i = 0; ok && i < rules.size(); ++i) {
            const AlertRule& r = rules[i];
            if (r.id.empty()) continue;
            insert.reset();
            insert.text(1, r.id).text(2, r.name).text(3, conditionIdOf(r.condition)).text(4, r.targetGlob);
            insert.text(5, r.excludeGlob).real(6, r.threshold).int64(7, r.windowSec).int64(8, r.forSec);
            insert.int64(9, r.resolveAfterSec).text(10, severityId(r.severity));
            insert.flag(11, r.suppressDuringUpdate).flag(12, r.suppressDuringNodeDrain);
            insert.text(13, joinChannels(r.channels)).text(14, r.annotationTemplate).flag(15, r.enabled);
            insert.int64(16, sortOrder++);
            if (!insert.done()) {
                spdlog::error("SwarmStore: rule insert failed: {}", errorText(db_));
                ok = false;
            }
        }
        if (ok) {
            Statement marker(db_, "INSERT OR REPLACE INTO swarm_rules_meta (id, saved) VALUES (1, 1);");
            if (!marker.done()) {
                spdlog::error("SwarmStore: rules marker failed: {}", errorText(db_));
                ok = false;
            }
        }
    }
    return endTransaction(db_, ok);
}

// ---- Webhooks ----

std::vector<WebhookConfig> SwarmStore::loadWebhooks() const {
    std::vector<WebhookConfig> out;
    if (!db_) return out;
    std::lock_guard lock(mutex_);
    Statement select(db_,
                     "SELECT id, name, credential_ref, format, body_template, headers_json, min_severity, enabled "
                     "FROM swarm_webhooks ORDER BY name, id;");
    while (select.row()) {
        WebhookConfig w;
        w.id = select.textAt(0);
        w.name = select.textAt(1);
        w.credentialRef = select.textAt(2);
        w.format = webhookFormatFromName(select.textAt(3));
        w.bodyTemplate = select.textAt(4);
        w.headers = webhookHeadersFromJson(select.textAt(5));
        w.minSeverity = minSeverityFromStored(select.int64At(6));
        w.enabled = select.flagAt(7);
        out.push_back(std::move(w));
    }
    return out;
}

// Only the header names are written: their values are secrets and live in the credential store with the URL.
bool SwarmStore::replaceWebhooks(const std::vector<WebhookConfig>& webhooks) {
    if (!db_) return false;
    std::lock_guard lock(mutex_);
    if (!beginTransaction(db_)) return false;
    bool ok = true;
    {
        Statement remove(db_, "DELETE FROM swarm_webhooks;");
        ok = remove.done();
        Statement insert(db_,
                         "INSERT OR REPLACE INTO swarm_webhooks (id, name, credential_ref, format, body_template, "
                         "headers_json, min_severity, enabled) VALUES (?, ?, ?, ?, ?, ?, ?, ?);");
        ok = ok && static_cast<bool>(insert);
        for (size_t i = 0; ok && i < webhooks.size(); ++i) {
            const WebhookConfig& w = webhooks[i];
            if (w.id.empty()) continue;
            const std::string headers = webhookHeaderNamesToJson(w.headers);
            insert.reset();
            insert.text(1, w.id).text(2, w.name).text(3, w.credentialRef).text(4, webhookFormatName(w.format));
            insert.text(5, w.bodyTemplate).text(6, headers).int64(7, w.minSeverity).flag(8, w.enabled);
            if (!insert.done()) {
                spdlog::error("SwarmStore: webhook insert failed: {}", errorText(db_));
                ok = false;
            }
        }
    }
    return endTransaction(db_, ok);
}

// ---- Audit trail ----

int64_t SwarmStore::insertAudit(const AuditEntry& e) {
    Statement insert(db_, kAuditInsert);
    if (!insert) {
        spdlog::error("SwarmStore: audit insert failed to prepare: {}", errorText(db_));
        return 0;
    }
    insert.int64(1, e.at).text(2, e.clusterDefId).text(3, e.clusterName).text(4, e.viaNode).text(5, e.actor);
    insert.text(6, e.kind).text(7, e.target).text(8, e.command).text(9, e.result).int64(10, e.exitCode);
    insert.text(11, e.stderrText).int64(12, e.durationMs).flag(13, e.readOnlyBlocked);
    if (!insert.done()) {
        spdlog::error("SwarmStore: audit insert failed: {}", errorText(db_));
        return 0;
    }
    return sqlite3_last_insert_rowid(db_);
}

void SwarmStore::appendAudit(const AuditEntry& entry) {
    if (!db_) return;
    std::lock_guard lock(mutex_);
    insertAudit(entry);
}

int64_t SwarmStore::beginAudit(const AuditEntry& entry) {
    if (!db_) return 0;
    std::lock_guard lock(mutex_);
    AuditEntry inFlight = entry;
    inFlight.result = "in-flight";
    return insertAudit(inFlight);
}

void SwarmStore::finishAudit(int64_t id, const std::string& result, int32_t exitCode, const std::string& stderrText,
                             int64_t durationMs, bool readOnlyBlocked) {
    if (!db_ || id <= 0) return;
    std::lock_guard lock(mutex_);
    Statement update(db_,
                     "UPDATE swarm_audit SET result = ?, exit_code = ?, stderr = ?, duration_ms = ?, "
                     "read_only_blocked = ? WHERE id = ?;");
    if (!update) {
        spdlog::error("SwarmStore: audit update failed to prepare: {}", errorText(db_));
        return;
    }
    update.text(1, result).int64(2, exitCode).text(3, stderrText).int64(4, durationMs).flag(5, readOnlyBlocked);
    update.int64(6, id);
    if (!update.done()) spdlog::error("SwarmStore: audit update failed: {}", errorText(db_));
}

std::vector<AuditEntry> SwarmStore::queryAudit(const std::string& clusterDefId, int32_t limit) const {
    std::vector<AuditEntry> out;
    if (!db_) return out;
    std::lock_guard lock(mutex_);
    const std::string sql = std::string(kAuditColumns) +
                            (clusterDefId.empty() ? "ORDER BY at DESC, id DESC LIMIT ?;"
                                                  : "WHERE cluster_def_id = ? ORDER BY at DESC, id DESC LIMIT ?;");
    Statement select(db_, sql.c_str());
    if (clusterDefId.empty())
        select.int64(1, limit);
    else
        select.text(1, clusterDefId).int64(2, limit);
    while (select.row()) {
        AuditEntry e;
        e.at = select.int64At(0);
        e.clusterDefId = select.textAt(1);
        e.clusterName = select.textAt(2);
        e.viaNode = select.textAt(3);
        e.actor = select.textAt(4);
        e.kind = select.textAt(5);
        e.target = select.textAt(6);
        e.command = select.textAt(7);
        e.result = select.textAt(8);
        e.exitCode = select.int32At(9);
        e.stderrText = select.textAt(10);
        e.durationMs = select.int64At(11);
        e.readOnlyBlocked = select.flagAt(12);
        out.push_back(std::move(e));
    }
    return out;
}

} // namespace ovrin::swarm
