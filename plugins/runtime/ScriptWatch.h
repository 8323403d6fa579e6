#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

namespace ovrin {

// When the script call a worker has in progress should have returned, for the owner that watches the worker from
// another thread: the sandbox's own time limit from the call's start, moved out by the time the call waits on the
// server (which the sandbox does not count either). A call still running well past it is stuck in a stretch that
// never reaches a budget check, and its owner stops waiting for it.
//
// The worker's thread writes it (Call, Wait); any thread reads it.
class ScriptWatch final {
public:
    using Clock = std::chrono::steady_clock;

    // The deadline of the call in progress; none between calls.
    std::optional<Clock::time_point> deadline() const {
        const int64_t ns = deadlineNs_.load(std::memory_order_acquire);
        if (ns == 0) return std::nullopt;
        return Clock::time_point(Clock::duration(ns));
    }

    // One call, from its start to its return.
    class Call final {
    public:
        Call(ScriptWatch* watch, Clock::duration limit) : watch_(watch) {
            if (watch_) watch_->set(Clock::now() + limit);
        }
        ~Call() {
            if (watch_) watch_->deadlineNs_.store(0, std::memory_order_release);
        }
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;

    private:
        ScriptWatch* watch_;
    };

    // While it lives the call waits on the server, until `until` at the latest: the deadline is moved past that
    // by what the call had left, and when the wait ends it is what the call had left from then.
    class Wait final {
    public:
        Wait(ScriptWatch* watch, Clock::time_point until) : watch_(watch) {
            if (!watch_) return;
            const auto deadline = watch_->deadline();
            if (!deadline) {
                watch_ = nullptr;
                return;
            }
            left_ = *deadline - Clock::now();
            watch_->set(until + left_);
        }
        ~Wait() {
            if (watch_) watch_->set(Clock::now() + left_);
        }
        Wait(const Wait&) = delete;
        Wait& operator=(const Wait&) = delete;

    private:
        ScriptWatch* watch_;
        Clock::duration left_{};
    };

private:
    void set(Clock::time_point deadline) {
        // Zero means no call: a deadline that lands on it exactly is a nanosecond later.
        const int64_t ns = deadline.time_since_epoch().count();
        deadlineNs_.store(ns == 0 ? 1 : ns, std::memory_order_release);
    }

    std::atomic<int64_t> deadlineNs_{0};
};

} // namespace ovrin
