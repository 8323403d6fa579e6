#include "app/platform/WatchedStart.h"

#include "app/platform/UniqueFd.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>

extern char** environ;

namespace ovrin {
namespace {

// The number the child finds its report descriptor under: a fixed small one, so that a program written as a shell
// script can answer with `echo started >&3`.
constexpr int kChildReportFd = 3;
// How often a child whose report channel closed without a word is looked at until it ends.
constexpr int kPollMs = 100;

std::atomic<int> reportFd{-1};

// This process's environment with the report variable set to kChildReportFd (replacing one inherited).
std::vector<std::string> childEnvironment() {
    const std::string prefix = std::string(kStartReportVariable) + "=";
    std::vector<std::string> env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e)
        if (std::strncmp(*e, prefix.c_str(), prefix.size()) != 0) env.emplace_back(*e);
    env.push_back(prefix + std::to_string(kChildReportFd));
    return env;
}

// Starts the child with `childEnd` as its descriptor kChildReportFd; 0 or the system's error number.
int spawnWithChannel(const std::string& path, char* const argv[], int childEnd, pid_t& pid) {
    std::vector<std::string> env = childEnvironment();
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    if (int rc = ::posix_spawn_file_actions_init(&actions); rc != 0) return rc;
    int rc = ::posix_spawn_file_actions_adddup2(&actions, childEnd, kChildReportFd);
    if (rc == 0) rc = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    return rc;
}

WatchedStart ended(pid_t pid, int status) {
    WatchedStart start;
    start.pid = pid;
    if (WIFSIGNALED(status)) {
        start.outcome = WatchedStart::Outcome::Signalled;
        start.code = WTERMSIG(status);
    } else {
        start.outcome = WatchedStart::Outcome::Exited;
        start.code = WEXITSTATUS(status);
    }
    return start;
}

// Reads what the child said without waiting: true once it said anything; `open` turns false at the channel's end.
bool readReport(int fd, bool& open) {
    char buffer[64];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) return true;
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) open = false;
        return false;
    }
}

void sleepMs(int ms) {
    const timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    ::nanosleep(&ts, nullptr);
}

} // namespace

WatchedStart startAndWatch(const std::string& path, char* const argv[], int timeoutMs) {
    WatchedStart start;
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        start.error = "Could not start " + path + ": " + std::strerror(errno);
        return start;
    }
    UniqueFd ours(pair[0]);
    UniqueFd theirs(pair[1]);
    // A descriptor dup'ed onto itself would keep its close-on-exec flag: the child's end must be another number.
    if (theirs.get() == kChildReportFd) theirs = UniqueFd(::fcntl(theirs.get(), F_DUPFD_CLOEXEC, kChildReportFd + 1));
    pid_t pid = -1;
    const int rc = theirs.get() < 0 ? errno : spawnWithChannel(path, argv, theirs.get(), pid);
    theirs.reset();
    if (rc != 0) {
        start.error = "Could not start " + path + ": " + std::strerror(rc);
        return start;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    bool open = true;
    for (;;) {
        // What the child said is read before how it ended: one that reported and then quit has started.
        if (open && readReport(ours.get(), open)) return {WatchedStart::Outcome::Started, 0, pid, {}};
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) return ended(pid, status);
        if (done < 0 && errno != EINTR) break;  // reaped elsewhere: nothing more can be learnt
        // Rounded up: a part of a millisecond still to go is waited for, not taken for the end of the time.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        const int wait = static_cast<int>(std::min<long long>(left.count(), kPollMs));
        if (open) {
            pollfd p{ours.get(), POLLIN, 0};
            ::poll(&p, 1, wait);
        } else {
            sleepMs(wait);
        }
    }
    return {WatchedStart::Outcome::StillStarting, 0, pid, {}};
}

std::string watchedStartFailure(const WatchedStart& start) {
    switch (start.outcome) {
    case WatchedStart::Outcome::Exited: return "exit status " + std::to_string(start.code);
    case WatchedStart::Outcome::Signalled:
        return "killed by signal " + std::to_string(start.code) + " (" + ::strsignal(start.code) + ")";
    case WatchedStart::Outcome::NotStarted: return start.error;
    default: return {};
    }
}

void takeStartReportChannel() {
    const char* value = std::getenv(kStartReportVariable);
    if (value == nullptr) return;
    char* end = nullptr;
    const long fd = std::strtol(value, &end, 10);
    const bool number = *value != '\0' && *end == '\0' && fd >= 0 && fd < 1024;
    ::unsetenv(kStartReportVariable);
    struct stat st {};
    // Only a socket is written to: a stray variable naming some file of ours must not have a line added to it.
    if (!number || ::fstat(static_cast<int>(fd), &st) != 0 || !S_ISSOCK(st.st_mode)) return;
    ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    reportFd = static_cast<int>(fd);
}

void passStartReportChannelOn() {
    const int fd = reportFd.exchange(-1);
    if (fd < 0) return;
    ::fcntl(fd, F_SETFD, 0);
    ::setenv(kStartReportVariable, std::to_string(fd).c_str(), 1);
}

void reportStarted() {
    const int fd = reportFd.exchange(-1);
    if (fd < 0) return;
    static constexpr char kLine[] = "started\n";
    ::send(fd, kLine, sizeof kLine - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    ::close(fd);
}

} // namespace ovrin
