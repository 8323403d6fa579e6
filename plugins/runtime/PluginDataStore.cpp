/*
 * Stores what plug-ins produce in one SQLite database: the latest snapshot, time series, logs and
 * key/value pairs, kept apart by plug-in id and connection id. Public methods take the mutex and
 * check the handle, or hand over to one that does; the `Locked` helpers expect both to be done
 * already, which lets writeResult chain several of them in one transaction. After a failed open or
 * a close the handle is null, and calls answer with empty, zero or false. Read failures look the
 * same as missing data, so callers cannot tell them apart.
 */
#include "plugins/runtime/PluginDataStore.h"

#include "connections/SqliteStatement.h"

#include <spdlog/spdlog.h>
#include <sqlite3.h>

#include <chrono>

namespace ovrin {

namespace {

// Each statement has IF NOT EXISTS, so running the schema at every open leaves existing tables
// untouched; a changed column here would not reach a database that already has the table.
// AUTOINCREMENT ids are not reused after deletes, so a higher log id means a later insert, which
// the log trimming and newest-first reads rely on. idx_ts_lookup puts the three equality columns
// before the timestamp, so one series can be searched by time and read in order from the index.
constexpr const char* kSchema = R"(
CREATE TABLE IF NOT EXISTS plugin_snapshots (
    plugin_id TEXT NOT NULL,
    connection_id INTEGER NOT NULL,
    data TEXT NOT NULL,
    updated_at TEXT NOT NULL DEFAULT (datetime('now')),
    PRIMARY KEY (plugin_id, connection_id)
);
CREATE TABLE IF NOT EXISTS plugin_timeseries (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    plugin_id TEXT NOT NULL,
    connection_id INTEGER NOT NULL,
    series TEXT NOT NULL DEFAULT '',
    value REAL NOT NULL,
    unit TEXT NOT NULL DEFAULT '',
    labels TEXT DEFAULT '',
    timestamp REAL NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_ts_lookup ON plugin_timeseries (plugin_id, connection_id, series, timestamp);
CREATE TABLE IF NOT EXISTS plugin_logs (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    plugin_id TEXT NOT NULL,
    connection_id INTEGER NOT NULL,
    timestamp REAL NOT NULL,
    level TEXT NOT NULL DEFAULT '',
    message TEXT NOT NULL DEFAULT '',
    source TEXT NOT NULL DEFAULT '',
    labels TEXT NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS idx_logs_lookup ON plugin_logs (plugin_id, connection_id, timestamp);
CREATE TABLE IF NOT EXISTS plugin_kv (
    connection_id INTEGER NOT NULL,
    plugin_id TEXT NOT NULL,
    key TEXT NOT NULL,
    value_json TEXT NOT NULL,
    updated_at REAL NOT NULL,
    PRIMARY KEY (connection_id, plugin_id, key)
);
CREATE INDEX IF NOT EXISTS idx_kv_lookup ON plugin_kv (connection_id, plugin_id);
)";

// SQLite keeps one message per connection and may overwrite it on the next call, so this copies it
// and should be called straight after the failure.
std::string lastError(sqlite3* db) {
    const char* message = db ? sqlite3_errmsg(db) : nullptr;
    return message ? message : "unknown error";
}

// Columns are read by position: a SELECT feeding this must list timestamp, value, unit, series,
// labels in that order, as latest and visitRange do.
PluginSample readSample(const SqliteStatement& s) { return {s.real(0), s.real(1), s.text(2), s.text(3), s.text(4)}; }
// Same contract for logs: timestamp, level, message, source, labels, as selected by visitLogs and
// visitNewestLogs.
PluginLogEntry readLog(const SqliteStatement& s) { return {s.real(0), s.text(1), s.text(2), s.text(3), s.text(4)}; }

// Wall-clock seconds since the Unix epoch with the fraction kept, so 1500 ms after it reads 1.5.
double nowSeconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

} // namespace

PluginDataStore::PluginDataStore(const std::string& path) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) {
        // sqlite3_open normally yields a handle even when it fails; it carries the error text and
        // still has to be closed, so the message is read before the close.
        spdlog::error("PluginDataStore: failed to open database {}: {}", path, lastError(db_));
        sqlite3_close(db_);
        db_ = nullptr;
        return;
    }
    // Set before the first statement, so the journal switch and the schema also wait up to five
    // seconds for another connection's lock instead of failing at once.
    sqlite3_busy_timeout(db_, 5000);
    // Write-ahead logging lets other connections read while one writes. The result is not checked,
    // since the store works in another journal mode too.
    sqlite3_exec(db_, "PRAGMA journal_mode=WAL;", nullptr, nullptr, nullptr);
    char* message = nullptr;
    if (sqlite3_exec(db_, kSchema, nullptr, nullptr, &message) != SQLITE_OK) {
        spdlog::error("PluginDataStore: migration failed: {}", message ? message : "unknown error");
    }
    // SQLite allocated the message, so SQLite must free it; on success it is null and this does
    // nothing.
    sqlite3_free(message);
}

PluginDataStore::~PluginDataStore() { close(); }

// May be called more than once, and the destructor calls it again: a null handle is skipped.
// Taking the mutex waits for a running query or visit to end, and since statements are locals of
// calls that hold the mutex, none is still in use when the handle is closed.
void PluginDataStore::close() {
    std::lock_guard lock(mutex_);
    if (db_) sqlite3_close(db_);
    db_ = nullptr;
}

// Only a snapshot of the state: another thread may close the store right after the answer, so each
// method checks the handle again under its own lock.
bool PluginDataStore::isOpen() const {
    std::lock_guard lock(mutex_);
    return db_ != nullptr;
}

// The outcome is dropped here; a failure shows only in the log. writeResult is the call that
// reports whether a snapshot was stored.
void PluginDataStore::upsertSnapshot(const std::string& pluginId, int32_t connectionId, const std::string& data) {
    std::lock_guard lock(mutex_);
    if (db_) upsertSnapshotLocked(pluginId, connectionId, data);
}

// Needs the mutex held and an open handle. The primary key allows one row per plug-in and
// connection, so a second snapshot replaces the first and renews its time; `excluded` names the
// row that was about to be inserted.
bool PluginDataStore::upsertSnapshotLocked(const std::string& pluginId, int32_t connectionId, const std::string& data) {
    SqliteStatement s(std::nothrow, db_,
                      "INSERT INTO plugin_snapshots (plugin_id, connection_id, data, updated_at) VALUES (?, ?, ?, "
                      "datetime('now')) ON CONFLICT(plugin_id, connection_id) DO UPDATE SET data = excluded.data, "
                      "updated_at = excluded.updated_at;");
    if (!s) {
        spdlog::error("PluginDataStore: prepare failed: {}", lastError(db_));
        return false;
    }
    // Parameters are numbered from 1, while the result columns read elsewhere start at 0.
    if (s.bind(1, pluginId).bind(2, connectionId).bind(3, data).stepDone()) return true;
    spdlog::error("PluginDataStore: insert failed: {}", lastError(db_));
    return false;
}

// Stores one plug-in run as a unit: snapshot, samples and logs are committed together or not at
// all, so a reader on another connection never sees half a result. True only after the commit
// succeeded.
bool PluginDataStore::writeResult(const std::string& pluginId, int32_t connectionId, const PluginResultRows& rows) {
    std::lock_guard lock(mutex_);
    if (!db_) return false;
    // IMMEDIATE takes the write lock now. Waiting for another writer happens here, before any row
    // is written, rather than in the middle of the result.
    if (sqlite3_exec(db_, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr) != SQLITE_OK) {
        spdlog::error("PluginDataStore: cannot begin a result of '{}': {}", pluginId, lastError(db_));
        return false;
    }
    // `ok` carries the first failure forward: the loops stop, both trims are skipped and control
    // falls through to the rollback.
    bool ok = upsertSnapshotLocked(pluginId, connectionId, rows.snapshot);
    for (size_t i = 0; ok && i < rows.samples.size(); ++i) ok = insertSampleLocked(pluginId, connectionId, rows.samples[i]);
    for (size_t i = 0; ok && i < rows.logs.size(); ++i) ok = insertLogLocked(pluginId, connectionId, rows.logs[i]);
    // A negative retention ("-1h") would put the cut above the newest sample and delete what was just stored, so
    // it keeps everything, as an unreadable one (NaN) does; zero keeps the newest sample.
    if (ok && !rows.samples.empty() && rows.retentionSeconds >= 0)
        trimSamplesLocked(pluginId, connectionId, rows.retentionSeconds);
    // Trimming runs after the inserts so that the new rows count towards the limit, and inside the
    // transaction so that a rollback brings the trimmed rows back. The trims return nothing, so a
    // failed trim alone does not mark the result as failed.
    if (ok && !rows.logs.empty() && rows.keepLogs > 0) trimLogsLocked(pluginId, connectionId, rows.keepLogs);
    if (ok && sqlite3_exec(db_, "COMMIT;", nullptr, nullptr, nullptr) == SQLITE_OK) return true;
    // Logged before the rollback, which would replace the connection's error text.
    spdlog::error("PluginDataStore: result of '{}' not stored: {}", pluginId, lastError(db_));
    sqlite3_exec(db_, "ROLLBACK;", nullptr, nullptr, nullptr);
    return false;
}

// Empty also stands for a closed store, no stored row or a failed query, so an empty snapshot that
// was really stored looks the same.
std::string PluginDataStore::snapshot(const std::string& pluginId, int32_t connectionId) {
    std::lock_guard lock(mutex_);
    if (!db_) return {};
    SqliteStatement s(std::nothrow, db_,
                      "SELECT data FROM plugin_snapshots WHERE plugin_id = ? AND connection_id = ?;");
    if (!s || !s.bind(1, pluginId).bind(2, connectionId).stepRow()) return {};
    return s.text(0);
}

void PluginDataStore::insertSample(const std::string& pluginId, int32_t connectionId, const std::string& series,
                                   double value, const std::string& unit, const std::string& labels, double timestamp) {
    std::lock_guard lock(mutex_);
    if (!db_) return;
    // The braces fill PluginSample in its field order, timestamp first, which differs from this
    // method's parameter order.
    insertSampleLocked(pluginId, connectionId, {timestamp, value, unit, series, labels});
    // Counts inserts per plug-in and connection, in memory only, to pace trimSamples. writeResult
    // leaves the count alone because it trims directly, without that pacing.
    ++sampleCounts_[{pluginId, connectionId}];
}

// Needs the mutex held and an open handle. The insert lists its columns in another order than
// PluginSample's fields, so a new column has to be placed in the SQL text and in the bind numbers
// together.
bool PluginDataStore::insertSampleLocked(const std::string& pluginId, int32_t connectionId, const PluginSample& sample) {
    SqliteStatement s(std::nothrow, db_,
                      "INSERT INTO plugin_timeseries (plugin_id, connection_id, series, value, unit, labels, "
                      "timestamp) VALUES (?, ?, ?, ?, ?, ?, ?);");
    if (!s) {
        spdlog::error("PluginDataStore: timeseries insert prepare failed: {}", lastError(db_));
        return false;
    }
    s.bind(1, pluginId).bind(2, connectionId).bind(3, sample.series).bind(4, sample.value).bind(5, sample.unit);
    if (s.bind(6, sample.labels).bind(7, sample.timestamp).stepDone()) return true;
    spdlog::error("PluginDataStore: timeseries insert failed: {}", lastError(db_));
    return false;
}

// Meant to be called after each insertSample, but deletes only when the pair's count is a multiple
// of kTrimEvery, which spares most inserts the cost of a delete. Between trims, samples past their
// retention can remain.
void PluginDataStore::trimSamples(const std::string& pluginId, int32_t connectionId, double retentionSeconds) {
    std::lock_guard lock(mutex_);
    if (!db_) return;
    auto it = sampleCounts_.find({pluginId, connectionId});
    // A pair with no count, such as one not yet inserted to through insertSample since the store
    // was created, is trimmed at once.
    if (it != sampleCounts_.end() && it->second % kTrimEvery != 0) return;
    trimSamplesLocked(pluginId, connectionId, retentionSeconds);
}

// Age is measured from the newest stored sample, not from the clock, so a plug-in that stopped
// reporting keeps its last stretch of data. With the newest at 1000 and a retention of 60, rows
// below 940 go and one at exactly 940 stays. The newest is taken over all series of the pair, so a
// series that fell silent is trimmed as the others advance.
void PluginDataStore::trimSamplesLocked(const std::string& pluginId, int32_t connectionId, double retentionSeconds) {
    SqliteStatement s(std::nothrow, db_,
                      "DELETE FROM plugin_timeseries WHERE plugin_id = ? AND connection_id = ? AND timestamp < (SELECT "
                      "MAX(timestamp) FROM plugin_timeseries WHERE plugin_id = ? AND connection_id = ?) - ?;");
    if (!s) return;
    s.bind(1, pluginId).bind(2, connectionId).bind(3, pluginId).bind(4, connectionId).bind(5, retentionSeconds).step();
}

// The newest by timestamp, not by insertion: a sample stored late with an older time does not
// become the latest. The series name must match exactly, and the empty name is a series of its
// own.
std::optional<PluginSample> PluginDataStore::latest(const std::string& pluginId, int32_t connectionId,
                                                    const std::string& series) {
    std::lock_guard lock(mutex_);
    if (!db_) return std::nullopt;
    SqliteStatement s(std::nothrow, db_,
                      "SELECT timestamp, value, unit, series, labels FROM plugin_timeseries WHERE plugin_id = ? AND "
                      "connection_id = ? AND series = ? ORDER BY timestamp DESC LIMIT 1;");
    if (!s || !s.bind(1, pluginId).bind(2, connectionId).bind(3, series).stepRow()) return std::nullopt;
    return readSample(s);
}

// Copies the rows out under the lock, so the caller can work on them without holding up the store;
// visitRange avoids the copy for long ranges.
std::vector<PluginSample> PluginDataStore::range(const std::string& pluginId, int32_t connectionId,
                                                 const std::string& series, double from, double to) {
    std::vector<PluginSample> samples;
    visitRange(pluginId, connectionId, series, from, to, [&](const PluginSample& row) { samples.push_back(row); });
    return samples;
}

// Both bounds are included: from 10 to 20 yields samples at 10 and at 20, and a `from` above `to`
// yields none. Rows come oldest first. The visitor runs with the mutex held, so a slow one holds
// up the store's other users.
void PluginDataStore::visitRange(const std::string& pluginId, int32_t connectionId, const std::string& series,
                                 double from, double to, const SampleVisitor& visit) {
    std::lock_guard lock(mutex_);
    if (!db_) return;
    SqliteStatement s(std::nothrow, db_,
                      "SELECT timestamp, value, unit, series, labels FROM plugin_timeseries WHERE plugin_id = ? AND "
                      "connection_id = ? AND series = ? AND timestamp >= ? AND timestamp <= ? ORDER BY timestamp ASC;");
    if (!s) return;
    s.bind(1, pluginId).bind(2, connectionId).bind(3, series).bind(4, from).bind(5, to);
    while (s.stepRow()) visit(readSample(s));
}

// Counts one series only; zero may also mean a closed store or a failed query.
int32_t PluginDataStore::count(const std::string& pluginId, int32_t connectionId, const std::string& series) {
    std::lock_guard lock(mutex_);
    if (!db_) return 0;
    SqliteStatement s(std::nothrow, db_,
                      "SELECT COUNT(*) FROM plugin_timeseries WHERE plugin_id = ? AND connection_id = ? "
                      "AND series = ?;");
    if (!s || !s.bind(1, pluginId).bind(2, connectionId).bind(3, series).stepRow()) return 0;
    return s.integer(0);
}

// Runs one SQL aggregate over a series. The function name is pasted into the statement because SQL
// cannot bind a name as a parameter, so it must be a fixed literal, as in the three callers below;
// everything else is bound. A `since` of zero or less covers the whole series.
double PluginDataStore::aggregate(const char* function, const std::string& pluginId, int32_t connectionId,
                                  const std::string& series, double since) {
    std::lock_guard lock(mutex_);
    if (!db_) return 0.0;
    std::string sql = std::string("SELECT ") + function +
                      "(value) FROM plugin_timeseries WHERE plugin_id = ? AND connection_id = ? AND series = ?";
    if (since > 0) sql += " AND timestamp >= ?";
    sql += ";";
    SqliteStatement s(std::nothrow, db_, sql);
    if (!s) return 0.0;
    s.bind(1, pluginId).bind(2, connectionId).bind(3, series);
    // The same condition as when the text was built: the fourth parameter exists only if the time
    // filter was added, so the two tests must stay alike.
    if (since > 0) s.bind(4, since);
    // An aggregate without GROUP BY returns a row even when nothing matches, with NULL in it, so a
    // successful step alone does not prove there was data. The 0.0 given then cannot be told from
    // a real result of zero; count can tell them apart.
    if (!s.stepRow() || s.isNull(0)) return 0.0;
    return s.real(0);
}

// For values 2, 4 and 9 this gives 5, while min gives 2 and max 9; with `since` at the time of the
// second sample it gives 6.5.
double PluginDataStore::avg(const std::string& pluginId, int32_t connectionId, const std::string& series, double since) {
    return aggregate("AVG", pluginId, connectionId, series, since);
}

double PluginDataStore::min(const std::string& pluginId, int32_t connectionId, const std::string& series, double since) {
    return aggregate("MIN", pluginId, connectionId, series, since);
}

double PluginDataStore::max(const std::string& pluginId, int32_t connectionId, const std::string& series, double since) {
    return aggregate("MAX", pluginId, connectionId, series, since);
}

// Does not trim: the caller keeps the log bounded through trimLogs. A failed insert is only
// logged.
void PluginDataStore::insertLog(const std::string& pluginId, int32_t connectionId, const PluginLogEntry& entry) {
    std::lock_guard lock(mutex_);
    if (db_) insertLogLocked(pluginId, connectionId, entry);
}

// Needs the mutex held and an open handle. The id is left to SQLite, which makes insertion order
// the order trimming goes by.
bool PluginDataStore::insertLogLocked(const std::string& pluginId, int32_t connectionId, const PluginLogEntry& entry) {
    SqliteStatement s(std::nothrow, db_,
                      "INSERT INTO plugin_logs (plugin_id, connection_id, timestamp, level, message, source, labels) "
                      "VALUES (?, ?, ?, ?, ?, ?, ?);");
    if (!s) {
        spdlog::error("PluginDataStore: log insert prepare failed: {}", lastError(db_));
        return false;
    }
    s.bind(1, pluginId).bind(2, connectionId).bind(3, entry.timestamp).bind(4, entry.level).bind(5, entry.message);
    if (s.bind(6, entry.source).bind(7, entry.labels).stepDone()) return true;
    spdlog::error("PluginDataStore: log insert failed: {}", lastError(db_));
    return false;
}

// A `keep` of zero or less leaves the logs as they are; it does not empty them, which is what
// clearLogs is for.
void PluginDataStore::trimLogs(const std::string& pluginId, int32_t connectionId, int32_t keep) {
    std::lock_guard lock(mutex_);
    if (db_ && keep > 0) trimLogsLocked(pluginId, connectionId, keep);
}

// Keeps the `keep` highest ids, whatever the entries' own timestamps say: ids 5, 6, 7, 8 with
// `keep` 2 leave 7 and 8. The pair is matched in both queries, because the inner one would
// otherwise count other plug-ins' rows towards the limit. Callers pass a positive `keep`: with
// zero the inner list would be empty and every row of the pair would go.
void PluginDataStore::trimLogsLocked(const std::string& pluginId, int32_t connectionId, int32_t keep) {
    SqliteStatement s(std::nothrow, db_,
                      "DELETE FROM plugin_logs WHERE plugin_id = ? AND connection_id = ? AND id NOT IN (SELECT id FROM "
                      "plugin_logs WHERE plugin_id = ? AND connection_id = ? ORDER BY id DESC LIMIT ?);");
    if (!s) return;
    s.bind(1, pluginId).bind(2, connectionId).bind(3, pluginId).bind(4, connectionId).bind(5, keep).step();
}

// Copies the entries between two times, both included, oldest first, so the lock is released
// before the caller uses them.
std::vector<PluginLogEntry> PluginDataStore::logs(const std::string& pluginId, int32_t connectionId, double from,
                                                  double to) {
    std::vector<PluginLogEntry> rows;
    visitLogs(pluginId, connectionId, from, to, [&](const PluginLogEntry& row) { rows.push_back(row); });
    return rows;
}

// Sorted by the entries' own time, with the id as tie-breaker so that lines logged at the same
// instant keep their insertion order. The visitor runs under the mutex, as in visitRange.
void PluginDataStore::visitLogs(const std::string& pluginId, int32_t connectionId, double from, double to,
                                const LogVisitor& visit) {
    std::lock_guard lock(mutex_);
    if (!db_) return;
    SqliteStatement s(std::nothrow, db_,
                      "SELECT timestamp, level, message, source, labels FROM plugin_logs WHERE plugin_id = ? AND "
                      "connection_id = ? AND timestamp >= ? AND timestamp <= ? ORDER BY timestamp ASC, id ASC;");
    if (!s) return;
    s.bind(1, pluginId).bind(2, connectionId).bind(3, from).bind(4, to);
    while (s.stepRow()) visit(readLog(s));
}

// The last `limit` entries by insertion, returned oldest first for reading downwards. Zero or less
// gives none here, whereas visitNewestLogs takes a negative limit as no limit.
std::vector<PluginLogEntry> PluginDataStore::latestLogs(const std::string& pluginId, int32_t connectionId,
                                                        int32_t limit) {
    std::vector<PluginLogEntry> rows;
    if (limit <= 0) return rows;
    visitNewestLogs(pluginId, connectionId, limit, [&](const PluginLogEntry& row) { rows.push_back(row); });
    // The visit delivers newest first, for example ids 9, 8, 7; the reverse iterators turn that
    // into 7, 8, 9.
    return {rows.rbegin(), rows.rend()};
}

// Newest means inserted last, by id, so an entry stored late with an old timestamp still comes
// first, unlike in visitLogs. A visitor can take rows without a list being built, but it holds the
// mutex while it runs.
void PluginDataStore::visitNewestLogs(const std::string& pluginId, int32_t connectionId, int32_t limit,
                                      const LogVisitor& visit) {
    std::lock_guard lock(mutex_);
    if (!db_ || limit == 0) return;
    SqliteStatement s(std::nothrow, db_,
                      "SELECT timestamp, level, message, source, labels FROM plugin_logs WHERE plugin_id = ? AND "
                      "connection_id = ? ORDER BY id DESC LIMIT ?;");
    if (!s) return;
    // SQLite reads a negative limit as none.
    s.bind(1, pluginId).bind(2, connectionId).bind(3, limit < 0 ? -1 : limit);
    while (s.stepRow()) visit(readLog(s));
}

int32_t PluginDataStore::countLogs(const std::string& pluginId, int32_t connectionId) {
    std::lock_guard lock(mutex_);
    if (!db_) return 0;
    SqliteStatement s(std::nothrow, db_, "SELECT COUNT(*) FROM plugin_logs WHERE plugin_id = ? AND connection_id = ?;");
    if (!s || !s.bind(1, pluginId).bind(2, connectionId).stepRow()) return 0;
    return s.integer(0);
}

// Removes the logs of this plug-in on this connection only; its samples, snapshot and keys stay.
void PluginDataStore::clearLogs(const std::string& pluginId, int32_t connectionId) {
    std::lock_guard lock(mutex_);
    if (!db_) return;
    SqliteStatement s(std::nothrow, db_, "DELETE FROM plugin_logs WHERE plugin_id = ? AND connection_id = ?;");
    if (s) s.bind(1, pluginId).bind(2, connectionId).step();
}

// Forgets a plug-in on all connections, stored keys included. The deletes are separate statements
// without a transaction around them, so each takes effect by itself.
void PluginDataStore::clearPlugin(const std::string& pluginId) {
    std::lock_guard lock(mutex_);
    if (!db_) return;
    for (const char* sql : {"DELETE FROM plugin_snapshots WHERE plugin_id = ?;",
                            "DELETE FROM plugin_timeseries WHERE plugin_id = ?;",
                            "DELETE FROM plugin_logs WHERE plugin_id = ?;", "DELETE FROM plugin_kv WHERE plugin_id = ?;"}) {
        SqliteStatement s(std::nothrow, db_, sql);
        if (s) s.bind(1, pluginId).step();
    }
    // The map key is the pair of plug-in id and connection id, so this drops the plug-in's insert
    // counts on every connection, and pacing starts afresh with its next sample.
    std::erase_if(sampleCounts_, [&](const auto& entry) { return entry.first.first == pluginId; });
}

// The counterpart of clearPlugin: forgets one connection for all plug-ins, across the same four
// tables.
void PluginDataStore::clearConnection(int32_t connectionId) {
    std::lock_guard lock(mutex_);
    if (!db_) return;
    for (const char* sql : {"DELETE FROM plugin_snapshots WHERE connection_id = ?;",
                            "DELETE FROM plugin_timeseries WHERE connection_id = ?;",
                            "DELETE FROM plugin_logs WHERE connection_id = ?;",
                            "DELETE FROM plugin_kv WHERE connection_id = ?;"}) {
        SqliteStatement s(std::nothrow, db_, sql);
        if (s) s.bind(1, connectionId).step();
    }
    // Here the second half of the map key, the connection id, decides.
    std::erase_if(sampleCounts_, [&](const auto& entry) { return entry.first.second == connectionId; });
}

// Stores or replaces one value; on false, the reason is in `error` when the caller gave one. The
// value is kept as text and not parsed, so the caller answers for its being valid JSON.
bool PluginDataStore::kvSet(int32_t connectionId, const std::string& pluginId, const std::string& key,
                            const std::string& valueJson, std::string* error) {
    const auto refuse = [&](std::string text) {
        if (error) *error = std::move(text);
        return false;
    };
    // Needs no database, so it is tested before taking the lock. A value of exactly
    // kMaxKvValueBytes passes.
    if (valueJson.size() > kMaxKvValueBytes)
        return refuse("value too large (at most " + std::to_string(kMaxKvValueBytes) + " bytes)");
    std::lock_guard lock(mutex_);
    if (!db_) return refuse("set failed");
    // Checked under the same lock as the insert below, so two threads using this store cannot both
    // claim the last free key.
    if (std::string limit = kvLimitError(connectionId, pluginId, key, valueJson); !limit.empty())
        return refuse(std::move(limit));
    SqliteStatement s(std::nothrow, db_,
                      "INSERT INTO plugin_kv (connection_id, plugin_id, key, value_json, updated_at) VALUES (?, ?, ?, "
                      "?, ?) ON CONFLICT(connection_id, plugin_id, key) DO UPDATE SET value_json = "
                      "excluded.value_json, updated_at = excluded.updated_at;");
    if (!s) return refuse("set failed");
    if (s.bind(1, connectionId).bind(2, pluginId).bind(3, key).bind(4, valueJson).bind(5, nowSeconds()).stepDone())
        return true;
    return refuse("set failed");
}

// Empty when the plug-in's keys on the connection stay within their limits after this set.
std::string PluginDataStore::kvLimitError(int32_t connectionId, const std::string& pluginId, const std::string& key,
                                          const std::string& valueJson) {
    // Leaves out the key being set, so replacing a value counts its new size only: with 500 bytes
    // in other keys, changing a 3-byte key's value from 40 to 60 bytes totals 563. The casts to
    // BLOB make LENGTH count bytes instead of characters, matching std::string::size; COALESCE
    // covers the first key, where SUM over no rows is NULL.
    SqliteStatement s(std::nothrow, db_,
                      "SELECT COUNT(*), COALESCE(SUM(LENGTH(CAST(key AS BLOB)) + LENGTH(CAST(value_json AS BLOB))), 0) "
                      "FROM plugin_kv WHERE connection_id = ? AND plugin_id = ? AND key <> ?;");
    if (!s || !s.bind(1, connectionId).bind(2, pluginId).bind(3, key).stepRow()) return "set failed";
    const int64_t others = s.integer64(0);
    const int64_t bytes = s.integer64(1) + static_cast<int64_t>(key.size() + valueJson.size());
    // `others` excludes this key, hence the `>=`: one below the limit leaves room for it, and a
    // plug-in already at the limit can still replace a key it has.
    if (others >= kMaxKvKeys)
        return "too many keys (at most " + std::to_string(kMaxKvKeys) + " per plugin on a connection)";
    if (bytes > static_cast<int64_t>(kMaxKvTotalBytes))
        return "stored data too large (at most " + std::to_string(kMaxKvTotalBytes) +
               " bytes of keys and values per plugin on a connection)";
    return {};
}

// Returns the stored text unchanged. No value means the key is absent or the read failed, while a
// stored empty string comes back as an empty string.
std::optional<std::string> PluginDataStore::kvGet(int32_t connectionId, const std::string& pluginId,
                                                  const std::string& key) {
    std::lock_guard lock(mutex_);
    if (!db_) return std::nullopt;
    SqliteStatement s(std::nothrow, db_,
                      "SELECT value_json FROM plugin_kv WHERE connection_id = ? AND plugin_id = ? AND key = ?;");
    if (!s || !s.bind(1, connectionId).bind(2, pluginId).bind(3, key).stepRow()) return std::nullopt;
    return s.text(0);
}

// Sorted by SQLite's default byte comparison, so upper-case ASCII letters come before lower-case
// ones. An empty list may also mean the query could not run.
std::vector<std::string> PluginDataStore::kvList(int32_t connectionId, const std::string& pluginId) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> keys;
    if (!db_) return keys;
    SqliteStatement s(std::nothrow, db_,
                      "SELECT key FROM plugin_kv WHERE connection_id = ? AND plugin_id = ? ORDER BY key ASC;");
    if (!s) return keys;
    s.bind(1, connectionId).bind(2, pluginId);
    while (s.stepRow()) {
        if (!s.isNull(0)) keys.push_back(s.text(0));
    }
    return keys;
}

// True only when a row was removed: deleting a key that does not exist is false without a warning,
// while a failed delete is false with one.
bool PluginDataStore::kvDelete(int32_t connectionId, const std::string& pluginId, const std::string& key) {
    std::lock_guard lock(mutex_);
    if (!db_) return false;
    SqliteStatement s(std::nothrow, db_,
                      "DELETE FROM plugin_kv WHERE connection_id = ? AND plugin_id = ? AND key = ?;");
    if (!s) return false;
    const int rc = s.bind(1, connectionId).bind(2, pluginId).bind(3, key).step();
    // A DELETE returns no rows, so any code but SQLITE_DONE is a failure, such as a lock held past
    // the busy timeout.
    if (rc != SQLITE_DONE) {
        const char* message = sqlite3_errmsg(db_);
        spdlog::warn("PluginDataStore::kvDelete: sqlite3_step failed (rc={}): {}", rc,
                     message && *message ? message : "<no message>");
        return false;
    }
    // Counts the rows of the last finished change on this connection, so it must be read before
    // the mutex is released. The primary key makes it 0 or 1 here.
    return sqlite3_changes(db_) > 0;
}

} // namespace ovrin
