#pragma once

#include <spdlog/sinks/base_sink.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace ovrin {

// One logged message as the activity log shows it: time and level stay structured so the view can format and filter.
struct RingLogEntry {
    std::chrono::system_clock::time_point time;
    int32_t level = 0;  // spdlog level: 0 trace .. 5 critical, 6 off
    std::string message;
};

namespace detail {

// Keeps the most recent log messages in memory. The base sink's mutex serialises writers; the ring's own mutex lets
// the UI thread copy the entries while workers keep logging.
class RingBufferSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    static constexpr size_t kCapacity = 10000;

    // Every entry, oldest first.
    std::vector<RingLogEntry> snapshot() const;
    // How many messages were ever logged: a mark for loggedSince.
    uint64_t logged() const;
    // Whether a message logged after `mark` (a value of logged()) and still kept contains `text`.
    bool loggedSince(uint64_t mark, const std::string& text) const;

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override {}

private:
    mutable std::mutex ringMutex_;
    std::deque<RingLogEntry> entries_;
    uint64_t total_ = 0;
};

} // namespace detail
} // namespace ovrin
