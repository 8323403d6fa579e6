#pragma once

#include <string>

namespace ovrin {

// Replaces this process with the program at `path` (execv), keeping the process id; `argv` ends with a null
// pointer. Returns only when that failed: a sentence saying why.
std::string execProgram(const std::string& path, char* const argv[]);

} // namespace ovrin
