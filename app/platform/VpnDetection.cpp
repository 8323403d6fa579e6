/*
 * Decides whether a VPN is in use by looking at the machine's network interfaces. detectVpn first
 * asks parseVpnOverride for a forced answer; without one, readInterfaces merges the getifaddrs
 * list with files under /sys/class/net into one InterfaceRecord per name, and classifyInterfaces
 * takes the first that countsAsVpn accepts and names it with vpnProductLabel. A failed listing
 * becomes an Error result. No result is kept between calls, so each detection starts afresh.
 */
#include "app/platform/VpnDetection.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <spdlog/spdlog.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace ovrin::vpn {
namespace {

// Folds ASCII only, whatever the locale; the bytes of a UTF-8 name pass through unchanged.
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

bool startsWith(const std::string& s, const char* prefix) {
    return s.rfind(prefix, 0) == 0;
}

bool contains(const std::string& s, const char* part) {
    return s.find(part) != std::string::npos;
}

// Expects a name already in lower case, as the list is. A keyword may stand anywhere in it:
// "my-vpn0" matches through "vpn".
bool hasVpnKeyword(const std::string& lowerName) {
    static const char* keywords[] = {"tap-windows", "wintun",      "wireguard", "cloudflare warp", "cisco anyconnect",
                                     "juniper",     "globalprotect", "openvpn", "forticlient",     "nordlynx",
                                     "pptp",        "l2tp",        "ipsec",     "vpn"};
    for (const char* k : keywords)
        if (contains(lowerName, k)) return true;
    return false;
}

// Container and virtual-machine plumbing is up and addressed on many desks without any VPN.
bool isLocalVirtualNetwork(const InterfaceRecord& iface) {
    const std::string& n = iface.name;
    return n == "docker0" || startsWith(n, "br-") || startsWith(n, "veth") || startsWith(n, "virbr") ||
           startsWith(n, "vboxnet") || iface.devType == "bridge" || iface.devType == "veth";
}

bool linkIsUp(const InterfaceRecord& iface) {
    if (!iface.up || !iface.running) return false;
    // Only states that rule a link out are listed. Tunnel drivers commonly report "unknown" while
    // they work, and an unreadable operstate file gives an empty text; both must pass.
    return iface.operState != "down" && iface.operState != "lowerlayerdown" && iface.operState != "notpresent";
}

std::string readFirstLine(const std::filesystem::path& p) {
    std::ifstream f(p);
    std::string line;
    std::getline(f, line);
    return line;
}

std::string readDevType(const std::filesystem::path& uevent) {
    std::ifstream f(uevent);
    std::string line;
    while (std::getline(f, line))
        if (startsWith(line, "DEVTYPE=")) return line.substr(8);
    return {};
}

// Gives an empty text for families other than IPv4 and IPv6, such as the link-layer entries
// getifaddrs also lists; readInterfaces relies on that to skip them.
std::string addressText(const sockaddr* sa) {
    char buf[INET6_ADDRSTRLEN] = {};
    if (sa->sa_family == AF_INET) {
        if (inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, buf, sizeof buf)) return buf;
    } else if (sa->sa_family == AF_INET6) {
        if (inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, buf, sizeof buf)) return buf;
    }
    return {};
}

} // namespace

// The numbers are those of VpnState, which VpnInfo keeps as a plain int32_t; a state added there
// needs a case here too.
const char* vpnStateText(int32_t state) {
    switch (state) {
    case 1: return "Checking";
    case 2: return "Detected";
    case 3: return "Not Detected";
    case 4: return "Error";
    default: return "Unknown";
    }
}

std::optional<VpnInfo> parseVpnOverride(const char* value) {
    if (!value || !*value) return std::nullopt;
    std::string parts[4];
    std::string rest = value;
    for (int i = 0; i < 4; ++i) {
        size_t colon = rest.find(':');
        parts[i] = rest.substr(0, colon);
        if (colon == std::string::npos) break;
        rest = rest.substr(colon + 1);
    }
    static const std::pair<const char*, VpnState> words[] = {{"detected", VpnState::Detected},
                                                             {"notdetected", VpnState::NotDetected},
                                                             {"checking", VpnState::Checking},
                                                             {"error", VpnState::Error},
                                                             {"unknown", VpnState::Unknown}};
    const std::string word = lower(parts[0]);
    for (const auto& [text, state] : words) {
        if (word != text) continue;
        VpnInfo info;
        info.state = static_cast<int32_t>(state);
        info.adapterName = parts[1];
        info.address = parts[2];
        info.product = parts[3];
        if (state == VpnState::Error) info.detail = "overridden by OVRIN_VPN_OVERRIDE";
        return info;
    }
    return std::nullopt;
}

bool countsAsVpn(const InterfaceRecord& iface) {
    // The address test keeps out idle tunnels, and classifyInterfaces depends on it: it reads
    // addresses.front() of an accepted record unchecked.
    if (!linkIsUp(iface) || isLocalVirtualNetwork(iface) || iface.addresses.empty()) return false;
    const std::string name = lower(iface.name);
    // Driver facts are tested beside the names since a tunnel can be called anything: a tun device
    // renamed "office" still counts through tunTap.
    return iface.devType == "wireguard" || iface.type == ARPHRD_PPP || iface.tunTap || iface.type == ARPHRD_NONE ||
           startsWith(name, "tun") || startsWith(name, "tap") || startsWith(name, "wg") || startsWith(name, "ppp") ||
           hasVpnKeyword(name);
}

std::string vpnProductLabel(const InterfaceRecord& iface) {
    const std::string name = lower(iface.name);
    // The first match wins, so the order matters: "wg-openvpn" is labelled WireGuard. A plain
    // "tun0" says nothing of the program behind it and falls through to "Unknown VPN".
    if (iface.devType == "wireguard" || startsWith(name, "wg") || contains(name, "wireguard") ||
        contains(name, "nordlynx"))
        return "WireGuard";
    if (contains(name, "openvpn")) return "OpenVPN";
    if (contains(name, "cisco")) return "Cisco AnyConnect";
    if (contains(name, "globalprotect")) return "GlobalProtect";
    if (contains(name, "forticlient")) return "FortiClient";
    if (iface.type == ARPHRD_PPP || startsWith(name, "ppp")) return "L2TP/PPTP";
    if (contains(name, "ipsec") || startsWith(name, "xfrm") || startsWith(name, "vti")) return "IPSec";
    return "Unknown VPN";
}

VpnInfo classifyInterfaces(const std::vector<InterfaceRecord>& interfaces) {
    VpnInfo info;
    info.state = static_cast<int32_t>(VpnState::NotDetected);
    for (const auto& iface : interfaces) {
        if (!countsAsVpn(iface)) continue;
        info.state = static_cast<int32_t>(VpnState::Detected);
        info.adapterName = iface.name;
        info.address = iface.addresses.front();
        info.product = vpnProductLabel(iface);
        spdlog::debug("VPN detected: {} ({}) via {}", info.product, info.address, info.adapterName);
        break;
    }
    return info;
}

bool readInterfaces(std::vector<InterfaceRecord>& out, std::string& error, const std::string& sysClassNet) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        error = std::strerror(errno);
        return false;
    }
    out.clear();
    // getifaddrs gives an entry per address, so entries are gathered by name: eth0 with an IPv4
    // and an IPv6 address ends as one record with two addresses.
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_name) continue;
        // Looked up anew for each entry, as emplace_back may move the records and leave an older
        // pointer dangling.
        InterfaceRecord* rec = nullptr;
        for (auto& r : out)
            if (r.name == a->ifa_name) rec = &r;
        if (!rec) {
            rec = &out.emplace_back();
            rec->name = a->ifa_name;
        }
        rec->up = rec->up || (a->ifa_flags & IFF_UP);
        rec->running = rec->running || (a->ifa_flags & IFF_RUNNING);
        if (a->ifa_addr) {
            std::string text = addressText(a->ifa_addr);
            if (!text.empty()) rec->addresses.push_back(std::move(text));
        }
    }
    freeifaddrs(list);
    for (auto& rec : out) {
        const std::filesystem::path dir = std::filesystem::path(sysClassNet) / rec.name;
        rec.operState = readFirstLine(dir / "operstate");
        // A missing file gives atoi an empty text and so 0, which is neither ARPHRD_PPP nor
        // ARPHRD_NONE.
        rec.type = std::atoi(readFirstLine(dir / "type").c_str());
        rec.devType = readDevType(dir / "uevent");
        std::error_code ec;
        // The error_code form returns false instead of throwing when the path cannot be examined.
        rec.tunTap = std::filesystem::exists(dir / "tun_flags", ec);
    }
    return true;
}

VpnInfo detectVpn() {
    if (auto forced = parseVpnOverride(std::getenv("OVRIN_VPN_OVERRIDE"))) return *forced;
    std::vector<InterfaceRecord> interfaces;
    std::string error;
    if (!readInterfaces(interfaces, error)) {
        spdlog::warn("VPN detection: getifaddrs failed with error: {}", error);
        VpnInfo info;
        info.state = static_cast<int32_t>(VpnState::Error);
        info.detail = "Failed to enumerate network adapters";
        return info;
    }
    return classifyInterfaces(interfaces);
}

} // namespace ovrin::vpn
