#include "app/platform/NotificationCenter.h"

#include <algorithm>
#include <chrono>

namespace ovrin {
namespace {

int64_t steadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Longest prefix of at most maxBytes that does not split a UTF-8 sequence.
void cutAtCharBoundary(std::string& s, size_t maxBytes) {
    if (s.size() <= maxBytes) return;
    size_t end = maxBytes;
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
    s.resize(end);
}

} // namespace

NotificationCenter::NotificationCenter() : NotificationCenter(&steadyNowNs) {}

NotificationCenter::NotificationCenter(Clock nowNs) : nowNs_(std::move(nowNs)) {}

int32_t NotificationCenter::post(Notification n) {
    if (n.key.empty() || n.title.empty()) return kRejected;
    cutAtCharBoundary(n.title, kMaxTitleBytes);
    cutAtCharBoundary(n.body, kMaxBodyBytes);
    n.timeoutMs = std::clamp(n.timeoutMs, 0, kMaxTimeoutMs);
    const int64_t now = nowNs_();
    n.postedAtNs = now;

    std::lock_guard lock(mutex_);
    if (n.producerRateLimited) {
        pending_.push_back(std::move(n));
        return kQueued;
    }
    forgetIdleKeys(now);
    auto& times = recentPosts_[n.key];
    while (!times.empty() && times.front() < now - kWindowNs) times.pop_front();
    if (times.size() >= kPostsPerWindow) {
        ++suppressed_[n.key];
        return kRateLimited;
    }
    times.push_back(now);
    pending_.push_back(std::move(n));
    return kQueued;
}

// A key whose every post has left the window limits nothing any more; without this sweep every key ever seen
// (one per alert, per plug-in) would stay in the map for the life of the process.
void NotificationCenter::forgetIdleKeys(int64_t now) {
    if (now - lastSweepNs_ < kWindowNs) return;
    lastSweepNs_ = now;
    std::erase_if(recentPosts_, [&](const auto& entry) {
        return entry.second.empty() || entry.second.back() < now - kWindowNs;
    });
}

std::vector<Notification> NotificationCenter::takePending() {
    std::lock_guard lock(mutex_);
    std::vector<Notification> out;
    out.swap(pending_);
    return out;
}

std::vector<NotificationCenter::SuppressedCount> NotificationCenter::takeSuppressed() {
    std::lock_guard lock(mutex_);
    std::vector<SuppressedCount> out;
    for (const auto& [key, count] : suppressed_)
        if (count > 0) out.push_back({key, count});
    suppressed_.clear();
    return out;
}

size_t NotificationCenter::trackedKeyCount() const {
    std::lock_guard lock(mutex_);
    return recentPosts_.size();
}

} // namespace ovrin
