#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace ovrin::platform {

// Files that hold secrets or keys: readable and writable by their owner only, created without a window in which
// another user could open them.

// Creates the folder and its missing parents, each new one with mode 0700; folders that exist are left as they
// are. Throws std::filesystem::filesystem_error (operation "create_directories").
void createPrivateDirectories(const std::filesystem::path& dir);

enum class NewFileResult { Written, AlreadyExists, Failed };
struct NewFileOutcome {
    NewFileResult result = NewFileResult::Failed;
    std::string error;  // the system's message when Failed
};

// Puts a file with exactly these bytes at `path` unless something is already there: a temporary file beside it is
// created with O_CREAT|O_EXCL and mode 0600, written, flushed to disk, then moved into place without replacing.
NewFileOutcome writeNewPrivateFile(const std::filesystem::path& path, const void* data, size_t size);

// Creates the file empty with mode 0600 when missing; takes group and other permissions away when present.
// False with the system's message in `error` when neither works.
bool ensurePrivateFile(const std::filesystem::path& path, std::string& error);

} // namespace ovrin::platform
