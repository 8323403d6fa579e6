#pragma once

#include <string>
#include <string_view>

namespace ovrin::platform {

// Replaces a whole file so that a reader, or the next start after a crash or power loss, sees either the old
// content or the new one, never a truncated mix: the text goes to a temporary file in the same folder, is
// flushed to disk, and is renamed over the old file. A symbolic link at the path is kept and its target replaced.
class AtomicFile final {
public:
    AtomicFile() = delete;

    // On failure the old file is untouched, no temporary file is left behind, and `error` (when given) receives
    // a short reason such as "No space left on device".
    static bool write(const std::string& path, std::string_view content, std::string* error = nullptr);
};

} // namespace ovrin::platform
