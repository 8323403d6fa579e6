/*
 * Stores log messages in a bounded deque and lets readers pick up only what they lack. A writer
 * appends, drops the oldest entries past either bound, then moves the message count and the change
 * counter on, all under the ring's mutex. Entry numbers are not stored: the oldest one kept is the
 * count minus the deque's size. A wake-up, if due, comes after that mutex is released.
 */
#include "app/platform/RingBufferSink.h"

#include <algorithm>
#include <cstddef>

namespace ovrin {

int64_t logTicksSinceEpoch(std::chrono::system_clock::time_point t) {
    using Ticks = std::chrono::duration<int64_t, std::ratio<1, 10'000'000>>;
    return std::chrono::duration_cast<Ticks>(t.time_since_epoch()).count();
}

std::string cutLogMessage(std::string_view message, size_t limit) {
    if (message.size() <= limit) return std::string(message);
    // Room for the note: " [... " + up to 20 digits + " bytes cut]".
    constexpr size_t kNoteRoom = 40;
    // With 10000 ASCII bytes and a limit of 8192, 8152 are kept and the note says 1848 were cut,
    // 8173 bytes in all.
    size_t keep = limit > kNoteRoom ? limit - kNoteRoom : 0;
    // Back to the first byte of a character: a continuation byte is 10xxxxxx.
    while (keep > 0 && (static_cast<unsigned char>(message[keep]) & 0xC0) == 0x80) --keep;
    std::string out(message.substr(0, keep));
    out += " [... " + std::to_string(message.size() - keep) + " bytes cut]";
    if (out.size() > limit) out.resize(limit);  // only for a limit below the note's own size
    return out;
}

namespace detail {

void RingBufferSink::sink_it_(const spdlog::details::log_msg& msg) {
    LogEntry entry{logTicksSinceEpoch(msg.time), static_cast<int32_t>(msg.level),
                   cutLogMessage(std::string_view(msg.payload.data(), msg.payload.size()))};
    {
        std::lock_guard lock(ringMutex_);
        bytes_ += entry.message.size();
        entries_.push_back(std::move(entry));
        // The byte bound leaves at least one entry, so the newest message is kept.
        while (entries_.size() > kCapacity || (bytes_ > kMaxBytes && entries_.size() > 1)) {
            bytes_ -= entries_.front().message.size();
            entries_.pop_front();
        }
        ++total_;
        sequence_.fetch_add(1, std::memory_order_release);
    }
    const auto level = static_cast<uint32_t>(msg.level);
    // exchange comes last, so a message of an unwanted level does not use up the arming. The range
    // check keeps the shift below 32 bits.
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

LogBatch RingBufferSink::entriesFrom(uint64_t from) const {
    std::lock_guard lock(ringMutex_);
    LogBatch batch;
    batch.end = total_;
    batch.first = total_ - entries_.size();
    // With 12 logged and 9 kept, `first` is 3; asking from 5 skips 2 and copies 7.
    const uint64_t start = std::max(from, batch.first);
    if (start < batch.end)
        batch.entries.assign(entries_.begin() + static_cast<std::ptrdiff_t>(start - batch.first), entries_.end());
    return batch;
}

size_t RingBufferSink::bytes() const {
    std::lock_guard lock(ringMutex_);
    return bytes_;
}

void RingBufferSink::clear() {
    std::lock_guard lock(ringMutex_);
    // total_ stays as it is, which is what keeps old numbers from being used again.
    entries_.clear();
    bytes_ = 0;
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
