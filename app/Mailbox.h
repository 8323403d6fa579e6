#pragma once

#include "app/MainLoopWake.h"

#include <deque>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace ovrin {

// The one way a worker thread hands a result to the UI thread.
//
// Who owns it: the UI-side object that starts the workers (the tab manager's connector, the connection editor, a
// transport's exec caller, and later transfers, swarm monitors and plug-ins) creates it with make_shared and gives
// each worker a copy of the shared_ptr, so the box outlives whichever of the two lets go last.
// Who posts: any worker, any number of times, from any thread. `post` queues the result under the mutex, rings the
// wake the owner gave at construction (usually `MainLoopWake::request` with the owner's source), and then always
// rings the loop's Frame source itself: the loop wakes and presents a frame whatever wake the owner gave, or none,
// so the per-frame hook that drains the box runs without any input. Nothing is lost when rings coalesce, because
// the queue holds every result.
// Who drains: the owner, on the UI thread, once per loop turn (its tick or per-frame hook); results come out in
// the order they were posted.
// When the owner is gone: the owner calls `close` before it goes (its destructor or stop). A later post drops the
// result on the posting thread (so a connection or file it carries is released there, not on the UI thread) and
// reports false; the wake is not rung. The wake must therefore not refer to the owner.
template <class T>
class Mailbox final {
public:
    using Wake = std::function<void()>;

    explicit Mailbox(Wake wake = {}) : wake_(std::move(wake)) {}
    Mailbox(const Mailbox&) = delete;
    Mailbox& operator=(const Mailbox&) = delete;

    // Any thread. False when the owner has closed the box; the result was then dropped here.
    bool post(T result) {
        {
            std::lock_guard lock(mutex_);
            if (closed_) return false;
            queue_.push_back(std::move(result));
        }
        if (wake_) wake_();
        MainLoopWake::request(MainLoopWake::Source::Frame);
        return true;
    }

    // Owner's thread. Everything posted so far, oldest first.
    std::vector<T> drain() {
        std::deque<T> taken;
        {
            std::lock_guard lock(mutex_);
            taken.swap(queue_);
        }
        std::vector<T> out;
        out.reserve(taken.size());
        for (auto& result : taken) out.push_back(std::move(result));
        return out;
    }

    // Owner's thread, as it goes. Results still queued are dropped on this thread.
    void close() {
        std::deque<T> dropped;
        std::lock_guard lock(mutex_);
        closed_ = true;
        dropped.swap(queue_);
    }

    bool closed() const {
        std::lock_guard lock(mutex_);
        return closed_;
    }

private:
    const Wake wake_;
    mutable std::mutex mutex_;
    std::deque<T> queue_;
    bool closed_ = false;
};

} // namespace ovrin
