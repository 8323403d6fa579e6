/*
 * Holds the SQL that builds and upgrades the connections database, as sixteen numbered steps that
 * a caller fetches one at a time by version number. Longer scripts are string constants and short
 * ones stand directly in the step table; nothing here opens a database or runs a statement. Later
 * steps alter or rebuild tables that earlier ones create, so they work only in ascending order. A
 * table's final shape is therefore spread out: connection_profiles starts in step 1 and gains
 * columns in steps 2, 3, 5, 6, 7, 9 and 10.
 */
#include "connections/ConnectionDbSchema.h"

#include <array>
#include <stdexcept>
#include <string>

namespace ovrin::connections_schema {
namespace {

// Deleting a group cascades to its subgroups, but profiles survive with group_id set to NULL. With
// group 2 inside group 1 and a profile in group 2, deleting group 1 removes both groups and leaves
// the profile ungrouped. A deleted jump host likewise only clears jump_host_id in the profiles
// that used it. SQLite applies these actions only while foreign keys are switched on for the
// connection. IF NOT EXISTS skips a table that is already there without comparing its columns.
constexpr const char* kVersion1 = R"SQL(
CREATE TABLE IF NOT EXISTS schema_version (
    version INTEGER PRIMARY KEY,
    applied_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS connection_groups (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    color TEXT NOT NULL DEFAULT '#808080',
    parent_id INTEGER REFERENCES connection_groups(id) ON DELETE CASCADE,
    sort_order INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_groups_parent_sort ON connection_groups(parent_id, sort_order);
CREATE TABLE IF NOT EXISTS connection_profiles (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    group_id INTEGER REFERENCES connection_groups(id) ON DELETE SET NULL,
    name TEXT NOT NULL,
    hostname TEXT NOT NULL,
    port INTEGER NOT NULL DEFAULT 22,
    username TEXT NOT NULL DEFAULT '',
    auth_method TEXT NOT NULL DEFAULT 'key',
    key_path TEXT NOT NULL DEFAULT '',
    credential_ref TEXT NOT NULL DEFAULT '',
    default_dir TEXT NOT NULL DEFAULT '~',
    startup_cmd TEXT NOT NULL DEFAULT '',
    notes TEXT NOT NULL DEFAULT '',
    jump_host_id INTEGER REFERENCES connection_profiles(id) ON DELETE SET NULL,
    jump_host_raw TEXT NOT NULL DEFAULT '',
    color_override TEXT NOT NULL DEFAULT '',
    last_connected TEXT NOT NULL DEFAULT '',
    connect_count INTEGER NOT NULL DEFAULT 0,
    sort_order INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_profiles_group_sort ON connection_profiles(group_id, sort_order);
CREATE INDEX IF NOT EXISTS idx_profiles_search ON connection_profiles(name, hostname, username);
)SQL";

// The unique index allows one row per exact input_text, so a repeated entry has to update its row,
// for instance by raising use_count, as a second plain insert would fail. The comparison is
// case-sensitive: "Host" and "host" are two entries.
constexpr const char* kVersion4 = R"SQL(
CREATE TABLE IF NOT EXISTS quick_connect_history (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    input_text TEXT NOT NULL,
    hostname TEXT NOT NULL,
    port INTEGER NOT NULL DEFAULT 22,
    username TEXT NOT NULL DEFAULT '',
    last_used TEXT NOT NULL,
    use_count INTEGER NOT NULL DEFAULT 1
);
CREATE UNIQUE INDEX IF NOT EXISTS idx_qc_input_text ON quick_connect_history(input_text);
)SQL";

// Forwards belong to their profile and are deleted with it. The CHECK rejects a type outside the
// three lowercase words, so a new kind of forward needs the table rebuilt, as SQLite cannot alter
// a CHECK in place. The remote side has defaults because a dynamic forward has no fixed target,
// while local_port must be given.
constexpr const char* kVersion8 = R"SQL(
CREATE TABLE IF NOT EXISTS port_forwards (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    connection_id INTEGER NOT NULL REFERENCES connection_profiles(id) ON DELETE CASCADE,
    label TEXT NOT NULL DEFAULT '',
    type TEXT NOT NULL DEFAULT 'local' CHECK (type IN ('local', 'remote', 'dynamic')),
    local_host TEXT NOT NULL DEFAULT 'localhost',
    local_port INTEGER NOT NULL,
    remote_host TEXT NOT NULL DEFAULT '',
    remote_port INTEGER NOT NULL DEFAULT 0,
    auto_start INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_port_forwards_connection ON port_forwards(connection_id);
)SQL";

// table_mode has no CHECK, so the database accepts whatever text is written there; only the
// default 'none' is set here. The index serves listing by sort_order.
constexpr const char* kVersion11 = R"SQL(
CREATE TABLE IF NOT EXISTS snippets (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    command TEXT NOT NULL,
    table_mode TEXT NOT NULL DEFAULT 'none',
    delimiter TEXT NOT NULL DEFAULT ',',
    has_header INTEGER NOT NULL DEFAULT 1,
    skip_lines INTEGER NOT NULL DEFAULT 0,
    columns TEXT NOT NULL DEFAULT '',
    sort_order INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_snippets_sort ON snippets(sort_order);
)SQL";

// The primary key of swarm_cluster_managers lets a profile appear once per cluster, and
// setClusterManagers relies on that conflict to replace a repeated entry. That key starts with
// cluster_id, so the extra index on profile_id is what lets a profile's deletion find its manager
// rows without a full scan. last_good_profile_id is a plain number without a foreign key: it keeps
// its value when the profile is deleted, and its default 0 matches no generated id, as those start
// at 1.
constexpr const char* kVersion12 = R"SQL(
CREATE TABLE IF NOT EXISTS swarm_clusters (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL UNIQUE,
    swarm_cluster_id TEXT NOT NULL DEFAULT '',
    enabled INTEGER NOT NULL DEFAULT 1,
    allow_control INTEGER NOT NULL DEFAULT 0,
    docker_command TEXT NOT NULL DEFAULT 'docker',
    poll_interval_sec INTEGER NOT NULL DEFAULT 10,
    task_poll_interval_sec INTEGER NOT NULL DEFAULT 30,
    last_good_profile_id INTEGER NOT NULL DEFAULT 0,
    sort_order INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS swarm_cluster_managers (
    cluster_id INTEGER NOT NULL REFERENCES swarm_clusters(id) ON DELETE CASCADE,
    profile_id INTEGER NOT NULL REFERENCES connection_profiles(id) ON DELETE CASCADE,
    sort_order INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (cluster_id, profile_id)
);
CREATE INDEX IF NOT EXISTS idx_swarm_managers_profile ON swarm_cluster_managers(profile_id);
CREATE TABLE IF NOT EXISTS swarm_alert_commands (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    argv_json TEXT NOT NULL DEFAULT '[]',
    enabled INTEGER NOT NULL DEFAULT 0,
    rate_limit_sec INTEGER NOT NULL DEFAULT 60,
    on_resolved INTEGER NOT NULL DEFAULT 0
);
)SQL";

// Rebuilds swarm_clusters with both poll defaults 0 (= use the global setting). Run with foreign keys off so that
// dropping the old table does not cascade the manager rows away.
constexpr const char* kVersion13 = R"SQL(
CREATE TABLE swarm_clusters_new (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL UNIQUE,
    swarm_cluster_id TEXT NOT NULL DEFAULT '',
    enabled INTEGER NOT NULL DEFAULT 1,
    allow_control INTEGER NOT NULL DEFAULT 0,
    docker_command TEXT NOT NULL DEFAULT 'docker',
    poll_interval_sec INTEGER NOT NULL DEFAULT 0,
    task_poll_interval_sec INTEGER NOT NULL DEFAULT 0,
    last_good_profile_id INTEGER NOT NULL DEFAULT 0,
    sort_order INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
INSERT INTO swarm_clusters_new (id, name, swarm_cluster_id, enabled, allow_control, docker_command,
    poll_interval_sec, task_poll_interval_sec, last_good_profile_id, sort_order, created_at, updated_at)
  SELECT id, name, swarm_cluster_id, enabled, allow_control, docker_command, 0, 0, last_good_profile_id,
    sort_order, created_at, updated_at FROM swarm_clusters;
DROP TABLE swarm_clusters;
ALTER TABLE swarm_clusters_new RENAME TO swarm_clusters;
)SQL";

// Deleting a group leaves its S3 connections in place, ungrouped. The table's index is not in this
// script but follows as the second statement of step 16, so the two must stay in that order.
constexpr const char* kVersion16 = R"SQL(
CREATE TABLE IF NOT EXISTS s3_connections (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    group_id INTEGER REFERENCES connection_groups(id) ON DELETE SET NULL,
    name TEXT NOT NULL,
    endpoint_url TEXT NOT NULL,
    region TEXT NOT NULL DEFAULT 'us-east-1',
    addressing_style TEXT NOT NULL DEFAULT 'auto',
    access_key_id TEXT NOT NULL DEFAULT '',
    credential_ref TEXT NOT NULL DEFAULT '',
    tls_verify INTEGER NOT NULL DEFAULT 1,
    ca_bundle_path TEXT NOT NULL DEFAULT '',
    default_bucket TEXT NOT NULL DEFAULT '',
    color TEXT NOT NULL DEFAULT '',
    sort_order INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL DEFAULT '',
    updated_at TEXT NOT NULL DEFAULT ''
)
)SQL";

// The position is the version: entry 0 is step 1, entry 15 is step 16, so inserting in the middle
// would renumber all later steps. A new step goes at the end and the array size grows with it.
// SQLite has no IF NOT EXISTS for ADD COLUMN, so running such a step twice fails, and a NOT NULL
// column added this way needs a non-null default for the existing rows. Step 13 copies the cluster
// ids unchanged, which keeps manager rows matched, and sets both poll intervals to 0 even where
// they had been customised. Step 14 turns allow_control off for existing clusters.
const std::array<std::vector<const char*>, 16> kSteps = {{
    {kVersion1},
    {"ALTER TABLE connection_profiles ADD COLUMN cursor_shape TEXT NOT NULL DEFAULT ''",
     "ALTER TABLE connection_profiles ADD COLUMN cursor_color TEXT NOT NULL DEFAULT ''"},
    {"ALTER TABLE connection_profiles ADD COLUMN terminal_color_scheme TEXT NOT NULL DEFAULT ''"},
    {kVersion4},
    {"ALTER TABLE connection_profiles ADD COLUMN hide_cursor_when_unfocused TEXT NOT NULL DEFAULT ''"},
    {"ALTER TABLE connection_profiles ADD COLUMN require_vpn INTEGER NOT NULL DEFAULT 0"},
    {"ALTER TABLE connection_profiles ADD COLUMN plugin_config TEXT NOT NULL DEFAULT ''"},
    {kVersion8},
    {"ALTER TABLE connection_profiles ADD COLUMN agent_socket TEXT NOT NULL DEFAULT ''"},
    {"ALTER TABLE connection_profiles ADD COLUMN agent_identity_fingerprint TEXT NOT NULL DEFAULT ''"},
    {kVersion11},
    {kVersion12},
    {kVersion13},
    {"UPDATE swarm_clusters SET allow_control = 0"},
    {kAddMinSeverity, kAddTimeoutSec},
    {kVersion16, "CREATE INDEX IF NOT EXISTS idx_s3_connections_group ON s3_connections(group_id)"},
}};

} // namespace

// Gives back a reference into the constant step table, so nothing is copied and it stays valid
// while the program runs. Version 4, for example, yields entry 3, which holds kVersion4 alone.
const std::vector<const char*>& migrationStatements(int version) {
    // Versions count from 1, so 0 and 17 both throw. The check must come before the cast below,
    // where version 0 would turn into a huge index.
    if (version < 1 || version > static_cast<int>(kSteps.size()))
        throw std::out_of_range("no migration step " + std::to_string(version));
    // std::array does not check its index here; the range test above is the only guard.
    return kSteps[static_cast<size_t>(version - 1)];
}

} // namespace ovrin::connections_schema
