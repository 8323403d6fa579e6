#pragma once

#include <string>

namespace ovrin {

// Installs the process's fatal-signal handler (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT): on a crash it writes
// "<configDir>/crash/crash-<UTC date and time>.json" (a one-line JSON header, "---", the crashing thread's frames),
// then lets the signal end the process as it would have. Call once, on the main thread, before other threads start.
// Does nothing in sanitizer builds, whose own handlers report crashes.
void installCrashHandler(const std::string& configDir);

// False in sanitizer builds, where installCrashHandler does nothing.
bool crashHandlerSupported();

// An alternate signal stack for the calling thread, so a stack overflow on it still leaves a crash file. Every
// long-lived thread holds one for its life; a no-op before installCrashHandler.
class ThreadSignalStack final {
public:
    ThreadSignalStack();
    ~ThreadSignalStack();
    ThreadSignalStack(const ThreadSignalStack&) = delete;
    ThreadSignalStack& operator=(const ThreadSignalStack&) = delete;

private:
    void* stack_ = nullptr;
};

} // namespace ovrin
