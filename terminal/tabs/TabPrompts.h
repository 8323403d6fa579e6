#pragma once

#include "connections/ConnectionProfile.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>

namespace ovrin {

// The questions the tab manager has for the user and the shell shows as modals: the password (or key passphrase)
// a connect asked for, the PuTTY key a connect could not use, the connects held back because their VPN is missing,
// and the tab whose close waits for a confirmation. The tab manager raises and settles them; the shell only reads
// them (through TabManager::prompts) and answers through the tab manager's methods. UI thread only.
class TabPrompts final {
public:
    // What the password prompt asks for.
    enum class Secret { Password, KeyPassphrase };

    struct PasswordPrompt {
        uint32_t paneId = 0;
        std::string target;  // "user@host", or the key file's path for a passphrase
        std::string error;   // why the last answer was not taken
        Secret secret = Secret::Password;
    };

    struct PpkPrompt {
        uint32_t paneId = 0;
        std::string keyPath;
        bool keyEncrypted = false;  // the dialog then asks for the key's passphrase
        std::string error;          // why the last conversion failed

        // The text after the path's last "/" or "\", whichever comes last; the whole path when it has neither.
        std::string fileName() const {
            const auto cut = keyPath.find_last_of("/\\");
            return cut == std::string::npos ? keyPath : keyPath.substr(cut + 1);
        }
    };

    bool passwordOpen() const { return password_.has_value(); }
    // Null while no password is asked for.
    const PasswordPrompt* password() const { return password_ ? &*password_ : nullptr; }
    // A second ask replaces the first: there is one password prompt at a time.
    void askPassword(uint32_t paneId, std::string target, std::string error = {}) {
        password_ = PasswordPrompt{paneId, std::move(target), std::move(error), Secret::Password};
    }
    void askKeyPassphrase(uint32_t paneId, std::string keyPath, std::string error = {}) {
        password_ = PasswordPrompt{paneId, std::move(keyPath), std::move(error), Secret::KeyPassphrase};
    }
    void setPasswordError(std::string error) {
        if (password_) password_->error = std::move(error);
    }
    void closePassword() { password_.reset(); }

    // Null while no conversion is offered. A second offer replaces the first.
    const PpkPrompt* ppk() const { return ppk_ ? &*ppk_ : nullptr; }
    void askPpk(uint32_t paneId, std::string keyPath, bool keyEncrypted) {
        ppk_ = PpkPrompt{paneId, std::move(keyPath), keyEncrypted, {}};
    }
    void setPpkError(std::string error) {
        if (ppk_) ppk_->error = std::move(error);
    }
    void closePpk() { ppk_.reset(); }

    // A connect held back until the user answers the VPN question: a new tab for the profile (paneId 0), or an
    // existing pane's connect or reconnect. Held connects wait in line and are asked about one at a time, the
    // oldest first.
    struct VpnHold {
        ConnectionProfile profile;
        uint32_t paneId = 0;
    };

    // The connect the question is about now; null while none is held.
    const VpnHold* vpnQuestion() const { return vpnHolds_.empty() ? nullptr : &vpnHolds_.front(); }
    const ConnectionProfile* vpnHold() const { return vpnHolds_.empty() ? nullptr : &vpnHolds_.front().profile; }
    size_t vpnHoldCount() const { return vpnHolds_.size(); }
    // A new tab's profile; one already waiting for a new tab is not asked about twice.
    void holdForVpn(const ConnectionProfile& profile) {
        const bool waiting = std::any_of(vpnHolds_.begin(), vpnHolds_.end(), [&](const VpnHold& h) {
            return h.paneId == 0 && h.profile.id == profile.id && profile.id > 0;
        });
        if (!waiting) vpnHolds_.push_back({profile, 0});
    }
    // A pane's connect; a pane waits in line once.
    void holdPaneForVpn(uint32_t paneId, const ConnectionProfile& profile) {
        if (!isPaneHeldForVpn(paneId)) vpnHolds_.push_back({profile, paneId});
    }
    bool isPaneHeldForVpn(uint32_t paneId) const {
        return paneId != 0 && std::any_of(vpnHolds_.begin(), vpnHolds_.end(),
                                          [&](const VpnHold& h) { return h.paneId == paneId; });
    }
    // The answered question leaves the line.
    std::optional<VpnHold> takeVpnHold() {
        if (vpnHolds_.empty()) return std::nullopt;
        VpnHold front = std::move(vpnHolds_.front());
        vpnHolds_.pop_front();
        return front;
    }
    // A closed pane leaves the line, except while it is the one being asked about: the question on screen is
    // then answered (about nothing) before the next one is asked, so an answer never lands on another connect.
    void dropPaneFromVpnLine(uint32_t paneId) {
        if (vpnHolds_.empty()) return;
        vpnHolds_.erase(std::remove_if(vpnHolds_.begin() + 1, vpnHolds_.end(),
                                       [&](const VpnHold& h) { return h.paneId == paneId; }),
                        vpnHolds_.end());
    }

    // 0 while no close waits.
    uint32_t pendingClose() const { return pendingClose_; }
    void askClose(uint32_t tabId) { pendingClose_ = tabId; }
    uint32_t takePendingClose() { return std::exchange(pendingClose_, 0u); }

private:
    std::optional<PasswordPrompt> password_;
    std::optional<PpkPrompt> ppk_;
    std::deque<VpnHold> vpnHolds_;
    uint32_t pendingClose_ = 0;
};

} // namespace ovrin
