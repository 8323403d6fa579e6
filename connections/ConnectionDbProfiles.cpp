// Connection profiles and groups.
#include "connections/ConnectionDb.h"

#include "connections/SqliteStatement.h"
#include "connections/SqliteTransaction.h"

#include <stdexcept>

namespace ovrin {

// Saves and reads connection profiles and the groups they sit in, turning rows into structs by
// column index. Both row readers are fed by SELECT *, so their indexes follow the tables' own
// column order, and a column put anywhere but at the end shifts every field after it. New rows go
// to the end of their group or parent through nextPosition, while updates store the position the
// caller gives. Creates and updates throw with SQLite's message when the write fails; deletes and
// recordConnect drop the outcome.
ConnectionProfile ConnectionDb::readProfileRow(const SqliteStatement& row) {
    ConnectionProfile p;
    p.id = row.integer(0);
    p.groupId = row.optionalInteger(1);
    p.name = row.text(2);
    p.hostname = row.text(3);
    p.port = row.integer(4);
    p.username = row.text(5);
    p.authMethod = row.text(6);
    p.keyPath = row.text(7);
    p.credentialRef = row.text(8);
    p.defaultDir = row.text(9);
    p.startupCmd = row.text(10);
    p.notes = row.text(11);
    p.jumpHostId = row.optionalInteger(12);
    p.jumpHostRaw = row.text(13);
    p.colorOverride = row.text(14);
    p.lastConnected = row.text(15);
    p.connectCount = row.integer(16);
    p.sortOrder = row.integer(17);
    p.createdAt = row.text(18);
    p.updatedAt = row.text(19);
    p.cursorShape = row.text(20);
    p.cursorColor = row.text(21);
    p.terminalColorScheme = row.text(22);
    p.hideCursorWhenUnfocused = row.text(23);
    p.requireVpn = row.flag(24);
    p.pluginConfig = row.text(25);
    p.agentSocket = row.text(26);
    p.agentIdentityFingerprint = row.text(27);
    return p;
}

// The indexes are those of SELECT * in allGroups. A top-level group has NULL in column 3, which
// must stay an empty parentId: createGroup and updateGroup write it back as NULL, and a 0 would
// name a parent instead.
ConnectionGroup ConnectionDb::readGroupRow(const SqliteStatement& row) {
    ConnectionGroup g;
    g.id = row.integer(0);
    g.name = row.text(1);
    g.color = row.text(2);
    g.parentId = row.optionalInteger(3);
    g.sortOrder = row.integer(4);
    g.createdAt = row.text(5);
    g.updatedAt = row.text(6);
    return g;
}

// Steps the statement to its end, so the caller binds every parameter first. No matching row gives
// an empty vector, not an error.
std::vector<ConnectionProfile> ConnectionDb::readProfiles(SqliteStatement& statement) {
    std::vector<ConnectionProfile> result;
    while (statement.stepRow()) result.push_back(readProfileRow(statement));
    return result;
}

std::optional<ConnectionProfile> ConnectionDb::getProfile(int id) {
    SqliteStatement query(db_, "SELECT * FROM connection_profiles WHERE id = ?");
    query.bind(1, id);
    if (!query.stepRow()) return std::nullopt;
    return readProfileRow(query);
}

std::vector<ConnectionProfile> ConnectionDb::allProfiles() {
    // SQLite sorts NULL before any number, so ungrouped profiles come first. The groups then
    // follow by id, not by their own sort_order; a caller that shows groups in the user's order
    // has to arrange them itself.
    SqliteStatement query(db_, "SELECT * FROM connection_profiles ORDER BY group_id, sort_order");
    return readProfiles(query);
}

std::vector<ConnectionProfile> ConnectionDb::profilesInGroup(std::optional<int> groupId) {
    // Ungrouped profiles need their own query: in SQL "group_id = NULL" is true for no row, so
    // binding an empty value to the second query would return nothing.
    if (!groupId) {
        SqliteStatement query(db_, "SELECT * FROM connection_profiles WHERE group_id IS NULL ORDER BY sort_order");
        return readProfiles(query);
    }
    SqliteStatement query(db_, "SELECT * FROM connection_profiles WHERE group_id = ? ORDER BY sort_order");
    query.bind(1, *groupId);
    return readProfiles(query);
}

// A substring match on name, host name or user name; '%' and '_' typed by the user act as wildcards.
std::vector<ConnectionProfile> ConnectionDb::searchProfiles(const std::string& query) {
    // SQLite's LIKE ignores case for ASCII letters only. An empty query turns the pattern into
    // '%%', which matches any text. Each '?' is a parameter of its own, so the same text is bound
    // three times.
    SqliteStatement search(db_,
                           "SELECT * FROM connection_profiles"
                           " WHERE name LIKE '%' || ? || '%'"
                           " OR hostname LIKE '%' || ? || '%'"
                           " OR username LIKE '%' || ? || '%'"
                           " ORDER BY name COLLATE NOCASE");
    search.bind(1, query).bind(2, query).bind(3, query);
    return readProfiles(search);
}

int ConnectionDb::createProfile(const ConnectionProfile& p) {
    // The sort_order in the struct is ignored; the profile goes after the last one in its group.
    // Positions 0, 1 and 4 give 5, and an empty group gives 0, because COALESCE turns the missing
    // maximum into -1. Ungrouped profiles are counted as a list of their own.
    const int position = p.groupId
        ? nextPosition("SELECT COALESCE(MAX(sort_order), -1) + 1 FROM connection_profiles WHERE group_id = ?",
                       p.groupId)
        : nextPosition("SELECT COALESCE(MAX(sort_order), -1) + 1 FROM connection_profiles WHERE group_id IS NULL",
                       std::nullopt);
    const std::string now = nowIsoUtc();
    SqliteStatement insert(db_,
                           "INSERT INTO connection_profiles (group_id, name, hostname, port, username, auth_method,"
                           " key_path, credential_ref, default_dir, startup_cmd, notes, jump_host_id, jump_host_raw,"
                           " color_override, last_connected, connect_count, sort_order, created_at, updated_at,"
                           " cursor_shape, cursor_color, terminal_color_scheme, hide_cursor_when_unfocused,"
                           " require_vpn, plugin_config, agent_socket, agent_identity_fingerprint)"
                           " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    // Parameter n here is column index n in readProfileRow, from group_id at 1 to
    // agent_identity_fingerprint at 27, so a new column needs the same number in both places. The
    // connect count and last connection come from the struct, while both timestamps are the
    // current time.
    insert.bind(1, p.groupId).bind(2, p.name).bind(3, p.hostname).bind(4, p.port).bind(5, p.username);
    insert.bind(6, p.authMethod).bind(7, p.keyPath).bind(8, p.credentialRef).bind(9, p.defaultDir);
    insert.bind(10, p.startupCmd).bind(11, p.notes).bind(12, p.jumpHostId).bind(13, p.jumpHostRaw);
    insert.bind(14, p.colorOverride).bind(15, p.lastConnected).bind(16, p.connectCount).bind(17, position);
    insert.bind(18, now).bind(19, now).bind(20, p.cursorShape).bind(21, p.cursorColor);
    insert.bind(22, p.terminalColorScheme).bind(23, p.hideCursorWhenUnfocused).bind(24, p.requireVpn);
    insert.bind(25, p.pluginConfig).bind(26, p.agentSocket).bind(27, p.agentIdentityFingerprint);
    if (!insert.stepDone()) throw std::runtime_error("Failed to create profile: " + errorMessage());
    return lastInsertId();
}

// Imports write through here: a refused row (a constraint, a full disk, a locked file) rolls back the rows before
// it, so an import lands whole or not at all.
std::vector<int> ConnectionDb::createProfiles(const std::vector<ConnectionProfile>& profiles) {
    std::vector<int> ids;
    ids.reserve(profiles.size());
    // The transaction is open before the first position is looked up, so each createProfile sees
    // the rows inserted before it: three profiles for an empty group get 0, 1 and 2. SQLite does
    // not nest BEGIN, so createProfile must not start a transaction of its own.
    SqliteTransaction transaction(db_, SqliteTransaction::Mode::Immediate);
    for (const ConnectionProfile& profile : profiles) ids.push_back(createProfile(profile));
    transaction.commit();
    return ids;
}

// Writes the whole row from the struct apart from created_at, including last_connected,
// connect_count and sort_order. Pass a freshly read profile with the edits applied: a copy read
// before a recordConnect would put the older count back.
void ConnectionDb::updateProfile(const ConnectionProfile& p) {
    const std::string now = nowIsoUtc();
    SqliteStatement update(db_,
                           "UPDATE connection_profiles SET group_id = ?, name = ?, hostname = ?, port = ?,"
                           " username = ?, auth_method = ?, key_path = ?, credential_ref = ?, default_dir = ?,"
                           " startup_cmd = ?, notes = ?, jump_host_id = ?, jump_host_raw = ?, color_override = ?,"
                           " last_connected = ?, connect_count = ?, sort_order = ?, updated_at = ?,"
                           " cursor_shape = ?, cursor_color = ?, terminal_color_scheme = ?,"
                           " hide_cursor_when_unfocused = ?, require_vpn = ?, plugin_config = ?, agent_socket = ?,"
                           " agent_identity_fingerprint = ? WHERE id = ?");
    update.bind(1, p.groupId).bind(2, p.name).bind(3, p.hostname).bind(4, p.port).bind(5, p.username);
    update.bind(6, p.authMethod).bind(7, p.keyPath).bind(8, p.credentialRef).bind(9, p.defaultDir);
    update.bind(10, p.startupCmd).bind(11, p.notes).bind(12, p.jumpHostId).bind(13, p.jumpHostRaw);
    update.bind(14, p.colorOverride).bind(15, p.lastConnected).bind(16, p.connectCount).bind(17, p.sortOrder);
    // Up to 17 the numbers match createProfile. From here they are one lower, since created_at is
    // not written: cursor_shape is 20 there and 19 here. That leaves 27 for the id in the WHERE
    // clause.
    update.bind(18, now).bind(19, p.cursorShape).bind(20, p.cursorColor).bind(21, p.terminalColorScheme);
    update.bind(22, p.hideCursorWhenUnfocused).bind(23, p.requireVpn).bind(24, p.pluginConfig);
    update.bind(25, p.agentSocket).bind(26, p.agentIdentityFingerprint).bind(27, p.id);
    // An id that has no row is no failure: the UPDATE finishes normally with nothing changed.
    if (!update.stepDone()) throw std::runtime_error("Failed to update profile: " + errorMessage());
}

// The swarm clusters' last good manager has no foreign key, so it is cleared here; the foreign keys take the
// profile's forwards and manager rows with it and clear it as a jump host. Its stored password is left alone.
void ConnectionDb::deleteProfile(int id) {
    {
        SqliteStatement clear(db_, "UPDATE swarm_clusters SET last_good_profile_id = 0 WHERE last_good_profile_id = ?");
        clear.bind(1, id).step();
    }
    SqliteStatement remove(db_, "DELETE FROM connection_profiles WHERE id = ?");
    remove.bind(1, id).step();
}

void ConnectionDb::recordConnect(int id) {
    const std::string now = nowIsoUtc();
    // The count is raised inside SQL, so it builds on the stored value and not on a profile the
    // caller read earlier.
    SqliteStatement update(db_,
                           "UPDATE connection_profiles"
                           " SET connect_count = connect_count + 1, last_connected = ?, updated_at = ?"
                           " WHERE id = ?");
    update.bind(1, now).bind(2, now).bind(3, id).step();
}

int ConnectionDb::createGroup(const ConnectionGroup& g) {
    // Positions are counted among the children of one parent, so each parent's list starts at 0,
    // and the top-level groups form another list.
    const int position = g.parentId
        ? nextPosition("SELECT COALESCE(MAX(sort_order), -1) + 1 FROM connection_groups WHERE parent_id = ?",
                       g.parentId)
        : nextPosition("SELECT COALESCE(MAX(sort_order), -1) + 1 FROM connection_groups WHERE parent_id IS NULL",
                       std::nullopt);
    const std::string now = nowIsoUtc();
    SqliteStatement insert(db_,
                           "INSERT INTO connection_groups (name, color, parent_id, sort_order, created_at, updated_at)"
                           " VALUES (?, ?, ?, ?, ?, ?)");
    insert.bind(1, g.name).bind(2, g.color).bind(3, g.parentId).bind(4, position).bind(5, now).bind(6, now);
    if (!insert.stepDone()) throw std::runtime_error("Failed to create group: " + errorMessage());
    return lastInsertId();
}

void ConnectionDb::updateGroup(const ConnectionGroup& g) {
    const std::string now = nowIsoUtc();
    SqliteStatement update(db_,
                           "UPDATE connection_groups SET name = ?, color = ?, parent_id = ?, sort_order = ?,"
                           " updated_at = ? WHERE id = ?");
    // Unlike createGroup, this stores the struct's sort_order as given. A group moved under
    // another parent therefore keeps its old number unless the caller picks a new one.
    update.bind(1, g.name).bind(2, g.color).bind(3, g.parentId).bind(4, g.sortOrder).bind(5, now).bind(6, g.id);
    if (!update.stepDone()) throw std::runtime_error("Failed to update group: " + errorMessage());
}

// The foreign keys delete the whole subtree and leave its profiles and object-storage connections ungrouped.
void ConnectionDb::deleteGroup(int id) {
    SqliteStatement remove(db_, "DELETE FROM connection_groups WHERE id = ?");
    remove.bind(1, id).step();
}

std::vector<ConnectionGroup> ConnectionDb::allGroups() {
    // Top-level groups come first, then siblings side by side by parent id. A child can still
    // precede its parent: with 9 under 10 and 10 under 20, the order is 20, 9, 10. Build the tree
    // by id, not in one pass that expects parents first.
    SqliteStatement query(db_, "SELECT * FROM connection_groups ORDER BY parent_id, sort_order");
    std::vector<ConnectionGroup> result;
    while (query.stepRow()) result.push_back(readGroupRow(query));
    return result;
}

} // namespace ovrin
