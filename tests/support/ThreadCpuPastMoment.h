#pragma once

// The processor time the calling thread spends from a wall-clock moment until finish(): a watcher thread reads the
// caller's clock when the moment passes, after running `atMoment` (a stop, say). Processor time, not wall time, so a
// loaded machine that stretches the wall clock does not make a bounded call look late.

#include <pthread.h>
#include <time.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace ovrin::test {

class ThreadCpuPastMoment {
public:
    explicit ThreadCpuPastMoment(std::chrono::steady_clock::time_point moment, std::function<void()> atMoment = {}) {
        pthread_getcpuclockid(pthread_self(), &clock_);
        watcher_ = std::thread([this, moment, atMoment = std::move(atMoment)] {
            std::unique_lock lock(mutex_);
            if (done_.wait_until(lock, moment, [this] { return finished_; })) return;
            if (atMoment) atMoment();
            atMoment_ = now();
        });
    }
    ~ThreadCpuPastMoment() { finish(); }
    ThreadCpuPastMoment(const ThreadCpuPastMoment&) = delete;
    ThreadCpuPastMoment& operator=(const ThreadCpuPastMoment&) = delete;

    // Zero when the caller finished before the moment.
    std::chrono::nanoseconds finish() {
        {
            std::lock_guard lock(mutex_);
            finished_ = true;
        }
        done_.notify_all();
        if (watcher_.joinable()) watcher_.join();
        return atMoment_ ? now() - *atMoment_ : std::chrono::nanoseconds(0);
    }

private:
    std::chrono::nanoseconds now() const {
        timespec t{};
        clock_gettime(clock_, &t);
        return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
    }

    clockid_t clock_{};
    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
    std::optional<std::chrono::nanoseconds> atMoment_;
    std::thread watcher_;
};

} // namespace ovrin::test
