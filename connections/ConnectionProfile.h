#pragma once

#include <optional>
#include <string>

namespace ovrin {

// One saved SSH connection. A plain value: every read hands out a copy, every update writes it whole.
struct ConnectionProfile {
    int id = 0;  // 0 until saved
    std::optional<int> groupId;
    std::string name;
    std::string hostname;
    int port = 22;
    std::string username;
    std::string authMethod = "key";  // "key", "password", "key_passphrase" or "agent"
    std::string keyPath;
    std::string credentialRef;  // key of the password in the credential store; empty = none stored
    std::string agentSocket;
    std::string agentIdentityFingerprint;
    std::string defaultDir = "~";
    std::string startupCmd;
    std::string notes;
    std::optional<int> jumpHostId;
    std::string jumpHostRaw;
    std::string colorOverride;
    // Terminal overrides: empty leaves the terminal setting in force.
    std::string cursorShape;
    std::string cursorColor;
    std::string terminalColorScheme;
    std::string hideCursorWhenUnfocused;  // only the exact text "true" hides
    bool requireVpn = false;
    std::string pluginConfig;
    std::string lastConnected;
    int connectCount = 0;
    int sortOrder = 0;
    std::string createdAt;
    std::string updatedAt;

    bool operator==(const ConnectionProfile&) const = default;
};

} // namespace ovrin
