/*
 * Drives VpnMonitor with a scripted detector instead of the real interfaces, so each test decides
 * what every poll sees. Script is shared between the test and the monitor's thread: the detector
 * hands out the next entry and signals it, the recorder stores reports, and waitDetections() lets
 * a test wait for progress rather than sleep. The tests cover which changes are reported, which
 * thread gets the first report, and prompt shutdown.
 */
#include "app/platform/VpnMonitor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace ovrin::vpn {
namespace {

using namespace std::chrono_literals;

// Hands out a scripted sequence of detections (the last one repeats) and records every report.
struct Script {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<VpnInfo> detections;
    size_t next = 0;
    std::vector<VpnInfo> reports;

    VpnMonitor::Detector detector() {
        return [this] {
            std::lock_guard lock(mutex);
            // detections must not be empty, because size() - 1 would wrap around.
            VpnInfo info = detections[std::min(next, detections.size() - 1)];
            ++next;
            cv.notify_all();
            return info;
        };
    }
    VpnMonitor::ChangeCallback recorder() {
        return [this](const VpnInfo& i) {
            std::lock_guard lock(mutex);
            reports.push_back(i);
        };
    }
    bool waitDetections(size_t n) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, 5s, [&] { return next >= n; });
    }
};

TEST(VpnMonitorTest, ReportsChangesOfStateOrAdapterOnly) {
    Script s;
    s.detections = {
        {3, "", "", "", ""},
        {3, "", "", "", ""},                          // unchanged
        {2, "wg0", "10.0.0.2", "WireGuard", ""},      // state changed
        {2, "wg0", "10.0.0.9", "WireGuard", ""},      // only the address changed: not reported
        {2, "tun0", "10.8.0.2", "Unknown VPN", ""},   // adapter changed
        {3, "", "", "", ""},
    };
    VpnMonitor monitor(1ms, s.detector());
    ASSERT_TRUE(monitor.start(s.recorder()));
    // Six entries are scripted; a seventh detection shows that the sixth has already been compared
    // and reported, so stop() can't cut it off.
    ASSERT_TRUE(s.waitDetections(7));
    monitor.stop();
    std::lock_guard lock(s.mutex);
    ASSERT_EQ(s.reports.size(), 4u);
    EXPECT_EQ(s.reports[0].state, 3);
    EXPECT_EQ(s.reports[1].address, "10.0.0.2");
    EXPECT_EQ(s.reports[2].adapterName, "tun0");
    EXPECT_EQ(s.reports[3].state, 3);
    EXPECT_EQ(monitor.lastReported(), s.reports.back());
}

TEST(VpnMonitorTest, FirstReportComesOnTheCallingThread) {
    Script s;
    s.detections = {{2, "wg0", "10.0.0.2", "WireGuard", ""}};
    // The long interval keeps later polls out of this test.
    VpnMonitor monitor(10s, s.detector());
    const auto caller = std::this_thread::get_id();
    std::thread::id reportedOn;
    ASSERT_TRUE(monitor.start([&](const VpnInfo&) {
        if (reportedOn == std::thread::id()) reportedOn = std::this_thread::get_id();
    }));
    EXPECT_EQ(reportedOn, caller);
    EXPECT_EQ(monitor.lastReported().adapterName, "wg0");
}

TEST(VpnMonitorTest, SecondStartIsRefusedAndStopDoesNotWaitOutTheInterval) {
    Script s;
    s.detections = {{3, "", "", "", ""}};
    auto monitor = std::make_unique<VpnMonitor>(10s, s.detector());
    ASSERT_TRUE(monitor->start(s.recorder()));
    EXPECT_FALSE(monitor->start(s.recorder()));
    ASSERT_TRUE(s.waitDetections(2));  // the thread is in its 10 s wait
    const auto t0 = std::chrono::steady_clock::now();
    // Destroys the monitor without calling stop(), so the destructor itself has to wake and end
    // the waiting thread.
    monitor.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
    std::lock_guard lock(s.mutex);
    // The second detection matched the first, and the refused start reported nothing.
    EXPECT_EQ(s.reports.size(), 1u);
}

TEST(VpnMonitorTest, DestroyingAMonitorThatNeverStartedIsFine) {
    auto monitor = makeVpnMonitor();
    EXPECT_EQ(monitor->lastReported().state, 0);
}

} // namespace
} // namespace ovrin::vpn
