#include "connections/SqliteTransaction.h"

#include <sqlite3.h>

#include <stdexcept>
#include <string>

namespace ovrin {
namespace {

void execOrThrow(sqlite3* db, const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        std::string message = error ? error : "unknown error";
        sqlite3_free(error);
        throw std::runtime_error("SQL error: " + message);
    }
}

} // namespace

SqliteTransaction::SqliteTransaction(sqlite3* db, Mode mode) : db_(db) {
    execOrThrow(db_, mode == Mode::Immediate ? "BEGIN IMMEDIATE" : "BEGIN TRANSACTION");
    open_ = true;
}

SqliteTransaction::~SqliteTransaction() {
    // SQLite may already have rolled back on its own after some errors; then ROLLBACK just fails quietly.
    if (open_ && !sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

void SqliteTransaction::commit() {
    execOrThrow(db_, "COMMIT");
    open_ = false;
}

} // namespace ovrin
