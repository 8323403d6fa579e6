#include "app/platform/Launch.h"

#include "app/platform/CrashHandler.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace ovrin {
namespace {

// Reaps the programs we start, so none lingers as a zombie, without anyone waiting on them: one thread, started
// with the first child, checks the children it was given while any is left and sleeps otherwise. It is owned by
// this process-wide object and joined when the process ends; a child still running then is adopted and reaped by
// the system.
class ChildReaper final {
public:
    static ChildReaper& instance() {
        static ChildReaper reaper;
        return reaper;
    }
    ~ChildReaper() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }
    ChildReaper(const ChildReaper&) = delete;
    ChildReaper& operator=(const ChildReaper&) = delete;

    void add(pid_t pid) {
        std::lock_guard lock(mutex_);
        children_.push_back(pid);
        if (!thread_.joinable()) {
            try {
                thread_ = startGuardedThread([this] { run(); });
            } catch (const std::system_error&) {
                // No thread to spare: the child still runs; it only stays a zombie until we exit.
                return;
            }
        }
        wake_.notify_all();
    }

private:
    ChildReaper() = default;

    void run() {
        pthread_setname_np(pthread_self(), "ovrin:reap");
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            std::erase_if(children_, [](pid_t pid) {
                int status = 0;
                const pid_t rc = ::waitpid(pid, &status, WNOHANG);
                return rc == pid || (rc < 0 && errno != EINTR);
            });
            if (children_.empty()) {
                wake_.wait(lock, [this] { return stopping_ || !children_.empty(); });
            } else {
                wake_.wait_for(lock, std::chrono::milliseconds(500), [this] { return stopping_; });
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<pid_t> children_;
    bool stopping_ = false;
    std::thread thread_;
};

// The child gets /dev/null as input, our output and error streams, no other descriptor, default signal
// dispositions and a session of its own, so it outlives us and ignores our terminal's Ctrl+C.
int spawnDetached(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t mask;
    sigemptyset(&mask);
    posix_spawnattr_setsigmask(&attr, &mask);
    sigset_t defaults;
    sigfillset(&defaults);
    sigdelset(&defaults, SIGKILL);
    sigdelset(&defaults, SIGSTOP);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc == 0) ChildReaper::instance().add(pid);
    return rc;
}

bool hasOpenableScheme(const std::string& url) {
    std::string lower = url.substr(0, 8);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower.starts_with("http://") || lower.starts_with("https://") || lower.starts_with("mailto:");
}

} // namespace

bool openPath(const std::string& path) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (!std::filesystem::exists(status)) {
        spdlog::error("Failed to open path: {} ({})", path, ec ? ec.message() : "no such file or folder");
        return false;
    }
    // An absolute path cannot be mistaken for an option of the opener.
    const std::string absolute = std::filesystem::absolute(path, ec).string();
    if (const int rc = spawnDetached("xdg-open", {ec ? path : absolute}); rc != 0) {
        spdlog::error("xdg-open failed for path: {} ({})", path, std::strerror(rc));
        return false;
    }
    return true;
}

void openUrl(const std::string& url) {
    if (!hasOpenableScheme(url)) {
        spdlog::error("Refusing to open URL with an unsupported scheme: {}", url);
        return;
    }
    if (const int rc = spawnDetached("xdg-open", {url}); rc != 0) {
        spdlog::warn("xdg-open failed: {}", std::strerror(rc));
        spdlog::error("Failed to open URL: {}", url);
    }
}

bool spawnProcess(const std::string& program, const std::vector<std::string>& arguments) {
    if (const int rc = spawnDetached(program, arguments); rc != 0) {
        spdlog::error("Failed to start '{}': {}", program, std::strerror(rc));
        return false;
    }
    return true;
}

} // namespace ovrin
