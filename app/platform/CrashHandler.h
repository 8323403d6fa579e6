#pragma once

#include <string>
#include <thread>
#include <utility>

namespace ovrin {

// Installs the process's fatal-signal handler (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT): on a crash it writes
// "<configDir>/crash/crash-<UTC date and time>.json" (a one-line JSON header, "---", the crashing thread's frames),
// then lets the signal end the process as it would have. Call once, on the main thread, before other threads start.
// Does nothing in sanitizer builds, whose own handlers report crashes.
void installCrashHandler(const std::string& configDir);

// False in sanitizer builds, where installCrashHandler does nothing.
bool crashHandlerSupported();

// An alternate signal stack for the calling thread, so a stack overflow on it still leaves a crash file. Every
// thread holds one for its life (see startGuardedThread); a no-op before installCrashHandler.
class ThreadSignalStack final {
public:
    ThreadSignalStack();
    ~ThreadSignalStack();
    ThreadSignalStack(const ThreadSignalStack&) = delete;
    ThreadSignalStack& operator=(const ThreadSignalStack&) = delete;

private:
    void* stack_ = nullptr;
};

// Starts a thread that runs `body` holding a ThreadSignalStack, so a stack overflow on it still leaves a crash
// file. The program starts every thread of its own this way.
template <class Body>
std::thread startGuardedThread(Body body) {
    return std::thread([body = std::move(body)]() mutable {
        const ThreadSignalStack signalStack;
        body();
    });
}

} // namespace ovrin
