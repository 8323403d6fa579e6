/*
 * Hands VPN reports from another thread to the UI thread through a mailbox, and pulls the other
 * figures from providers on request.
 */
#include "app/StatusBar.h"

#include "app/PaneStatusBarData.h"

#include <spdlog/spdlog.h>

namespace ovrin {

StatusBar::StatusBar(std::function<void()> vpnWake) : vpnReports_(std::move(vpnWake)) {}

StatusBar::~StatusBar() { vpnReports_.close(); }

// Calling an empty std::function throws, so the provider is tested first.
StatusBar::TunnelStatus StatusBar::tunnels() const { return tunnelStatusProvider ? tunnelStatusProvider() : TunnelStatus{}; }

StatusBar::TransferStatus StatusBar::transfers() const {
    return transferStatusProvider ? transferStatusProvider() : TransferStatus{};
}

const PaneStatusBarData* StatusBar::paneStatus() const { return paneStatusProvider ? paneStatusProvider() : nullptr; }

void StatusBar::postVpn(const vpn::VpnInfo& info) { vpnReports_.post(info); }

bool StatusBar::applyVpnReports() {
    bool changed = false;
    for (auto& info : vpnReports_.drain()) {
        spdlog::debug("VPN status updated: {}", vpn::vpnStateText(info.state));
        // Compared with the record as updated so far: with A held, queued B then A return true
        // although the record ends at A.
        if (info == vpn) continue;
        vpn = std::move(info);
        changed = true;
    }
    return changed;
}

} // namespace ovrin
