#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ovrin {

struct ProcessRequest {
    std::string program;                     // absolute path
    std::vector<std::string> args;           // after the program, each passed as one argument
    std::map<std::string, std::string> env;  // added to (or replacing in) the inherited environment
    std::string workingDir;                  // empty: the caller's
    int64_t timeoutMs = 30000;
    uint64_t maxOutputBytes = 65536;
    // Owned by the caller, may be null. Once it reads true the command's process group gets SIGTERM, and SIGKILL
    // kStopGraceMs later if anything of it is still there; the call then returns.
    const std::atomic<bool>* cancel = nullptr;
};

struct ProcessResult {
    bool started = false;
    bool exited = false;    // ended by itself (a death by signal N reads as exit code 128 + N)
    bool timedOut = false;  // stopped at the time limit, with everything it started
    bool cancelled = false; // stopped because the caller's cancel flag was set
    int32_t exitCode = -1;
    std::string output;     // stdout and stderr interleaved in arrival order, at most maxOutputBytes
    bool truncated = false;
    std::string error;      // one sentence for the user when the run failed or was stopped
    int64_t durationMs = 0; // set only when started
};

// How long a cancelled command's process group has between SIGTERM and SIGKILL.
inline constexpr int64_t kStopGraceMs = 2000;

// Runs one program to completion on the calling thread. Never throws for a bad request: every failure is in the
// result. The child sees only its standard streams (input from /dev/null), runs in a process group of its own so a
// time-out stops its children too, and is always reaped.
ProcessResult runProcess(const ProcessRequest& request);

namespace detail {
// Empty when the program may be run, else the sentence for the user.
std::optional<std::string> validateProgramPath(const std::string& program);
// "NAME=value" entries: the inherited environment with the request's variables put over it, ordered by name.
std::vector<std::string> buildEnvironment(const std::map<std::string, std::string>& env);
} // namespace detail

} // namespace ovrin
