/*
 * Decides by text alone, without touching the disk, whether a name or relative path may be placed
 * under a local folder; joinInside passes each part through isSafeRemoteName before joining.
 */
#include "sftp/transfer/SafeLocalPath.h"

#include <filesystem>

namespace ovrin {

bool isSafeRemoteName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::optional<std::string> joinInside(const std::string& localDir, std::string_view relativePath) {
    // An empty folder would turn "a" into "/a", a path from the root.
    if (localDir.empty() || localDir.find('\0') != std::string::npos) return std::nullopt;
    size_t start = 0;
    while (true) {
        const size_t slash = relativePath.find('/', start);
        const auto part = relativePath.substr(start, slash == std::string_view::npos ? std::string_view::npos
                                                                                    : slash - start);
        // Empty parts fail too, so "", "/a", "a//b" and "a/" are refused.
        if (!isSafeRemoteName(part)) return std::nullopt;
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    std::string joined = localDir + "/" + std::string(relativePath);
    // Safe parts cannot climb out; the lexical check guards the rule itself against a later change.
    namespace fs = std::filesystem;
    const fs::path base = fs::path(localDir).lexically_normal();
    const fs::path rel = fs::path(joined).lexically_normal().lexically_relative(base);
    // With "/d" and "a/b", rel is "a/b"; a leading ".." would mean outside the folder, "." the
    // folder itself.
    if (rel.empty() || *rel.begin() == ".." || *rel.begin() == ".") return std::nullopt;
    return joined;
}

} // namespace ovrin
