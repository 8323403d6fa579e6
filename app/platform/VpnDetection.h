#pragma once

#include "app/platform/VpnInfo.h"

#include <optional>
#include <string>
#include <vector>

namespace ovrin::vpn {

// What detection knows of one network interface (getifaddrs plus /sys/class/net/<name>).
struct InterfaceRecord {
    std::string name;
    bool up = false;       // IFF_UP
    bool running = false;  // IFF_RUNNING: the link has a carrier (a tun device has a reader)
    std::string operState;
    int type = 0;          // ARPHRD_* from "type"
    std::string devType;   // DEVTYPE from "uevent"
    bool tunTap = false;   // the kernel's tun/tap driver ("tun_flags" exists)
    std::vector<std::string> addresses;  // IPv4 and IPv6, in the order the kernel lists them
};

// One detection: OVRIN_VPN_OVERRIDE when it holds a known state word, else the interfaces. Any thread.
VpnInfo detectVpn();

// The override's value "state[:adapter[:address[:product]]]"; nothing for an unset, empty or unknown word.
std::optional<VpnInfo> parseVpnOverride(const char* value);
// Detected with the first interface that counts, else NotDetected.
VpnInfo classifyInterfaces(const std::vector<InterfaceRecord>& interfaces);
bool countsAsVpn(const InterfaceRecord& iface);
std::string vpnProductLabel(const InterfaceRecord& iface);
// Every interface of this network namespace; false when the kernel could not list them.
bool readInterfaces(std::vector<InterfaceRecord>& out, std::string& error,
                    const std::string& sysClassNet = "/sys/class/net");

} // namespace ovrin::vpn
