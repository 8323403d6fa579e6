#pragma once

#include "sftp/remotefs/RemoteFs.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <optional>
#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace ovrin::remotefs {

// Runs remote file-system calls off the UI thread and hands their results back on it. Three request slots, on each
// of which only the newest request counts, share one thread; bulk jobs run in order on a second one. Results are
// queued and the main loop woken; the UI thread runs them in `pump`. Every public member is for the UI thread.
//
// The threads belong to a process-wide registry, not to the worker: destroying the worker raises the cancel flags
// and returns at once (the UI never waits for the network), and `waitForWorkerThreads` joins what has ended.
namespace detail {
// Logs the request's exception and gives the error its requester sees, so no view waits for ever.
RemoteError requestThrew(const std::exception* error);

template <class T, class Op>
Result<T> guarded(Op&& op) {
    try {
        return op();
    } catch (const std::exception& e) {
        return requestThrew(&e);
    } catch (...) {
        return requestThrew(nullptr);
    }
}
} // namespace detail

class RemoteFsWorker final {
public:
    enum Slot : int { Listing = 0, Details = 1, Preview = 2 };
    static constexpr int kSlotCount = 3;

    struct Progress {
        uint64_t done = 0;
        uint64_t total = 0;  // 0 when unknown
        std::string current;
    };
    using ProgressFn = std::function<void(const Progress&)>;
    // Runs on a worker thread with the lane's file system (null when none could be made) and returns what the UI
    // thread runs later.
    using JobFn = std::function<std::function<void()>(IRemoteFs*, const std::atomic<bool>*, const ProgressFn&)>;
    using BulkJob = std::pair<JobFn, std::function<void(RemoteError)>>;
    using Factory = std::function<std::unique_ptr<IRemoteFs>()>;

    // An empty wake rings the main loop for the remote file system.
    RemoteFsWorker(Factory factory, std::function<void()> wake = {});
    ~RemoteFsWorker();
    RemoteFsWorker(const RemoteFsWorker&) = delete;
    RemoteFsWorker& operator=(const RemoteFsWorker&) = delete;

    uint64_t list(Slot slot, std::string path, std::string continuationToken,
                  std::function<void(Result<ListPage>)> done);
    uint64_t stat(Slot slot, std::string path, std::function<void(Result<RemoteEntry>)> done);
    // 0 when the worker is shutting down.
    uint64_t submit(Slot slot, JobFn run);
    uint64_t submitBulk(BulkJob job, ProgressFn onProgress = {});
    // Nothing of the slot's current or earlier requests is delivered afterwards.
    void cancel(Slot slot);
    void cancelBulk(uint64_t id);
    // Runs queued progress reports, then completions; returns how many callbacks ran. Callbacks may destroy the
    // worker.
    uint64_t pump();

    template <class T>
    static JobFn erase(std::function<Result<T>(IRemoteFs&, const std::atomic<bool>*)> op,
                       std::function<void(Result<T>)> done) {
        return [op = std::move(op), done = std::move(done)](IRemoteFs* fs, const std::atomic<bool>* cancel,
                                                            const ProgressFn&) -> std::function<void()> {
            auto box = std::make_shared<std::optional<Result<T>>>();
            if (fs)
                box->emplace(detail::guarded<T>([&] { return op(*fs, cancel); }));
            else
                box->emplace(remoteErrorConnectionFailed());
            return [box, done]() {
                if (done && box->has_value()) done(std::move(**box));
            };
        };
    }

    template <class T>
    static BulkJob eraseBulk(
        std::function<Result<T>(IRemoteFs&, const std::atomic<bool>*, const ProgressFn&)> op,
        std::function<void(Result<T>)> done) {
        JobFn run = [op = std::move(op), done](IRemoteFs* fs, const std::atomic<bool>* cancel,
                                               const ProgressFn& progress) -> std::function<void()> {
            auto box = std::make_shared<std::optional<Result<T>>>();
            if (fs)
                box->emplace(detail::guarded<T>([&] { return op(*fs, cancel, progress); }));
            else
                box->emplace(remoteErrorConnectionFailed());
            return [box, done]() {
                if (done && box->has_value()) done(std::move(**box));
            };
        };
        std::function<void(RemoteError)> onError = [done](RemoteError error) {
            if (done) done(Result<T>(std::move(error)));
        };
        return {std::move(run), std::move(onError)};
    }

    struct State;

private:
    std::shared_ptr<State> state_;
};

// True when no worker thread of any worker runs, waiting up to timeoutMs for that (0 or less: no wait). Joins every
// thread that has ended.
bool waitForWorkerThreads(int64_t timeoutMs);

} // namespace ovrin::remotefs
