#include "connections/SqliteStatement.h"

#include <sqlite3.h>

#include <stdexcept>

namespace ovrin {

SqliteStatement::SqliteStatement(sqlite3* db, std::string_view sql) : SqliteStatement(std::nothrow, db, sql) {
    if (!stmt_) throw std::runtime_error(std::string("Failed to prepare: ") + sqlite3_errmsg(db));
}

SqliteStatement::SqliteStatement(std::nothrow_t, sqlite3* db, std::string_view sql) noexcept {
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
    }
}

SqliteStatement::~SqliteStatement() { sqlite3_finalize(stmt_); }

SqliteStatement& SqliteStatement::bind(int index, const std::string& text) {
    if (stmt_) sqlite3_bind_text(stmt_, index, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, int value) {
    if (stmt_) sqlite3_bind_int(stmt_, index, value);
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, int64_t value) {
    if (stmt_) sqlite3_bind_int64(stmt_, index, value);
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, double value) {
    if (stmt_) sqlite3_bind_double(stmt_, index, value);
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, bool value) { return bind(index, value ? 1 : 0); }

SqliteStatement& SqliteStatement::bind(int index, const std::optional<int>& value) {
    return value ? bind(index, *value) : bindNull(index);
}

SqliteStatement& SqliteStatement::bindNull(int index) {
    if (stmt_) sqlite3_bind_null(stmt_, index);
    return *this;
}

SqliteStatement& SqliteStatement::bindBlob(int index, const std::vector<unsigned char>& bytes) {
    if (!stmt_) return *this;
    if (bytes.empty())
        sqlite3_bind_zeroblob(stmt_, index, 0);
    else
        sqlite3_bind_blob(stmt_, index, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
    return *this;
}

int SqliteStatement::step() { return stmt_ ? sqlite3_step(stmt_) : SQLITE_MISUSE; }
bool SqliteStatement::stepRow() { return step() == SQLITE_ROW; }
bool SqliteStatement::stepDone() { return step() == SQLITE_DONE; }

void SqliteStatement::reset() {
    if (!stmt_) return;
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

std::string SqliteStatement::text(int column) const {
    const unsigned char* p = stmt_ ? sqlite3_column_text(stmt_, column) : nullptr;
    if (!p) return {};
    return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
}

int SqliteStatement::integer(int column) const { return stmt_ ? sqlite3_column_int(stmt_, column) : 0; }

int64_t SqliteStatement::integer64(int column) const { return stmt_ ? sqlite3_column_int64(stmt_, column) : 0; }

double SqliteStatement::real(int column) const { return stmt_ ? sqlite3_column_double(stmt_, column) : 0.0; }

bool SqliteStatement::flag(int column) const { return integer64(column) != 0; }

bool SqliteStatement::isNull(int column) const {
    return !stmt_ || sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

std::optional<int> SqliteStatement::optionalInteger(int column) const {
    if (isNull(column)) return std::nullopt;
    return sqlite3_column_int(stmt_, column);
}

std::vector<unsigned char> SqliteStatement::blob(int column) const {
    if (!stmt_) return {};
    const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(stmt_, column));
    const int n = sqlite3_column_bytes(stmt_, column);
    if (!p || n <= 0) return {};
    return std::vector<unsigned char>(p, p + n);
}

} // namespace ovrin
