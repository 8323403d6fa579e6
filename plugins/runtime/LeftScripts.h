#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ovrin {

// The one place the program keeps a script thread it no longer waits for.
//
// Every other thread of the program is owned and joined. A script thread is the exception in two cases only: a call
// that runs on 1 s past its deadline (its worker is replaced, so the other scripts keep their schedule), and, at the
// quit, a call that has not returned 1 s after its stop. Nothing can end such a call from outside: it is in C code
// that does not check its budget. Joining it would hand the program to the script, so the thread is left running,
// and everything it may still touch (its Lua state, the plug-in instance or screensaver worker around it, the data
// store, its cancel token) is handed over here with it, so that none of it is destroyed under the thread. A left
// thread's stop is cancelled before it comes here; when its call ends at last it finds that it was left and returns
// without touching its old owner. Reaping then joins it and lets go of what it held.
//
// Held for the life of the process and never destroyed: at the quit, threads still running end with the process.
// Any thread.
class LeftScripts final {
public:
    // Threads that may be left while the program runs; at the quit the cap does not apply (the quit never waits).
    // Each holds at most a Lua state's memory limit (16 MiB) and a thread's stack.
    static constexpr size_t kMaxLeft = 8;

    struct Thread {
        std::string what;  // names the script in the log: "plug-in 'cpu' on pane 3"
        // Everything the thread may still use. Destroying it joins the thread, so it is destroyed only once
        // `finished` says the thread has returned.
        std::shared_ptr<void> keep;
        // Asked under this holder's lock: it must not block (an atomic flag the thread sets last).
        std::function<bool()> finished;
    };
    enum class When { Running, Quitting };

    // Takes the thread. Running: false at the cap, and nothing is taken (the caller keeps its thread and waits for
    // it as before).
    static bool leave(Thread thread, When when);
    // Joins the left threads that have returned and lets go of what they held; returns how many are still running.
    static size_t reap();
    // What the threads still running are running.
    static std::vector<std::string> running();
    static bool hasRoom();

private:
    LeftScripts() = default;
    static LeftScripts& instance();

    std::mutex mutex_;
    std::vector<Thread> threads_;
};

} // namespace ovrin
