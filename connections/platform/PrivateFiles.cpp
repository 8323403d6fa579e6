/*
 * Creates folders and files that only their owner can open, with the mode given at creation rather
 * than tightened afterwards. A new file is built under a temporary name, flushed, and only then
 * given its real name, so a reader of the final path finds all of the bytes or no file. Errors
 * come back as the system's message, except for folders, which throw.
 */
#include "connections/platform/PrivateFiles.h"

#include "app/platform/UniqueFd.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <system_error>

namespace ovrin::platform {
namespace {

std::string errnoText(int err) { return std::generic_category().message(err); }

// Flushes the folder's own entry for a new name; the file's fsync covers only its contents.
// Failure is ignored because the file is already in place.
void syncDirectory(const std::filesystem::path& dir) {
    UniqueFd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0) ::fsync(fd.get());
}

// Moves `from` to `to` only when `to` does not exist. A hard link does that on every local file system; where
// links are not allowed, an exclusive rename does the same.
int moveIntoPlace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return 0;
    }
    // Saved because renameat2 overwrites errno; it is the error reported when the exclusive rename
    // is not supported (EINVAL or ENOSYS).
    const int linkError = errno;
    if (linkError == EEXIST) return EEXIST;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    return errno == EINVAL || errno == ENOSYS ? linkError : errno;
}

} // namespace

void createPrivateDirectories(const std::filesystem::path& dir) {
    std::filesystem::path current;
    for (const auto& part : dir) {
        current /= part;
        if (current == current.root_path()) continue;
        if (::mkdir(current.c_str(), 0700) == 0 || errno == EEXIST) continue;
        const int err = errno;
        throw std::filesystem::filesystem_error("create_directories", dir, std::error_code(err, std::generic_category()));
    }
    // mkdir also answers EEXIST for a plain file, so the end result is checked here.
    if (!std::filesystem::is_directory(dir))
        throw std::filesystem::filesystem_error("create_directories", dir,
                                                std::make_error_code(std::errc::not_a_directory));
}

NewFileOutcome writeNewPrivateFile(const std::filesystem::path& path, const void* data, size_t size) {
    static std::atomic<unsigned> counter{0};
    const std::filesystem::path temp =
        path.string() + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    NewFileOutcome outcome;
    UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0) {
        outcome.error = errnoText(errno);
        return outcome;
    }
    const bool written = writeAll(fd.get(), data, size) && ::fsync(fd.get()) == 0;
    // Taken before close(), which may change errno.
    const int writeError = errno;
    // release() gives up ownership, so the descriptor is not closed a second time by UniqueFd.
    const bool closed = ::close(fd.release()) == 0;
    if (!written || !closed) {
        outcome.error = errnoText(written ? errno : writeError);
        ::unlink(temp.c_str());
        return outcome;
    }
    const int moved = moveIntoPlace(temp, path);
    if (moved != 0) {
        ::unlink(temp.c_str());
        if (moved == EEXIST) {
            outcome.result = NewFileResult::AlreadyExists;
            return outcome;
        }
        outcome.error = errnoText(moved);
        return outcome;
    }
    syncDirectory(path.parent_path());
    outcome.result = NewFileResult::Written;
    return outcome;
}

bool ensurePrivateFile(const std::filesystem::path& path, std::string& error) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (fd.get() < 0) {
        error = errnoText(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        error = errnoText(errno);
        return false;
    }
    // Only removes bits: 0644 becomes 0600, while 0400 has nothing to remove and is left alone.
    if ((st.st_mode & 077) != 0 && ::fchmod(fd.get(), st.st_mode & 0700) != 0) {
        error = errnoText(errno);
        return false;
    }
    return true;
}

} // namespace ovrin::platform
