/*
 * Lists and unpacks zip archives under limits on size and entry count. Extraction runs in two
 * passes: the first lists the archive and checks each chosen entry, so a link, a bad name, a
 * duplicate path or too large a declared total is refused before anything is written. The second
 * reopens the archive and writes the planned entries in order. It walks folders by descriptor from
 * the destination, one component at a time, and counts the bytes really inflated against the same
 * limit.
 */
#include "app/platform/SafeZip.h"

#include "app/platform/UniqueFd.h"

#include <zip.h>

#include <array>
#include <cerrno>
#include <memory>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ovrin::zip {
namespace {

constexpr uint32_t kDosDirectory = 0x10;

// zip_discard closes the archive without writing changes back, which suits one opened read-only.
struct ArchiveCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

struct FileCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using EntryFile = std::unique_ptr<zip_file_t, FileCloser>;

std::string withThousands(uint64_t n) {
    std::string digits = std::to_string(n);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in where a multiple of three digits remains: for 10000, at i = 2 with three
        // left, giving "10,000".
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

// Splits "a//b\./c/" into a, b and c. A ".." is kept, so refusing it is left to isSafeEntryPath.
// The parts are views into `path`, whose characters must outlive them.
std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view part = path.substr(start, end - start);
        if (!part.empty() && part != ".") parts.push_back(part);
        start = end + 1;
    }
    return parts;
}

Archive openArchive(const std::string& path) {
    int err = 0;
    return Archive(zip_open(path.c_str(), ZIP_RDONLY, &err));
}

// Opens (creating when missing) each folder of `parts` below `dir`, refusing a link or a non-folder on the way.
UniqueFd openFolders(UniqueFd dir, const std::vector<std::string_view>& parts, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const std::string name(parts[i]);
        // An existing name is no error yet: the open below decides, since O_DIRECTORY and
        // O_NOFOLLOW fail on a file or a link. Working from the parent's descriptor means that
        // folders already passed are not looked up by path again. With a count of 0 the folder
        // given is returned as it is.
        if (::mkdirat(dir.get(), name.c_str(), 0700) != 0 && errno != EEXIST) return UniqueFd();
        UniqueFd next(::openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.get() < 0) return UniqueFd();
        dir = std::move(next);
    }
    return dir;
}

UniqueFd createFile(int dir, const std::string& name) {
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    UniqueFd fd(::openat(dir, name.c_str(), flags, 0600));
    if (fd.get() >= 0 || errno != EEXIST) return fd;
    // A file left by an earlier extraction into the same folder is replaced; a link or a folder in the way stays an
    // error.
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return UniqueFd();
    // Removed rather than truncated, so another hard link to the old file keeps its content. The
    // second open is exclusive again and fails if something new has taken the name.
    if (::unlinkat(dir, name.c_str(), 0) != 0) return UniqueFd();
    return UniqueFd(::openat(dir, name.c_str(), flags, 0600));
}

// Works on a copy of the result, so the byte and file counts reached so far survive in what the
// caller gets. errno is read here for Write only, so a caller must come straight from the system
// call that failed.
ExtractResult fail(ExtractResult r, Failure failure, std::string error, std::string entry = {}) {
    r.ok = false;
    r.systemError = failure == Failure::Write ? errno : 0;
    r.failure = failure;
    r.error = std::move(error);
    r.entry = std::move(entry);
    return r;
}

// An entry the archive cannot give back: no system call failed, so no system error either.
ExtractResult corrupt(ExtractResult r, const std::string& name) {
    r = fail(std::move(r), Failure::Write, "Could not read entry " + name, name);
    r.systemError = 0;
    return r;
}

} // namespace

bool isSafeEntryPath(std::string_view name) {
    if (name.empty() || name[0] == '/' || name[0] == '\\') return false;
    // Any second character ':' is refused, so "a:b" fails as well as "C:x".
    if (name.size() >= 2 && name[1] == ':') return false;
    if (name.find('\0') != std::string_view::npos) return false;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = name.size();
        // Compares whole components: "a/../b" is refused while "a..b/c" passes.
        if (name.substr(start, end - start) == "..") return false;
        start = end + 1;
    }
    return true;
}

std::string normalEntryPath(std::string_view name) {
    std::string out;
    for (std::string_view part : components(name)) {
        if (!out.empty()) out += '/';
        out += part;
    }
    return out;
}

std::string tooLargeText(const Limits& limits) {
    // Whole MiB, rounded down.
    return "Archive expands to more than " + withThousands(limits.maxBytes / (1024 * 1024)) + " MiB";
}

std::string tooManyEntriesText(const Limits& limits) {
    return "Archive has more than " + withThousands(limits.maxEntries) + " entries";
}

Listing listEntries(const std::string& archivePath, const Limits& limits) {
    Listing listing;
    Archive archive = openArchive(archivePath);
    if (!archive) {
        listing.failure = Failure::NotAnArchive;
        listing.error = "Not a valid .zip archive";
        return listing;
    }
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    if (count < 0) {
        listing.failure = Failure::NotAnArchive;
        listing.error = "Not a valid .zip archive";
        return listing;
    }
    // Checked before the loop, so an archive over the limit costs no per-entry work or memory.
    if (static_cast<uint64_t>(count) > limits.maxEntries) {
        listing.failure = Failure::TooManyEntries;
        listing.error = tooManyEntriesText(limits);
        return listing;
    }
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        // ZIP_FL_ENC_RAW gives the name's bytes as stored, without conversion to UTF-8.
        if (zip_stat_index(archive.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW, &st) != 0) continue;
        if (!(st.valid & ZIP_STAT_NAME) || st.name == nullptr || st.name[0] == '\0') continue;
        Entry e;
        e.index = static_cast<uint64_t>(i);
        e.name = st.name;
        e.size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(archive.get(), static_cast<zip_uint64_t>(i), 0, &opsys, &attributes) ==
            0) {
            // The high half is a Unix mode whatever system the archive claims: a link is refused even when the
            // archive says it was made elsewhere.
            const uint32_t mode = attributes >> 16;
            const uint32_t type = mode & S_IFMT;
            e.link = type == S_IFLNK;
            e.directory = type == S_IFDIR || (attributes & kDosDirectory) != 0;
            e.special = type != 0 && type != S_IFREG && type != S_IFDIR && type != S_IFLNK;
            e.permissions = mode & 0777;
        }
        if (!e.name.empty() && e.name.back() == '/') e.directory = true;
        listing.entries.push_back(std::move(e));
    }
    listing.ok = true;
    return listing;
}

ExtractResult extractEntries(const std::string& archivePath, const std::string& destDir, const TargetFn& target,
                             const Limits& limits) {
    ExtractResult result;
    Listing listing = listEntries(archivePath, limits);
    if (!listing.ok) return fail(result, listing.failure, listing.error);

    struct Planned {
        // Points into listing.entries, which must not change while the plan is in use.
        const Entry* entry;
        std::string path;
    };
    std::vector<Planned> plan;
    std::set<std::string> targets;
    uint64_t declared = 0;
    for (const Entry& e : listing.entries) {
        std::optional<std::string> path = target ? target(e) : std::optional<std::string>(e.name);
        // Skipping comes before the checks, so a link or an unsafe name that `target` leaves out
        // does not fail the extraction.
        if (!path) continue;
        if (e.link) return fail(result, Failure::Link, "Archive contains a link: " + e.name, e.name);
        // The check is on the path `target` returned, not on the archive's name, so a mapping
        // cannot lead outside either.
        if (!isSafeEntryPath(*path))
            return fail(result, Failure::UnsafeName, "Archive contains unsafe entry: " + e.name, e.name);
        // Folders count too: "a/b" and "a//b/" both become "a/b", and the second is refused.
        if (!targets.insert(normalEntryPath(*path)).second)
            return fail(result, Failure::DuplicateName, "Archive contains two entries for the same path: " + e.name,
                        e.name);
        if (!e.directory) declared += e.size;
        if (declared > limits.maxBytes) return fail(result, Failure::TooLarge, tooLargeText(limits), e.name);
        plan.push_back({&e, std::move(*path)});
    }

    Archive archive = openArchive(archivePath);
    if (!archive) return fail(result, Failure::NotAnArchive, "Not a valid .zip archive");
    UniqueFd root(::open(destDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.get() < 0) return fail(result, Failure::Write, "Could not open the destination folder");

    std::array<char, 65536> buffer{};
    const auto cancelled = [&limits] { return limits.cancel != nullptr && limits.cancel->load(); };
    for (const Planned& p : plan) {
        const std::vector<std::string_view> parts = components(p.path);
        const std::string& name = p.entry->name;
        if (cancelled()) return fail(result, Failure::Cancelled, "Extraction cancelled", name);
        // openFolders takes over the descriptor it is given, so each entry gets a duplicate and
        // `root` stays open for the next one.
        UniqueFd base(::dup(root.get()));
        if (p.entry->directory) {
            if (openFolders(std::move(base), parts, parts.size()).get() < 0)
                return fail(result, Failure::Write, "Could not create folder for " + name, name);
            continue;
        }
        // A path such as "." passes isSafeEntryPath but has no components. Without this check,
        // parts.size() - 1 would wrap around and parts.back() would have nothing to return. A
        // folder entry may be empty like this, as it then means the destination itself.
        if (parts.empty()) return fail(result, Failure::UnsafeName, "Archive contains unsafe entry: " + name, name);
        UniqueFd parent = openFolders(std::move(base), parts, parts.size() - 1);
        if (parent.get() < 0) return fail(result, Failure::Write, "Could not create folder for " + name, name);
        UniqueFd out = createFile(parent.get(), std::string(parts.back()));
        if (out.get() < 0) return fail(result, Failure::Write, "Could not create file for " + name, name);
        EntryFile in(zip_fopen_index(archive.get(), p.entry->index, 0));
        if (!in) return corrupt(result, name);
        for (;;) {
            if (cancelled()) return fail(result, Failure::Cancelled, "Extraction cancelled", name);
            const zip_int64_t n = zip_fread(in.get(), buffer.data(), buffer.size());
            if (n < 0) return corrupt(result, name);
            if (n == 0) break;
            result.bytes += static_cast<uint64_t>(n);
            // result.bytes runs across all entries and is checked before the write, so the block
            // that passes the limit does not reach the disk, though it is counted.
            if (result.bytes > limits.maxBytes) return fail(result, Failure::TooLarge, tooLargeText(limits), name);
            if (!writeAll(out.get(), buffer.data(), static_cast<size_t>(n)))
                return fail(result, Failure::Write, "Could not write " + name, name);
        }
        // Some file systems report a failed write only at close, so the result is checked.
        // release() hands the descriptor over, which keeps `out` from closing it a second time.
        if (::close(out.release()) != 0) return fail(result, Failure::Write, "Could not write " + name, name);
        ++result.files;
    }
    result.ok = true;
    return result;
}

} // namespace ovrin::zip
