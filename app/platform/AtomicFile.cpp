#include "app/platform/AtomicFile.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ovrin::platform {
namespace {

namespace fs = std::filesystem;

// Users keep configuration files in dotfile repositories and link them into place; replacing the link with a
// plain file would silently detach their copy, so the file at the end of the chain is the one replaced.
fs::path resolveLinks(fs::path path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        std::error_code ec;
        fs::path target = fs::read_symlink(path, ec);
        if (ec) return path;
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    return path;
}

std::string describe(const char* stage, int err) {
    return std::string(stage) + ": " + std::strerror(err);
}

bool writeAll(int fd, std::string_view content, int& err) {
    const char* p = content.data();
    size_t left = content.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

// Opens a new file next to the target under a name no other writer uses.
int createTemporary(const fs::path& target, mode_t mode, fs::path& tempPath, int& err) {
    static std::atomic<unsigned> counter{0};
    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    for (int attempt = 0; attempt < 100; ++attempt) {
        tempPath = dir / ("." + target.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" +
                          std::to_string(counter.fetch_add(1)));
        const int fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) return fd;
        if (errno != EEXIST) break;
    }
    err = errno;
    return -1;
}

void syncFolder(const fs::path& target) {
    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);  // best effort: the rename is done, only its durability across power loss is at stake
    ::close(fd);
}

} // namespace

bool AtomicFile::write(const std::string& path, std::string_view content, std::string* error) {
    const fs::path target = resolveLinks(path);

    // A replaced file keeps its permissions; a new one gets what a plain create would give it.
    struct stat old {};
    const bool existed = ::stat(target.c_str(), &old) == 0;
    const mode_t mode = existed ? (old.st_mode & 07777) : 0666;

    int err = 0;
    fs::path tempPath;
    const int fd = createTemporary(target, mode, tempPath, err);
    if (fd < 0) {
        if (error) *error = describe("cannot create temporary file", err);
        return false;
    }

    const char* stage = nullptr;
    if (existed && ::fchmod(fd, mode) != 0) {
        stage = "cannot set permissions";
        err = errno;
    } else if (!writeAll(fd, content, err)) {
        stage = "cannot write";
    } else if (::fsync(fd) != 0) {
        stage = "cannot flush";
        err = errno;
    }
    if (::close(fd) != 0 && !stage) {
        stage = "cannot close";
        err = errno;
    }
    if (!stage && ::rename(tempPath.c_str(), target.c_str()) != 0) {
        stage = "cannot replace file";
        err = errno;
    }
    if (stage) {
        ::unlink(tempPath.c_str());
        if (error) *error = describe(stage, err);
        return false;
    }
    syncFolder(target);
    return true;
}

} // namespace ovrin::platform
