#pragma once

#include <cstdint>
#include <string>

namespace ovrin::vpn {

enum class VpnState : int32_t { Unknown = 0, Checking = 1, Detected = 2, NotDetected = 3, Error = 4 };

struct VpnInfo {
    int32_t state = 0;        // a VpnState
    std::string adapterName;  // the interface name
    std::string address;      // its first address as text
    std::string product;      // such as "WireGuard"
    std::string detail;       // why, for Error

    bool operator==(const VpnInfo&) const = default;
};

// "Checking", "Detected", "Not Detected", "Error"; "Unknown" for anything else.
const char* vpnStateText(int32_t state);

} // namespace ovrin::vpn
