/*
 * Repeats a detection on a background thread and hands on the result when state or adapter differ
 * from the last report. start() makes the first report itself before the thread exists; run() then
 * compares with last_, which mutex_ guards, and sleeps on wake_ until the interval passes or
 * stop() clears running_. stop() joins the thread, so it must not be called from a callback on
 * that thread.
 */
#include "app/platform/VpnMonitor.h"

#include "app/platform/CrashHandler.h"
#include "app/platform/VpnDetection.h"

#include <pthread.h>
#include <spdlog/spdlog.h>

namespace ovrin::vpn {

VpnMonitor::VpnMonitor() : VpnMonitor(std::chrono::seconds(10), detectVpn) {}

VpnMonitor::VpnMonitor(std::chrono::milliseconds interval, Detector detect)
    : interval_(interval), detect_(std::move(detect)) {}

VpnMonitor::~VpnMonitor() {
    stop();
}

bool VpnMonitor::start(ChangeCallback onChange) {
    if (running_.load() || thread_.joinable()) {
        spdlog::warn("VPN monitor already running");
        return false;
    }
    onChange_ = std::move(onChange);
    // Set before the thread exists, or run() would find it false and leave at once.
    running_ = true;
    VpnInfo first = detect_();
    {
        std::lock_guard lock(mutex_);
        last_ = first;
    }
    if (onChange_) onChange_(first);
    thread_ = startGuardedThread([this] { run(); });
    spdlog::info("VPN monitor started");
    return true;
}

void VpnMonitor::stop() {
    if (!thread_.joinable()) return;
    spdlog::info("Stopping VPN monitor");
    {
        std::lock_guard lock(mutex_);
        // Changed under the mutex so that it cannot fall between run()'s check and its sleep,
        // where the notification would be lost and the join could last a whole interval.
        running_ = false;
    }
    wake_.notify_all();
    thread_.join();
    spdlog::info("VPN monitor stopped");
}

VpnInfo VpnMonitor::lastReported() const {
    std::lock_guard lock(mutex_);
    return last_;
}

void VpnMonitor::run() {
    pthread_setname_np(pthread_self(), "ovrin:vpn");
    spdlog::debug("VPN monitor thread started");
    while (running_.load()) {
        VpnInfo now = detect_();
        bool changed = false;
        {
            std::lock_guard lock(mutex_);
            // A new address or product on the same adapter is not news to the status bar.
            changed = now.state != last_.state || now.adapterName != last_.adapterName;
            if (changed) last_ = now;
        }
        // Called without the lock, so the callback may call lastReported().
        if (changed && onChange_) onChange_(now);
        std::unique_lock lock(mutex_);
        wake_.wait_for(lock, interval_, [&] { return !running_.load(); });
    }
    spdlog::debug("VPN monitor thread stopped");
}

std::unique_ptr<VpnMonitor> makeVpnMonitor() {
    return std::make_unique<VpnMonitor>();
}

} // namespace ovrin::vpn
