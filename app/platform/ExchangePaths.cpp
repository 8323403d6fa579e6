/*
 * Renames through the renameat2 system call, whose flags let the kernel do a swap, or a move that
 * must not replace anything, as one atomic step. Both public functions hand their paths and one
 * flag to the same helper and turn a failure into a sentence built from errno.
 */
#include "app/platform/ExchangePaths.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif
#ifndef RENAME_EXCHANGE
#define RENAME_EXCHANGE (1 << 1)
#endif

namespace ovrin {
namespace {

// The system call itself: older C libraries lack the wrapper.
int renameWithFlags(const std::string& from, const std::string& to, unsigned flags) {
    return static_cast<int>(::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags));
}

// The result is false on every path, so callers return it directly; with a null `error` the reason
// is dropped.
bool report(std::string* error, const std::string& what) {
    const int code = errno;
    if (error) *error = what + ": " + std::strerror(code);
    return false;
}

} // namespace

bool exchangePaths(const std::string& a, const std::string& b, std::string* error) {
    if (renameWithFlags(a, b, RENAME_EXCHANGE) == 0) return true;
    return report(error, "Could not exchange " + a + " with " + b);
}

bool movePathNoReplace(const std::string& from, const std::string& to, std::string* error) {
    if (renameWithFlags(from, to, RENAME_NOREPLACE) == 0) return true;
    return report(error, "Could not move " + from + " to " + to);
}

} // namespace ovrin
