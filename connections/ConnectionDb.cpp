#include "connections/ConnectionDb.h"

#include "connections/ConnectionDbSchema.h"
#include "connections/SqliteStatement.h"
#include "connections/SqliteTransaction.h"

#include <sqlite3.h>

#include <ctime>
#include <stdexcept>

namespace ovrin {

ConnectionDb::ConnectionDb(const std::string& path) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) {
        std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        db_ = nullptr;
        throw std::runtime_error("Failed to open database: " + message);
    }
    try {
        exec("PRAGMA foreign_keys = ON");
        exec("PRAGMA busy_timeout = 5000");
        migrate();
    } catch (...) {
        sqlite3_close(db_);
        db_ = nullptr;
        throw;
    }
}

ConnectionDb::~ConnectionDb() {
    if (db_) sqlite3_close(db_);
}

std::string ConnectionDb::nowIsoUtc() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return buf;
}

void ConnectionDb::exec(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        std::string message = error ? error : "unknown error";
        sqlite3_free(error);
        throw std::runtime_error("SQL error: " + message);
    }
}

std::string ConnectionDb::errorMessage() const { return sqlite3_errmsg(db_); }

int ConnectionDb::lastInsertId() const { return static_cast<int>(sqlite3_last_insert_rowid(db_)); }

bool ConnectionDb::tableHasColumn(const char* table, const char* column) {
    SqliteStatement query(db_, "SELECT name FROM pragma_table_info(?)");
    query.bind(1, std::string(table));
    while (query.stepRow())
        if (query.text(0) == column) return true;
    return false;
}

// "SELECT COALESCE(MAX(sort_order), -1) + 1 ..." with the container bound to parameter 1 when the SQL has one.
int ConnectionDb::nextPosition(const char* sql, std::optional<int> container) {
    SqliteStatement query(db_, sql);
    if (container) query.bind(1, *container);
    return query.stepRow() ? query.integer(0) : 0;
}

int ConnectionDb::currentSchemaVersion() {
    {
        SqliteStatement exists(db_, "SELECT name FROM sqlite_master WHERE type='table' AND name='schema_version'");
        if (!exists.stepRow()) return 0;
    }
    SqliteStatement max(db_, "SELECT MAX(version) FROM schema_version");
    if (!max.stepRow()) return 0;
    return max.optionalInteger(0).value_or(0);
}

void ConnectionDb::migrate() {
    // Every step compares with the version found at opening, so a new file runs them all.
    const int found = currentSchemaVersion();
    if (found == 0) {
        createSchema();
        return;
    }
    for (int version = 1; version <= kSchemaVersion; ++version)
        if (found < version) runMigrationStep(version);
}

namespace {

// Runs a statement on every way out of a scope, ignoring its outcome.
class ExecOnExit final {
public:
    ExecOnExit(sqlite3* db, const char* sql) : db_(db), sql_(sql) {}
    ~ExecOnExit() {
        if (sql_) sqlite3_exec(db_, sql_, nullptr, nullptr, nullptr);
    }
    ExecOnExit(const ExecOnExit&) = delete;
    ExecOnExit& operator=(const ExecOnExit&) = delete;

private:
    sqlite3* db_;
    const char* sql_;
};

} // namespace

// One step and its version row commit together or not at all, so a step that fails half-way leaves the file at
// the previous version and is retried whole at the next start. The foreign-key pragma has no effect inside a
// transaction, so the table rebuild switches it around the transaction.
void ConnectionDb::runMigrationStep(int version) {
    const bool rebuildsTable = version == 13;
    if (rebuildsTable) exec("PRAGMA foreign_keys = OFF");
    ExecOnExit restoreForeignKeys(db_, rebuildsTable ? "PRAGMA foreign_keys = ON" : nullptr);

    SqliteTransaction transaction(db_, SqliteTransaction::Mode::Immediate);
    applyMigrationStep(version);
    transaction.commit();
}

// A new file takes every step in one transaction: each commit waits for the disk, and one per step was most of
// a first start's time before its first frame. All or nothing, as for one step.
void ConnectionDb::createSchema() {
    exec("PRAGMA foreign_keys = OFF");
    ExecOnExit restoreForeignKeys(db_, "PRAGMA foreign_keys = ON");
    SqliteTransaction transaction(db_, SqliteTransaction::Mode::Immediate);
    for (int version = 1; version <= kSchemaVersion; ++version) applyMigrationStep(version);
    transaction.commit();
}

void ConnectionDb::applyMigrationStep(int version) {
    applyMigrationStatements(version);
    SqliteStatement record(db_, "INSERT INTO schema_version (version, applied_at) VALUES (?, ?)");
    record.bind(1, version).bind(2, nowIsoUtc());
    if (!record.stepDone()) throw std::runtime_error("SQL error: " + errorMessage());
}

void ConnectionDb::applyMigrationStatements(int version) {
    if (version == 15) {
        // A file that already has one of the columns passes the step without an error.
        if (!tableHasColumn("swarm_alert_commands", "min_severity")) exec(connections_schema::kAddMinSeverity);
        if (!tableHasColumn("swarm_alert_commands", "timeout_sec")) exec(connections_schema::kAddTimeoutSec);
        return;
    }
    for (const char* sql : connections_schema::migrationStatements(version)) exec(sql);
}

} // namespace ovrin
