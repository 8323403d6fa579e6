// The status bar's holder: providers that may be missing, and VPN reports that cross from the monitor's thread to
// the UI thread's copy through the holder's mailbox.
#include "app/StatusBar.h"

#include "app/PaneStatusBarData.h"
#include "app/platform/VpnMonitor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

namespace ovrin {
namespace {

using namespace std::chrono_literals;

const vpn::VpnInfo kWireGuard{2, "wg0", "10.0.0.2", "WireGuard", ""};
const vpn::VpnInfo kNone{3, "", "", "", ""};

TEST(StatusBarTest, MissingProvidersCountAsNothingRunning) {
    StatusBar bar;
    EXPECT_EQ(bar.tunnels().total, 0);
    EXPECT_EQ(bar.transfers().active + bar.transfers().queued, 0);
    EXPECT_EQ(bar.paneStatus(), nullptr);
    PaneStatusBarData data;
    bar.setTunnelStatusProvider([] { return StatusBar::TunnelStatus{1, 2}; });
    bar.setPaneStatusProvider([&data] { return &data; });
    EXPECT_EQ(bar.tunnels().active, 1);
    EXPECT_EQ(bar.paneStatus(), &data);
}

TEST(StatusBarTest, ReportsReachTheRecordOnlyWhenApplied) {
    int wakes = 0;
    StatusBar bar([&wakes] { ++wakes; });
    EXPECT_EQ(bar.vpn.state, 0);
    bar.postVpn(kNone);
    bar.postVpn(kWireGuard);
    EXPECT_EQ(wakes, 2);
    EXPECT_EQ(bar.vpn.state, 0) << "written before the UI thread applied it";
    EXPECT_TRUE(bar.applyVpnReports());
    EXPECT_EQ(bar.vpn, kWireGuard) << "the last report wins";
    bar.postVpn(kWireGuard);
    EXPECT_FALSE(bar.applyVpnReports()) << "the same record again is no change";
    EXPECT_FALSE(bar.applyVpnReports());
}

// The VPN state flips as fast as the monitor can look while the UI thread applies the reports and copies the
// record as the status bar and the connect check do. Under ThreadSanitizer this is the race the hand-over mends;
// everywhere, every copy must be one whole report, never a mix of two.
TEST(StatusBarTest, VpnFlipsFromTheMonitorThreadReachTheUiCopyWhole) {
    std::atomic<int> detections{0};
    StatusBar bar;
    vpn::VpnMonitor monitor(0ms, [&detections] { return detections.fetch_add(1) % 2 ? kWireGuard : kNone; });
    ASSERT_TRUE(monitor.start([&bar](const vpn::VpnInfo& info) { bar.postVpn(info); }));
    int changes = 0;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (changes < 200 && std::chrono::steady_clock::now() < deadline) {
        if (bar.applyVpnReports()) ++changes;
        const vpn::VpnInfo copy = bar.vpn;
        ASSERT_TRUE(copy == kWireGuard || copy == kNone) << copy.adapterName << " " << copy.address;
    }
    monitor.stop();
    EXPECT_GE(changes, 200);
}

} // namespace
} // namespace ovrin
