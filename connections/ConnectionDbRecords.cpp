// Object-storage connections, port forwards and snippets.
#include "connections/ConnectionDb.h"

#include "connections/SqliteStatement.h"
#include "connections/SqliteTransaction.h"

#include <algorithm>
#include <stdexcept>

namespace ovrin {
namespace {

// Stores object-storage connections, port forwards and snippets, each kind with a shared column
// list, a row reader and its own create, update and delete. The reader takes columns by index, so
// a list and its reader must keep the same order. The kinds differ in how they report failure:
// creating a connection returns 0 and updating one is silent, while creating or updating a forward
// or snippet throws. Snippets form one ordered list, and the two move methods change several
// positions inside a transaction.
constexpr const char* kS3Columns =
    "SELECT id, group_id, name, endpoint_url, region, addressing_style, access_key_id, credential_ref, tls_verify,"
    " ca_bundle_path, default_bucket, color, sort_order, created_at, updated_at";
// readPortForwardRow reads these as indexes 0 to 10; a new column goes at the end, or the later
// indexes move with it.
constexpr const char* kForwardColumns =
    "SELECT id, connection_id, label, type, local_host, local_port, remote_host, remote_port, auto_start,"
    " created_at, updated_at";
// readSnippetRow reads these as indexes 0 to 10, in this order.
constexpr const char* kSnippetColumns =
    "SELECT id, name, command, table_mode, delimiter, has_header, skip_lines, columns, sort_order, created_at,"
    " updated_at";

// The second part must start with a space, or "updated_at" and "FROM" run together. Callers pass
// c_str() of the returned temporary, which lives only until the end of that declaration, so a
// statement must not hold on to the pointer.
std::string select(const char* columns, const char* rest) { return std::string(columns) + rest; }

// The struct marks an ungrouped connection with a groupId of 0, the table with NULL. Storing the 0
// itself would refer to a group that does not exist, which the foreign key refuses. Negative
// values count as ungrouped too.
std::optional<int> groupOrNull(int groupId) {
    return groupId > 0 ? std::optional<int>(groupId) : std::nullopt;
}

} // namespace

S3ConnectionDef ConnectionDb::readS3ConnectionRow(const SqliteStatement& row) {
    S3ConnectionDef c;
    c.id = row.integer(0);
    // The reverse of groupOrNull: NULL becomes 0, so a connection that is read and saved again
    // stays ungrouped.
    c.groupId = row.optionalInteger(1).value_or(0);
    c.name = row.text(2);
    c.endpointUrl = row.text(3);
    c.region = row.text(4);
    c.addressingStyle = row.text(5);
    c.accessKeyId = row.text(6);
    c.credentialRef = row.text(7);
    c.tlsVerify = row.flag(8);
    c.caBundlePath = row.text(9);
    c.defaultBucket = row.text(10);
    c.color = row.text(11);
    c.sortOrder = row.integer(12);
    c.createdAt = row.text(13);
    c.updatedAt = row.text(14);
    return c;
}

PortForwardDef ConnectionDb::readPortForwardRow(const SqliteStatement& row) {
    PortForwardDef f;
    f.id = row.integer(0);
    f.connectionId = row.integer(1);
    f.label = row.text(2);
    // The type is stored by name, so the enum's values can be reordered without touching saved
    // rows, but a changed name needs a migration.
    f.type = portForwardTypeFromName(row.text(3));
    f.localHost = row.text(4);
    f.localPort = row.integer(5);
    f.remoteHost = row.text(6);
    f.remotePort = row.integer(7);
    f.autoStart = row.flag(8);
    f.createdAt = row.text(9);
    f.updatedAt = row.text(10);
    return f;
}

Snippet ConnectionDb::readSnippetRow(const SqliteStatement& row) {
    Snippet s;
    s.id = row.integer(0);
    s.name = row.text(1);
    s.command = row.text(2);
    s.tableMode = snippetParseModeFromName(row.text(3));
    const std::string delimiter = row.text(4);
    // The struct holds a single char, so the first byte of the text counts and the rest is
    // dropped: ";;" reads as ';'. An empty text falls back to a comma, as there is no first byte
    // to take.
    s.delimiter = delimiter.empty() ? ',' : delimiter[0];
    s.hasHeader = row.flag(5);
    s.skipLines = row.integer(6);
    // All columns share one text field; splitSnippetColumns has to undo what joinSnippetColumns
    // wrote.
    s.columns = splitSnippetColumns(row.text(7));
    s.sortOrder = row.integer(8);
    s.createdAt = row.text(9);
    s.updatedAt = row.text(10);
    return s;
}

// ---- object-storage connections ----

int ConnectionDb::nextS3SortOrder(int groupId) {
    // This must be the same test as in groupOrNull, so that the position is counted in the list
    // the row really lands in.
    if (groupId > 0)
        return nextPosition("SELECT COALESCE(MAX(sort_order), -1) + 1 FROM s3_connections WHERE group_id = ?",
                            groupId);
    return nextPosition("SELECT COALESCE(MAX(sort_order), -1) + 1 FROM s3_connections WHERE group_id IS NULL",
                        std::nullopt);
}

std::optional<S3ConnectionDef> ConnectionDb::getS3Connection(int id) {
    SqliteStatement query(db_, select(kS3Columns, " FROM s3_connections WHERE id = ?").c_str());
    query.bind(1, id);
    if (!query.stepRow()) return std::nullopt;
    return readS3ConnectionRow(query);
}

std::vector<S3ConnectionDef> ConnectionDb::allS3Connections() {
    // Ungrouped connections come first, as SQLite sorts NULL lowest. Positions can repeat, because
    // createS3Connection accepts one from the caller; name and then id settle such ties, so the
    // order is the same on each read.
    SqliteStatement query(
        db_, select(kS3Columns, " FROM s3_connections ORDER BY group_id, sort_order, name COLLATE NOCASE, id").c_str());
    std::vector<S3ConnectionDef> result;
    while (query.stepRow()) result.push_back(readS3ConnectionRow(query));
    return result;
}

int ConnectionDb::createS3Connection(const S3ConnectionDef& c) {
    const std::string now = nowIsoUtc();
    // A sortOrder of 0 means "put it last", not "put it first". In a group with positions 0 to 2,
    // a 0 becomes 3 and a 7 is stored as 7.
    const int position = c.sortOrder != 0 ? c.sortOrder : nextS3SortOrder(c.groupId);
    SqliteStatement insert(db_,
                           "INSERT INTO s3_connections (group_id, name, endpoint_url, region, addressing_style,"
                           " access_key_id, credential_ref, tls_verify, ca_bundle_path, default_bucket, color,"
                           " sort_order, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    insert.bind(1, groupOrNull(c.groupId)).bind(2, c.name).bind(3, c.endpointUrl).bind(4, c.region);
    insert.bind(5, c.addressingStyle).bind(6, c.accessKeyId).bind(7, c.credentialRef).bind(8, c.tlsVerify);
    insert.bind(9, c.caBundlePath).bind(10, c.defaultBucket).bind(11, c.color).bind(12, position);
    insert.bind(13, now).bind(14, now);
    // Callers must check for 0 before they use the result as an id, since this failure is not
    // thrown.
    return insert.stepDone() ? lastInsertId() : 0;
}

void ConnectionDb::updateS3Connection(const S3ConnectionDef& c) {
    const std::string now = nowIsoUtc();
    SqliteStatement update(db_,
                           "UPDATE s3_connections SET group_id = ?, name = ?, endpoint_url = ?, region = ?,"
                           " addressing_style = ?, access_key_id = ?, credential_ref = ?, tls_verify = ?,"
                           " ca_bundle_path = ?, default_bucket = ?, color = ?, sort_order = ?, updated_at = ?"
                           " WHERE id = ?");
    update.bind(1, groupOrNull(c.groupId)).bind(2, c.name).bind(3, c.endpointUrl).bind(4, c.region);
    update.bind(5, c.addressingStyle).bind(6, c.accessKeyId).bind(7, c.credentialRef).bind(8, c.tlsVerify);
    // Here sort_order is stored as given, so a 0 is a real position and not the request for the
    // last place that createS3Connection makes of it. To change groups and go to the end, use
    // moveS3ConnectionToGroup.
    update.bind(9, c.caBundlePath).bind(10, c.defaultBucket).bind(11, c.color).bind(12, c.sortOrder);
    update.bind(13, now).bind(14, c.id).step();
}

void ConnectionDb::deleteS3Connection(int id) {
    SqliteStatement remove(db_, "DELETE FROM s3_connections WHERE id = ?");
    remove.bind(1, id).step();
}

// The position is taken before the move, so the connection goes after the target group's last member.
void ConnectionDb::moveS3ConnectionToGroup(int connectionId, int groupId) {
    // The maximum includes the connection itself when it is already in the target group: with
    // positions 0, 1 and 2, moving the last one there again gives it 3. It stays last, and the
    // numbers get a gap.
    const int position = nextS3SortOrder(groupId);
    const std::string now = nowIsoUtc();
    SqliteStatement update(db_, "UPDATE s3_connections SET group_id = ?, sort_order = ?, updated_at = ? WHERE id = ?");
    update.bind(1, groupOrNull(groupId)).bind(2, position).bind(3, now).bind(4, connectionId).step();
}

// ---- port forwards ----

int ConnectionDb::createPortForward(const PortForwardDef& f) {
    const std::string now = nowIsoUtc();
    SqliteStatement insert(db_,
                           "INSERT INTO port_forwards (connection_id, label, type, local_host, local_port,"
                           " remote_host, remote_port, auto_start, created_at, updated_at)"
                           " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    insert.bind(1, f.connectionId).bind(2, f.label).bind(3, std::string(portForwardTypeName(f.type)));
    insert.bind(4, f.localHost).bind(5, f.localPort).bind(6, f.remoteHost).bind(7, f.remotePort);
    insert.bind(8, f.autoStart).bind(9, now).bind(10, now);
    // The foreign key on connection_id refuses a forward for a profile that does not exist, so
    // that case ends here as well.
    if (!insert.stepDone()) throw std::runtime_error("Failed to create port forward: " + errorMessage());
    return lastInsertId();
}

void ConnectionDb::updatePortForward(const PortForwardDef& f) {
    const std::string now = nowIsoUtc();
    // connection_id is not among the columns written, so a forward stays with its profile whatever
    // connectionId the struct holds.
    SqliteStatement update(db_,
                           "UPDATE port_forwards SET label = ?, type = ?, local_host = ?, local_port = ?,"
                           " remote_host = ?, remote_port = ?, auto_start = ?, updated_at = ? WHERE id = ?");
    update.bind(1, f.label).bind(2, std::string(portForwardTypeName(f.type))).bind(3, f.localHost);
    update.bind(4, f.localPort).bind(5, f.remoteHost).bind(6, f.remotePort).bind(7, f.autoStart);
    update.bind(8, now).bind(9, f.id);
    if (!update.stepDone()) throw std::runtime_error("Failed to update port forward: " + errorMessage());
}

void ConnectionDb::deletePortForward(int id) {
    SqliteStatement remove(db_, "DELETE FROM port_forwards WHERE id = ?");
    remove.bind(1, id).step();
}

std::vector<PortForwardDef> ConnectionDb::allPortForwards() {
    SqliteStatement query(db_, select(kForwardColumns, " FROM port_forwards ORDER BY connection_id, id").c_str());
    std::vector<PortForwardDef> result;
    while (query.stepRow()) result.push_back(readPortForwardRow(query));
    return result;
}

std::vector<PortForwardDef> ConnectionDb::portForwardsFor(int profileId) {
    SqliteStatement query(db_,
                          select(kForwardColumns, " FROM port_forwards WHERE connection_id = ? ORDER BY id").c_str());
    query.bind(1, profileId);
    std::vector<PortForwardDef> result;
    while (query.stepRow()) result.push_back(readPortForwardRow(query));
    return result;
}

// ---- snippets ----

int ConnectionDb::createSnippet(const Snippet& s) {
    const std::string now = nowIsoUtc();
    // As with object-storage connections, 0 asks for the place after the last snippet. Any other
    // value is stored as it is, without moving the others, so two snippets can share a position.
    const int position = s.sortOrder != 0
        ? s.sortOrder
        : nextPosition("SELECT COALESCE(MAX(sort_order), -1) + 1 FROM snippets", std::nullopt);
    SqliteStatement insert(db_,
                           "INSERT INTO snippets (name, command, table_mode, delimiter, has_header, skip_lines,"
                           " columns, sort_order, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    insert.bind(1, s.name).bind(2, s.command).bind(3, snippetParseModeName(s.tableMode));
    // The delimiter is stored as a text of one character, which readSnippetRow turns back into a
    // char.
    insert.bind(4, std::string(1, s.delimiter)).bind(5, s.hasHeader).bind(6, s.skipLines);
    insert.bind(7, joinSnippetColumns(s.columns)).bind(8, position).bind(9, now).bind(10, now);
    if (!insert.stepDone()) throw std::runtime_error("Failed to create snippet: " + errorMessage());
    return lastInsertId();
}

// The position is left alone: it changes only through moveSnippet.
void ConnectionDb::updateSnippet(const Snippet& s) {
    const std::string now = nowIsoUtc();
    SqliteStatement update(db_,
                           "UPDATE snippets SET name = ?, command = ?, table_mode = ?, delimiter = ?, has_header = ?,"
                           " skip_lines = ?, columns = ?, updated_at = ? WHERE id = ?");
    update.bind(1, s.name).bind(2, s.command).bind(3, snippetParseModeName(s.tableMode));
    update.bind(4, std::string(1, s.delimiter)).bind(5, s.hasHeader).bind(6, s.skipLines);
    update.bind(7, joinSnippetColumns(s.columns)).bind(8, now).bind(9, s.id);
    if (!update.stepDone()) throw std::runtime_error("Failed to update snippet: " + errorMessage());
}

void ConnectionDb::deleteSnippet(int id) {
    SqliteStatement remove(db_, "DELETE FROM snippets WHERE id = ?");
    remove.bind(1, id).step();
}

std::vector<Snippet> ConnectionDb::allSnippets() {
    // moveSnippetToIndex sorts by the same two columns. Change both together, or an index taken
    // from this list would point at another snippet there.
    SqliteStatement query(db_, select(kSnippetColumns, " FROM snippets ORDER BY sort_order, id").c_str());
    std::vector<Snippet> result;
    while (query.stepRow()) result.push_back(readSnippetRow(query));
    return result;
}

// Shifts the snippets between the old and the new position by one; with positions 0..n-1 the list stays gap-free.
// All or nothing: a missing snippet, a failed statement or an exception rolls the whole move back.
void ConnectionDb::moveSnippet(int id, int newSortOrder) {
    SqliteTransaction transaction(db_);
    int oldSortOrder = 0;
    {
        // The block ends the read before the updates on the same table begin.
        SqliteStatement query(db_, "SELECT sort_order FROM snippets WHERE id = ?");
        query.bind(1, id);
        if (!query.stepRow()) return;
        oldSortOrder = query.integer(0);
    }
    if (newSortOrder != oldSortOrder) {
        // Moving from 4 to 1 raises positions 1, 2 and 3 to 2, 3 and 4; moving from 1 to 4 lowers
        // 2, 3 and 4 to 1, 2 and 3. Either way the slot at the new position is free before the
        // snippet is placed. The bound at the old position is strict because the moved snippet
        // itself sits there.
        const bool up = newSortOrder < oldSortOrder;
        SqliteStatement shift(db_, up ? "UPDATE snippets SET sort_order = sort_order + 1"
                                        " WHERE sort_order >= ? AND sort_order < ? AND id != ?"
                                      : "UPDATE snippets SET sort_order = sort_order - 1"
                                        " WHERE sort_order > ? AND sort_order <= ? AND id != ?");
        // Both statements take the lower bound first and the upper bound second, so the old and
        // new positions swap places with the direction.
        shift.bind(1, up ? newSortOrder : oldSortOrder).bind(2, up ? oldSortOrder : newSortOrder).bind(3, id);
        if (!shift.stepDone()) return;
        SqliteStatement place(db_, "UPDATE snippets SET sort_order = ? WHERE id = ?");
        // The position is not clamped. For a gap-free list the caller has to stay within 0 to n-1:
        // with four snippets, moving one to 9 leaves it at 9 after the others have closed up.
        place.bind(1, newSortOrder).bind(2, id);
        if (!place.stepDone()) return;
    }
    transaction.commit();
}

// A list index, not a position: deletes leave gaps and a create may pick any position, so the list's index of a
// snippet says nothing about its sort_order until the whole list is renumbered.
bool ConnectionDb::moveSnippetToIndex(int id, int index) {
    // Opened before the list is read, so the reading and the renumbering belong to one
    // transaction, and each early return below leaves without a commit.
    SqliteTransaction transaction(db_);
    std::vector<int> ids;
    {
        SqliteStatement query(db_, "SELECT id FROM snippets ORDER BY sort_order, id");
        while (query.stepRow()) ids.push_back(query.integer(0));
    }
    const auto found = std::find(ids.begin(), ids.end(), id);
    if (found == ids.end()) return false;
    // The snippet is taken out first, so the index counts places in the finished list. With ids 7,
    // 3, 9, 5, moving 7 to index 2 gives 3, 9, 5 and then 3, 9, 7, 5. The iterator is invalid
    // after this line.
    ids.erase(found);
    // The limit is the size after the removal, which stands for the end of the list: of four
    // snippets three remain, so 99 becomes 3 and -1 becomes 0. Taking the size before the removal
    // would allow 4, past the end of the vector.
    const auto at = static_cast<std::ptrdiff_t>(std::clamp(index, 0, static_cast<int>(ids.size())));
    ids.insert(ids.begin() + at, id);
    // Every row is written, including those that keep their place in the list, because their
    // stored numbers may still differ: positions 0, 5, 5, 9 become 0, 1, 2, 3. Like moveSnippet,
    // this leaves updated_at alone, so reordering does not count as an edit.
    for (size_t i = 0; i < ids.size(); ++i) {
        SqliteStatement place(db_, "UPDATE snippets SET sort_order = ? WHERE id = ?");
        place.bind(1, static_cast<int>(i)).bind(2, ids[i]);
        if (!place.stepDone()) return false;
    }
    transaction.commit();
    return true;
}

} // namespace ovrin
