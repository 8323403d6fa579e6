/*
 * Replaces the process image with execv; since success does not return, what follows it handles
 * only failure.
 */
#include "app/platform/ExecProgram.h"

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace ovrin {

std::string execProgram(const std::string& path, char* const argv[]) {
    ::execv(path.c_str(), argv);
    const int code = errno;
    return "Could not start " + path + ": " + std::strerror(code);
}

} // namespace ovrin
