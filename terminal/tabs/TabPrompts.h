#pragma once

#include "connections/ConnectionProfile.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace ovrin {

// The questions the tab manager has for the user and the shell shows as modals: the password (or key passphrase)
// a connect asked for, the PuTTY key a connect could not use, the profile held back because its VPN is missing,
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
    std::optional<PpkPrompt> ppk_;
    std::optional<ConnectionProfile> vpnHold_;
    uint32_t pendingClose_ = 0;
};

} // namespace ovrin
