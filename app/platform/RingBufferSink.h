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
#include <string_view>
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

// The most bytes one log entry keeps, its note included: a line of any size (a plug-in printing megabytes, a
// server's reply) costs the file, the ring and the activity log at most this much.
inline constexpr size_t kMaxLogEntryBytes = 8 * 1024;

// `message` when it fits in `limit` bytes; otherwise its start, cut on a UTF-8 character boundary, and a note of how
// many bytes were cut (" [... 1040384 bytes cut]"), the two together within `limit`.
std::string cutLogMessage(std::string_view message, size_t limit = kMaxLogEntryBytes);

// What a reader gets of the ring: the entries numbered from the number asked for (or the oldest one kept, if that
// is later) to the newest. Every message ever logged has a number, counting from 0; a cleared or dropped entry's
// number is never used again, so a reader that holds entries up to some number asks for the next one and gets only
// what is new.
struct LogBatch {
    uint64_t first = 0;  // the number of the oldest entry the ring still keeps
    uint64_t end = 0;    // one past the newest entry's number
    std::vector<LogEntry> entries;  // numbered end - entries.size() .. end - 1
};

namespace detail {

// Keeps the most recent log messages in memory. The base sink's mutex serialises writers; the ring's own mutex lets
// the UI thread copy the entries while workers keep logging. Each entry is cut to kMaxLogEntryBytes, and the whole
// ring to kMaxBytes of messages: a flood of long lines pushes older entries out sooner than kCapacity would, so the
// ring's memory stays bounded whatever is logged.
class RingBufferSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    static constexpr size_t kCapacity = 10000;
    // Ordinary lines are far shorter: 10,000 of them take a megabyte or two, and only long lines meet this bound.
    static constexpr size_t kMaxBytes = 24u << 20;

    // Every entry, oldest first; with `sequence`, also the sequence() value the copy belongs to.
    std::vector<LogEntry> snapshot(uint64_t* sequence = nullptr) const;
    // The entries numbered `from` on that are still kept: what a reader that holds everything before `from` lacks.
    // Costs the entries it copies, not the ring's size.
    LogBatch entriesFrom(uint64_t from) const;
    // The bytes of message text the ring holds.
    size_t bytes() const;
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
    size_t bytes_ = 0;
    // Written under ringMutex_; read without it by the UI thread's once-per-frame check.
    std::atomic<uint64_t> sequence_{0};
    // Under the base sink's mutex, which every writer holds.
    std::function<void()> wake_;
    std::atomic<bool> wakeArmed_{false};
    std::atomic<uint32_t> wakeLevels_{~0u};
};

} // namespace detail
} // namespace ovrin
