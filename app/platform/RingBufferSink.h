#pragma once

#include <spdlog/sinks/base_sink.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace ovrin {

// One logged message as the activity log shows it: time and level stay structured so the view can format and filter.
struct LogEntry {
    // Wall-clock time in 100-nanosecond ticks since 1970-01-01 UTC.
    int64_t time = 0;
    int32_t level = 0;  // spdlog level: 0 trace .. 5 critical, 6 off
    std::string message;
};

// 100-nanosecond ticks since 1970 of a wall-clock time point, whatever the clock's own period.
int64_t logTicksSinceEpoch(std::chrono::system_clock::time_point t);

namespace detail {

// Keeps the most recent log messages in memory. The base sink's mutex serialises writers; the ring's own mutex lets
// the UI thread copy the entries while workers keep logging.
class RingBufferSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    static constexpr size_t kCapacity = 10000;

    // Every entry, oldest first; with `sequence`, also the sequence() value the copy belongs to.
    std::vector<LogEntry> snapshot(uint64_t* sequence = nullptr) const;
    // Moves on with every message appended and every clear, also once the ring is full and its size stays put: a
    // reader that saw the same value last time has nothing new to copy.
    uint64_t sequence() const { return sequence_.load(std::memory_order_acquire); }
    // Drops every entry (the file log keeps its own).
    void clear();
    // How many messages were ever logged: a mark for loggedSince.
    uint64_t logged() const;
    // Whether a message logged after `mark` (a value of logged()) and still kept contains `text`.
    bool loggedSince(uint64_t mark, const std::string& text) const;

    // The reader's doorbell: the first message after each armWake rings it, on the thread that logged, so a view
    // that follows the log hears of new lines without polling, and at most once per time it took them. The wake
    // runs with the sink's writer lock held: it must not log. An empty one disarms.
    void setWake(std::function<void()> wake);
    void armWake() { wakeArmed_.store(true); }
    // The levels whose messages ring it (bit 1 << level); a message of another level is kept and rings nothing,
    // as a view that hides debug lines need not wake for them. All levels until set.
    void setWakeLevels(uint32_t levels) { wakeLevels_.store(levels); }
    bool wakeArmed() const { return wakeArmed_.load(); }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override {}

private:
    mutable std::mutex ringMutex_;
    std::deque<LogEntry> entries_;
    uint64_t total_ = 0;
    // Written under ringMutex_; read without it by the UI thread's once-per-frame check.
    std::atomic<uint64_t> sequence_{0};
    // Under the base sink's mutex, which every writer holds.
    std::function<void()> wake_;
    std::atomic<bool> wakeArmed_{false};
    std::atomic<uint32_t> wakeLevels_{~0u};
};

} // namespace detail
} // namespace ovrin
