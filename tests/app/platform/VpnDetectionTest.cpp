/*
 * Tests VPN detection in three layers: parsing of the environment override, classification of
 * hand-built InterfaceRecord values, and a full detectVpn() run against real kernel interfaces.
 * The first two need no special rights, because they work on plain data or environment variables.
 * The last forks a child that moves into its own network namespace, builds a bridge and then a tun
 * device, and sends what it detects back through a pipe. The parent reads the lines, then uses the
 * exit code to tell a system that forbids such a setup from a real failure.
 */
#include "app/platform/VpnDetection.h"

#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

namespace ovrin::vpn {
namespace {

struct OverrideCase {
    const char* value;
    bool applies;
    VpnInfo expected;
};

void PrintTo(const OverrideCase& c, std::ostream* os) {
    *os << (c.value ? c.value : "(unset)");
}

class VpnOverrideTest : public ::testing::TestWithParam<OverrideCase> {};

// An unrecognised, empty or null value must give no result at all, which differs from a result
// with state 0. The ASSERT stops a row whose presence is wrong before its contents are compared.
TEST_P(VpnOverrideTest, Parses) {
    auto info = parseVpnOverride(GetParam().value);
    ASSERT_EQ(info.has_value(), GetParam().applies) << (GetParam().value ? GetParam().value : "(null)");
    if (info) {
        EXPECT_EQ(*info, GetParam().expected) << GetParam().value;
    }
}

// Keywords match in any letter case, and fields after the product are dropped. Splitting
// "detected:wg0:fd00::1:WG" at each ':' gives an empty fourth field, which is why the product is
// empty there.
INSTANTIATE_TEST_SUITE_P(
    Values, VpnOverrideTest,
    ::testing::Values(OverrideCase{"DETECTED:wg0:10.0.0.2:WireGuard", true, {2, "wg0", "10.0.0.2", "WireGuard", ""}},
                      OverrideCase{"error", true, {4, "", "", "", "overridden by OVRIN_VPN_OVERRIDE"}},
                      OverrideCase{"NotDetected", true, {3, "", "", "", ""}},
                      OverrideCase{"checking:tun0", true, {1, "tun0", "", "", ""}},
                      OverrideCase{"unknown", true, {0, "", "", "", ""}},
                      OverrideCase{"detected:a:1.2.3.4:P:extra:more", true, {2, "a", "1.2.3.4", "P", ""}},
                      // An IPv6 address is cut at its first ':'.
                      OverrideCase{"detected:wg0:fd00::1:WG", true, {2, "wg0", "fd00", "", ""}},
                      OverrideCase{"maybe", false, {}}, OverrideCase{"", false, {}},
                      OverrideCase{nullptr, false, {}}));

TEST(VpnDetectionTest, OverrideIsReadAtEveryDetection) {
    setenv("OVRIN_VPN_OVERRIDE", "detected:wg9:10.9.9.9:WireGuard", 1);
    EXPECT_EQ(detectVpn().adapterName, "wg9");
    setenv("OVRIN_VPN_OVERRIDE", "ERROR", 1);
    EXPECT_EQ(detectVpn().state, 4);
    setenv("OVRIN_VPN_OVERRIDE", "maybe", 1);  // ignored: the interfaces decide
    // The result is kept so that the variable can be removed before the check. The host may or may
    // not have a VPN, so both scan outcomes pass.
    const int32_t scanned = detectVpn().state;
    unsetenv("OVRIN_VPN_OVERRIDE");
    EXPECT_TRUE(scanned == 2 || scanned == 3) << scanned;
}

TEST(VpnDetectionTest, StateTexts) {
    EXPECT_STREQ(vpnStateText(0), "Unknown");
    EXPECT_STREQ(vpnStateText(1), "Checking");
    EXPECT_STREQ(vpnStateText(2), "Detected");
    EXPECT_STREQ(vpnStateText(3), "Not Detected");
    EXPECT_STREQ(vpnStateText(4), "Error");
    EXPECT_STREQ(vpnStateText(99), "Unknown");
}

// Builds an interface that passes every liveness condition, so a row that must not count fails for
// the one property it changes. operState is "unknown" because tun devices commonly report that
// while working, and it must not rule an interface out. Passing {} for addrs gives an interface
// without an address.
InterfaceRecord upIface(std::string name, int type, std::string devType = "", bool tunTap = false,
                        std::vector<std::string> addrs = {"10.1.0.2"}) {
    InterfaceRecord r;
    r.name = std::move(name);
    r.up = r.running = true;
    r.operState = "unknown";
    r.type = type;
    r.devType = std::move(devType);
    r.tunTap = tunTap;
    r.addresses = std::move(addrs);
    return r;
}

struct ClassifyCase {
    const char* name;
    InterfaceRecord iface;
    bool counts;
    const char* product;
};

InterfaceRecord downTun() {
    auto r = upIface("tun0", ARPHRD_NONE, "", true);
    r.running = false;  // no process holds the device
    r.operState = "down";
    return r;
}

// Up, running and with an address: operState alone must exclude this one.
InterfaceRecord operDown() {
    auto r = upIface("wg0", ARPHRD_NONE, "wireguard");
    r.operState = "down";
    return r;
}

void PrintTo(const ClassifyCase& c, std::ostream* os) {
    *os << c.name;
}

class VpnClassifyTest : public ::testing::TestWithParam<ClassifyCase> {};

TEST_P(VpnClassifyTest, CountsOnlyUpVpnInterfacesWithAnAddress) {
    const auto& c = GetParam();
    EXPECT_EQ(countsAsVpn(c.iface), c.counts) << c.name;
    // Labels are checked only for interfaces that count, so the empty product in the other rows is
    // never compared.
    if (c.counts) {
        EXPECT_EQ(vpnProductLabel(c.iface), c.product) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Interfaces, VpnClassifyTest,
    ::testing::Values(
        ClassifyCase{"tun_device", upIface("tun0", ARPHRD_NONE, "", true), true, "Unknown VPN"},
        ClassifyCase{"tap_device", upIface("tap1", ARPHRD_ETHER, "", true), true, "Unknown VPN"},
        ClassifyCase{"kernel_wireguard", upIface("office", ARPHRD_NONE, "wireguard"), true, "WireGuard"},
        ClassifyCase{"userspace_wireguard", upIface("wg0", ARPHRD_NONE, "", true), true, "WireGuard"},
        ClassifyCase{"nordlynx", upIface("nordlynx", ARPHRD_NONE, "wireguard"), true, "WireGuard"},
        ClassifyCase{"ppp_link", upIface("ppp0", ARPHRD_PPP), true, "L2TP/PPTP"},
        ClassifyCase{"ipv6_only_tunnel", upIface("tun3", ARPHRD_NONE, "", true, {"fd00::2"}), true, "Unknown VPN"},
        ClassifyCase{"named_vpn", upIface("corpvpn", ARPHRD_ETHER), true, "Unknown VPN"},
        ClassifyCase{"ethernet", upIface("eth0", ARPHRD_ETHER), false, ""},
        ClassifyCase{"loopback", upIface("lo", ARPHRD_LOOPBACK), false, ""},
        ClassifyCase{"docker_bridge", upIface("docker0", ARPHRD_ETHER, "bridge"), false, ""},
        ClassifyCase{"compose_bridge", upIface("br-3f2a", ARPHRD_ETHER, "bridge"), false, ""},
        ClassifyCase{"bridge_named_like_wireguard", upIface("wgbr0", ARPHRD_ETHER, "bridge"), false, ""},
        ClassifyCase{"veth", upIface("veth12ab", ARPHRD_ETHER, "veth"), false, ""},
        ClassifyCase{"libvirt", upIface("virbr0", ARPHRD_ETHER, "bridge"), false, ""},
        ClassifyCase{"virtualbox_host_only", upIface("vboxnet0", ARPHRD_ETHER), false, ""},
        ClassifyCase{"vpn_without_address", upIface("tun0", ARPHRD_NONE, "", true, {}), false, ""},
        ClassifyCase{"tun_without_reader", downTun(), false, ""},
        ClassifyCase{"wireguard_oper_down", operDown(), false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Order decides: wg0 is reported because it precedes tun0, which would count as well. Of its two
// addresses the first is reported.
TEST(VpnDetectionTest, FirstCountingInterfaceIsReported) {
    auto info = classifyInterfaces({upIface("eth0", ARPHRD_ETHER), upIface("docker0", ARPHRD_ETHER, "bridge"),
                                    upIface("wg0", ARPHRD_NONE, "wireguard", false, {"10.6.0.2", "fd00::2"}),
                                    upIface("tun0", ARPHRD_NONE, "", true)});
    EXPECT_EQ(info, (VpnInfo{2, "wg0", "10.6.0.2", "WireGuard", ""}));
    EXPECT_EQ(classifyInterfaces({upIface("eth0", ARPHRD_ETHER)}).state, 3);
    EXPECT_EQ(classifyInterfaces({}).state, 3);
}

// Runs in a child with a private network namespace and its own /sys, so the host's interfaces don't matter.
// Writes "state|adapter|address|product" for the bridge-only setup and then with a live tun device.
int namespaceChild(int out) {
    // Each failing step returns its own code. Codes 10 to 12 mean the namespace could not be set
    // up, which the parent turns into a skip; the later ones fail the test.
    if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) return 10;
    // Makes the mounts private first, so that the new /sys below does not spread back to the
    // host's mount namespace.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 11;
    // A sysfs mount shows the network devices of the namespace it was mounted from, so without a
    // fresh one /sys/class/net would still list the host's interfaces.
    if (mount("sysfs", "/sys", "sysfs", 0, nullptr) != 0) return 12;
    // A bridge needs a live port to become operational, hence the veth pair with both ends up. Its
    // name starts with "wg", so a check by name alone would take it for WireGuard. The zero
    // forward delay lets the port start forwarding without the usual wait.
    const std::vector<std::vector<std::string>> bridge = {
        {"ip", "link", "add", "wgbridge0", "type", "bridge", "forward_delay", "0"},
        {"ip", "link", "add", "veth-a", "type", "veth", "peer", "name", "veth-b"},
        {"ip", "link", "set", "veth-a", "master", "wgbridge0"},
        {"ip", "addr", "add", "10.88.0.1/24", "dev", "wgbridge0"},
        {"ip", "link", "set", "veth-a", "up"}, {"ip", "link", "set", "veth-b", "up"},
        {"ip", "link", "set", "wgbridge0", "up"}};
    for (const auto& cmd : bridge)
        if (test::runCommand(cmd) != 0) return 13;
    auto report = [&](const VpnInfo& i) {
        std::string line = std::to_string(i.state) + "|" + i.adapterName + "|" + i.address + "|" + i.product + "\n";
        return write(out, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    };
    // The bridge must be up and running for its exclusion to mean anything; its port takes a moment.
    for (int i = 0; i < 100 && test::readFile("/sys/class/net/wgbridge0/operstate") != "up\n"; ++i) usleep(50000);
    // The loop above gives up after 100 waits of 50 ms, about 5 seconds, so the state has to be
    // checked again.
    if (test::readFile("/sys/class/net/wgbridge0/operstate") != "up\n") return 20;
    if (!report(detectVpn())) return 14;

    int tun = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    if (tun < 0) return 15;
    ifreq ifr{};
    ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
    // ifr is zeroed, so copying at most IFNAMSIZ - 1 bytes always leaves a terminating NUL.
    std::strncpy(ifr.ifr_name, "tun7", IFNAMSIZ - 1);
    if (ioctl(tun, TUNSETIFF, &ifr) != 0) return 16;
    if (test::runCommand({"ip", "addr", "add", "10.77.0.2/24", "dev", "tun7"}) != 0) return 17;
    if (test::runCommand({"ip", "link", "set", "tun7", "up"}) != 0) return 18;
    if (!report(detectVpn())) return 19;
    // The device is not persistent and vanishes with its descriptor, so this must stay after the
    // second detection.
    close(tun);
    return 0;
}

TEST(VpnDetectionTest, TunInPrivateNamespaceIsReportedAndBridgeIsNot) {
    if (geteuid() != 0 || access("/dev/net/tun", R_OK | W_OK) != 0 || test::runCommand({"ip", "-V"}) != 0)
        GTEST_SKIP() << "needs root, /dev/net/tun and iproute2 to build a private network namespace";
    // An override inherited from the caller's environment would replace the scan in the child.
    unsetenv("OVRIN_VPN_OVERRIDE");
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(fds[0]);
        // _exit skips the exit handlers and stdio flushing that the child copied from the test
        // process.
        _exit(namespaceChild(fds[1]));
    }
    // While the parent holds this write end, read() never sees end of file and the loop below
    // would hang.
    close(fds[1]);
    std::string text;
    char buf[512];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    // The pipe is drained before waitpid(), so the child can't block on a full pipe while the
    // parent waits for it.
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (code >= 10 && code <= 12) GTEST_SKIP() << "this system does not allow a private namespace (" << code << ")";
    ASSERT_EQ(code, 0) << text;
    std::istringstream lines(text);
    std::string bridgeOnly, withTun;
    std::getline(lines, bridgeOnly);
    std::getline(lines, withTun);
    // State 3 with empty fields: the running bridge with an address was seen and rejected.
    EXPECT_EQ(bridgeOnly, "3|||");
    EXPECT_EQ(withTun, "2|tun7|10.77.0.2|Unknown VPN");
}

} // namespace
} // namespace ovrin::vpn
