#pragma once

struct sqlite3;

namespace ovrin {

// An explicit transaction that rolls back on every way out of its scope unless commit() succeeded, so that no
// failure (a statement that cannot be prepared, a failed COMMIT, an exception) leaves it open to swallow later
// writes. BEGIN and COMMIT failures throw std::runtime_error "SQL error: " + SQLite's message.
class SqliteTransaction final {
public:
    enum class Mode { Deferred, Immediate };

    explicit SqliteTransaction(sqlite3* db, Mode mode = Mode::Deferred);
    ~SqliteTransaction();
    SqliteTransaction(const SqliteTransaction&) = delete;
    SqliteTransaction& operator=(const SqliteTransaction&) = delete;

    void commit();

private:
    sqlite3* db_;
    bool open_ = false;
};

} // namespace ovrin
