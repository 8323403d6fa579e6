#pragma once

#include <string>

namespace ovrin {

enum class PortForwardType : int { Local = 0, Remote = 1, Dynamic = 2 };

// "remote" and "dynamic" name their kinds; every other value is written as "local".
const char* portForwardTypeName(PortForwardType type);
// The exact texts "remote" and "dynamic" give their kinds; any other text reads as Local.
PortForwardType portForwardTypeFromName(const std::string& name);

// A port forward saved for one SSH profile; deleted together with the profile.
struct PortForwardDef {
    int id = 0;
    int connectionId = 0;
    std::string label;
    PortForwardType type = PortForwardType::Local;
    std::string localHost = "localhost";
    int localPort = 0;
    std::string remoteHost;
    int remotePort = 0;
    bool autoStart = false;
    std::string createdAt;
    std::string updatedAt;

    bool operator==(const PortForwardDef&) const = default;
};

// The tunnels feature knows the record by this name.
using PortForward = PortForwardDef;

} // namespace ovrin
