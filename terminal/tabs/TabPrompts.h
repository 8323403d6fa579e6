#pragma once

#include "connections/ConnectionProfile.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace ovrin {

// The questions the tab manager has for the user and the shell shows as modals: the password a connect asked
// for, the profile held back because its VPN is missing, and the tab whose close waits for a confirmation. The
// tab manager raises and settles them; the shell only reads them (through TabManager::prompts) and answers
// through the tab manager's methods. UI thread only.
class TabPrompts final {
public:
    struct PasswordPrompt {
        uint32_t paneId = 0;
        std::string target;  // "user@host"
        std::string error;   // why the last answer was not taken
    };

    bool passwordOpen() const { return password_.has_value(); }
    // Null while no password is asked for.
    const PasswordPrompt* password() const { return password_ ? &*password_ : nullptr; }
    // A second ask replaces the first: there is one password prompt at a time.
    void askPassword(uint32_t paneId, std::string target, std::string error = {}) {
        password_ = PasswordPrompt{paneId, std::move(target), std::move(error)};
    }
    void setPasswordError(std::string error) {
        if (password_) password_->error = std::move(error);
    }
    void closePassword() { password_.reset(); }

    // Null while no profile is held. A second hold replaces the first.
    const ConnectionProfile* vpnHold() const { return vpnHold_ ? &*vpnHold_ : nullptr; }
    void holdForVpn(const ConnectionProfile& profile) { vpnHold_ = profile; }
    std::optional<ConnectionProfile> takeVpnHold() { return std::exchange(vpnHold_, std::nullopt); }
    void clearVpnHold() { vpnHold_.reset(); }

    // 0 while no close waits.
    uint32_t pendingClose() const { return pendingClose_; }
    void askClose(uint32_t tabId) { pendingClose_ = tabId; }
    uint32_t takePendingClose() { return std::exchange(pendingClose_, 0u); }

private:
    std::optional<PasswordPrompt> password_;
    std::optional<ConnectionProfile> vpnHold_;
    uint32_t pendingClose_ = 0;
};

} // namespace ovrin
