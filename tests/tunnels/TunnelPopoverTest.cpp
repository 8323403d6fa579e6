#include "tunnels/ui/TunnelPopover.h"

#include "connections/ConnectionDb.h"
#include "connections/ConnectionProfile.h"
#include "lumo/Box.h"
#include "lumo/controls/Button.h"
#include "lumo/controls/Label.h"
#include "lumo/text/Clipboard.h"
#include "ssh/SshTransport.h"
#include "ssh/forward/ForwardSocket.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"
#include "tunnels/TunnelManager.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace ovrin::test {
namespace {

// Visits a parent before its children and appends to `out` without clearing it. The list
// comparisons below depend on this order. A null root adds nothing.
template <typename T>
void collect(lumo::Widget* w, std::vector<T*>& out) {
    if (!w) return;
    if (auto* t = dynamic_cast<T*>(w)) out.push_back(t);
    for (auto& c : w->children) collect(c.get(), out);
}

// Unlike labelsOf(), this does not look at visibility, so a hidden button would be listed too.
std::vector<std::string> buttonsOf(lumo::Widget* root) {
    std::vector<lumo::Button*> found;
    collect(root, found);
    std::vector<std::string> out;
    for (auto* b : found) out.push_back(b->label);
    return out;
}

lumo::Button* button(lumo::Widget* root, const std::string& label) {
    std::vector<lumo::Button*> found;
    collect(root, found);
    for (auto* b : found)
        if (b->label == label) return b;
    return nullptr;
}

// The visible labels' texts, in tree order.
std::vector<std::string> labelsOf(lumo::Widget* root) {
    std::vector<lumo::Label*> found;
    collect(root, found);
    std::vector<std::string> out;
    for (auto* l : found)
        if (l->visible) out.push_back(l->label);
    return out;
}

TEST(TunnelPopover, UptimeReadsSecondsMinutesOrHours) {
    struct Case {
        int64_t seconds;
        const char* text;
    };
    // The cases sit on both sides of each change of unit. From an hour on the seconds are dropped:
    // 7322 is 2 * 3600 + 2 * 60 + 2 and reads "2h 2m". Hours are not folded into days, so 90061
    // reads "25h 1m".
    for (const Case c : {Case{0, "0s"}, Case{42, "42s"}, Case{59, "59s"}, Case{60, "1m 0s"}, Case{3599, "59m 59s"},
                         Case{3600, "1h 0m"}, Case{7322, "2h 2m"}, Case{90061, "25h 1m"}}) {
        EXPECT_EQ(formatTunnelUptime(c.seconds), c.text) << c.seconds;
    }
}

TEST(TunnelPopover, WebPortsAreTheUsualHttpOnes) {
    for (int port : {80, 443, 3000, 3001, 5000, 5173, 8000, 8008, 8080, 8081, 8443, 8888, 9000})
        EXPECT_TRUE(isLikelyWebPort(port)) << port;
    // Many of these are direct neighbours of accepted ports, such as 79, 81 and 444, so a check by
    // range instead of by exact value would fail here.
    for (int port : {0, 22, 79, 81, 444, 3002, 5432, 8001, 8082, 8444, 9001, 65535, -80})
        EXPECT_FALSE(isLikelyWebPort(port)) << port;
}

// Forwards started on a session whose transport never runs: each stays "starting", which is all the popover
// needs to show it.
class TunnelPopoverTest : public ::testing::Test {
protected:
    void SetUp() override {
        ConnectionProfile profile;
        profile.name = "web box";
        profile.hostname = "web.example";
        profile.port = 22;
        // The new id ties pane 2's session to the saved profile; start() puts the same id into
        // forwards for that pane.
        connectionId = db.createProfile(profile);
        tunnels.onSessionConnected(2, connectionId, &transport, profile);
        ConnectionProfile other;
        other.hostname = "other.example";
        tunnels.onSessionConnected(5, 0, &transport, other);
    }

    int32_t start(uint32_t pane, PortForwardType type, int localPort, const std::string& label = "",
                  const std::string& localHost = "127.0.0.1") {
        PortForward f;
        f.connectionId = pane == 2 ? connectionId : 0;
        f.type = type;
        f.label = label;
        f.localHost = localHost;
        f.localPort = localPort;
        // A dynamic forward has no fixed target, so its remote host and port stay empty.
        f.remoteHost = type == PortForwardType::Dynamic ? "" : "10.1.2.3";
        f.remotePort = type == PortForwardType::Dynamic ? 0 : 5432;
        const std::string error = tunnels.startTunnel(pane, f);
        EXPECT_EQ(error, "") << localPort;
        // Takes the highest instance id in the snapshot as the one just started, which relies on
        // ids growing with each start. It stays 0 if no row has an instance.
        int32_t id = 0;
        for (const auto& g : tunnels.instances())
            for (const auto& r : g.rows)
                if (r.hasInstance) id = std::max(id, r.instanceId);
        return id;
    }

    // The dirty flag is checked before the build because open() itself has to ask for a new scene.
    // The update() afterwards fills in the live lines of the tree just built, so tests see them as
    // on a first frame.
    std::unique_ptr<lumo::Widget> show(int32_t id) {
        popover.open(id);
        EXPECT_TRUE(popover.isOpen());
        EXPECT_TRUE(popover.host.dirty);
        auto scene = popover.host.buildScene();
        popover.host.update();
        return scene;
    }

    // Each member is built from those above it and destroyed before them: the manager holds
    // sessions that were given the transport's address, and the popover works on the manager.
    TempDir dir;
    ConnectionDb db{(dir / "connections.db").string()};
    int32_t connectionId = 0;
    SshTransport transport{nullptr, nullptr};
    TunnelManager tunnels{db};
    TunnelPopover popover{tunnels};
};

TEST_F(TunnelPopoverTest, IsAPopoverViewOfItsOwn) {
    EXPECT_EQ(popover.host.id(), "tunnel-popover");
    EXPECT_EQ(popover.host.title(), "##tunnel-detail");
    EXPECT_TRUE(popover.host.popover);
    EXPECT_FLOAT_EQ(popover.host.modalWidth, 360);
    EXPECT_FLOAT_EQ(popover.host.modalHeight, 320);
    EXPECT_FALSE(popover.isOpen());
    EXPECT_TRUE(popover.host.canDismiss());
}

TEST_F(TunnelPopoverTest, FindsTheRowOfAnInstanceWithItsGroup) {
    const int p1 = freeLoopbackPort();
    const int32_t first = start(2, PortForwardType::Local, p1, "db");
    const int32_t second = start(5, PortForwardType::Remote, 2222);
    PortForward saved;
    saved.connectionId = connectionId;
    saved.localPort = 1;
    saved.remoteHost = "x";
    saved.remotePort = 1;
    tunnels.saveForward(saved);  // a saved row with no instance (instance id 0)

    auto a = findTunnelRow(tunnels, first);
    ASSERT_TRUE(a.found);
    EXPECT_EQ(a.row.forward.localPort, p1);
    EXPECT_EQ(a.groupLabel, "web box");
    auto b = findTunnelRow(tunnels, second);
    ASSERT_TRUE(b.found);
    // This session's profile has no name, so its group is labelled with the hostname; pane 2's
    // group above uses the profile name.
    EXPECT_EQ(b.groupLabel, "other.example");
    EXPECT_EQ(b.row.forward.type, PortForwardType::Remote);
    // The saved row added above carries id 0, so comparing ids alone would find it.
    EXPECT_FALSE(findTunnelRow(tunnels, 0).found) << "rows without an instance are never a match";
    EXPECT_FALSE(findTunnelRow(tunnels, second + 100).found);
}

// One row of the scene test. `copy` and `openButton` decide which buttons are expected, and `copy`
// also whether the popover has an endpoint to copy. `mappingTail` must contain PORT, because the
// test replaces that word without checking that it was found.
struct SceneCase {
    const char* name;
    PortForwardType type;
    int localPort;  // 0: a free one
    const char* label;
    const char* title;
    const char* mappingTail;  // after "Mapping: ", with PORT for the local port
    bool copy;
    bool openButton;
};

class PopoverSceneTest : public TunnelPopoverTest, public ::testing::WithParamInterface<SceneCase> {};

TEST_P(PopoverSceneTest, ShowsKindMappingAndTheFittingButtons) {
    const auto& c = GetParam();
    const int port = c.localPort ? c.localPort : freeLoopbackPort();
    // Only a fixed port that this machine has to listen on can be in the way. A remote forward
    // listens on the server, so its port number is not checked here.
    if (c.localPort && c.type != PortForwardType::Remote && !isLocalPortFree("127.0.0.1", c.localPort))
        GTEST_SKIP() << "port " << c.localPort << " is taken on this machine";
    const int32_t id = start(2, c.type, port, c.label);
    auto scene = show(id);

    std::string mapping = c.mappingTail;
    mapping.replace(mapping.find("PORT"), 4, std::to_string(port));
    const auto labels = labelsOf(scene.get());
    // Three heading lines and five live ones. This has to be a fatal check, since the indexes and
    // begin() + 3 below need the entries to exist.
    ASSERT_GE(labels.size(), 8u) << c.name;
    EXPECT_EQ(labels[0], c.title);
    EXPECT_EQ(labels[1], "Connection: web box");
    EXPECT_EQ(labels[2], "Mapping: " + mapping);
    EXPECT_EQ(std::vector<std::string>(labels.begin() + 3, labels.end()),
              (std::vector<std::string>{"State: Starting", "Active connections: 0", "Uptime: 0s", "Sent: 0 B",
                                        "Received: 0 B"}))
        << "refreshed in place on the first frame; the error line hidden";

    std::vector<std::string> expected;
    if (c.copy) expected.push_back("Copy");
    if (c.openButton) expected.push_back("Open");
    expected.push_back("Stop");
    expected.push_back("Close");
    EXPECT_EQ(buttonsOf(scene.get()), expected) << c.name;
    EXPECT_TRUE(button(scene.get(), "Stop")->danger);
    EXPECT_EQ(popover.copyText, c.copy ? "127.0.0.1:" + std::to_string(port) : "");
}

// The remote case on 8080 and the dynamic one on 8000 use web ports and still expect no Open
// button, so the type counts as well as the port. The names become part of the test names, so they
// may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    TunnelPopover, PopoverSceneTest,
    ::testing::Values(
        SceneCase{"local_labelled", PortForwardType::Local, 0, "db", "Local tunnel  [db]",
                  "127.0.0.1:PORT \u2192 10.1.2.3:5432", true, false},
        SceneCase{"local_web_port", PortForwardType::Local, 8081, "", "Local tunnel",
                  "127.0.0.1:PORT \u2192 10.1.2.3:5432", true, true},
        SceneCase{"remote", PortForwardType::Remote, 8080, "", "Remote tunnel",
                  "remote :PORT \u2192 10.1.2.3:5432", false, false},
        SceneCase{"dynamic_on_web_port", PortForwardType::Dynamic, 8000, "socks", "Dynamic / SOCKS5 tunnel  [socks]",
                  "SOCKS5 on 127.0.0.1:PORT", true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TunnelPopoverTest, OpenAsksTheDesktopForTheTunnelsUrl) {
    TempDir bin;
    const auto marker = bin / "opened";
    // Appends its first argument to the marker file, one line per call. Its directory comes first
    // on PATH, so it is found before an installed xdg-open, while /usr/bin and /bin stay
    // reachable.
    writeFile(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + marker.string() + "'\n");
    std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
    ScopedEnv path("PATH", bin.path().string() + ":/usr/bin:/bin");

    struct Case {
        int port;
        const char* localHost;
        const char* url;
    };
    // Grows with each click because the script appends. Comparing the whole file also catches a
    // URL opened twice.
    std::string expected;
    for (const Case c : {Case{8443, "127.0.0.1", "https://127.0.0.1:8443"},
                         Case{8081, "127.0.0.1", "http://127.0.0.1:8081"},
                         Case{3000, "0.0.0.0", "http://localhost:3000"}}) {
        if (!isLocalPortFree(c.localHost, static_cast<uint16_t>(c.port))) GTEST_SKIP() << "port " << c.port << " taken";
        auto scene = show(start(2, PortForwardType::Local, c.port, "", c.localHost));
        ASSERT_NE(button(scene.get(), "Open"), nullptr) << c.port;
        button(scene.get(), "Open")->onClick();
        // One opener at a time, so the file's order is the clicks' order.
        expected += std::string(c.url) + "\n";
        ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(marker) && readFile(marker) == expected; }))
            << (std::filesystem::exists(marker) ? readFile(marker) : "nothing opened");
    }
}

TEST_F(TunnelPopoverTest, CopyPutsTheEndpointOnTheClipboard) {
    const int port = freeLoopbackPort();
    auto scene = show(start(2, PortForwardType::Dynamic, port));
    // Known text beforehand makes the test fail if the click leaves the clipboard alone.
    lumo::clipboardSetText("before");
    button(scene.get(), "Copy")->onClick();
    EXPECT_EQ(lumo::clipboardGetText(), "127.0.0.1:" + std::to_string(port));
}

TEST_F(TunnelPopoverTest, StopAsksTheManagerAndCloses) {
    const int32_t id = start(2, PortForwardType::Local, freeLoopbackPort());
    auto scene = show(id);
    // Capturing starts only after the forward is running and shown, so the count covers the click
    // alone.
    CapturedLog log;
    button(scene.get(), "Stop")->onClick();
    EXPECT_EQ(log.count(spdlog::level::info, "TunnelManager: stop requested for tunnel instance " + std::to_string(id)),
              1);
    EXPECT_FALSE(popover.isOpen());
}

TEST_F(TunnelPopoverTest, AGoneInstanceShowsOnlyCloseAndALiveOneClosesWhenItGoes) {
    // Nothing has been started yet, so no instance can have this id.
    auto gone = show(4242);
    EXPECT_EQ(labelsOf(gone.get()), (std::vector<std::string>{"Tunnel is no longer running."}));
    EXPECT_EQ(buttonsOf(gone.get()), (std::vector<std::string>{"Close"}));
    button(gone.get(), "Close")->onClick();
    EXPECT_FALSE(popover.isOpen());

    auto scene = show(start(5, PortForwardType::Remote, 2022));
    ASSERT_TRUE(popover.isOpen());
    tunnels.onSessionClosed(5);  // the pane's session ended: its instances go
    popover.host.update();
    EXPECT_FALSE(popover.isOpen());
}

} // namespace
} // namespace ovrin::test
