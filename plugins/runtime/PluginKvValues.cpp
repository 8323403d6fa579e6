#include "plugins/runtime/PluginKvValues.h"

#include <sqlite3.h>

#include <memory>

namespace ovrin {
namespace {

struct DbCloser {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StatementFinalizer {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};

} // namespace

std::vector<std::string> readPluginKvValues(const std::string& path, size_t maxValues) {
    std::vector<std::string> values;
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    const std::unique_ptr<sqlite3, DbCloser> db(raw);
    if (opened != SQLITE_OK) return values;
    // The engine may be writing: wait a little for its transaction rather than failing at once.
    sqlite3_busy_timeout(db.get(), 500);
    sqlite3_stmt* rawStmt = nullptr;
    // A database made before the kv table existed has nothing to give.
    if (sqlite3_prepare_v2(db.get(), "SELECT value_json FROM plugin_kv LIMIT ?", -1, &rawStmt, nullptr) != SQLITE_OK)
        return values;
    const std::unique_ptr<sqlite3_stmt, StatementFinalizer> stmt(rawStmt);
    sqlite3_bind_int64(stmt.get(), 1, static_cast<sqlite3_int64>(maxValues));
    while (sqlite3_step(stmt.get()) == SQLITE_ROW) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 0));
        if (text) values.emplace_back(text, static_cast<size_t>(sqlite3_column_bytes(stmt.get(), 0)));
    }
    return values;
}

} // namespace ovrin
