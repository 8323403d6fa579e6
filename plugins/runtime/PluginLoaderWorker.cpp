#include "plugins/runtime/PluginLoaderWorker.h"

#include "app/CancelToken.h"
#include "app/MainLoopWake.h"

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
    if (running_ == 0) startNext();
    return requested_;
}

void PluginLoaderWorker::startNext() {
    // One load serves every request made before it starts.
    const uint64_t load = requested_;
    // The previous worker posted its result and is returning: this join does not wait on a script.
    worker_.join();
    try {
        worker_ = WorkerThread([loader = loader_, mailbox = mailbox_, load](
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
        });
        running_ = load;
    } catch (const std::system_error& e) {
        spdlog::error("PluginEngine: no thread for loading the plugins: {}", e.what());
        running_ = 0;
    }
}

std::vector<PluginLoaderWorker::Result> PluginLoaderWorker::take() {
    std::vector<Result> results = mailbox_->drain();
    for (const Result& result : results) {
        if (result.load > landed_) landed_ = result.load;
        if (result.load == running_) running_ = 0;
    }
    if (running_ == 0 && busy() && !stopped_) startNext();
    return results;
}

void PluginLoaderWorker::stop() {
    worker_.abandon();
    worker_.join();
    running_ = 0;
    stopped_ = true;
}

void PluginLoaderWorker::resume() {
    stopped_ = false;
    if (running_ == 0 && busy()) startNext();
}

} // namespace ovrin
