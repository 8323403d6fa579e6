// Archive listing: remote bytes read as each archive kind. No crash, no unbounded output, and every listing keeps
// its promises: a sentence means no entries, the kept entries fit the limits and their names are clean UTF-8.
// Input: the first byte picks the kind (Zip, Tar, TarGz, Gzip), the rest is the archive.
// run-all: -max_len=65536 -timeout=10 -rss_limit_mb=512
#include "fuzz/FuzzSupport.h"
#include "sftp/preview/ArchiveListing.h"

using namespace ovrin;

namespace {

bool cleanUtf8(std::string_view name) {
    for (std::size_t i = 0; i < name.size();) {
        auto b = static_cast<unsigned char>(name[i]);
        std::size_t len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
        if (len == 0 || i + len > name.size() || b < 0x20 || b == 0x7F) return false;
        for (std::size_t k = 1; k < len; ++k)
            if ((static_cast<unsigned char>(name[i + k]) & 0xC0) != 0x80) return false;
        i += len;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const ArchiveKind kinds[] = {ArchiveKind::Zip, ArchiveKind::Tar, ArchiveKind::TarGz, ArchiveKind::Gzip};
    ArchiveKind kind = kinds[data[0] % 4];
    auto bytes = fuzz::asText(data + 1, size - 1);
    const ArchiveLimits limits{50, 4u << 20, 64};
    auto listing = listArchive(kind, bytes, "fuzz.gz", limits);
    if (!listing.message.empty() && (!listing.entries.empty() || listing.totalEntries != 0 || listing.incomplete))
        fuzz::fail("a listing with a sentence kept entries");
    if (listing.entries.size() > limits.maxEntries || listing.totalEntries < listing.entries.size())
        fuzz::fail("the entry counts do not fit the limits");
    for (const auto& entry : listing.entries) {
        if (entry.name.size() > limits.maxNameBytes) fuzz::fail("an entry name is longer than the limit");
        if (!cleanUtf8(entry.name)) fuzz::fail("an entry name is not clean UTF-8: " + entry.name);
    }
    (void)archiveKindOf(bytes, bytes);
    return 0;
}
