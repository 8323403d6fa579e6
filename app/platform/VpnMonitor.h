#pragma once

#include "app/platform/VpnInfo.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace ovrin::vpn {

// Looks for a VPN about every 10 s on a thread of its own and reports changes of state or adapter.
class VpnMonitor final {
public:
    using ChangeCallback = std::function<void(const VpnInfo&)>;
    using Detector = std::function<VpnInfo()>;

    VpnMonitor();
    VpnMonitor(std::chrono::milliseconds interval, Detector detect);
    ~VpnMonitor();
    VpnMonitor(const VpnMonitor&) = delete;
    VpnMonitor& operator=(const VpnMonitor&) = delete;

    // Reports once on the calling thread, then from the monitor thread. False when already running.
    bool start(ChangeCallback onChange);
    void stop();
    // The last reported value; safe from any thread (the UI reads it here rather than sharing a struct).
    VpnInfo lastReported() const;

private:
    void run();

    std::chrono::milliseconds interval_;
    Detector detect_;
    ChangeCallback onChange_;
    std::atomic<bool> running_{false};
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    VpnInfo last_;
    std::thread thread_;
};

std::unique_ptr<VpnMonitor> makeVpnMonitor();

} // namespace ovrin::vpn
