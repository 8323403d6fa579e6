/*
 * Runs plug-in loads one at a time on a worker thread and tracks them with three numbers: the
 * newest requested, the one running and the newest landed. The worker posts a numbered result to
 * the mailbox, and take drains it, frees the running slot and starts the next owed load, so later
 * requests wait until take is called. A stop frees the slot too, but a load it cuts short never
 * lands and stays owed.
 */
#include "plugins/runtime/PluginLoaderWorker.h"

#include "app/CancelToken.h"
#include "app/MainLoopWake.h"
#include "plugins/runtime/LeftScripts.h"

#include <pthread.h>
#include <spdlog/spdlog.h>

#include <exception>
#include <system_error>
#include <utility>

namespace ovrin {

PluginLoaderWorker::PluginLoaderWorker(PluginLoader loader)
    : loader_(std::move(loader)),
      mailbox_(std::make_shared<Mailbox<Result>>(
          [] { MainLoopWake::request(MainLoopWake::Source::PluginScheduler); })) {}

PluginLoaderWorker::~PluginLoaderWorker() {
    stop();
    mailbox_->close();
}

uint64_t PluginLoaderWorker::request() {
    ++requested_;
    stopped_ = false;
    // With load 1 running, two more requests return 2 and 3; once take lands 1, a single load
    // numbered 3 serves both and no result 2 ever comes.
    if (running_ == 0) startNext();
    return requested_;
}

void PluginLoaderWorker::startNext() {
    // One load serves every request made before it starts.
    const uint64_t load = requested_;
    // The previous worker posted its result and is returning: this join does not wait on a script.
    worker_.join();
    auto done = std::make_shared<Done>();
    try {
        // Captures copies and shared pointers, never `this`, because stop may leave the thread
        // running after this object is gone.
        worker_ = WorkerThread([loader = loader_, mailbox = mailbox_, load, done](
                                   const std::shared_ptr<CancelToken>& cancel) mutable {
            pthread_setname_np(pthread_self(), "ovrin-plugin-load");
            loader.setCancelToken(cancel);
            Result result;
            result.load = load;
            try {
                result.plugins = loader.loadAll();
                result.failures = loader.failures();
            } catch (const std::exception& e) {
                result.plugins.clear();
                result.error = e.what();
            }
            // A cancelled load may have skipped folders: nobody waits for it any more.
            if (!cancel->cancelled()) mailbox->post(std::move(result));
            // Comes after the post, so whoever sees `done` set finds the result already in the
            // mailbox.
            std::lock_guard lock(done->mutex);
            done->done = true;
            done->changed.notify_all();
        });
        done_ = std::move(done);
        running_ = load;
    } catch (const std::system_error& e) {
        spdlog::error("PluginEngine: no thread for loading the plugins: {}", e.what());
        // The load stays owed, so the next request, take or resume tries again.
        running_ = 0;
    }
}

std::vector<PluginLoaderWorker::Result> PluginLoaderWorker::take() {
    std::vector<Result> results = mailbox_->drain();
    for (const Result& result : results) {
        if (result.load > landed_) landed_ = result.load;
        // A result posted before a stop can be drained after a newer load has started, and must
        // not free that load's slot.
        if (result.load == running_) running_ = 0;
    }
    if (running_ == 0 && busy() && !stopped_) startNext();
    return results;
}

void PluginLoaderWorker::stop(std::chrono::steady_clock::time_point until) {
    worker_.abandon();
    bool returned = true;
    // Null when no thread was started since the last stop; there is nothing to wait for then.
    if (done_) {
        std::unique_lock lock(done_->mutex);
        returned = done_->changed.wait_until(lock, until, [&] { return done_->done; });
    }
    if (returned) {
        worker_.join();
    } else {
        // Its thread holds its own copy of the loader, the mailbox and its token: nothing of this object.
        auto keep = std::make_shared<WorkerThread>(std::move(worker_));
        LeftScripts::leave({"the plug-ins' manifests", keep, [worker = keep.get()] { return worker->finished(); }},
                           LeftScripts::When::Quitting);
        spdlog::warn("PluginEngine: left the read of the plug-ins' manifests running: it did not return within {} s "
                     "of the stop",
                     kLeaveAfter.count());
    }
    done_.reset();
    running_ = 0;
    stopped_ = true;
}

void PluginLoaderWorker::resume() {
    stopped_ = false;
    if (running_ == 0 && busy()) startNext();
}

} // namespace ovrin
