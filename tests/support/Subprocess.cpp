/*
 * Spawns child processes for tests, collects their output through pipes, and finds or probes
 * loopback ports. Subprocess looks after a long-lived peer: exitStatus() reaps it, running() and
 * stop() go through that, and a pid_ of -1 is their shared sign that no child is left to signal.
 * runCommand() and runCaptured() instead drain a child's output and reap it before they return.
 * startPortAnnouncingPeer() builds on Subprocess and takes the peer's port from the first line it
 * prints.
 */
#include "tests/support/Subprocess.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <cstdlib>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace ovrin::test {

namespace {

// The result points into the strings of `argv`, so that vector must outlive the spawn call and
// stay unchanged until then. The closing null pointer is how posix_spawn finds the end of the
// list.
std::vector<char*> toArgv(const std::vector<std::string>& argv) {
    std::vector<char*> out;
    for (const auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
    out.push_back(nullptr);
    return out;
}

} // namespace

Subprocess::Subprocess(const std::vector<std::string>& argv, bool captureStdout) {
    int pipeFds[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (captureStdout) {
        // dup2 clears close-on-exec on the copies, so the child keeps the pipe only as its
        // standard output and error. The flag keeps other children from inheriting the write end,
        // which would hold off end of file.
        if (pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    }
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Own process group, so stop() also ends whatever the peer forked.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // Group 0 means the child's own pid becomes the group id, which is why stop() can signal
    // -pid_.
    posix_spawnattr_setpgroup(&attr, 0);
    auto args = toArgv(argv);
    int rc = posix_spawnp(&pid_, args[0], &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (captureStdout) {
        // The parent must drop its write end, or readLine() would never see end of file.
        close(pipeFds[1]);
        outFd_ = pipeFds[0];
    }
    if (rc != 0) {
        pid_ = -1;
        throw std::runtime_error("could not start " + argv[0] + ": " + std::strerror(rc));
    }
}

Subprocess::~Subprocess() { stop(); }

bool Subprocess::running() { return pid_ > 0 && !exitStatus(); }

// Gives the raw waitpid status, not the exit code: on Linux an exit with 3 reads as 768 until
// WEXITSTATUS is applied. The status is kept, so later calls return the same value without waiting
// again.
std::optional<int> Subprocess::exitStatus() {
    if (pid_ > 0) {
        int status = 0;
        // With WNOHANG, waitpid returns 0 while the child still runs, so status_ stays empty.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            status_ = status;
            pid_ = -1;
        }
    }
    return status_;
}

// Bytes read past a newline wait in pending_ for the next call: after "a\nb\n" arrives in one
// read, the first call returns "a" and the second returns "b" without touching the pipe. The
// deadline covers the whole call, not each read. On false `line` is left alone, and an unfinished
// line stays in pending_.
bool Subprocess::readLine(std::string& line, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        auto nl = pending_.find('\n');
        if (nl != std::string::npos) {
            line = pending_.substr(0, nl);
            pending_.erase(0, nl + 1);
            return true;
        }
        if (outFd_ < 0) return false;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{outFd_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        char buf[512];
        ssize_t n = read(outFd_, buf, sizeof buf);
        if (n <= 0) return false;
        pending_.append(buf, static_cast<size_t>(n));
    }
}

void Subprocess::stop() {
    if (pid_ > 0) {
        kill(-pid_, SIGTERM);
        // Gives the group about one second (50 waits of 20 ms) to end by itself. running() reaps
        // the child and sets pid_ to -1, so the check below reaches SIGKILL only if the child
        // outlasted the wait.
        for (int i = 0; i < 50 && running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (pid_ > 0) {
            kill(-pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    if (outFd_ >= 0) {
        close(outFd_);
        outFd_ = -1;
    }
}

// Reads until end of file before waiting, so a child that prints more than the pipe holds cannot
// block against this call. End of file comes only when every holder of the write end has closed
// it, so a background process must redirect its output or the call waits for it too.
int runCommand(const std::vector<std::string>& argv, std::string* output) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    auto args = toArgv(argv);
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    if (rc != 0) {
        close(pipeFds[0]);
        return -1;
    }
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(pipeFds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (output) *output = out;
    // A death by signal follows the shell's convention: SIGKILL (9) gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

namespace {

std::vector<std::string> environmentWith(const std::vector<std::string>& env) {
    std::vector<std::string> out;
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        // The '=' stays in the name so that only whole names match: "PATH=/bin" yields "PATH=",
        // which an extra "PATHS=x" does not replace.
        const auto name = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const auto& extra : env) replaced = replaced || extra.rfind(name, 0) == 0;
        if (!replaced) out.push_back(std::move(entry));
    }
    out.insert(out.end(), env.begin(), env.end());
    return out;
}

} // namespace

CapturedRun runCaptured(const std::vector<std::string>& argv, const std::vector<std::string>& env, int timeoutMs) {
    CapturedRun run;
    int outPipe[2] = {-1, -1};
    int errPipe[2] = {-1, -1};
    if (pipe2(outPipe, O_CLOEXEC) != 0) return run;
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        close(outPipe[0]);
        close(outPipe[1]);
        return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    auto args = toArgv(argv);
    auto envStrings = environmentWith(env);
    // These pointers refer to envStrings, which has to stay alive until the spawn below.
    auto envp = toArgv(envStrings);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, args[0], &actions, &attr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    close(outPipe[1]);
    close(errPipe[1]);
    if (rc != 0) {
        close(outPipe[0]);
        close(errPipe[0]);
        run.err = std::string("could not start ") + argv[0] + ": " + std::strerror(rc);
        return run;
    }
    run.started = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&run.out, &run.err};
    int open = 2;
    // Both pipes are polled together, since draining one first could leave the child stuck on the
    // other once it filled up. The loop ends when both reach end of file or the deadline passes.
    while (open > 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            run.timedOut = true;
            // The child is not reaped yet, so its id cannot have passed to another process. The
            // waitpid below then collects it, and exitCode becomes 137 if this signal ended it.
            kill(-pid, SIGKILL);
            break;
        }
        if (poll(fds, 2, static_cast<int>(left)) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            // A hang-up counts as readable, because only the read that returns 0 closes the pipe
            // and lowers `open`.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<size_t>(n));
            } else {
                close(fds[i].fd);
                // poll skips negative descriptors, so the finished pipe no longer wakes it.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0) close(f.fd);
    int status = 0;
    waitpid(pid, &status, 0);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

int freeLoopbackPort() {
    // A test often asks for several ports before it binds any of them, and the system may hand out a port it just
    // got back (one time in a few thousand): the ports given out lately are not given again.
    static std::mutex mutex;
    static std::deque<int> recent;
    std::lock_guard lock(mutex);
    for (;;) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the system choose; getsockname then reads back its choice.
        addr.sin_port = 0;
        if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            close(fd);
            throw std::runtime_error("cannot bind a loopback port");
        }
        socklen_t len = sizeof addr;
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        close(fd);
        const int port = ntohs(addr.sin_port);
        if (std::find(recent.begin(), recent.end(), port) != recent.end()) continue;
        recent.push_back(port);
        // Only the last 64 ports are remembered, so older ones can be given again.
        if (recent.size() > 64) recent.pop_front();
        return port;
    }
}

bool waitForPort(int port, int timeoutMs) { return waitForPort("127.0.0.1", port, timeoutMs); }

// Tries a full connect every 25 ms, with a new socket each time. The connection that succeeds is
// closed at once, so the server sees one client that sends nothing.
bool waitForPort(const std::string& host, int port, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        inet_pton(AF_INET, host.c_str(), &addr.sin_addr);
        addr.sin_port = htons(static_cast<uint16_t>(port));
        bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        close(fd);
        if (ok) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

// The "PORT " line must come first: standard error is captured too, so a warning printed before it
// makes the start fail. On that path the returned null drops `process`, whose destructor stops the
// peer.
std::unique_ptr<Subprocess> startPortAnnouncingPeer(const std::vector<std::string>& argv, const std::string& what,
                                                    int timeoutMs, int& port, std::string& error) {
    std::unique_ptr<Subprocess> process;
    try {
        process = std::make_unique<Subprocess>(argv, true);
    } catch (const std::exception& e) {
        error = e.what();
        return nullptr;
    }
    std::string line;
    if (!process->readLine(line, timeoutMs) || line.rfind("PORT ", 0) != 0) {
        error = what + " did not start (got '" + line + "')";
        return nullptr;
    }
    // Skips the five characters of "PORT ", so "PORT 8080" gives 8080.
    port = std::atoi(line.c_str() + 5);
    return process;
}

} // namespace ovrin::test
