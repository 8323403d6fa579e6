// Quick-connect history.
#include "connections/ConnectionDb.h"

#include "connections/SqliteStatement.h"

#include <stdexcept>

namespace ovrin {

// Keeps the history of quick-connect inputs, one row for each distinct text. Recording inserts or
// refreshes a row and then trims the table to the 50 most recently used; the two queries return
// entries newest first. Both list the same seven columns in the order this reader indexes them, so
// the three must change together.
QuickConnectEntry ConnectionDb::readQuickConnectRow(const SqliteStatement& row) {
    QuickConnectEntry e;
    e.id = row.integer(0);
    e.inputText = row.text(1);
    e.hostname = row.text(2);
    e.port = row.integer(3);
    e.username = row.text(4);
    e.lastUsed = row.text(5);
    e.useCount = row.integer(6);
    return e;
}

// A repeated text keeps its row, takes the newest host, port and user, and moves to the front.
void ConnectionDb::recordQuickConnect(const std::string& inputText, const std::string& hostname, int port,
                                      const std::string& username) {
    const std::string now = nowIsoUtc();
    {
        // The conflict clause needs a unique constraint on input_text. "excluded" is the row that
        // was about to be inserted, while the bare use_count is the stored one, so a second use
        // turns 1 into 2.
        SqliteStatement upsert(db_,
                               "INSERT INTO quick_connect_history"
                               " (input_text, hostname, port, username, last_used, use_count)"
                               " VALUES (?, ?, ?, ?, ?, 1)"
                               " ON CONFLICT(input_text) DO UPDATE SET hostname = excluded.hostname,"
                               " port = excluded.port, username = excluded.username,"
                               " last_used = excluded.last_used, use_count = use_count + 1");
        upsert.bind(1, inputText).bind(2, hostname).bind(3, port).bind(4, username).bind(5, now);
        if (!upsert.stepDone()) throw std::runtime_error("Failed to add quick connect entry: " + errorMessage());
    }
    // Runs after the upsert, so the new entry counts towards the 50. Times are whole seconds, so
    // SQL does not fix which of several equally old rows is dropped.
    exec("DELETE FROM quick_connect_history WHERE id NOT IN ("
         "SELECT id FROM quick_connect_history ORDER BY last_used DESC LIMIT 50)");
}

void ConnectionDb::clearQuickConnectHistory() { exec("DELETE FROM quick_connect_history"); }

std::vector<QuickConnectEntry> ConnectionDb::recentQuickConnects(int limit) {
    SqliteStatement query(db_,
                          "SELECT id, input_text, hostname, port, username, last_used, use_count"
                          " FROM quick_connect_history ORDER BY last_used DESC LIMIT ?");
    // SQLite reads a negative LIMIT as no limit; 0 returns nothing.
    query.bind(1, limit);
    std::vector<QuickConnectEntry> result;
    while (query.stepRow()) result.push_back(readQuickConnectRow(query));
    return result;
}

// Only the typed text is searched; '%' and '_' in the query act as wildcards.
std::vector<QuickConnectEntry> ConnectionDb::searchQuickConnects(const std::string& query) {
    // An empty query matches any text, which gives the whole history.
    SqliteStatement search(db_,
                           "SELECT id, input_text, hostname, port, username, last_used, use_count"
                           " FROM quick_connect_history WHERE input_text LIKE '%' || ? || '%'"
                           " ORDER BY last_used DESC LIMIT 50");
    search.bind(1, query);
    std::vector<QuickConnectEntry> result;
    while (search.stepRow()) result.push_back(readQuickConnectRow(search));
    return result;
}

} // namespace ovrin
