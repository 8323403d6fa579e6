#pragma once

#include "app/Mailbox.h"
#include "app/WorkerThread.h"
#include "plugins/runtime/PluginLoader.h"
#include "plugins/runtime/PluginMetadata.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ovrin {

// Reads the installed plug-ins off the UI thread. Every manifest is a script (up to the sandbox's 2 s each), so a
// load runs `PluginLoader::loadAll` on a worker of its own ("ovrin-plugin-load") and its result comes back through a
// Mailbox that rings the plug-in scheduler's wake. Loads are numbered: a request returns the number of the load
// that will see the plug-ins folder as it is now. A request made while a load runs is folded into one more load
// after it, since the running one may have listed the folder before the change.
//
// Threads: every call on the UI thread; the worker touches only its own copy of the loader and the mailbox.
class PluginLoaderWorker final {
public:
    struct Result {
        uint64_t load = 0;
        std::vector<PluginMetadata> plugins;
        std::vector<PluginLoadFailure> failures;
        std::string error;  // the load itself failed (then the lists are empty and mean nothing)
    };

    // `loader` is the configuration each load copies.
    explicit PluginLoaderWorker(PluginLoader loader);
    // Cancels the load in flight and joins its worker.
    ~PluginLoaderWorker();
    PluginLoaderWorker(const PluginLoaderWorker&) = delete;
    PluginLoaderWorker& operator=(const PluginLoaderWorker&) = delete;

    PluginLoader& loader() { return loader_; }
    // Asks for a load that starts after this call; returns its number.
    uint64_t request();
    // The loads that ended since the last call, oldest first; starts the load still owed to a later request.
    std::vector<Result> take();
    // A requested load has not been taken yet.
    bool busy() const { return landed_ < requested_; }
    // The number of the last load taken (0 before the first).
    uint64_t landed() const { return landed_; }
    // Cancels the load in flight (its script's budget is spent at once) and joins its worker; the loads still owed
    // start again with the next `request` or `resume`, not before. A worker still running at `until` (a manifest
    // stuck where no budget check comes) is not waited for: it is left to LeftScripts, which keeps what it uses.
    void stop(std::chrono::steady_clock::time_point until);
    void stop() { stop(std::chrono::steady_clock::now() + kLeaveAfter); }
    // Cancels the load in flight without waiting for it (the first half of a stop).
    void abandon() { worker_.abandon(); }
    void resume();

    static constexpr std::chrono::seconds kLeaveAfter{1};

private:
    void startNext();

    PluginLoader loader_;
    std::shared_ptr<Mailbox<Result>> mailbox_;
    uint64_t requested_ = 0;
    uint64_t running_ = 0;  // the load on the worker, 0 when none
    uint64_t landed_ = 0;
    bool stopped_ = false;  // a stop holds the owed loads back until `request` or `resume`
    // Set by the worker as its last act, so a stop can wait for it with a deadline.
    struct Done {
        std::mutex mutex;
        std::condition_variable changed;
        bool done = false;
    };
    std::shared_ptr<Done> done_;
    WorkerThread worker_;  // last: joined before the rest goes
};

} // namespace ovrin
