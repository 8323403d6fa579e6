#include "app/platform/ProcessRunner.h"

#include "app/platform/UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace ovrin {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPollMs = 20;
constexpr const char* kCancelledText = "The command was cancelled and stopped.";
constexpr size_t kChunkBytes = 4096;

// Owns the spawn attribute objects so every path releases them.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnSetup() {
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&actions);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// Output capture with a cap: whatever does not fit is read and dropped so the child never blocks on a full pipe.
class Capture final {
public:
    Capture(std::string& out, bool& truncated, uint64_t cap) : out_(out), truncated_(truncated), cap_(cap) {}

    void append(const char* data, size_t n) {
        const uint64_t room = cap_ > out_.size() ? cap_ - out_.size() : 0;
        if (n <= room) {
            out_.append(data, n);
            return;
        }
        out_.append(data, static_cast<size_t>(room));
        truncated_ = true;
    }

private:
    std::string& out_;
    bool& truncated_;
    uint64_t cap_;
};

// Reads what the pipe holds now, at most one pipe's capacity, so a child (or a grandchild left behind) that writes
// without pause cannot keep us from noticing the exit or the time limit. True once every writer has closed it.
bool drain(int fd, Capture& capture) {
    const int capacity = ::fcntl(fd, F_GETPIPE_SZ);
    size_t budget = capacity > 0 ? static_cast<size_t>(capacity) : 65536;
    char buf[kChunkBytes];
    while (budget > 0) {
        const ssize_t n = ::read(fd, buf, std::min(sizeof buf, budget));
        if (n > 0) {
            capture.append(buf, static_cast<size_t>(n));
            budget -= static_cast<size_t>(n);
            continue;
        }
        if (n == 0) return true;
        if (errno == EINTR) continue;
        return errno != EAGAIN && errno != EWOULDBLOCK;
    }
    return false;
}

int64_t elapsedMs(Clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

int32_t exitCodeOf(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

void reap(pid_t pid, int& status) {
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
}

// Standard streams: input /dev/null, output and error the pipe; no other descriptor crosses over. The child leads a
// process group of its own and starts with default signal handling and an empty signal mask.
int spawnChild(const ProcessRequest& req, int writeFd, pid_t& pid) {
    SpawnSetup s;
    posix_spawn_file_actions_addopen(&s.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&s.actions, writeFd, 1);
    posix_spawn_file_actions_adddup2(&s.actions, writeFd, 2);
    posix_spawn_file_actions_addclosefrom_np(&s.actions, 3);
    if (!req.workingDir.empty()) posix_spawn_file_actions_addchdir_np(&s.actions, req.workingDir.c_str());

    sigset_t mask;
    sigemptyset(&mask);
    posix_spawnattr_setsigmask(&s.attr, &mask);
    sigset_t defaults;
    sigfillset(&defaults);
    sigdelset(&defaults, SIGKILL);
    sigdelset(&defaults, SIGSTOP);
    posix_spawnattr_setsigdefault(&s.attr, &defaults);
    posix_spawnattr_setpgroup(&s.attr, 0);
    posix_spawnattr_setflags(&s.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(req.program.c_str()));
    for (const auto& a : req.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> envStrings = detail::buildEnvironment(req.env);
    std::vector<char*> envp;
    for (auto& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);

    return posix_spawn(&pid, req.program.c_str(), &s.actions, &s.attr, argv.data(), envp.data());
}

bool cancelRequested(const ProcessRequest& req) { return req.cancel != nullptr && req.cancel->load(); }

// Polls the pipe and the child until it ends or its time is up; the child is reaped on every path. A cancelled run
// asks the group to end (SIGTERM) and keeps draining and reaping; what still runs after the grace gets SIGKILL.
void superviseChild(const ProcessRequest& req, pid_t pid, int readFd, Clock::time_point start, ProcessResult& r) {
    Capture capture(r.output, r.truncated, req.maxOutputBytes);
    bool pipeClosed = false;
    std::optional<Clock::time_point> terminatedAt;
    for (;;) {
        if (!pipeClosed) pipeClosed = drain(readFd, capture);
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            // Output written just before the exit is still in the pipe.
            if (!pipeClosed) drain(readFd, capture);
            if (terminatedAt) {
                // Whatever the command left behind in its group goes with it.
                ::kill(-pid, SIGKILL);
                r.cancelled = true;
                r.error = kCancelledText;
                return;
            }
            r.exited = true;
            r.exitCode = exitCodeOf(status);
            return;
        }
        if (!terminatedAt && cancelRequested(req)) {
            ::kill(-pid, SIGTERM);
            terminatedAt = Clock::now();
        }
        const int64_t elapsed = elapsedMs(start);
        const bool graceOver = terminatedAt && elapsedMs(*terminatedAt) >= kStopGraceMs;
        if (elapsed >= req.timeoutMs || graceOver) {
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            reap(pid, status);
            if (!pipeClosed) drain(readFd, capture);
            if (terminatedAt) {
                r.cancelled = true;
                r.error = kCancelledText;
            } else {
                r.timedOut = true;
                r.error = "The command did not finish within its timeout and was stopped.";
            }
            return;
        }
        const int64_t left = terminatedAt ? kStopGraceMs - elapsedMs(*terminatedAt) : req.timeoutMs - elapsed;
        const int waitMs = static_cast<int>(std::clamp<int64_t>(left, 0, kPollMs));
        pollfd pfd{readFd, POLLIN, 0};
        // Once the pipe is closed only the exit is left to wait for.
        ::poll(pipeClosed ? nullptr : &pfd, pipeClosed ? 0 : 1, pipeClosed ? std::min(waitMs, 2) : waitMs);
    }
}

} // namespace

namespace detail {

std::optional<std::string> validateProgramPath(const std::string& program) {
    if (program.empty()) return "No program was given.";
    if (program[0] != '/')
        return "The program must be an absolute path \u2014 a relative name resolves differently depending on where "
               "Ovrin was started from.";
    struct stat st {};
    if (::stat(program.c_str(), &st) != 0) return "No such file.";
    if (S_ISDIR(st.st_mode)) return "That is a directory, not a program.";
    return std::nullopt;
}

std::vector<std::string> buildEnvironment(const std::map<std::string, std::string>& env) {
    std::map<std::string, std::string> merged;
    for (char** e = environ; e && *e; ++e) {
        const std::string entry(*e);
        if (entry.size() < 2 || entry[0] == '=') continue;
        const size_t eq = entry.find('=', 1);
        if (eq == std::string::npos) continue;
        merged[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : env) merged[name] = value;
    std::vector<std::string> out;
    out.reserve(merged.size());
    for (const auto& [name, value] : merged) out.push_back(name + "=" + value);
    return out;
}

} // namespace detail

ProcessResult runProcess(const ProcessRequest& req) {
    const auto start = Clock::now();
    ProcessResult r;
    if (auto problem = detail::validateProgramPath(req.program)) {
        r.error = *problem;
        return r;
    }
    if (cancelRequested(req)) {
        r.cancelled = true;
        r.error = "The command was cancelled before it started.";
        return r;
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        r.error = "Could not create a pipe for the command's output.";
        return r;
    }
    UniqueFd readEnd(fds[0]);
    UniqueFd writeEnd(fds[1]);
    pid_t pid = -1;
    const int rc = spawnChild(req, writeEnd.get(), pid);
    // Only the child may hold the write end, or the pipe would never report end of output.
    writeEnd.reset();
    if (rc != 0) {
        r.error = "Could not start the command (error " + std::to_string(rc) + ").";
        return r;
    }
    r.started = true;
    ::fcntl(readEnd.get(), F_SETFL, ::fcntl(readEnd.get(), F_GETFL) | O_NONBLOCK);
    superviseChild(req, pid, readEnd.get(), start, r);
    r.durationMs = elapsedMs(start);
    return r;
}

} // namespace ovrin
