#pragma once

#include "app/CancelToken.h"
#include "app/platform/CrashHandler.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace ovrin {

// One short-lived worker and the cancel handle its owner abandons it with. Always joined, never detached: the
// destructor cancels and joins, so an owner that goes takes its workers with it, and a worker whose blocking
// calls are wired to the token (sockets registered with it) returns at once. Results travel through a Mailbox,
// not through this object.
class WorkerThread final {
public:
    using Body = std::function<void(const std::shared_ptr<CancelToken>& cancel)>;

    WorkerThread() = default;
    // Starts `body` at once. Throws std::system_error when no thread can be had (nothing runs then).
    explicit WorkerThread(Body body)
        : cancel_(std::make_shared<CancelToken>()), finished_(std::make_shared<std::atomic<bool>>(false)) {
        thread_ = startGuardedThread([body = std::move(body), cancel = cancel_, finished = finished_] {
            body(cancel);
            finished->store(true, std::memory_order_release);
        });
    }
    ~WorkerThread() {
        abandon();
        join();
    }
    WorkerThread(WorkerThread&& other) noexcept = default;
    WorkerThread& operator=(WorkerThread&& other) noexcept {
        if (this != &other) {
            abandon();
            join();
            thread_ = std::move(other.thread_);
            cancel_ = std::move(other.cancel_);
            finished_ = std::move(other.finished_);
        }
        return *this;
    }
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    bool started() const { return thread_.joinable(); }
    // True once the body has returned: a join is then immediate.
    bool finished() const { return !thread_.joinable() || finished_->load(std::memory_order_acquire); }
    // Any thread that may cancel: the worker's registered sockets are shut and its result is not wanted.
    void abandon() {
        if (cancel_) cancel_->cancel();
    }
    void join() {
        if (thread_.joinable()) thread_.join();
    }

private:
    std::shared_ptr<CancelToken> cancel_;
    std::shared_ptr<std::atomic<bool>> finished_;
    std::thread thread_;
};

// Workers their owner let go of (abandoned, or their result taken) but has not joined yet. The owner reaps them
// once per loop turn, which joins only those already finished, so the UI thread never waits on a worker; at its
// stop it joins the rest, which an abandon has cut short.
class RetiredWorkers final {
public:
    RetiredWorkers() = default;
    ~RetiredWorkers() { joinAll(); }
    RetiredWorkers(const RetiredWorkers&) = delete;
    RetiredWorkers& operator=(const RetiredWorkers&) = delete;

    void retire(WorkerThread worker) {
        if (worker.started()) workers_.push_back(std::move(worker));
    }
    // Joins the finished ones; returns how many are left running.
    size_t reap() {
        std::erase_if(workers_, [](const WorkerThread& w) { return w.finished(); });
        return workers_.size();
    }
    void abandonAll() {
        for (auto& w : workers_) w.abandon();
    }
    void joinAll() {
        abandonAll();
        workers_.clear();
    }
    size_t size() const { return workers_.size(); }

private:
    std::vector<WorkerThread> workers_;
};

} // namespace ovrin
