#include "app/platform/RingBufferSink.h"

namespace ovrin::detail {

void RingBufferSink::sink_it_(const spdlog::details::log_msg& msg) {
    RingLogEntry entry{msg.time, static_cast<int32_t>(msg.level), std::string(msg.payload.data(), msg.payload.size())};
    std::lock_guard lock(ringMutex_);
    if (entries_.size() >= kCapacity) entries_.pop_front();
    entries_.push_back(std::move(entry));
    ++total_;
}

std::vector<RingLogEntry> RingBufferSink::snapshot() const {
    std::lock_guard lock(ringMutex_);
    return {entries_.begin(), entries_.end()};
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

} // namespace ovrin::detail
