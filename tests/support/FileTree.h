#pragma once

#include "tests/support/TempDir.h"

#include <filesystem>
#include <map>
#include <string>
#include <system_error>

namespace ovrin::test {

// Every regular file below `root` (by its path relative to `root`) with its bytes, for before/after comparisons;
// empty when `root` does not exist.
inline std::map<std::string, std::string> readTree(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> files;
    std::error_code ec;
    if (!fs::exists(root, ec)) return files;
    for (fs::recursive_directory_iterator it(root), end; it != end; ++it)
        if (it->is_regular_file()) files[fs::relative(it->path(), root).string()] = readFile(it->path());
    return files;
}

} // namespace ovrin::test
