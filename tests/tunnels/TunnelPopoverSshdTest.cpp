/*
 * Runs the tunnel popover over forwards on a real SSH session to a test server. The fixture
 * registers that session with a TunnelManager as pane 1; a test then starts a forward, ticks the
 * manager until its row reaches the wanted state, opens the popover on the instance id and reads
 * the widget tree it builds. Each wait calls tick() before it looks at the rows, so state changes
 * are picked up on the test's own thread.
 */
#include "connections/ConnectionDb.h"
#include "connections/ConnectionProfile.h"
#include "lumo/controls/Button.h"
#include "lumo/controls/Label.h"
#include "ssh/forward/ForwardSocket.h"
#include "tests/support/ShellSshdTest.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"
#include "tunnels/TunnelManager.h"
#include "tunnels/ui/TunnelPopover.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace ovrin::test {
namespace {

template <typename T>
void collect(lumo::Widget* w, std::vector<T*>& out) {
    if (!w) return;
    if (auto* t = dynamic_cast<T*>(w)) out.push_back(t);
    for (auto& c : w->children) collect(c.get(), out);
}

// Gives the first match with parents before children, or null. rfind with position 0 can match
// only at the start, so it works as a prefix test.
lumo::Label* labelStarting(lumo::Widget* root, const std::string& prefix) {
    std::vector<lumo::Label*> found;
    collect(root, found);
    for (auto* l : found)
        if (l->label.rfind(prefix, 0) == 0) return l;
    return nullptr;
}

// The popover over forwards that really run (or really fail) on a session to the test server.
class TunnelPopoverOnSessionTest : public ShellSshdTest {
protected:
    SshdServer::Options options() const override { return {.extraConfig = kPlainShellConfig}; }
    void SetUp() override {
        ShellSshdTest::SetUp();
        // A fatal failure or skip in the base SetUp() only returns from that function, so it must
        // be checked here before transport and server are used. TearDown() still runs after this
        // return, which is why it tests its pointers.
        if (HasFatalFailure() || IsSkipped()) return;
        tunnels = std::make_unique<TunnelManager>(*db);
        tunnels->onSessionConnected(1, 0, transport.get(), keyProfile(*server, "fixture"));
        popover = std::make_unique<TunnelPopover>(*tunnels);
    }
    void TearDown() override {
        // The popover was built over the manager, so it goes first.
        popover.reset();
        if (transport) transport->stop();
        if (tunnels) tunnels->onSessionClosed(1);
        tunnels.reset();
        ShellSshdTest::TearDown();
    }

    // Starts the forward and ticks the manager until its instance reaches `state`; returns its id.
    int32_t startUntil(const PortForward& f, int32_t state) {
        EXPECT_EQ(tunnels->startTunnel(1, f), "");
        int32_t id = 0;
        // The id stays 0 until a row matches, so 0 after a timeout means failure and callers
        // assert against it.
        const bool reached = waitUntil([&] {
            tunnels->tick();
            for (const auto& g : tunnels->instances())
                for (const auto& r : g.rows)
                    if (r.hasInstance && r.state == state) id = r.instanceId;
            return id != 0;
        });
        EXPECT_TRUE(reached) << "state " << state << " never reached";
        return id;
    }

    // The caller owns the returned tree; label and button pointers found in it are good only while
    // it lives.
    std::unique_ptr<lumo::Widget> show(int32_t id) {
        popover->open(id);
        auto scene = popover->host.buildScene();
        popover->host.update();
        return scene;
    }

    TempDir dir;
    std::unique_ptr<ConnectionDb> db = std::make_unique<ConnectionDb>((dir / "connections.db").string());
    std::unique_ptr<TunnelManager> tunnels;
    std::unique_ptr<TunnelPopover> popover;
};

TEST_F(TunnelPopoverOnSessionTest, StopEndsARunningTunnelAndItLeavesTheSnapshot) {
    PortForward f;
    f.localHost = "127.0.0.1";
    f.localPort = freeLoopbackPort();
    f.remoteHost = "127.0.0.1";
    f.remotePort = server->port();
    const int32_t id = startUntil(f, 2);
    ASSERT_NE(id, 0);
    auto scene = show(id);
    EXPECT_EQ(labelStarting(scene.get(), "State: ")->label, "State: Active");

    std::vector<lumo::Button*> buttons;
    collect(scene.get(), buttons);
    auto stop = std::find_if(buttons.begin(), buttons.end(), [](auto* b) { return b->label == "Stop"; });
    ASSERT_NE(stop, buttons.end());
    (*stop)->onClick();
    EXPECT_FALSE(popover->isOpen());
    // The click closes the popover at once, but the row leaves the snapshot only in the course of
    // later ticks.
    ASSERT_TRUE(waitUntil([&] {
        tunnels->tick();
        return !findTunnelRow(*tunnels, id).found;
    }));
    EXPECT_TRUE(isLocalPortFree("127.0.0.1", static_cast<uint16_t>(f.localPort))) << "the listener is closed";
}

// A remote forward whose port is taken on the server fails there; the popover keeps showing it with the reason.
TEST_F(TunnelPopoverOnSessionTest, AFailedForwardShowsItsErrorInRed) {
    int taken = 0;
    std::string error;
    // Binding port 0 lets the system choose; the script prints the number, which ends up in
    // `taken`, and then sleeps with the socket open. The holder has to stay in scope while the
    // forward is tried.
    auto holder = startPortAnnouncingPeer(
        {"python3", "-c",
         "import socket,time\ns=socket.socket(); s.bind(('127.0.0.1',0)); s.listen(1)\n"
         "print('PORT %d' % s.getsockname()[1], flush=True)\ntime.sleep(600)\n"},
        "the port holder", 30000, taken, error);
    ASSERT_TRUE(holder) << error;

    PortForward f;
    f.type = PortForwardType::Remote;
    f.localHost = "127.0.0.1";
    // For a remote forward this is the port the server listens on, so the clash happens there and
    // the target port 9 is never used.
    f.localPort = taken;
    f.remoteHost = "127.0.0.1";
    f.remotePort = 9;
    const int32_t id = startUntil(f, 3);
    ASSERT_NE(id, 0);
    auto scene = show(id);
    EXPECT_EQ(labelStarting(scene.get(), "State: ")->label, "State: Failed");
    lumo::Label* errorLine = labelStarting(scene.get(), "Error: ");
    ASSERT_NE(errorLine, nullptr);
    EXPECT_TRUE(errorLine->visible);
    // Longer than the bare prefix means a reason is present, without tying the test to its
    // wording.
    EXPECT_GT(errorLine->label.size(), std::string("Error: ").size());
    EXPECT_TRUE(errorLine->hasColorOverride);
    EXPECT_EQ(errorLine->colorOverride, 0xff4747f4u);
    EXPECT_TRUE(popover->isOpen()) << "a failed forward stays listed until stopped";
}

} // namespace
} // namespace ovrin::test
