/*
 * Lets tests work on a SQLite file with plain SQL, apart from the program's own database code.
 * Each call opens its own connection and closes it before returning, so no state is kept between
 * calls except in the file. Old database files are made by joining schema scripts up to the wanted
 * version and running them in one go. Errors in opening, preparing or executing are thrown as
 * exceptions, which end the test that caused them.
 */
#include "tests/connections/SqliteFixture.h"

#include <sqlite3.h>

#include <stdexcept>

namespace ovrin::test {
namespace {

// Closes the connection at the end of the scope, also when execSql throws. sqlite3_open creates a
// missing file, which is how buildOldSchema gets a new database. Foreign keys are not switched on
// here, and SQLite leaves them off by default.
struct Handle {
    explicit Handle(const std::filesystem::path& path) {
        if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) throw std::runtime_error("cannot open " + path.string());
    }
    ~Handle() { sqlite3_close(db); }
    sqlite3* db = nullptr;
};

// The schema as each older version created it, written out column by column.
const char* kVersion1 = R"SQL(
CREATE TABLE schema_version (version INTEGER PRIMARY KEY, applied_at TEXT NOT NULL);
CREATE TABLE connection_groups (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL,
  color TEXT NOT NULL DEFAULT '#808080', parent_id INTEGER REFERENCES connection_groups(id) ON DELETE CASCADE,
  sort_order INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL, updated_at TEXT NOT NULL);
CREATE INDEX idx_groups_parent_sort ON connection_groups(parent_id, sort_order);
CREATE TABLE connection_profiles (id INTEGER PRIMARY KEY AUTOINCREMENT,
  group_id INTEGER REFERENCES connection_groups(id) ON DELETE SET NULL, name TEXT NOT NULL, hostname TEXT NOT NULL,
  port INTEGER NOT NULL DEFAULT 22, username TEXT NOT NULL DEFAULT '', auth_method TEXT NOT NULL DEFAULT 'key',
  key_path TEXT NOT NULL DEFAULT '', credential_ref TEXT NOT NULL DEFAULT '', default_dir TEXT NOT NULL DEFAULT '~',
  startup_cmd TEXT NOT NULL DEFAULT '', notes TEXT NOT NULL DEFAULT '',
  jump_host_id INTEGER REFERENCES connection_profiles(id) ON DELETE SET NULL, jump_host_raw TEXT NOT NULL DEFAULT '',
  color_override TEXT NOT NULL DEFAULT '', last_connected TEXT NOT NULL DEFAULT '',
  connect_count INTEGER NOT NULL DEFAULT 0, sort_order INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL);
CREATE INDEX idx_profiles_group_sort ON connection_profiles(group_id, sort_order);
CREATE INDEX idx_profiles_search ON connection_profiles(name, hostname, username);
)SQL";

// Builds on the tables of kVersion1. ADD COLUMN puts new columns at the end of the table in
// statement order, so the layout matches a file that was upgraded step by step, not one created
// whole. SQLite accepts a NOT NULL column here only with a default that is not NULL.
const char* kVersions2To11 = R"SQL(
ALTER TABLE connection_profiles ADD COLUMN cursor_shape TEXT NOT NULL DEFAULT '';
ALTER TABLE connection_profiles ADD COLUMN cursor_color TEXT NOT NULL DEFAULT '';
ALTER TABLE connection_profiles ADD COLUMN terminal_color_scheme TEXT NOT NULL DEFAULT '';
CREATE TABLE quick_connect_history (id INTEGER PRIMARY KEY AUTOINCREMENT, input_text TEXT NOT NULL,
  hostname TEXT NOT NULL, port INTEGER NOT NULL DEFAULT 22, username TEXT NOT NULL DEFAULT '',
  last_used TEXT NOT NULL, use_count INTEGER NOT NULL DEFAULT 1);
CREATE UNIQUE INDEX idx_qc_input_text ON quick_connect_history(input_text);
ALTER TABLE connection_profiles ADD COLUMN hide_cursor_when_unfocused TEXT NOT NULL DEFAULT '';
ALTER TABLE connection_profiles ADD COLUMN require_vpn INTEGER NOT NULL DEFAULT 0;
ALTER TABLE connection_profiles ADD COLUMN plugin_config TEXT NOT NULL DEFAULT '';
CREATE TABLE port_forwards (id INTEGER PRIMARY KEY AUTOINCREMENT,
  connection_id INTEGER NOT NULL REFERENCES connection_profiles(id) ON DELETE CASCADE,
  label TEXT NOT NULL DEFAULT '', type TEXT NOT NULL DEFAULT 'local' CHECK (type IN ('local', 'remote', 'dynamic')),
  local_host TEXT NOT NULL DEFAULT 'localhost', local_port INTEGER NOT NULL, remote_host TEXT NOT NULL DEFAULT '',
  remote_port INTEGER NOT NULL DEFAULT 0, auto_start INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL);
CREATE INDEX idx_port_forwards_connection ON port_forwards(connection_id);
ALTER TABLE connection_profiles ADD COLUMN agent_socket TEXT NOT NULL DEFAULT '';
ALTER TABLE connection_profiles ADD COLUMN agent_identity_fingerprint TEXT NOT NULL DEFAULT '';
CREATE TABLE snippets (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, command TEXT NOT NULL,
  table_mode TEXT NOT NULL DEFAULT 'none', delimiter TEXT NOT NULL DEFAULT ',', has_header INTEGER NOT NULL DEFAULT 1,
  skip_lines INTEGER NOT NULL DEFAULT 0, columns TEXT NOT NULL DEFAULT '', sort_order INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL, updated_at TEXT NOT NULL);
CREATE INDEX idx_snippets_sort ON snippets(sort_order);
)SQL";

// Needs connection_profiles from kVersion1. The joint primary key lets a profile serve several
// clusters but appear once in each. It is ordered by cluster first, hence the extra index for
// lookups by profile. The poll defaults of 10 and 30 seconds are what tells this cluster table
// from the later one, where both are 0.
const char* kVersion12 = R"SQL(
CREATE TABLE swarm_clusters (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL UNIQUE,
  swarm_cluster_id TEXT NOT NULL DEFAULT '', enabled INTEGER NOT NULL DEFAULT 1,
  allow_control INTEGER NOT NULL DEFAULT 0, docker_command TEXT NOT NULL DEFAULT 'docker',
  poll_interval_sec INTEGER NOT NULL DEFAULT 10, task_poll_interval_sec INTEGER NOT NULL DEFAULT 30,
  last_good_profile_id INTEGER NOT NULL DEFAULT 0, sort_order INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL);
CREATE TABLE swarm_cluster_managers (
  cluster_id INTEGER NOT NULL REFERENCES swarm_clusters(id) ON DELETE CASCADE,
  profile_id INTEGER NOT NULL REFERENCES connection_profiles(id) ON DELETE CASCADE,
  sort_order INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (cluster_id, profile_id));
CREATE INDEX idx_swarm_managers_profile ON swarm_cluster_managers(profile_id);
CREATE TABLE swarm_alert_commands (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL,
  argv_json TEXT NOT NULL DEFAULT '[]', enabled INTEGER NOT NULL DEFAULT 0, rate_limit_sec INTEGER NOT NULL DEFAULT 60,
  on_resolved INTEGER NOT NULL DEFAULT 0);
)SQL";

// Versions 13 to 15 as they leave the file: the cluster table rebuilt with poll defaults 0, two command columns.
const char* kVersions13To15 = R"SQL(
CREATE TABLE swarm_clusters_new (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL UNIQUE,
  swarm_cluster_id TEXT NOT NULL DEFAULT '', enabled INTEGER NOT NULL DEFAULT 1,
  allow_control INTEGER NOT NULL DEFAULT 0, docker_command TEXT NOT NULL DEFAULT 'docker',
  poll_interval_sec INTEGER NOT NULL DEFAULT 0, task_poll_interval_sec INTEGER NOT NULL DEFAULT 0,
  last_good_profile_id INTEGER NOT NULL DEFAULT 0, sort_order INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL);
DROP TABLE swarm_clusters;
ALTER TABLE swarm_clusters_new RENAME TO swarm_clusters;
ALTER TABLE swarm_alert_commands ADD COLUMN min_severity TEXT NOT NULL DEFAULT 'warning';
ALTER TABLE swarm_alert_commands ADD COLUMN timeout_sec INTEGER NOT NULL DEFAULT 30;
)SQL";

} // namespace

// Takes several statements separated by semicolons and stops at the first that fails. Without a
// BEGIN in the text each statement commits by itself, so those before the failure stay in the
// file.
void execSql(const std::filesystem::path& db, const std::string& sql) {
    Handle h(db);
    char* error = nullptr;
    if (sqlite3_exec(h.db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        // Copied first, because the text belongs to SQLite and is gone after sqlite3_free.
        std::string message = error ? error : "?";
        sqlite3_free(error);
        throw std::runtime_error("fixture SQL failed: " + message + " in: " + sql);
    }
}

std::vector<std::string> queryRows(const std::filesystem::path& db, const std::string& sql) {
    Handle h(db);
    sqlite3_stmt* stmt = nullptr;
    // Only the first statement in the text is compiled; anything after its semicolon is ignored.
    if (sqlite3_prepare_v2(h.db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
        throw std::runtime_error(std::string("fixture query failed: ") + sqlite3_errmsg(h.db));
    std::vector<std::string> rows;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        std::string row;
        for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
            // The separator goes before every column but the first, so three columns give
            // "12|33|16" with no bar at the end.
            if (c) row += '|';
            const unsigned char* t = sqlite3_column_text(stmt, c);
            // SQL NULL arrives as a null pointer. The text is appended as a C string and ends at
            // the first NUL byte, so binary columns should be queried through hex() or length(),
            // as the encryption tests do.
            row += t ? reinterpret_cast<const char*>(t) : "NULL";
        }
        rows.push_back(row);
    }
    // Has to come before the Handle closes: sqlite3_close refuses to close a connection that still
    // has an open statement.
    sqlite3_finalize(stmt);
    return rows;
}

// Gives the first row and drops the others. The "<no row>" marker keeps an empty result apart from
// a row holding an empty string or NULL.
std::string queryOne(const std::filesystem::path& db, const std::string& sql) {
    auto rows = queryRows(db, sql);
    return rows.empty() ? std::string("<no row>") : rows.front();
}

void buildOldSchema(const std::filesystem::path& db, int version) {
    // Only versions at which one of the scripts ends can be built; version 5, for example, lies
    // inside kVersions2To11 and is refused.
    if (version != 1 && version != 11 && version != 12 && version != 15)
        throw std::invalid_argument("no fixture for schema version " + std::to_string(version));
    std::string sql = kVersion1;
    // The scripts add up, each relying on tables made by those before it: 12 takes the first
    // three, 15 takes all four.
    if (version >= 11) sql += kVersions2To11;
    if (version >= 12) sql += kVersion12;
    // This script drops the old cluster table before giving the new one its name. The manager
    // table refers to swarm_clusters by name, so its reference fits the rebuilt table without a
    // change.
    if (version >= 15) sql += kVersions13To15;
    // One row for each version passed, not just the last. The day v % 9 + 1 stays between 1 and 9,
    // so the fixed leading zero always gives a valid date: version 8 gets 09, version 9 gets 01
    // and version 15 gets 07.
    for (int v = 1; v <= version; ++v)
        sql += "INSERT INTO schema_version VALUES (" + std::to_string(v) + ", '2020-01-0" + std::to_string(v % 9 + 1) +
            "T00:00:00Z');";
    execSql(db, sql);
}

} // namespace ovrin::test
