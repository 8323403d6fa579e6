/*
 * Reads a file in full or only its start, going by what the opened descriptor turns out to be.
 * Both routes open without blocking, check the type with fstat on that same descriptor, then read
 * in a loop that resumes after EINTR. They part on size: one refuses a file over its cap, the
 * other stops once it has enough.
 */
#include "app/platform/RegularFile.h"

#include "app/platform/UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ovrin {

FileRefusal readRegularFile(const std::string& path, uint64_t maxBytes, std::string& bytes, int& systemError) {
    bytes.clear();
    systemError = 0;
    // The errno argument is copied into `code` at the call, before anything here runs, so clearing
    // the buffer cannot change the error reported.
    const auto refuse = [&](FileRefusal why, int code) {
        systemError = code;
        bytes.clear();
        return why;
    };
    // Non-blocking: opening a FIFO with no writer returns at once instead of waiting for one.
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (file.get() < 0) return refuse(FileRefusal::CannotOpen, errno);
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return refuse(FileRefusal::ReadFailed, errno);
    if (!S_ISREG(info.st_mode)) return refuse(FileRefusal::NotRegular, 0);
    if (static_cast<uint64_t>(info.st_size) > maxBytes) return refuse(FileRefusal::TooLarge, 0);
    // Only saves regrowth: the loop below reads to the end of the file, whatever st_size said.
    bytes.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            return refuse(FileRefusal::ReadFailed, errno);
        }
        // The cap holds for what is read, not only for what fstat said.
        if (bytes.size() + static_cast<std::size_t>(got) > maxBytes) return refuse(FileRefusal::TooLarge, 0);
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return FileRefusal::None;
}

bool readRegularFilePrefix(const std::string& path, std::size_t limit, std::string& out, FinalLink link) {
    out.clear();
    const int noFollow = link == FinalLink::Refuse ? O_NOFOLLOW : 0;
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | noFollow));
    struct stat info {};
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    char buffer[8192];
    while (out.size() < limit) {
        // Asks for no more than is still missing: with a limit of 10000, a full first read of 8192
        // bytes leaves 1808 for the next.
        const ssize_t got = ::read(file.get(), buffer, std::min(sizeof buffer, limit - out.size()));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) break;
        out.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
}

} // namespace ovrin
