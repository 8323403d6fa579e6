#pragma once

#include "app/platform/Notification.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace ovrin {

// Thread-safe inbox of in-app notifications. Producers post from any thread; the toast view takes them on the UI
// thread. Each key may have 3 posts accepted per sliding 60 s; later ones are dropped and counted. A post whose
// producer caps its own rate (producerRateLimited) is neither limited nor counted.
class NotificationCenter final {
public:
    static constexpr int32_t kQueued = 0;
    static constexpr int32_t kRateLimited = 1;
    static constexpr int32_t kRejected = 2;

    static constexpr size_t kMaxTitleBytes = 200;
    static constexpr size_t kMaxBodyBytes = 1000;
    static constexpr int32_t kMaxTimeoutMs = 60000;
    static constexpr int64_t kWindowNs = 60'000'000'000;
    static constexpr size_t kPostsPerWindow = 3;

    struct SuppressedCount {
        std::string key;
        int32_t count = 0;
    };

    // nowNs returns steady-clock nanoseconds; tests pass a clock of their own.
    using Clock = std::function<int64_t()>;
    NotificationCenter();
    explicit NotificationCenter(Clock nowNs);

    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    // kQueued, kRateLimited, or kRejected (empty key or title).
    int32_t post(Notification n);
    std::vector<Notification> takePending();
    std::vector<SuppressedCount> takeSuppressed();

    // Keys that still hold rate-limit history.
    size_t trackedKeyCount() const;

private:
    void forgetIdleKeys(int64_t now);

    Clock nowNs_;
    mutable std::mutex mutex_;
    std::vector<Notification> pending_;
    std::unordered_map<std::string, std::deque<int64_t>> recentPosts_;
    std::unordered_map<std::string, int32_t> suppressed_;
    int64_t lastSweepNs_ = 0;
};

} // namespace ovrin
