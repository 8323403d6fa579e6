#include "plugins/runtime/LeftScripts.h"

#include <algorithm>
#include <utility>

namespace ovrin {

LeftScripts& LeftScripts::instance() {
    // Never destroyed: the threads it holds may outlive every static destructor of the process.
    static LeftScripts* const held = new LeftScripts();
    return *held;
}

namespace {

// Threads that returned but were not reaped yet take no room.
size_t stillRunning(const std::vector<LeftScripts::Thread>& threads) {
    return static_cast<size_t>(
        std::count_if(threads.begin(), threads.end(), [](const LeftScripts::Thread& t) { return !t.finished(); }));
}

} // namespace

bool LeftScripts::leave(Thread thread, When when) {
    LeftScripts& self = instance();
    std::lock_guard lock(self.mutex_);
    if (when == When::Running && stillRunning(self.threads_) >= kMaxLeft) return false;
    self.threads_.push_back(std::move(thread));
    return true;
}

size_t LeftScripts::reap() {
    LeftScripts& self = instance();
    std::vector<Thread> returned;
    size_t left = 0;
    {
        std::lock_guard lock(self.mutex_);
        auto end = std::stable_partition(self.threads_.begin(), self.threads_.end(),
                                         [](const Thread& t) { return !t.finished(); });
        std::move(end, self.threads_.end(), std::back_inserter(returned));
        self.threads_.erase(end, self.threads_.end());
        left = self.threads_.size();
    }
    // Joined and released outside the lock: letting go of a Lua state takes a moment.
    returned.clear();
    return left;
}

std::vector<std::string> LeftScripts::running() {
    LeftScripts& self = instance();
    std::vector<std::string> names;
    std::lock_guard lock(self.mutex_);
    for (const Thread& t : self.threads_)
        if (!t.finished()) names.push_back(t.what);
    return names;
}

bool LeftScripts::hasRoom() {
    LeftScripts& self = instance();
    std::lock_guard lock(self.mutex_);
    return stillRunning(self.threads_) < kMaxLeft;
}

} // namespace ovrin
