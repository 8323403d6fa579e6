#include "app/platform/RingBufferSink.h"

namespace ovrin::detail {

void RingBufferSink::sink_it_(const spdlog::details::log_msg& msg) {
    RingLogEntry entry{msg.time, static_cast<int32_t>(msg.level), std::string(msg.payload.data(), msg.payload.size())};
    std::lock_guard lock(ringMutex_);
    if (entries_.size() >= kCapacity) entries_.pop_front();
    entries_.push_back(std::move(entry));
}

std::vector<RingLogEntry> RingBufferSink::snapshot() const {
    std::lock_guard lock(ringMutex_);
    return {entries_.begin(), entries_.end()};
}

} // namespace ovrin::detail
