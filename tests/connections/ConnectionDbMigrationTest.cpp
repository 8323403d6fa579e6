/*
 * Checks that opening a ConnectionDb brings a database file of an older version up to schema
 * version 16 without losing what should be kept. The tests build a file with buildOldSchema or a
 * first open, plant rows through raw SQL, then construct ConnectionDb, whose constructor runs the
 * migration steps. Results are read back through its own methods or through separate SQL queries
 * that see only what reached the file. The later tests cover failure: a step that breaks must be
 * rolled back whole, with the recorded version unchanged.
 */
#include "connections/ConnectionDb.h"

#include "tests/connections/SqliteFixture.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

namespace ovrin {
namespace {

using test::buildOldSchema;
using test::execSql;
using test::queryOne;
using test::queryRows;

// Tables compared one by one between a migrated and a fresh file. A new table has to be added here
// too, or its columns and foreign keys go unchecked in that comparison.
const std::vector<std::string> kTables = {"schema_version",         "connection_groups",      "connection_profiles",
                                          "quick_connect_history",  "port_forwards",          "snippets",
                                          "swarm_clusters",         "swarm_cluster_managers", "swarm_alert_commands",
                                          "s3_connections"};

// Gives one string per column with the fields joined by a bar, so "port|INTEGER|1|22|0" is a NOT
// NULL integer that defaults to 22 and is no key. The last field is the column's position within
// the primary key, counted from 1, not a plain flag. Rows come in table order, which makes a moved
// column a failure.
std::vector<std::string> columnsOf(const std::filesystem::path& db, const std::string& table) {
    return queryRows(db, "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info('" + table + "')");
}

// Gives one string per index: name, table, unique flag and the indexed columns joined by commas.
// The sqlite_ names are left out because SQLite makes those indexes itself for key and unique
// constraints. Sorting by name keeps the result independent of the order in which the steps
// created them.
std::vector<std::string> indexesOf(const std::filesystem::path& db) {
    return queryRows(db,
                     "SELECT m.name, m.tbl_name, i.\"unique\", (SELECT group_concat(name) FROM pragma_index_info(m.name))"
                     " FROM sqlite_master m JOIN pragma_index_list(m.tbl_name) i ON i.name = m.name"
                     " WHERE m.type = 'index' AND m.name NOT LIKE 'sqlite_%' ORDER BY m.name");
}

// Gives the parent table, child column, parent column and delete action for each foreign key of
// the table. Sorting by the child column makes the result independent of the order in which SQLite
// lists the keys.
std::vector<std::string> foreignKeysOf(const std::filesystem::path& db, const std::string& table) {
    return queryRows(db, "SELECT \"table\", \"from\", \"to\", on_delete FROM pragma_foreign_key_list('" + table +
                             "') ORDER BY \"from\"");
}

// Reads the highest recorded step, which is the file's version. It uses a handle of its own, so it
// reports what was committed and not what an open ConnectionDb may hold in memory.
std::string maxVersion(const std::filesystem::path& db) { return queryOne(db, "SELECT MAX(version) FROM schema_version"); }

TEST(ConnectionDbMigrationTest, FreshFileRecordsEveryVersionWithItsTimestamp) {
    // The inner braces below close the database before the file is read through a second handle.
    test::TempDir dir;
    { ConnectionDb db((dir / "connections.db").string()); }
    auto rows = queryRows(dir / "connections.db", "SELECT version, applied_at FROM schema_version ORDER BY version");
    // This has to be an ASSERT, because the loop below indexes 16 rows and would run past the end
    // of a shorter result.
    ASSERT_EQ(rows.size(), 16u);
    // regex_match must cover the whole row, version and bar included, as in
    // "3|2024-01-31T08:15:00Z". Local time or fractional seconds would fail.
    const std::regex stamp(R"(\d+\|\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)");
    for (int v = 1; v <= 16; ++v) {
        // Taking the text before the bar and comparing it with the counter catches a gap or a
        // repeated version that the row count alone would miss.
        EXPECT_EQ(rows[v - 1].substr(0, rows[v - 1].find('|')), std::to_string(v));
        EXPECT_TRUE(std::regex_match(rows[v - 1], stamp)) << rows[v - 1];
    }
}

// The file format: every column's name, type, NOT NULL flag, default and key flag, in table order.
TEST(ConnectionDbMigrationTest, FreshFileHasTheVersion16Schema) {
    test::TempDir dir;
    const auto path = dir / "connections.db";
    { ConnectionDb db(path.string()); }

    // SQLite's ADD COLUMN puts a column last, so this order is also the one an upgraded file ends
    // up with. A column inserted in the middle for new files would make the two differ.
    EXPECT_EQ(columnsOf(path, "connection_profiles"),
              (std::vector<std::string>{
                  "id|INTEGER|0|NULL|1", "group_id|INTEGER|0|NULL|0", "name|TEXT|1|NULL|0",
                  "hostname|TEXT|1|NULL|0", "port|INTEGER|1|22|0", "username|TEXT|1|''|0",
                  "auth_method|TEXT|1|'key'|0", "key_path|TEXT|1|''|0", "credential_ref|TEXT|1|''|0",
                  "default_dir|TEXT|1|'~'|0", "startup_cmd|TEXT|1|''|0", "notes|TEXT|1|''|0",
                  "jump_host_id|INTEGER|0|NULL|0", "jump_host_raw|TEXT|1|''|0", "color_override|TEXT|1|''|0",
                  "last_connected|TEXT|1|''|0", "connect_count|INTEGER|1|0|0", "sort_order|INTEGER|1|0|0",
                  "created_at|TEXT|1|NULL|0", "updated_at|TEXT|1|NULL|0", "cursor_shape|TEXT|1|''|0",
                  "cursor_color|TEXT|1|''|0", "terminal_color_scheme|TEXT|1|''|0",
                  "hide_cursor_when_unfocused|TEXT|1|''|0", "require_vpn|INTEGER|1|0|0", "plugin_config|TEXT|1|''|0",
                  "agent_socket|TEXT|1|''|0", "agent_identity_fingerprint|TEXT|1|''|0"}));
    EXPECT_EQ(columnsOf(path, "connection_groups"),
              (std::vector<std::string>{"id|INTEGER|0|NULL|1", "name|TEXT|1|NULL|0", "color|TEXT|1|'#808080'|0",
                                        "parent_id|INTEGER|0|NULL|0", "sort_order|INTEGER|1|0|0",
                                        "created_at|TEXT|1|NULL|0", "updated_at|TEXT|1|NULL|0"}));
    EXPECT_EQ(columnsOf(path, "swarm_clusters"),
              (std::vector<std::string>{
                  "id|INTEGER|0|NULL|1", "name|TEXT|1|NULL|0", "swarm_cluster_id|TEXT|1|''|0",
                  "enabled|INTEGER|1|1|0", "allow_control|INTEGER|1|0|0", "docker_command|TEXT|1|'docker'|0",
                  "poll_interval_sec|INTEGER|1|0|0", "task_poll_interval_sec|INTEGER|1|0|0",
                  "last_good_profile_id|INTEGER|1|0|0", "sort_order|INTEGER|1|0|0", "created_at|TEXT|1|NULL|0",
                  "updated_at|TEXT|1|NULL|0"}));
    // The two columns form one composite key, shown by the 1 and 2 in the last field, so a profile
    // can be listed once per cluster but may serve several clusters.
    EXPECT_EQ(columnsOf(path, "swarm_cluster_managers"),
              (std::vector<std::string>{"cluster_id|INTEGER|1|NULL|1", "profile_id|INTEGER|1|NULL|2",
                                        "sort_order|INTEGER|1|0|0"}));
    // A command row starts disabled unless the insert says otherwise, while a cluster row above
    // starts enabled but without control.
    EXPECT_EQ(columnsOf(path, "swarm_alert_commands"),
              (std::vector<std::string>{"id|INTEGER|0|NULL|1", "name|TEXT|1|NULL|0", "argv_json|TEXT|1|'[]'|0",
                                        "enabled|INTEGER|1|0|0", "rate_limit_sec|INTEGER|1|60|0",
                                        "on_resolved|INTEGER|1|0|0", "min_severity|TEXT|1|'warning'|0",
                                        "timeout_sec|INTEGER|1|30|0"}));
    EXPECT_EQ(columnsOf(path, "s3_connections"),
              (std::vector<std::string>{
                  "id|INTEGER|0|NULL|1", "group_id|INTEGER|0|NULL|0", "name|TEXT|1|NULL|0",
                  "endpoint_url|TEXT|1|NULL|0", "region|TEXT|1|'us-east-1'|0", "addressing_style|TEXT|1|'auto'|0",
                  "access_key_id|TEXT|1|''|0", "credential_ref|TEXT|1|''|0", "tls_verify|INTEGER|1|1|0",
                  "ca_bundle_path|TEXT|1|''|0", "default_bucket|TEXT|1|''|0", "color|TEXT|1|''|0",
                  "sort_order|INTEGER|1|0|0", "created_at|TEXT|1|''|0", "updated_at|TEXT|1|''|0"}));
    EXPECT_EQ(columnsOf(path, "quick_connect_history"),
              (std::vector<std::string>{"id|INTEGER|0|NULL|1", "input_text|TEXT|1|NULL|0", "hostname|TEXT|1|NULL|0",
                                        "port|INTEGER|1|22|0", "username|TEXT|1|''|0", "last_used|TEXT|1|NULL|0",
                                        "use_count|INTEGER|1|1|0"}));
    EXPECT_EQ(columnsOf(path, "port_forwards"),
              (std::vector<std::string>{
                  "id|INTEGER|0|NULL|1", "connection_id|INTEGER|1|NULL|0", "label|TEXT|1|''|0",
                  "type|TEXT|1|'local'|0", "local_host|TEXT|1|'localhost'|0", "local_port|INTEGER|1|NULL|0",
                  "remote_host|TEXT|1|''|0", "remote_port|INTEGER|1|0|0", "auto_start|INTEGER|1|0|0",
                  "created_at|TEXT|1|NULL|0", "updated_at|TEXT|1|NULL|0"}));
    EXPECT_EQ(columnsOf(path, "snippets"),
              (std::vector<std::string>{
                  "id|INTEGER|0|NULL|1", "name|TEXT|1|NULL|0", "command|TEXT|1|NULL|0",
                  "table_mode|TEXT|1|'none'|0", "delimiter|TEXT|1|','|0", "has_header|INTEGER|1|1|0",
                  "skip_lines|INTEGER|1|0|0", "columns|TEXT|1|''|0", "sort_order|INTEGER|1|0|0",
                  "created_at|TEXT|1|NULL|0", "updated_at|TEXT|1|NULL|0"}));

    // The third field is the unique flag. Only the quick connect index sets it, so the same input
    // text cannot be stored twice in the history.
    EXPECT_EQ(indexesOf(path), (std::vector<std::string>{
                                   "idx_groups_parent_sort|connection_groups|0|parent_id,sort_order",
                                   "idx_port_forwards_connection|port_forwards|0|connection_id",
                                   "idx_profiles_group_sort|connection_profiles|0|group_id,sort_order",
                                   "idx_profiles_search|connection_profiles|0|name,hostname,username",
                                   "idx_qc_input_text|quick_connect_history|1|input_text",
                                   "idx_s3_connections_group|s3_connections|0|group_id",
                                   "idx_snippets_sort|snippets|0|sort_order",
                                   "idx_swarm_managers_profile|swarm_cluster_managers|0|profile_id"}));

    // Both links are cleared rather than followed: deleting a group or a jump host leaves the
    // profiles that used it in place, with the column set to NULL.
    EXPECT_EQ(foreignKeysOf(path, "connection_profiles"),
              (std::vector<std::string>{"connection_groups|group_id|id|SET NULL",
                                        "connection_profiles|jump_host_id|id|SET NULL"}));
    // Manager rows have no meaning without both ends, so they go when either the cluster or the
    // profile is deleted.
    EXPECT_EQ(foreignKeysOf(path, "swarm_cluster_managers"),
              (std::vector<std::string>{"swarm_clusters|cluster_id|id|CASCADE",
                                        "connection_profiles|profile_id|id|CASCADE"}));
    EXPECT_EQ(foreignKeysOf(path, "port_forwards"),
              (std::vector<std::string>{"connection_profiles|connection_id|id|CASCADE"}));
    // Groups cascade to their child groups, unlike profiles, which only lose their group. Deleting
    // a parent therefore removes the whole subtree of groups.
    EXPECT_EQ(foreignKeysOf(path, "connection_groups"),
              (std::vector<std::string>{"connection_groups|parent_id|id|CASCADE"}));
    EXPECT_EQ(foreignKeysOf(path, "s3_connections"),
              (std::vector<std::string>{"connection_groups|group_id|id|SET NULL"}));
    // AUTOINCREMENT keeps deleted ids from being handed out again.
    EXPECT_EQ(queryOne(path, "SELECT count(*) FROM sqlite_master WHERE name = 'sqlite_sequence'"), "1");
}

// The parameter is the schema version the old file is built at.
class OldSchemaTest : public ::testing::TestWithParam<int> {};

// Whatever version a file starts from, it ends with exactly the schema a new file gets.
TEST_P(OldSchemaTest, MigratesToTheSameSchemaAsAFreshFile) {
    test::TempDir dir;
    // Both files are made in the same run and compared with each other, so this test needs no
    // expected schema of its own.
    const auto fresh = dir / "fresh.db";
    const auto old = dir / "old.db";
    { ConnectionDb db(fresh.string()); }
    buildOldSchema(old, GetParam());
    { ConnectionDb db(old.string()); }

    EXPECT_EQ(maxVersion(old), "16");
    // Together with the maximum above, a count of 16 shows that the steps recorded themselves once
    // each and none was skipped.
    EXPECT_EQ(queryOne(old, "SELECT count(*) FROM schema_version"), "16");
    for (const auto& table : kTables) {
        EXPECT_EQ(columnsOf(old, table), columnsOf(fresh, table)) << table;
        EXPECT_EQ(foreignKeysOf(old, table), foreignKeysOf(fresh, table)) << table;
    }
    EXPECT_EQ(indexesOf(old), indexesOf(fresh));
}

// Version 1 runs the longest chain, 12 still has the cluster table that a later step rebuilds, and
// 15 lacks just the last step.
INSTANTIATE_TEST_SUITE_P(ConnectionDb, OldSchemaTest, ::testing::Values(1, 11, 12, 15));

TEST(ConnectionDbMigrationTest, Version1ProfilesAndGroupsSurviveWithNewColumnsAtTheirDefaults) {
    test::TempDir dir;
    const auto path = dir / "connections.db";
    buildOldSchema(path, 1);
    // These columns all exist at version 1. The values differ from the column defaults where it
    // matters, such as port 2222 instead of 22, so a row that was recreated instead of kept would
    // show.
    execSql(path,
            "INSERT INTO connection_groups (id, name, color, parent_id, sort_order, created_at, updated_at)"
            " VALUES (4, 'Prod', '#ff0000', NULL, 2, 'c', 'u');"
            "INSERT INTO connection_profiles (id, group_id, name, hostname, port, username, auth_method, key_path,"
            " credential_ref, jump_host_id, connect_count, sort_order, created_at, updated_at)"
            " VALUES (7, 4, 'web', 'web.example', 2222, 'ops', 'password', '~/.ssh/k', 'connection:7:web.example',"
            " NULL, 3, 1, '2020-01-01T00:00:00Z', '2020-01-02T00:00:00Z');");

    // The constructor does the migration, so the getters below already read the version 16 layout.
    ConnectionDb db(path.string());
    auto p = db.getProfile(7);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->groupId, 4);
    EXPECT_EQ(p->name, "web");
    EXPECT_EQ(p->port, 2222);
    EXPECT_EQ(p->authMethod, "password");
    EXPECT_EQ(p->credentialRef, "connection:7:web.example");
    EXPECT_EQ(p->connectCount, 3);
    EXPECT_EQ(p->createdAt, "2020-01-01T00:00:00Z");
    // The profile was written before these columns existed, so the values come from the defaults
    // given when the columns were added.
    EXPECT_EQ(p->cursorShape, "");
    EXPECT_FALSE(p->requireVpn);
    EXPECT_EQ(p->agentIdentityFingerprint, "");
    auto groups = db.allGroups();
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].color, "#ff0000");
    EXPECT_EQ(groups[0].sortOrder, 2);
}

TEST(ConnectionDbMigrationTest, Version12ClustersKeepIdsAndManagersButLosePollIntervalsAndControl) {
    test::TempDir dir;
    const auto path = dir / "connections.db";
    buildOldSchema(path, 12);
    // The manager rows list profile 2 with sort order 0 and profile 1 with sort order 1, so that
    // ordering by profile id would give a different list from ordering by sort order.
    execSql(path,
            "INSERT INTO connection_profiles (id, name, hostname, created_at, updated_at) VALUES"
            " (1, 'm1', 'h1', 'c', 'u'), (2, 'm2', 'h2', 'c', 'u');"
            "INSERT INTO swarm_clusters (id, name, enabled, allow_control, docker_command, poll_interval_sec,"
            " task_poll_interval_sec, last_good_profile_id, sort_order, created_at, updated_at)"
            " VALUES (5, 'prod', 0, 1, 'sudo docker', 15, 45, 2, 3, 'c', 'u');"
            "INSERT INTO swarm_cluster_managers VALUES (5, 2, 0), (5, 1, 1);"
            "INSERT INTO swarm_alert_commands (name, argv_json, enabled) VALUES ('page', '[\"pager\"]', 1);"
            "INSERT INTO snippets (name, command, created_at, updated_at) VALUES ('up', 'uptime', 'c', 'u');");

    ConnectionDb db(path.string());
    auto clusters = db.allSwarmClusters();
    ASSERT_EQ(clusters.size(), 1u);
    // The id must survive the rebuild because the manager rows point to it.
    EXPECT_EQ(clusters[0].id, 5);
    EXPECT_EQ(clusters[0].name, "prod");
    EXPECT_FALSE(clusters[0].enabled);
    EXPECT_EQ(clusters[0].dockerCommand, "sudo docker");
    // The stored 15 and 45 are dropped and both intervals become 0. The control permission below
    // is likewise reset from 1 to false, while the other settings are carried over.
    EXPECT_EQ(clusters[0].pollIntervalSec, 0);
    EXPECT_EQ(clusters[0].taskPollIntervalSec, 0);
    EXPECT_FALSE(clusters[0].allowControl);
    EXPECT_EQ(clusters[0].lastGoodProfileId, 2);
    EXPECT_EQ(clusters[0].sortOrder, 3);
    EXPECT_EQ(clusters[0].managerProfileIds, (std::vector<int>{2, 1}));
    auto commands = db.allAlertCommands();
    ASSERT_EQ(commands.size(), 1u);
    // Version 12 has no columns for severity and timeout, so the existing command picks up their
    // defaults, "warning" and 30.
    EXPECT_EQ(commands[0].minSeverity, "warning");
    EXPECT_EQ(commands[0].timeoutSec, 30);
    EXPECT_EQ(db.allSnippets().at(0).command, "uptime");
    // The rebuilt table still cascades: the managers go with their cluster.
    db.deleteSwarmCluster(5);
    EXPECT_EQ(queryOne(path, "SELECT count(*) FROM swarm_cluster_managers"), "0");
}

TEST(ConnectionDbMigrationTest, Version15KeepsClusterSettingsAndAddsObjectStorage) {
    test::TempDir dir;
    const auto path = dir / "connections.db";
    buildOldSchema(path, 15);
    // Each value differs from its default: control 1 against 0, interval 20 against 0, severity
    // critical against warning and timeout 5 against 30. A reset like the one older files go
    // through would therefore be noticed.
    execSql(path,
            "INSERT INTO swarm_clusters (name, allow_control, poll_interval_sec, created_at, updated_at)"
            " VALUES ('c', 1, 20, 'c', 'u');"
            "INSERT INTO swarm_alert_commands (name, min_severity, timeout_sec) VALUES ('x', 'critical', 5);");

    ConnectionDb db(path.string());
    auto clusters = db.allSwarmClusters();
    ASSERT_EQ(clusters.size(), 1u);
    EXPECT_TRUE(clusters[0].allowControl);
    EXPECT_EQ(clusters[0].pollIntervalSec, 20);
    EXPECT_EQ(db.allAlertCommands().at(0).minSeverity, "critical");
    EXPECT_EQ(db.allAlertCommands().at(0).timeoutSec, 5);
    S3ConnectionDef s3;
    s3.name = "minio";
    s3.endpointUrl = "http://127.0.0.1:9000";
    // A positive id shows that the table added by the last step exists and takes a row.
    EXPECT_GT(db.createS3Connection(s3), 0);
}

// A step that fails half-way (here the rename at the end of the cluster-table rebuild, refused because a user view
// still names the dropped table) must leave the file exactly at its old version, so the next start can succeed.
TEST(ConnectionDbMigrationTest, FailedStepLeavesTheOldVersionAndTheNextOpenSucceeds) {
    test::TempDir dir;
    const auto path = dir / "connections.db";
    buildOldSchema(path, 12);
    // The manager row is planted because dropping a table with foreign keys on first deletes its
    // rows, which would cascade to the managers.
    execSql(path,
            "INSERT INTO swarm_clusters (id, name, poll_interval_sec, created_at, updated_at)"
            " VALUES (3, 'prod', 15, 'c', 'u');"
            "INSERT INTO connection_profiles (id, name, hostname, created_at, updated_at) VALUES (1, 'm', 'h', 'c', 'u');"
            "INSERT INTO swarm_cluster_managers VALUES (3, 1, 0);"
            "CREATE VIEW cluster_names AS SELECT name FROM swarm_clusters;");

    try {
        ConnectionDb db(path.string());
        // FAIL returns from the test instead of throwing, so the handler below cannot swallow it.
        FAIL() << "the rebuild should have failed";
    } catch (const std::runtime_error& e) {
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test that leaves the rest of SQLite's wording open.
        EXPECT_EQ(std::string(e.what()).rfind("SQL error: ", 0), 0u) << e.what();
    }
    // The version stays at 12, which also shows that no later step ran after the failure.
    EXPECT_EQ(maxVersion(path), "12");
    // The half-built replacement table must be gone, or creating it again on the next open would
    // collide with it.
    EXPECT_EQ(queryOne(path, "SELECT count(*) FROM sqlite_master WHERE name = 'swarm_clusters_new'"), "0");
    EXPECT_EQ(queryOne(path, "SELECT id, name, poll_interval_sec FROM swarm_clusters"), "3|prod|15");
    EXPECT_EQ(queryOne(path, "SELECT count(*) FROM swarm_cluster_managers"), "1");

    // Removing the view takes away the only obstacle. The same file must then migrate with no
    // other repair.
    execSql(path, "DROP VIEW cluster_names");
    ConnectionDb db(path.string());
    EXPECT_EQ(maxVersion(path), "16");
    auto clusters = db.allSwarmClusters();
    ASSERT_EQ(clusters.size(), 1u);
    // The manager row also has to outlive the rebuild that succeeds, where the old cluster table
    // really is dropped.
    EXPECT_EQ(clusters[0].managerProfileIds, (std::vector<int>{1}));
    EXPECT_EQ(queryOne(path, "PRAGMA foreign_keys"), "0");  // a fresh handle; the db's own one has them on
    // No profile 99 exists, so the insert can fail only if foreign keys are enforced on the
    // database's own connection after the migration.
    PortForwardDef orphan;
    orphan.connectionId = 99;
    EXPECT_THROW(db.createPortForward(orphan), std::runtime_error);
}

TEST(ConnectionDbMigrationTest, StepWithTwoStatementsIsUndoneWholeWhenTheSecondFails) {
    test::TempDir dir;
    const auto path = dir / "connections.db";
    buildOldSchema(path, 1);
    // Planting cursor_color in advance makes the step that adds cursor_shape and then cursor_color
    // stop at its second statement with a duplicate column.
    execSql(path, "ALTER TABLE connection_profiles ADD COLUMN cursor_color TEXT NOT NULL DEFAULT ''");

    EXPECT_THROW(ConnectionDb db(path.string()), std::runtime_error);
    EXPECT_EQ(maxVersion(path), "1");
    // cursor_shape had already been added when the step failed. SQLite can roll back schema
    // changes, so a step run in one transaction leaves no trace of it.
    EXPECT_EQ(queryOne(path, "SELECT count(*) FROM pragma_table_info('connection_profiles') WHERE name = 'cursor_shape'"),
              "0");
}

TEST(ConnectionDbMigrationTest, VersionTableAndOddStartingPoints) {
    test::TempDir dir;
    {
        SCOPED_TRACE("an empty schema_version counts as version 0 and every step runs");
        const auto path = dir / "empty.db";
        // The tables remain and only the version rows are deleted, so the first step runs against
        // tables that already exist and has to cope with them.
        buildOldSchema(path, 1);
        execSql(path, "DELETE FROM schema_version");
        { ConnectionDb db(path.string()); }
        EXPECT_EQ(queryOne(path, "SELECT group_concat(version) FROM schema_version"),
                  "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16");
    }
    {
        SCOPED_TRACE("a newer file is left as it is");
        const auto path = dir / "newer.db";
        { ConnectionDb db(path.string()); }
        execSql(path, "INSERT INTO schema_version VALUES (17, 'x')");
        { ConnectionDb db(path.string()); }
        // The count is the 16 recorded steps plus the planted row. Opening the newer file neither
        // fails nor adds or removes a version.
        EXPECT_EQ(queryOne(path, "SELECT count(*), max(version) FROM schema_version"), "17|17");
    }
    {
        SCOPED_TRACE("a command table that already has one of the two new columns gains only the other");
        const auto path = dir / "half.db";
        buildOldSchema(path, 12);
        // Adding this column again without looking would fail as a duplicate, so the step has to
        // check for each of the two columns separately.
        execSql(path, "ALTER TABLE swarm_alert_commands ADD COLUMN min_severity TEXT NOT NULL DEFAULT 'warning'");
        { ConnectionDb db(path.string()); }
        EXPECT_EQ(maxVersion(path), "16");
        // Eight is the six columns of version 12 plus the two new ones.
        EXPECT_EQ(queryOne(path, "SELECT count(*) FROM pragma_table_info('swarm_alert_commands')"), "8");
    }
}

TEST(ConnectionDbMigrationTest, UnopenableFileGivesTheOpenError) {
    test::TempDir dir;
    try {
        // SQLite creates a missing file but not a missing directory, so this path cannot be opened
        // on any platform.
        ConnectionDb db((dir / "missing" / "connections.db").string());
        FAIL();
    } catch (const std::runtime_error& e) {
        // The text after the colon is SQLite's own message for a file it cannot open, so the whole
        // string is compared.
        EXPECT_EQ(std::string(e.what()), "Failed to open database: unable to open database file");
    }
}

} // namespace
} // namespace ovrin
