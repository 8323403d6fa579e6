#pragma once

#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace ovrin::test {

// A child process for test peers (sshd, the HTTP server). Stopped and reaped on destruction.
class Subprocess final {
public:
    // Starts argv[0] (a path or a name looked up in PATH). With captureStdout, readLine() reads its standard output
    // and standard error.
    Subprocess(const std::vector<std::string>& argv, bool captureStdout);
    ~Subprocess();
    Subprocess(const Subprocess&) = delete;
    Subprocess& operator=(const Subprocess&) = delete;

    // The child's id while it is not reaped; -1 afterwards.
    pid_t pid() const { return pid_; }
    bool running();
    // The child's wait status once it has ended, reaping it then without waiting; nullopt while it runs. Callers
    // reap through this (not waitpid on pid()), so that stopping later neither signals an id the system may have
    // handed to another process nor waits for a child that is gone.
    std::optional<int> exitStatus();
    // One line of the child's standard output, waiting at most timeoutMs; false on time-out or EOF.
    bool readLine(std::string& line, int timeoutMs);
    void stop();

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
    int outFd_ = -1;
    std::string pending_;
};

// Starts a peer that prints "PORT <n>" once it listens (the scripts in tests/support do): the process, with `port`
// set, or null with `error` saying why ("<what> did not start (got '...')").
std::unique_ptr<Subprocess> startPortAnnouncingPeer(const std::vector<std::string>& argv, const std::string& what,
                                                    int timeoutMs, int& port, std::string& error);

// Runs a command to completion and returns its exit status (-1 when it could not start); output goes to `output`.
int runCommand(const std::vector<std::string>& argv, std::string* output = nullptr);

struct CapturedRun {
    bool started = false;
    bool timedOut = false;
    int exitCode = -1;  // a death by signal N reads as 128 + N
    std::string out;
    std::string err;
};

// Runs argv[0] (an absolute path) to completion with `env` ("NAME=value") put over the inherited environment,
// standard output and standard error kept apart and input from /dev/null. At timeoutMs it is killed with
// everything it started (it runs in a process group of its own).
CapturedRun runCaptured(const std::vector<std::string>& argv, const std::vector<std::string>& env, int timeoutMs);

// A TCP port on 127.0.0.1 that was free a moment ago, and not one this process was given lately.
int freeLoopbackPort();

// True once something accepts TCP connections on 127.0.0.1:port, waiting at most timeoutMs.
bool waitForPort(int port, int timeoutMs);
// The same on another IPv4 loopback address ("127.0.0.2").
bool waitForPort(const std::string& host, int port, int timeoutMs);

} // namespace ovrin::test
