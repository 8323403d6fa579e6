#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ovrin::zip {

// What an archive from outside may cost when it is unpacked: its uncompressed bytes and its entries. Both are
// checked against what the central directory declares and again while the bytes are written, since a header may
// understate what an entry inflates to.
struct Limits {
    uint64_t maxBytes = 64ull * 1024 * 1024;
    uint64_t maxEntries = 10000;
    // When it reads true, extraction stops before the next entry or the next 64 KiB (Failure::Cancelled).
    const std::atomic<bool>* cancel = nullptr;
};

// One entry of the central directory. `name` is stored as the archive holds it (backslashes kept).
struct Entry {
    uint64_t index = 0;
    std::string name;
    bool directory = false;  // a name ending in '/', the DOS directory bit, or S_IFDIR in the Unix mode
    bool link = false;       // S_IFLNK in the Unix mode: never extracted
    bool special = false;    // a device, pipe or socket in the Unix mode (extracted as a plain file)
    uint32_t permissions = 0;  // the permission bits of the Unix mode (0777); 0 when the archive gives none
    uint64_t size = 0;       // as declared
};

enum class Failure {
    None,
    NotAnArchive,  // cannot be opened as a zip
    TooManyEntries,
    TooLarge,      // declared or actual bytes above the limit
    UnsafeName,    // absolute, a drive letter, a ".." component
    Link,
    DuplicateName, // two entries land on the same path once '.', empty components and a final '/' are dropped
    Write,         // a folder or file could not be made, or an entry could not be read (a corrupt entry)
    Cancelled,     // Limits::cancel read true
};

struct Listing {
    bool ok = false;
    Failure failure = Failure::None;
    std::string error;  // a sentence for the user when !ok
    std::vector<Entry> entries;
};

struct ExtractResult {
    bool ok = false;
    Failure failure = Failure::None;
    std::string error;  // a sentence for the user when !ok
    std::string entry;  // the entry that failed, when one did
    int systemError = 0;  // errno of a folder or file that could not be made or written (0 for a corrupt entry)
    uint64_t bytes = 0;
    uint64_t files = 0;
};

// A name that may be joined to a folder: not empty, not starting with '/' or '\', no drive letter ("C:"), and no
// component ".." ('/' and '\' both separate components).
bool isSafeEntryPath(std::string_view name);

// The path an entry name stands for: components split at '/' or '\', empty ones and "." dropped, joined by '/'.
// Two names with the same normal form write the same file.
std::string normalEntryPath(std::string_view name);

// "Archive expands to more than 64 MiB", "Archive has more than 10,000 entries".
std::string tooLargeText(const Limits& limits);
std::string tooManyEntriesText(const Limits& limits);

// Reads the central directory. Fails when the file is not a zip ("Not a valid .zip archive") or holds more entries
// than the limit. Entries whose metadata cannot be read or whose name is empty are left out.
Listing listEntries(const std::string& archivePath, const Limits& limits = {});

// Maps an entry to the path, relative to the destination and with '/' separators, it is written to; nullopt skips
// the entry.
using TargetFn = std::function<std::optional<std::string>(const Entry&)>;

// Unpacks the chosen entries of the archive into `destDir`, which must exist. Every target path must be safe;
// links are refused, and so are two entries whose target paths have the same normal form (a later one would
// silently replace what an earlier one wrote); folders are created 0700 and files 0600 with O_EXCL|O_NOFOLLOW (a file of the same name
// written earlier is replaced, anything else in the way is an error), and no path component may be a link, so
// nothing is written outside `destDir`. The bytes and entries written are counted against `limits`, declared sizes
// first. On failure what was written stays; the caller removes its folder.
ExtractResult extractEntries(const std::string& archivePath, const std::string& destDir, const TargetFn& target,
                             const Limits& limits = {});

} // namespace ovrin::zip
