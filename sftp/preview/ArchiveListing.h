#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ovrin {

// The table of contents of a remote archive, built from the bytes that were read (a long archive may be cut short).
// Nothing is extracted; failures come back as a sentence in the listing, never as an exception.
enum class ArchiveKind : int {
    None = 0,
    Zip = 1,
    Tar = 2,
    TarGz = 3,
    Gzip = 4, // its content may still turn out to be a tar
};

struct ArchiveLimits {
    std::uint64_t maxEntries = 500;
    std::uint64_t maxInflatedBytes = 268435456;
    std::uint64_t maxNameBytes = 300;
};

struct ArchiveEntry {
    std::string name;
    std::uint64_t size = 0;
    bool sizeExact = true;
    bool isDirectory = false;
};

struct ArchiveListing {
    int kind = 0;
    std::vector<ArchiveEntry> entries;
    std::uint64_t totalEntries = 0;
    bool incomplete = false;
    std::string message;
};

ArchiveKind archiveKindOf(std::string_view name, std::string_view head);

// `name` is the archive's own file name; a plain gzip file without a stored name lists its content under it.
ArchiveListing listArchive(ArchiveKind kind, std::string_view data, std::string_view name,
                           const ArchiveLimits& limits);

} // namespace ovrin
