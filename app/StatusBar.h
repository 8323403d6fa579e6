#pragma once

#include "app/Mailbox.h"
#include "app/platform/VpnInfo.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace ovrin {

struct PaneStatusBarData;

// What the status bar shows, kept apart from its widget so services can be wired to it before the shell exists:
// the VPN record, the version text and the providers it pulls its numbers from once per frame. The tab manager's
// connect check reads `vpn` too. UI thread only, except postVpn.
class StatusBar final {
public:
    struct TunnelStatus {
        int32_t active = 0;
        int32_t total = 0;
    };
    struct TransferStatus {
        int32_t active = 0;
        int32_t queued = 0;
        int32_t percent = 0;
    };

    // The wake is rung after each VPN report is queued (the main loop's, in the program).
    explicit StatusBar(std::function<void()> vpnWake = {});
    ~StatusBar();
    StatusBar(const StatusBar&) = delete;
    StatusBar& operator=(const StatusBar&) = delete;

    // The last VPN state applied on the UI thread; state 0 (unknown) until the first report.
    vpn::VpnInfo vpn;
    std::string version = "v0.30";
    std::function<TunnelStatus()> tunnelStatusProvider;
    std::function<TransferStatus()> transferStatusProvider;
    std::function<const PaneStatusBarData*()> paneStatusProvider;

    void setTunnelStatusProvider(std::function<TunnelStatus()> provider) { tunnelStatusProvider = std::move(provider); }
    void setTransferStatusProvider(std::function<TransferStatus()> provider) {
        transferStatusProvider = std::move(provider);
    }
    void setPaneStatusProvider(std::function<const PaneStatusBarData*()> provider) {
        paneStatusProvider = std::move(provider);
    }

    // An empty provider counts as nothing running.
    TunnelStatus tunnels() const;
    TransferStatus transfers() const;
    const PaneStatusBarData* paneStatus() const;

    // Any thread (the VPN monitor's): queues a report for the UI thread and rings the wake.
    void postVpn(const vpn::VpnInfo& info);
    // UI thread, once per loop turn: applies the reports queued since the last call, oldest first, logging each.
    // True when `vpn` changed.
    bool applyVpnReports();

private:
    // Reports cross from the monitor's thread only through this box; `vpn` itself is never written there.
    Mailbox<vpn::VpnInfo> vpnReports_;
};

} // namespace ovrin
