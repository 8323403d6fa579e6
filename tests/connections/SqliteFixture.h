#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace ovrin::test {

// Direct access to a SQLite file, bypassing ConnectionDb, to build old files and look at what was written.
void execSql(const std::filesystem::path& db, const std::string& sql);
// Every row of a query, each column as text ("NULL" for NULL), joined by '|'.
std::vector<std::string> queryRows(const std::filesystem::path& db, const std::string& sql);
std::string queryOne(const std::filesystem::path& db, const std::string& sql);

// A file as an older program version left it: its tables as of that schema version with its schema_version rows.
void buildOldSchema(const std::filesystem::path& db, int version);

} // namespace ovrin::test
