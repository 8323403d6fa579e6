// Swarm clusters with their manager profiles, and swarm alert commands.
#include "connections/ConnectionDb.h"

#include "connections/SqliteStatement.h"

#include <stdexcept>

namespace ovrin {

// Reads by position, counted from 0, so the numbers must follow the column order of the SELECT in
// allSwarmClusters; a column added in the middle there shifts the ones after it here.
// managerProfileIds stays empty, since the managers live in their own table.
SwarmClusterDef ConnectionDb::readSwarmClusterRow(const SqliteStatement& row) {
    SwarmClusterDef c;
    c.id = row.integer(0);
    c.name = row.text(1);
    c.swarmClusterId = row.text(2);
    c.enabled = row.flag(3);
    c.allowControl = row.flag(4);
    c.dockerCommand = row.text(5);
    c.pollIntervalSec = row.integer(6);
    c.taskPollIntervalSec = row.integer(7);
    c.lastGoodProfileId = row.integer(8);
    c.sortOrder = row.integer(9);
    c.createdAt = row.text(10);
    c.updatedAt = row.text(11);
    return c;
}

// A profile id without a profile fails its foreign key and is skipped; one listed twice keeps its last position.
void ConnectionDb::setClusterManagers(int clusterId, const std::vector<int>& profileIds) {
    {
        // The old list goes first, so profiles missing from the new one lose their manager role,
        // and an empty list leaves the cluster without managers.
        SqliteStatement clear(db_, "DELETE FROM swarm_cluster_managers WHERE cluster_id = ?");
        clear.bind(1, clusterId).step();
    }
    // The place in the list becomes sort_order. For {7, 3, 7} the rows are 7 at 0 and 3 at 1, then
    // the second 7 replaces the first at 2, so the list reads back as 3, 7.
    for (size_t i = 0; i < profileIds.size(); ++i) {
        SqliteStatement insert(db_,
                               "INSERT OR REPLACE INTO swarm_cluster_managers (cluster_id, profile_id, sort_order)"
                               " VALUES (?, ?, ?)");
        // The outcome of the step is not looked at, which is how an unknown profile gets skipped.
        // It leaves a gap in the numbers, such as 0 and 2, but the order of the others holds.
        insert.bind(1, clusterId).bind(2, profileIds[i]).bind(3, static_cast<int>(i)).step();
    }
}

// Works in two passes: the cluster rows first, then one query per cluster for its managers.
// Clusters sharing a sort_order come in no fixed order among themselves.
std::vector<SwarmClusterDef> ConnectionDb::allSwarmClusters() {
    std::vector<SwarmClusterDef> result;
    {
        SqliteStatement query(db_,
                              "SELECT id, name, swarm_cluster_id, enabled, allow_control, docker_command,"
                              " poll_interval_sec, task_poll_interval_sec, last_good_profile_id, sort_order,"
                              " created_at, updated_at FROM swarm_clusters ORDER BY sort_order");
        while (query.stepRow()) result.push_back(readSwarmClusterRow(query));
    }
    // Taken by reference, because the ids must be added to the elements of the result and not to
    // copies.
    for (auto& cluster : result) {
        SqliteStatement managers(db_,
                                 "SELECT profile_id FROM swarm_cluster_managers WHERE cluster_id = ?"
                                 " ORDER BY sort_order");
        managers.bind(1, cluster.id);
        while (managers.stepRow()) cluster.managerProfileIds.push_back(managers.integer(0));
    }
    return result;
}

// Gives the new id, or 0 when the insert fails, for instance because the name is already taken.
// The id and both timestamps in the argument are ignored: the database assigns the one and the
// current time fills the others.
int ConnectionDb::createSwarmCluster(const SwarmClusterDef& c) {
    const std::string now = nowIsoUtc();
    // A sortOrder of 0 means "put it last". With existing positions 0, 1 and 4 the new one is 5;
    // in an empty table MAX is NULL, so COALESCE gives -1 and the result is 0.
    const int position = c.sortOrder != 0
        ? c.sortOrder
        : nextPosition("SELECT COALESCE(MAX(sort_order), -1) + 1 FROM swarm_clusters", std::nullopt);
    int id = 0;
    {
        SqliteStatement insert(db_,
                               "INSERT INTO swarm_clusters (name, swarm_cluster_id, enabled, allow_control,"
                               " docker_command, poll_interval_sec, task_poll_interval_sec, last_good_profile_id,"
                               " sort_order, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        insert.bind(1, c.name).bind(2, c.swarmClusterId).bind(3, c.enabled).bind(4, c.allowControl);
        insert.bind(5, c.dockerCommand).bind(6, c.pollIntervalSec).bind(7, c.taskPollIntervalSec);
        insert.bind(8, c.lastGoodProfileId).bind(9, position).bind(10, now).bind(11, now);
        if (!insert.stepDone()) return 0;
        // Must be read before the managers are written, because their inserts on the same
        // connection change the last inserted id.
        id = lastInsertId();
    }
    setClusterManagers(id, c.managerProfileIds);
    return id;
}

// Writes the whole definition, so the caller should start from a record it has read: an empty
// managerProfileIds removes all managers. Unlike on creation, a sortOrder of 0 is stored as it is.
// created_at is left alone.
void ConnectionDb::updateSwarmCluster(const SwarmClusterDef& c) {
    const std::string now = nowIsoUtc();
    {
        SqliteStatement update(db_,
                               "UPDATE swarm_clusters SET name = ?, swarm_cluster_id = ?, enabled = ?,"
                               " allow_control = ?, docker_command = ?, poll_interval_sec = ?,"
                               " task_poll_interval_sec = ?, last_good_profile_id = ?, sort_order = ?,"
                               " updated_at = ? WHERE id = ?");
        update.bind(1, c.name).bind(2, c.swarmClusterId).bind(3, c.enabled).bind(4, c.allowControl);
        update.bind(5, c.dockerCommand).bind(6, c.pollIntervalSec).bind(7, c.taskPollIntervalSec);
        update.bind(8, c.lastGoodProfileId).bind(9, c.sortOrder).bind(10, now).bind(11, c.id);
        // Throwing here, for example on a name clash, comes before the manager list is touched, so
        // the old managers stay.
        if (!update.stepDone()) throw std::runtime_error("Failed to update swarm cluster: " + errorMessage());
    }
    setClusterManagers(c.id, c.managerProfileIds);
}

// The manager rows are removed by their ON DELETE CASCADE, which needs foreign keys switched on.
// An id without a cluster deletes nothing and is no error.
void ConnectionDb::deleteSwarmCluster(int id) {
    SqliteStatement remove(db_, "DELETE FROM swarm_clusters WHERE id = ?");
    if (!remove.bind(1, id).stepDone())
        throw std::runtime_error("Failed to delete swarm cluster: " + errorMessage());
}

// Needs step 15 of the schema, which adds min_severity and timeout_sec. Ids only grow, so ordering
// by id gives the order of creation.
std::vector<SwarmAlertCommandDef> ConnectionDb::allAlertCommands() {
    SqliteStatement query(db_,
                          "SELECT id, name, argv_json, enabled, rate_limit_sec, on_resolved, min_severity, timeout_sec"
                          " FROM swarm_alert_commands ORDER BY id");
    std::vector<SwarmAlertCommandDef> result;
    while (query.stepRow()) {
        SwarmAlertCommandDef c;
        c.id = query.integer(0);
        c.name = query.text(1);
        c.argvJson = query.text(2);
        c.enabled = query.flag(3);
        c.rateLimitSec = query.integer(4);
        c.onResolved = query.flag(5);
        c.minSeverity = query.text(6);
        c.timeoutSec = query.integer(7);
        result.push_back(std::move(c));
    }
    return result;
}

// Ignores the id in the argument and answers 0 on failure, as createSwarmCluster does.
int ConnectionDb::createAlertCommand(const SwarmAlertCommandDef& c) {
    SqliteStatement insert(db_,
                           "INSERT INTO swarm_alert_commands (name, argv_json, enabled, rate_limit_sec, on_resolved,"
                           " min_severity, timeout_sec) VALUES (?, ?, ?, ?, ?, ?, ?)");
    insert.bind(1, c.name).bind(2, c.argvJson).bind(3, c.enabled).bind(4, c.rateLimitSec);
    insert.bind(5, c.onResolved).bind(6, c.minSeverity).bind(7, c.timeoutSec);
    // The last id is asked for only after a successful insert; after a failed one it would still
    // be that of some earlier row.
    return insert.stepDone() ? lastInsertId() : 0;
}

// Parameter 8 is the id in the WHERE clause, so a column added to the SET list moves it. An id
// that matches no row changes nothing and does not throw.
void ConnectionDb::updateAlertCommand(const SwarmAlertCommandDef& c) {
    SqliteStatement update(db_,
                           "UPDATE swarm_alert_commands SET name = ?, argv_json = ?, enabled = ?, rate_limit_sec = ?,"
                           " on_resolved = ?, min_severity = ?, timeout_sec = ? WHERE id = ?");
    update.bind(1, c.name).bind(2, c.argvJson).bind(3, c.enabled).bind(4, c.rateLimitSec);
    update.bind(5, c.onResolved).bind(6, c.minSeverity).bind(7, c.timeoutSec).bind(8, c.id);
    if (!update.stepDone()) throw std::runtime_error("Failed to update swarm alert command: " + errorMessage());
}

// No other table refers to alert commands, so only this row goes.
void ConnectionDb::deleteAlertCommand(int id) {
    SqliteStatement remove(db_, "DELETE FROM swarm_alert_commands WHERE id = ?");
    if (!remove.bind(1, id).stepDone())
        throw std::runtime_error("Failed to delete swarm alert command: " + errorMessage());
}

} // namespace ovrin
