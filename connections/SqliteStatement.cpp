#include "connections/SqliteStatement.h"

#include <sqlite3.h>

#include <stdexcept>

namespace ovrin {

SqliteStatement::SqliteStatement(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
        std::string message = sqlite3_errmsg(db);
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
        throw std::runtime_error("Failed to prepare: " + message);
    }
}

SqliteStatement::~SqliteStatement() { sqlite3_finalize(stmt_); }

SqliteStatement& SqliteStatement::bind(int index, const std::string& text) {
    sqlite3_bind_text(stmt_, index, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, int value) {
    sqlite3_bind_int(stmt_, index, value);
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, bool value) { return bind(index, value ? 1 : 0); }

SqliteStatement& SqliteStatement::bind(int index, const std::optional<int>& value) {
    return value ? bind(index, *value) : bindNull(index);
}

SqliteStatement& SqliteStatement::bindNull(int index) {
    sqlite3_bind_null(stmt_, index);
    return *this;
}

SqliteStatement& SqliteStatement::bindBlob(int index, const std::vector<unsigned char>& bytes) {
    if (bytes.empty())
        sqlite3_bind_zeroblob(stmt_, index, 0);
    else
        sqlite3_bind_blob(stmt_, index, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
    return *this;
}

int SqliteStatement::step() { return sqlite3_step(stmt_); }
bool SqliteStatement::stepRow() { return step() == SQLITE_ROW; }
bool SqliteStatement::stepDone() { return step() == SQLITE_DONE; }

std::string SqliteStatement::text(int column) const {
    const unsigned char* p = sqlite3_column_text(stmt_, column);
    if (!p) return {};
    return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
}

int SqliteStatement::integer(int column) const { return sqlite3_column_int(stmt_, column); }

bool SqliteStatement::flag(int column) const { return sqlite3_column_int64(stmt_, column) != 0; }

std::optional<int> SqliteStatement::optionalInteger(int column) const {
    if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::nullopt;
    return sqlite3_column_int(stmt_, column);
}

std::vector<unsigned char> SqliteStatement::blob(int column) const {
    const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(stmt_, column));
    const int n = sqlite3_column_bytes(stmt_, column);
    if (!p || n <= 0) return {};
    return std::vector<unsigned char>(p, p + n);
}

} // namespace ovrin
