#pragma once

#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace ovrin {

// Owns one prepared statement and finalizes it on every way out of the scope that prepared it.
// Bind indexes count from 1, column indexes from 0, as in SQLite.
class SqliteStatement final {
public:
    // Throws std::runtime_error "Failed to prepare: " + SQLite's message.
    SqliteStatement(sqlite3* db, std::string_view sql);
    // For stores that never throw: a statement that failed to prepare is false, and every call on it does nothing
    // (steps fail, columns read as empty). The store reports the failure from its connection's message.
    SqliteStatement(std::nothrow_t, sqlite3* db, std::string_view sql) noexcept;
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    explicit operator bool() const { return stmt_ != nullptr; }

    SqliteStatement& bind(int index, const std::string& text);
    // A string literal would otherwise pick the bool overload.
    SqliteStatement& bind(int index, const char* text) = delete;
    SqliteStatement& bind(int index, int value);
    SqliteStatement& bind(int index, int64_t value);
    SqliteStatement& bind(int index, double value);
    SqliteStatement& bind(int index, bool value);
    SqliteStatement& bind(int index, const std::optional<int>& value);  // empty binds NULL
    SqliteStatement& bindNull(int index);
    SqliteStatement& bindBlob(int index, const std::vector<unsigned char>& bytes);  // never NULL, even empty

    int step();  // the raw SQLite result code
    bool stepRow();   // true while a row is available
    bool stepDone();  // true when the statement ran to completion
    void reset();     // ready to run again, with every bind cleared

    std::string text(int column) const;  // NULL reads as empty
    int integer(int column) const;
    int64_t integer64(int column) const;
    double real(int column) const;
    bool flag(int column) const;                       // any non-zero value is true
    bool isNull(int column) const;
    std::optional<int> optionalInteger(int column) const;  // NULL reads as empty
    std::vector<unsigned char> blob(int column) const;

private:
    sqlite3_stmt* stmt_ = nullptr;
};

} // namespace ovrin
