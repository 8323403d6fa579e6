#pragma once

#include <string>

namespace ovrin {

// Swaps the two paths in one step (renameat2 with RENAME_EXCHANGE): both must exist on the same file system; a
// file may change places with a folder. False with a sentence in `error` (when given) otherwise.
bool exchangePaths(const std::string& a, const std::string& b, std::string* error);

// Renames `from` to `to` only when nothing is at `to` (RENAME_NOREPLACE). False with a sentence otherwise.
bool movePathNoReplace(const std::string& from, const std::string& to, std::string* error);

} // namespace ovrin
