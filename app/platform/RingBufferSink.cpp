#include "app/platform/RingBufferSink.h"

namespace ovrin {

int64_t logTicksSinceEpoch(std::chrono::system_clock::time_point t) {
    using Ticks = std::chrono::duration<int64_t, std::ratio<1, 10'000'000>>;
    return std::chrono::duration_cast<Ticks>(t.time_since_epoch()).count();
}

namespace detail {

void RingBufferSink::sink_it_(const spdlog::details::log_msg& msg) {
    LogEntry entry{logTicksSinceEpoch(msg.time), static_cast<int32_t>(msg.level),
                   std::string(msg.payload.data(), msg.payload.size())};
    {
        std::lock_guard lock(ringMutex_);
        if (entries_.size() >= kCapacity) entries_.pop_front();
        entries_.push_back(std::move(entry));
        ++total_;
        sequence_.fetch_add(1, std::memory_order_release);
    }
    const auto level = static_cast<uint32_t>(msg.level);
    if (wake_ && level < 32 && ((wakeLevels_.load() >> level) & 1u) && wakeArmed_.exchange(false)) wake_();
}

void RingBufferSink::setWake(std::function<void()> wake) {
    std::lock_guard lock(mutex_);
    wake_ = std::move(wake);
    wakeArmed_.store(false);
}

std::vector<LogEntry> RingBufferSink::snapshot(uint64_t* sequence) const {
    std::lock_guard lock(ringMutex_);
    if (sequence) *sequence = sequence_.load(std::memory_order_relaxed);
    return {entries_.begin(), entries_.end()};
}

void RingBufferSink::clear() {
    std::lock_guard lock(ringMutex_);
    entries_.clear();
    sequence_.fetch_add(1, std::memory_order_release);
}

uint64_t RingBufferSink::logged() const {
    std::lock_guard lock(ringMutex_);
    return total_;
}

bool RingBufferSink::loggedSince(uint64_t mark, const std::string& text) const {
    std::lock_guard lock(ringMutex_);
    const uint64_t first = total_ - entries_.size();
    for (size_t i = mark > first ? static_cast<size_t>(mark - first) : 0; i < entries_.size(); ++i)
        if (entries_[i].message.find(text) != std::string::npos) return true;
    return false;
}

} // namespace detail
} // namespace ovrin
