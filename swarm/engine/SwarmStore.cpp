/*
 * Persists alert state and history, silences, metrics, pinned services, rules, webhooks, node
 * connections and an audit trail in one SQLite file over one connection. The constructor opens the
 * file and brings the schema up to date; if the open fails, later loads return empty or default
 * values and saves do nothing. Methods that touch the database test db_ first, then hold mutex_
 * while they prepare, bind and step a statement. Sets that are saved whole are deleted and
 * rewritten in one transaction, so a failed insert leaves the previous rows in place. Alert and
 * silence times are ticks in memory and milliseconds in the file, converted at this boundary.
 */
#include "swarm/engine/SwarmStore.h"

#include "swarm/engine/SwarmWebhooks.h"

#include "connections/SqliteStatement.h"

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>

namespace ovrin::swarm {
namespace {

// Runs on each open, so each statement has to be repeatable. IF NOT EXISTS creates what is absent
// but leaves an existing table as it is: a column added here reaches older files only through a
// matching ensureColumn call in the constructor. The CHECK on swarm_rules_meta limits it to a
// single row. A fingerprint is the whole key of swarm_alert_state, so two clusters cannot both
// store the same one.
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

// One tick is 100 nanoseconds. Only alert state and silences pass through this scale; history,
// metric and audit times are bound and read as they stand.
constexpr int64_t kTicksPerMs = 10000;
// The limits at which msToTicks saturates.
constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t kInt64Min = std::numeric_limits<int64_t>::min();

// Division drops the part below a millisecond, so a save and load can move a time slightly: 15,999
// ticks are stored as 1 ms and come back as 10,000.
int64_t ticksToMs(int64_t ticks) { return ticks / kTicksPerMs; }

// A stored value too large for ticks (a damaged or foreign file) saturates instead of overflowing.
int64_t msToTicks(int64_t ms) {
    // The bounds are compared after division, because multiplying first would already be the
    // signed overflow this avoids. The largest value that still scales is 922,337,203,685,477 ms;
    // one more gives kInt64Max.
    if (ms > kInt64Max / kTicksPerMs) return kInt64Max;
    if (ms < kInt64Min / kTicksPerMs) return kInt64Min;
    return ms * kTicksPerMs;
}

// kSilenceUntilResumed is a marker, not a time, so it is stored unscaled. Dividing it would turn
// it into an ordinary number that silenceEndFromMs could no longer recognise.
int64_t silenceEndToMs(int64_t until) { return until == kSilenceUntilResumed ? until : ticksToMs(until); }
// The inverse of silenceEndToMs. The marker has to be tested before scaling, or an open-ended
// silence would come back as a different end time.
int64_t silenceEndFromMs(int64_t stored) {
    return stored == kSilenceUntilResumed ? stored : msToTicks(stored);
}

// Supplies updated_at for the per-cluster rows; the other stored times come from the callers.
int64_t wallClockMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// SQLite keeps the message of the latest call on the connection, so this must be read before
// another statement runs on it. The null test matters after a failed open, which can leave no
// handle at all.
std::string errorText(sqlite3* db) {
    const char* message = db ? sqlite3_errmsg(db) : nullptr;
    return message ? message : "unknown";
}

// Names the phases worth keeping across a restart. An instance in another phase is skipped on
// save, and since the save replaces the whole set, its earlier row disappears.
bool isStoredPhase(int32_t phase) {
    return phase == static_cast<int32_t>(AlertPhase::Pending) || phase == static_cast<int32_t>(AlertPhase::Firing) ||
           phase == static_cast<int32_t>(AlertPhase::Resolving);
}

// Writes no escapes, so a channel name must not contain a comma if splitChannels is to return the
// same list. An empty list gives an empty string.
std::string joinChannels(const std::vector<std::string>& channels) {
    std::string out;
    for (size_t i = 0; i < channels.size(); ++i) {
        if (i > 0) out += ',';
        out += channels[i];
    }
    return out;
}

// Empty pieces are dropped: "a,,b," gives "a" and "b", and an empty string gives no channels
// rather than one empty name.
std::vector<std::string> splitChannels(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    // The test is <= so that the piece after the last comma is still visited. With no comma left,
    // the end of the text acts as one, which sets start to size + 1 and ends the loop.
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        if (comma > start) out.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    return out;
}

// Clamps to the range 0 to 2 while the value is still 64 bits wide, so a huge stored number cannot
// wrap when narrowed: -3 gives 0, 1 stays 1 and 7 gives 2.
int32_t minSeverityFromStored(int64_t stored) {
    if (stored < 1) return 0;
    return stored == 1 ? 1 : 2;
}

// For statements without parameters or results. No error text is collected here, so callers that
// want it use errorText straight afterwards.
bool exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

// A replacement that could not start its transaction writes nothing: its DELETE would otherwise commit on its own
// and leave the set half-written.
bool beginTransaction(sqlite3* db) {
    // IMMEDIATE takes the write lock at once. Waiting for another writer therefore happens here,
    // before anything has been deleted, and a timeout is reported as a failure to begin.
    if (exec(db, "BEGIN IMMEDIATE;")) return true;
    spdlog::error("SwarmStore: could not begin a transaction: {}", errorText(db));
    return false;
}

// A COMMIT that fails leaves the transaction open, which would swallow every later write; roll it back instead.
// True when the transaction was committed.
bool endTransaction(sqlite3* db, bool commit) {
    // With commit false this goes straight to the rollback, which is how callers discard a set
    // after a failed write.
    if (commit) {
        if (exec(db, "COMMIT;")) return true;
        spdlog::error("SwarmStore: commit failed: {}", errorText(db));
    }
    // Some errors, such as a full disk, make SQLite roll back by itself. Autocommit is then on
    // again and a second ROLLBACK would only fail, so it is issued only while a transaction is
    // still open.
    if (!sqlite3_get_autocommit(db)) exec(db, "ROLLBACK;");
    return false;
}

// The thirteen placeholders follow the column list, and insertAudit binds by position. A new
// column has to be added in both lists here and in the bind calls.
constexpr const char* kAuditInsert =
    "INSERT INTO swarm_audit (at, cluster_def_id, cluster_name, via_node, actor, kind, target, command, result, "
    "exit_code, stderr, duration_ms, read_only_blocked) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);";

// The column order sets the indexes queryAudit reads, counted from 0. The text ends in a space
// because queryAudit appends its WHERE or ORDER BY clause directly.
constexpr const char* kAuditColumns =
    "SELECT at, cluster_def_id, cluster_name, via_node, actor, kind, target, command, result, exit_code, stderr, "
    "duration_ms, read_only_blocked FROM swarm_audit ";

} // namespace

// Does not throw on a failed open: it logs and returns before db_ is assigned, and isOpen then
// tells callers that nothing will be kept.
SwarmStore::SwarmStore(const std::string& path) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        spdlog::error("SwarmStore: failed to open {}: {}", path, errorText(db));
        // SQLite can hand back a handle even when opening fails, and it must still be closed.
        // Closing a null handle does nothing.
        sqlite3_close(db);
        return;
    }
    db_ = db;
    // Another connection to the file (a second copy of the program, a backup reading it) holds a lock for a moment:
    // wait for it rather than fail the schema and every write after it.
    sqlite3_busy_timeout(db_, 5000);
    // Write-ahead logging lets readers in other connections continue while this one writes. The
    // result is not checked: if the mode cannot be changed, the database goes on working in its
    // previous one.
    exec(db_, "PRAGMA journal_mode=WAL;");
    char* error = nullptr;
    // A failure here is logged but leaves the store open, so isOpen says that the file was opened,
    // not that each table exists.
    if (sqlite3_exec(db_, kSchema, nullptr, nullptr, &error) != SQLITE_OK) {
        spdlog::error("SwarmStore: migration failed: {}", error ? error : "unknown");
    }
    // The message is allocated by SQLite and has to be released with its own function; on success
    // the pointer is still null, which is accepted.
    sqlite3_free(error);
    // Needed for files whose swarm_cluster_state was created without allow_control. In a new file
    // the schema has already made the column, so this returns early.
    ensureColumn("swarm_cluster_state", "allow_control", "INTEGER NOT NULL DEFAULT 0");
}

// Statements must be gone before the connection is closed. They are locals of the methods here, so
// none outlives its call.
SwarmStore::~SwarmStore() {
    if (db_) sqlite3_close(db_);
}

bool SwarmStore::isOpen() const { return db_ != nullptr; }

// Asks SQLite for the table's columns and alters the table only when the name is not among them,
// so it can run at each open. Table and column names cannot be bound as parameters and are pasted
// into the SQL, so pass fixed identifiers. A NOT NULL declaration needs a non-null default,
// because SQLite has to fill the rows that already exist.
void SwarmStore::ensureColumn(const char* table, const char* column, const char* declaration) {
    {
        // The inner scope ends this statement before the ALTER below, so that no read of the
        // table's layout is still open while it changes. Field 1 of a table_info row is the column
        // name.
        SqliteStatement info(std::nothrow, db_, (std::string("PRAGMA table_info(") + table + ");").c_str());
        while (info.stepRow())
            if (info.text(1) == column) return;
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
    // Gives the instances keyed by fingerprint, with the cluster id taken from the argument rather
    // than read back. An empty map can mean a closed store, a failed query or a cluster with no
    // stored alerts.
    std::map<std::string, AlertInstance> out;
    if (!db_) return out;
    std::lock_guard lock(mutex_);
    SqliteStatement select(std::nothrow, db_,
                           "SELECT fingerprint, rule_id, instance_key, phase, severity, active_since, phase_since, "
                           "fired_at, resolved_at, acked, notified, last_seen_generation, value, summary "
                           "FROM swarm_alert_state WHERE cluster_def_id = ?;");
    select.bind(1, clusterDefId);
    while (select.stepRow()) {
        AlertInstance a;
        // Read indexes count from 0 in SELECT order, while bind positions count from 1. Inserting
        // a column in the middle of the SELECT shifts all the indexes after it.
        a.fingerprint = select.text(0);
        a.ruleId = select.text(1);
        a.clusterId = clusterDefId;
        a.instanceKey = select.text(2);
        a.phase = select.integer(3);
        a.severity = select.integer(4);
        a.activeSince = msToTicks(select.integer64(5));
        a.phaseSince = msToTicks(select.integer64(6));
        a.firedAt = msToTicks(select.integer64(7));
        a.resolvedAt = msToTicks(select.integer64(8));
        a.acked = select.flag(9);
        a.notified = select.flag(10);
        a.lastSeenGeneration = select.integer64(11);
        a.value = select.real(12);
        a.summary = select.text(13);
        // The key is read from the instance before its contents are moved: std::move is only a
        // cast, and the move happens in the assignment, once the map slot exists.
        out[a.fingerprint] = std::move(a);
    }
    return out;
}

// Makes the stored set of this cluster equal to the map: rows absent from it go, and an empty map
// clears the cluster. The outcome is not returned; on failure the old rows stay and the log says
// why. The row takes its fingerprint from the map key and its cluster from the argument, not from
// the fields of the instance.
void SwarmStore::replaceAlertState(const std::string& clusterDefId,
                                   const std::map<std::string, AlertInstance>& instances) {
    if (!db_) return;
    std::lock_guard lock(mutex_);
    if (!beginTransaction(db_)) return;
    bool ok = true;
    {
        // This scope ends both statements before endTransaction runs, since SQLite will not commit
        // while a write statement is unfinished.
        SqliteStatement remove(std::nothrow, db_, "DELETE FROM swarm_alert_state WHERE cluster_def_id = ?;");
        remove.bind(1, clusterDefId).stepDone();
        // A plain INSERT, unlike the other sets: a fingerprint already stored under another
        // cluster violates the primary key and rolls the whole replacement back.
        SqliteStatement insert(std::nothrow, db_,
                               "INSERT INTO swarm_alert_state (fingerprint, cluster_def_id, rule_id, instance_key, "
                               "phase, severity, active_since, phase_since, fired_at, resolved_at, acked, notified, "
                               "last_seen_generation, value, summary) "
                               "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);");
        if (!insert) {
            spdlog::error("SwarmStore: prepare failed: {}", errorText(db_));
            ok = false;
        }
        for (auto it = instances.begin(); ok && it != instances.end(); ++it) {
            const auto& [fingerprint, a] = *it;
            if (!isStoredPhase(a.phase)) continue;
            // SQLite refuses new bindings on a statement that has been stepped until it is reset.
            // Old bindings survive the reset, so each round sets all fifteen again.
            insert.reset();
            insert.bind(1, fingerprint).bind(2, clusterDefId).bind(3, a.ruleId).bind(4, a.instanceKey);
            insert.bind(5, a.phase).bind(6, a.severity);
            insert.bind(7, ticksToMs(a.activeSince)).bind(8, ticksToMs(a.phaseSince));
            insert.bind(9, ticksToMs(a.firedAt)).bind(10, ticksToMs(a.resolvedAt));
            insert.bind(11, a.acked).bind(12, a.notified).bind(13, a.lastSeenGeneration);
            insert.bind(14, a.value).bind(15, a.summary);
            if (!insert.stepDone()) {
                spdlog::error("SwarmStore: failed to store alert {}: {}", fingerprint, errorText(db_));
                ok = false;
            }
        }
    }
    endTransaction(db_, ok);
}

// Changes only the caller's map, without lock or database; the flags reach the file when the map
// is next given to replaceAlertState. Pending and resolving instances keep the flag they had.
void SwarmStore::markFiringNotified(std::map<std::string, AlertInstance>& instances) {
    for (auto& [fingerprint, a] : instances)
        if (a.phase == static_cast<int32_t>(AlertPhase::Firing)) a.notified = true;
}

// ---- Alert history ----

void SwarmStore::appendAlertHistory(const AlertHistoryEntry& e) {
    // One INSERT outside a transaction commits by itself. The time is stored as given and has to
    // be in milliseconds, because pruneAlertHistory compares it with a millisecond cutoff.
    if (!db_) return;
    std::lock_guard lock(mutex_);
    SqliteStatement insert(std::nothrow, db_,
                           "INSERT INTO swarm_alert_history (fingerprint, cluster_def_id, rule_id, instance_key, "
                           "severity, event, at, summary, detail) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?);");
    insert.bind(1, e.fingerprint).bind(2, e.clusterDefId).bind(3, e.ruleId).bind(4, e.instanceKey);
    insert.bind(5, e.severity).bind(6, e.event).bind(7, e.at).bind(8, e.summary).bind(9, e.detail);
    insert.stepDone();
}

// Works across all clusters and spares the history of alerts that still have a state row, however
// old. With a cutoff of 1,000, an entry at 900 stays if its fingerprint is in swarm_alert_state
// and goes if it is not; an entry at 1,000 stays either way.
void SwarmStore::pruneAlertHistory(int64_t cutoffMs) {
    if (!db_) return;
    std::lock_guard lock(mutex_);
    SqliteStatement prune(std::nothrow, db_,
                          "DELETE FROM swarm_alert_history WHERE at < ? AND fingerprint NOT IN "
                          "(SELECT fingerprint FROM swarm_alert_state);");
    prune.bind(1, cutoffMs).stepDone();
}

// ---- Silences ----

std::vector<Silence> SwarmStore::loadSilences(const std::string& clusterDefId, int64_t nowTicks) {
    // Loading also deletes this cluster's expired silences, so it writes to the file. The current
    // time comes in as ticks and decides both the deletion and the filter below.
    std::vector<Silence> out;
    if (!db_) return out;
    std::lock_guard lock(mutex_);
    {
        SqliteStatement expire(std::nothrow, db_,
                               "DELETE FROM swarm_silences WHERE cluster_def_id = ? AND until <= ?;");
        // The column holds milliseconds, so the time is converted first. At 50,009 ticks the limit
        // is 5: a silence ending at 5 ms is deleted and one ending at 6 ms stays.
        expire.bind(1, clusterDefId).bind(2, ticksToMs(nowTicks)).stepDone();
    }
    SqliteStatement select(std::nothrow, db_,
                           "SELECT id, rule_id, target_glob, until, suppress_resolved, reason, created_by "
                           "FROM swarm_silences WHERE cluster_def_id = ?;");
    select.bind(1, clusterDefId);
    while (select.stepRow()) {
        Silence s;
        s.id = select.text(0);
        s.clusterDefId = clusterDefId;
        s.ruleId = select.text(1);
        s.targetGlob = select.text(2);
        s.until = silenceEndFromMs(select.integer64(3));
        s.suppressResolved = select.flag(4);
        s.reason = select.text(5);
        s.createdBy = select.text(6);
        // Repeats the expiry test in ticks, so that an ended silence is not returned even when the
        // DELETE could not run, for instance because the file was locked.
        if (s.until > nowTicks) out.push_back(std::move(s));
    }
    return out;
}

// Replaces this cluster's silences as a whole, with the same all-or-nothing rule as
// replaceAlertState. If an id occurs twice in the list, the later entry wins.
void SwarmStore::replaceSilences(const std::string& clusterDefId, const std::vector<Silence>& silences) {
    if (!db_) return;
    std::lock_guard lock(mutex_);
    if (!beginTransaction(db_)) return;
    bool ok = true;
    {
        SqliteStatement remove(std::nothrow, db_, "DELETE FROM swarm_silences WHERE cluster_def_id = ?;");
        remove.bind(1, clusterDefId).stepDone();
        SqliteStatement insert(std::nothrow, db_,
                               "INSERT OR REPLACE INTO swarm_silences (id, cluster_def_id, rule_id, target_glob, "
                               "until, suppress_resolved, reason, created_by) VALUES (?, ?, ?, ?, ?, ?, ?, ?);");
        if (!insert) {
            spdlog::error("SwarmStore: prepare failed: {}", errorText(db_));
            ok = false;
        }
        for (size_t i = 0; ok && i < silences.size(); ++i) {
            const Silence& s = silences[i];
            insert.reset();
            insert.bind(1, s.id).bind(2, clusterDefId).bind(3, s.ruleId).bind(4, s.targetGlob);
            // The end time goes through silenceEndToMs rather than plain ticksToMs, so that the
            // open-ended marker reaches the file unchanged.
            insert.bind(5, silenceEndToMs(s.until)).bind(6, s.suppressResolved).bind(7, s.reason);
            insert.bind(8, s.createdBy);
            if (!insert.stepDone()) {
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
    // An empty batch returns before a transaction is begun, which avoids taking the write lock for
    // nothing.
    if (!db_ || points.empty()) return;
    std::lock_guard lock(mutex_);
    // One transaction for the batch saves a separate commit for each point. All points get the
    // same tsMs, and the table has no unique key, so recording a batch twice stores it twice.
    if (!beginTransaction(db_)) return;
    bool prepared = true;
    {
        SqliteStatement insert(std::nothrow, db_,
                               "INSERT INTO swarm_metrics (cluster_def_id, ts, series, instance_key, value) "
                               "VALUES (?, ?, ?, ?, ?);");
        prepared = static_cast<bool>(insert);
        // A failed sample keeps the ones written before it: a partial series beats none.
        for (size_t i = 0; prepared && i < points.size(); ++i) {
            const MetricPoint& p = points[i];
            insert.reset();
            insert.bind(1, clusterDefId).bind(2, tsMs).bind(3, p.series).bind(4, p.instanceKey).bind(5, p.value);
            if (!insert.stepDone()) {
                spdlog::warn("SwarmStore: failed to record {}: {}", p.series, errorText(db_));
                break;
            }
        }
    }
    // Only a failed prepare rolls back. After a failed insert the loop has stopped, but prepared
    // is still true and the earlier points are committed.
    endTransaction(db_, prepared);
}

// Returns the newest points of one series, oldest first. sinceMs is inclusive, and the instance
// key must match exactly, so an empty key finds only points stored with an empty key. SQLite
// treats a negative limit as no limit.
std::vector<MetricPoint> SwarmStore::metricSeries(const std::string& clusterDefId, const std::string& series,
                                                  const std::string& instanceKey, int64_t sinceMs,
                                                  int32_t limit) const {
    std::vector<MetricPoint> out;
    if (!db_) return out;
    std::lock_guard lock(mutex_);
    SqliteStatement select(std::nothrow, db_,
                           "SELECT series, instance_key, value, ts FROM swarm_metrics WHERE cluster_def_id = ? AND "
                           "series = ? AND instance_key = ? AND ts >= ? ORDER BY ts DESC LIMIT ?;");
    // The three equality tests and the range on ts follow the column order of idx_metrics_lookup,
    // which lets SQLite read the rows already sorted by time. Changing one calls for a look at the
    // other.
    select.bind(1, clusterDefId).bind(2, series).bind(3, instanceKey).bind(4, sinceMs).bind(5, limit);
    while (select.stepRow())
        out.push_back({select.text(0), select.text(1), select.real(2), select.integer64(3)});
    // The query runs newest first so that LIMIT cuts off the oldest points. With times 10, 20, 30,
    // 40 and a limit of 2 it gives 40, 30, and the reversal makes that 30, 40.
    std::reverse(out.begin(), out.end());
    return out;
}

// Applies to the metrics of all clusters at once. A point exactly at the cutoff is kept.
void SwarmStore::pruneMetrics(int64_t cutoffMs) {
    if (!db_) return;
    std::lock_guard lock(mutex_);
    SqliteStatement prune(std::nothrow, db_, "DELETE FROM swarm_metrics WHERE ts < ?;");
    prune.bind(1, cutoffMs).stepDone();
}

// ---- Pinned services ----

std::vector<std::string> SwarmStore::loadPinnedServices(const std::string& clusterDefId) const {
    // The query has no ORDER BY, so the order of the keys is not defined and need not match the
    // order in which they were saved.
    std::vector<std::string> out;
    if (!db_) return out;
    std::lock_guard lock(mutex_);
    SqliteStatement select(std::nothrow, db_,
                           "SELECT service_key FROM swarm_pinned_services WHERE cluster_def_id = ?;");
    select.bind(1, clusterDefId);
    while (select.stepRow()) out.push_back(select.text(0));
    return out;
}

// A pin that cannot be written rolls the whole set back: committing the DELETE alone would lose every pin.
void SwarmStore::replacePinnedServices(const std::string& clusterDefId, const std::vector<std::string>& serviceKeys) {
    if (!db_) return;
    std::lock_guard lock(mutex_);
    if (!beginTransaction(db_)) return;
    bool ok = true;
    {
        SqliteStatement remove(std::nothrow, db_, "DELETE FROM swarm_pinned_services WHERE cluster_def_id = ?;");
        remove.bind(1, clusterDefId).stepDone();
        // Cluster and service key together form the primary key, so OR REPLACE folds a repeated
        // key into one row where a plain INSERT would fail and undo the set.
        SqliteStatement insert(std::nothrow, db_,
                               "INSERT OR REPLACE INTO swarm_pinned_services (cluster_def_id, service_key) "
                               "VALUES (?, ?);");
        if (!insert) {
            spdlog::error("SwarmStore: prepare failed: {}", errorText(db_));
            ok = false;
        }
        for (size_t i = 0; ok && i < serviceKeys.size(); ++i) {
            insert.reset();
            insert.bind(1, clusterDefId).bind(2, serviceKeys[i]);
            if (!insert.stepDone()) {
                spdlog::error("SwarmStore: failed to store pin {}: {}", serviceKeys[i], errorText(db_));
                ok = false;
            }
        }
    }
    endTransaction(db_, ok);
}

// ---- Per-cluster facts ----

std::string SwarmStore::loadLastGoodProfile(const std::string& clusterDefId) const {
    // The result is empty when the store is closed, when the cluster has no row, and also when its
    // row was created by saveAllowControl, which leaves this column at its default.
    if (!db_) return {};
    std::lock_guard lock(mutex_);
    SqliteStatement select(std::nothrow, db_,
                           "SELECT last_good_profile_id FROM swarm_cluster_state WHERE cluster_def_id = ?;");
    select.bind(1, clusterDefId);
    return select.stepRow() ? select.text(0) : std::string();
}

// Shares one row per cluster with saveAllowControl. The ON CONFLICT clause updates only the named
// columns; INSERT OR REPLACE would delete the row first and so reset allow_control to 0.
void SwarmStore::saveLastGoodProfile(const std::string& clusterDefId, const std::string& profileId) {
    if (!db_) return;
    std::lock_guard lock(mutex_);
    SqliteStatement upsert(std::nothrow, db_,
                           "INSERT INTO swarm_cluster_state (cluster_def_id, last_good_profile_id, updated_at) "
                           "VALUES (?, ?, ?) ON CONFLICT(cluster_def_id) DO UPDATE SET "
                           "last_good_profile_id = excluded.last_good_profile_id, updated_at = excluded.updated_at;");
    upsert.bind(1, clusterDefId).bind(2, profileId).bind(3, wallClockMs()).stepDone();
}

// Control is off unless a stored row says otherwise: a closed store, a failed query and an unknown
// cluster all give false.
bool SwarmStore::loadAllowControl(const std::string& clusterDefId) const {
    if (!db_) return false;
    std::lock_guard lock(mutex_);
    SqliteStatement select(std::nothrow, db_,
                           "SELECT allow_control FROM swarm_cluster_state WHERE cluster_def_id = ?;");
    select.bind(1, clusterDefId);
    return select.stepRow() && select.flag(0);
}

// The counterpart of saveLastGoodProfile on the same row, and for the same reason an upsert that
// leaves last_good_profile_id alone. Both set updated_at, so that time does not tell which of the
// two values changed.
void SwarmStore::saveAllowControl(const std::string& clusterDefId, bool allow) {
    if (!db_) return;
    std::lock_guard lock(mutex_);
    SqliteStatement upsert(std::nothrow, db_,
                           "INSERT INTO swarm_cluster_state (cluster_def_id, allow_control, updated_at) "
                           "VALUES (?, ?, ?) ON CONFLICT(cluster_def_id) DO UPDATE SET "
                           "allow_control = excluded.allow_control, updated_at = excluded.updated_at;");
    upsert.bind(1, clusterDefId).bind(2, allow).bind(3, wallClockMs()).stepDone();
}

// ---- Node connections ----

int32_t SwarmStore::nodeProfile(const std::string& clusterDefId, const std::string& nodeKey) const {
    // 0 stands for no stored profile and is also the answer for an empty key or a closed store.
    // The key is matched against the hostname column.
    if (!db_ || nodeKey.empty()) return 0;
    std::lock_guard lock(mutex_);
    SqliteStatement select(std::nothrow, db_,
                           "SELECT profile_id FROM swarm_node_profiles WHERE cluster_def_id = ? AND hostname = ?;");
    select.bind(1, clusterDefId).bind(2, nodeKey);
    return select.stepRow() ? select.integer(0) : 0;
}

// OR REPLACE is enough here because the row holds nothing besides its key and the profile id, so
// no other value is lost. Saving 0 reads back just like having no row.
void SwarmStore::setNodeProfile(const std::string& clusterDefId, const std::string& nodeKey, int32_t profileId) {
    if (!db_ || nodeKey.empty()) return;
    std::lock_guard lock(mutex_);
    SqliteStatement upsert(std::nothrow, db_,
                           "INSERT OR REPLACE INTO swarm_node_profiles (cluster_def_id, hostname, profile_id) "
                           "VALUES (?, ?, ?);");
    upsert.bind(1, clusterDefId).bind(2, nodeKey).bind(3, profileId).stepDone();
}

// Removing a node that has no row changes nothing. Afterwards nodeProfile returns 0 for it.
void SwarmStore::deleteNodeProfile(const std::string& clusterDefId, const std::string& nodeKey) {
    if (!db_ || nodeKey.empty()) return;
    std::lock_guard lock(mutex_);
    SqliteStatement remove(std::nothrow, db_,
                           "DELETE FROM swarm_node_profiles WHERE cluster_def_id = ? AND hostname = ?;");
    remove.bind(1, clusterDefId).bind(2, nodeKey).stepDone();
}

// ---- Alert rules ----

bool SwarmStore::rulesSaved() const {
    // Separates a rule set that was saved empty from one that was never saved; loadAlertRules
    // returns an empty list for both.
    if (!db_) return false;
    std::lock_guard lock(mutex_);
    SqliteStatement select(std::nothrow, db_, "SELECT saved FROM swarm_rules_meta WHERE id = 1;");
    return select.stepRow() && select.flag(0);
}

// Rules come back in the order they were saved, with the id as tie-breaker. Condition and severity
// are stored as text ids and turned back into their in-memory form here, so changing those ids
// affects existing files.
std::vector<AlertRule> SwarmStore::loadAlertRules() const {
    std::vector<AlertRule> out;
    if (!db_) return out;
    std::lock_guard lock(mutex_);
    SqliteStatement select(std::nothrow, db_,
                           "SELECT id, name, condition, target_glob, exclude_glob, threshold, window_sec, for_sec, "
                           "resolve_after_sec, severity, suppress_during_update, suppress_during_node_drain, channels, "
                           "annotation_template, enabled FROM swarm_alert_rules ORDER BY sort_order, id;");
    while (select.stepRow()) {
        AlertRule r;
        r.id = select.text(0);
        r.name = select.text(1);
        r.condition = conditionKindFromId(select.text(2));
        r.targetGlob = select.text(3);
        r.excludeGlob = select.text(4);
        r.threshold = select.real(5);
        r.windowSec = select.integer(6);
        r.forSec = select.integer(7);
        r.resolveAfterSec = select.integer(8);
        r.severity = parseSeverity(select.text(9));
        r.suppressDuringUpdate = select.flag(10);
        r.suppressDuringNodeDrain = select.flag(11);
        r.channels = splitChannels(select.text(12));
        r.annotationTemplate = select.text(13);
        r.enabled = select.flag(14);
        out.push_back(std::move(r));
    }
    return out;
}

// The marker is part of the same transaction as the rules, and a marker that cannot be written undoes the save:
// rules stored without it would be ignored at the next start in favour of the seeded set.
bool SwarmStore::replaceAlertRules(const std::vector<AlertRule>& rules) {
    // Rules are not tied to a cluster, so the DELETE below has no WHERE and the list given must be
    // the complete set. True means that rules and marker are both committed; an empty list still
    // sets the marker.
    if (!db_) return false;
    std::lock_guard lock(mutex_);
    if (!beginTransaction(db_)) return false;
    bool ok = true;
    {
        SqliteStatement remove(std::nothrow, db_, "DELETE FROM swarm_alert_rules;");
        remove.stepDone();
        SqliteStatement insert(std::nothrow, db_,
                               "INSERT OR REPLACE INTO swarm_alert_rules (id, name, condition, target_glob, "
                               "exclude_glob, threshold, window_sec, for_sec, resolve_after_sec, severity, "
                               "suppress_during_update, suppress_during_node_drain, channels, annotation_template, "
                               "enabled, sort_order) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);");
        ok = static_cast<bool>(insert);
        int64_t sortOrder = 0;
        for (size_t i = 0; ok && i < rules.size(); ++i) {
            const AlertRule& r = rules[i];
            // A rule without an id is left out rather than failing the save, and it uses up no
            // sort number: A, an unnamed rule and B are stored with 0 and 1.
            if (r.id.empty()) continue;
            insert.reset();
            insert.bind(1, r.id).bind(2, r.name).bind(3, conditionIdOf(r.condition)).bind(4, r.targetGlob);
            insert.bind(5, r.excludeGlob).bind(6, r.threshold).bind(7, r.windowSec).bind(8, r.forSec);
            insert.bind(9, r.resolveAfterSec).bind(10, severityId(r.severity));
            insert.bind(11, r.suppressDuringUpdate).bind(12, r.suppressDuringNodeDrain);
            insert.bind(13, joinChannels(r.channels)).bind(14, r.annotationTemplate).bind(15, r.enabled);
            // The position in the list becomes the sort order. When an id occurs twice the later
            // rule replaces the earlier and takes its own number: A, B, A leaves B with 1 and A
            // with 2.
            insert.bind(16, sortOrder++);
            if (!insert.stepDone()) {
                spdlog::error("SwarmStore: rule insert failed: {}", errorText(db_));
                ok = false;
            }
        }
        // Written after the rules and only if all of them went in, so that rulesSaved turns true
        // together with the set it vouches for.
        if (ok) {
            SqliteStatement marker(std::nothrow, db_,
                                   "INSERT OR REPLACE INTO swarm_rules_meta (id, saved) VALUES (1, 1);");
            if (!marker.stepDone()) {
                spdlog::error("SwarmStore: rules marker failed: {}", errorText(db_));
                ok = false;
            }
        }
    }
    return endTransaction(db_, ok);
}

// ---- Webhooks ----

std::vector<WebhookConfig> SwarmStore::loadWebhooks() const {
    // Sorted by name, then id, so webhooks of the same name keep a stable order. The header column
    // was written from names alone, so a loaded configuration needs its header values from
    // elsewhere before use.
    std::vector<WebhookConfig> out;
    if (!db_) return out;
    std::lock_guard lock(mutex_);
    SqliteStatement select(std::nothrow, db_,
                           "SELECT id, name, credential_ref, format, body_template, headers_json, min_severity, "
                           "enabled FROM swarm_webhooks ORDER BY name, id;");
    while (select.stepRow()) {
        WebhookConfig w;
        w.id = select.text(0);
        w.name = select.text(1);
        w.credentialRef = select.text(2);
        w.format = webhookFormatFromName(select.text(3));
        w.bodyTemplate = select.text(4);
        w.headers = webhookHeadersFromJson(select.text(5));
        // Clamped on load only; replaceWebhooks writes the number as it is given.
        w.minSeverity = minSeverityFromStored(select.integer64(6));
        w.enabled = select.flag(7);
        out.push_back(std::move(w));
    }
    return out;
}

// Only the header names are written: their values are secrets and live in the credential store with the URL.
bool SwarmStore::replaceWebhooks(const std::vector<WebhookConfig>& webhooks) {
    // Replaces the webhooks of the whole store, so the caller passes the full list. False means
    // that nothing was committed and the earlier webhooks are still there.
    if (!db_) return false;
    std::lock_guard lock(mutex_);
    if (!beginTransaction(db_)) return false;
    bool ok = true;
    {
        SqliteStatement remove(std::nothrow, db_, "DELETE FROM swarm_webhooks;");
        // The result of the DELETE counts as well: if the old rows cannot be removed, no insert is
        // tried and the transaction is rolled back.
        ok = remove.stepDone();
        SqliteStatement insert(std::nothrow, db_,
                               "INSERT OR REPLACE INTO swarm_webhooks (id, name, credential_ref, format, "
                               "body_template, headers_json, min_severity, enabled) VALUES (?, ?, ?, ?, ?, ?, ?, ?);");
        ok = ok && static_cast<bool>(insert);
        for (size_t i = 0; ok && i < webhooks.size(); ++i) {
            const WebhookConfig& w = webhooks[i];
            // As with rules, an entry without an id is skipped and does not fail the save.
            if (w.id.empty()) continue;
            const std::string headers = webhookHeaderNamesToJson(w.headers);
            insert.reset();
            insert.bind(1, w.id).bind(2, w.name).bind(3, w.credentialRef).bind(4, webhookFormatName(w.format));
            insert.bind(5, w.bodyTemplate).bind(6, headers).bind(7, w.minSeverity).bind(8, w.enabled);
            if (!insert.stepDone()) {
                spdlog::error("SwarmStore: webhook insert failed: {}", errorText(db_));
                ok = false;
            }
        }
    }
    return endTransaction(db_, ok);
}

// ---- Audit trail ----

int64_t SwarmStore::insertAudit(const AuditEntry& e) {
    // Takes no lock itself: the caller must hold mutex_ and have checked db_. Returns the new
    // row's id, or 0 when nothing was stored; generated ids start at 1, so 0 cannot be mistaken
    // for a row.
    SqliteStatement insert(std::nothrow, db_, kAuditInsert);
    if (!insert) {
        spdlog::error("SwarmStore: audit insert failed to prepare: {}", errorText(db_));
        return 0;
    }
    insert.bind(1, e.at).bind(2, e.clusterDefId).bind(3, e.clusterName).bind(4, e.viaNode).bind(5, e.actor);
    insert.bind(6, e.kind).bind(7, e.target).bind(8, e.command).bind(9, e.result).bind(10, e.exitCode);
    insert.bind(11, e.stderrText).bind(12, e.durationMs).bind(13, e.readOnlyBlocked);
    if (!insert.stepDone()) {
        spdlog::error("SwarmStore: audit insert failed: {}", errorText(db_));
        return 0;
    }
    // The last row id belongs to the connection, not to the statement. Another insert between the
    // step and this call would change it, so the caller's lock has to cover both.
    return sqlite3_last_insert_rowid(db_);
}

// For actions whose outcome is already known. The id is dropped, since the row needs no later
// update.
void SwarmStore::appendAudit(const AuditEntry& entry) {
    if (!db_) return;
    std::lock_guard lock(mutex_);
    insertAudit(entry);
}

// Records an action before its outcome is known and returns the id to pass to finishAudit. If
// finishAudit never runs, the row stays marked "in-flight", which shows that the action was
// started.
int64_t SwarmStore::beginAudit(const AuditEntry& entry) {
    if (!db_) return 0;
    std::lock_guard lock(mutex_);
    // Works on a copy so that the result the caller put in its entry is neither used nor changed.
    AuditEntry inFlight = entry;
    inFlight.result = "in-flight";
    return insertAudit(inFlight);
}

// Fills in the outcome of a row made by beginAudit; time, actor, target and command stay as first
// written. An id of 0, which beginAudit returns on failure, is ignored, so callers can pass it on
// without a test. An id that matches no row updates nothing and logs nothing.
void SwarmStore::finishAudit(int64_t id, const std::string& result, int32_t exitCode, const std::string& stderrText,
                             int64_t durationMs, bool readOnlyBlocked) {
    if (!db_ || id <= 0) return;
    std::lock_guard lock(mutex_);
    SqliteStatement update(std::nothrow, db_,
                           "UPDATE swarm_audit SET result = ?, exit_code = ?, stderr = ?, duration_ms = ?, "
                           "read_only_blocked = ? WHERE id = ?;");
    if (!update) {
        spdlog::error("SwarmStore: audit update failed to prepare: {}", errorText(db_));
        return;
    }
    update.bind(1, result).bind(2, exitCode).bind(3, stderrText).bind(4, durationMs).bind(5, readOnlyBlocked);
    update.bind(6, id);
    if (!update.stepDone()) spdlog::error("SwarmStore: audit update failed: {}", errorText(db_));
}

// Returns the newest entries first, from all clusters when the cluster id is empty. Entries of the
// same millisecond are ordered by id, so the later insert comes first.
std::vector<AuditEntry> SwarmStore::queryAudit(const std::string& clusterDefId, int32_t limit) const {
    std::vector<AuditEntry> out;
    if (!db_) return out;
    std::lock_guard lock(mutex_);
    // Only fixed text is joined here; the cluster id and the limit are bound. The limit is
    // parameter 1 without the WHERE clause and parameter 2 with it, so the binding below has to
    // branch on the same condition.
    const std::string sql = std::string(kAuditColumns) +
                            (clusterDefId.empty() ? "ORDER BY at DESC, id DESC LIMIT ?;"
                                                  : "WHERE cluster_def_id = ? ORDER BY at DESC, id DESC LIMIT ?;");
    SqliteStatement select(std::nothrow, db_, sql.c_str());
    if (clusterDefId.empty())
        select.bind(1, limit);
    else
        select.bind(1, clusterDefId).bind(2, limit);
    while (select.stepRow()) {
        AuditEntry e;
        e.at = select.integer64(0);
        e.clusterDefId = select.text(1);
        e.clusterName = select.text(2);
        e.viaNode = select.text(3);
        e.actor = select.text(4);
        e.kind = select.text(5);
        e.target = select.text(6);
        e.command = select.text(7);
        e.result = select.text(8);
        e.exitCode = select.integer(9);
        e.stderrText = select.text(10);
        e.durationMs = select.integer64(11);
        e.readOnlyBlocked = select.flag(12);
        out.push_back(std::move(e));
    }
    return out;
}

} // namespace ovrin::swarm
