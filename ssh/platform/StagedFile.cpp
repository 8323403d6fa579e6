#include "ssh/platform/StagedFile.h"

#include "app/platform/UniqueFd.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace ovrin {

StagedFile::~StagedFile() { discard(); }

bool StagedFile::stage(const std::string& destination, const std::string& content, unsigned mode) {
    discard();
    std::string pattern = destination + ".tmp-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // mkstemp creates the file with mode 0600 and O_EXCL, so nobody else can open it before fchmod.
    int fd = ::mkstemp(name.data());
    if (fd < 0) return false;
    tempPath_ = name.data();
    destination_ = destination;
    bool ok = ::fchmod(fd, static_cast<mode_t>(mode)) == 0 && writeAll(fd, content.data(), content.size()) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (!ok) discard();
    return ok;
}

bool StagedFile::commit() {
    if (tempPath_.empty()) return false;
    if (std::rename(tempPath_.c_str(), destination_.c_str()) != 0) return false;
    tempPath_.clear();
    return true;
}

bool StagedFile::commitNew(bool* taken) {
    if (taken) *taken = false;
    if (tempPath_.empty()) return false;
    // The kernel refuses an existing name in the same step as the move, so no check-then-write race remains.
    int result = ::renameat2(AT_FDCWD, tempPath_.c_str(), AT_FDCWD, destination_.c_str(), RENAME_NOREPLACE);
    if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
        // A file system without the flag: a hard link also refuses an existing name.
        result = ::link(tempPath_.c_str(), destination_.c_str());
        if (result == 0) ::unlink(tempPath_.c_str());
    }
    if (result != 0) {
        if (taken) *taken = errno == EEXIST;
        return false;
    }
    tempPath_.clear();
    return true;
}

void StagedFile::discard() {
    if (!tempPath_.empty()) ::unlink(tempPath_.c_str());
    tempPath_.clear();
}

} // namespace ovrin
