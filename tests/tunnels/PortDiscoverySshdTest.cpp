#include "connections/ConnectionDb.h"
#include "connections/ConnectionProfile.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/ShellSshdTest.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"
#include "tunnels/PortDiscovery.h"
#include "tunnels/TunnelManager.h"
#include "tunnels/ui/TunnelEditor.h"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>

namespace ovrin::test {
namespace {

using namespace std::chrono_literals;
using port_discovery::Listener;

// A session to the test server with a live transport, as a terminal pane has. `loginShell` stands in for the
// account's shell: sshd hands it the exec command as the login shell would get it.
class DiscoveryOnSessionTest : public ShellSshdTest {
protected:
    std::string loginShell = "/bin/sh";

    SshdServer::Options options() const override {
        return {.extraConfig = "SetEnv SHLVL=1\nForceCommand if [ -n \"$SSH_ORIGINAL_COMMAND\" ]; then exec " +
                               loginShell + " -c \"$SSH_ORIGINAL_COMMAND\"; else exec /bin/sh -i; fi\n"};
    }

    // A python3 program listening on 127.0.0.1 at a port the system picks.
    std::unique_ptr<Subprocess> startListener(int& port) {
        std::string error;
        auto peer = startPortAnnouncingPeer(
            {"python3", "-c",
             "import socket,sys,time\n"
             "s=socket.socket(); s.bind(('127.0.0.1',0)); s.listen(1)\n"
             "print('PORT %d' % s.getsockname()[1], flush=True)\n"
             "time.sleep(600)\n"},
            "the python listener", 30000, port, error);
        EXPECT_TRUE(peer) << error;
        return peer;
    }

    std::vector<Listener> discover() {
        auto future = port_discovery::discoverListeners(*transport);
        EXPECT_EQ(future.wait_for(60s), std::future_status::ready);
        return future.get();
    }

    static bool holds(const std::vector<Listener>& found, const std::string& address, int port,
                      const std::string& process) {
        for (const auto& l : found)
            if (l.address == address && l.port == port && l.process == process) return true;
        return false;
    }

};

TEST_F(DiscoveryOnSessionTest, FindsAListenerStartedOnLoopbackWithItsProgram) {
    int port = 0;
    auto listener = startListener(port);
    ASSERT_TRUE(listener);
    CapturedLog log;
    const auto found = discover();
    EXPECT_TRUE(holds(found, "127.0.0.1", port, "python3")) << found.size() << " listener(s) found";
    // ss answered: its parse carries the process names, so no other parser ran.
    EXPECT_EQ(log.count(spdlog::level::info, "PortDiscovery: exec exit=0 "), 1);
}

// csh reads `2>/dev/null` as an argument and the subshell syntax differently: the probe must reach sh intact.
class DiscoveryUnderCshTest : public DiscoveryOnSessionTest {
protected:
    void SetUp() override {
        if (!std::filesystem::exists("/usr/bin/tcsh")) GTEST_SKIP() << "tcsh is not installed";
        loginShell = "/usr/bin/tcsh";
        DiscoveryOnSessionTest::SetUp();
    }
};

TEST_F(DiscoveryUnderCshTest, TheProbeRunsThroughShWhateverTheLoginShell) {
    int port = 0;
    auto listener = startListener(port);
    ASSERT_TRUE(listener);
    EXPECT_TRUE(holds(discover(), "127.0.0.1", port, "python3"));
}

// The pane's transport stops (its tab closes) while the probe is queued or running: by the time stop() returns,
// the discovery has its answer, so nothing waits on a transport that is gone.
TEST_F(DiscoveryOnSessionTest, StoppingTheTransportMidDiscoveryCompletesTheFuture) {
    auto kept = port_discovery::discoverListeners(*transport);
    auto dropped = port_discovery::discoverListeners(*transport);
    dropped = {};
    transport->stop();
    ASSERT_EQ(kept.wait_for(0s), std::future_status::ready);
    try {
        kept.get();  // served before the stop: a list; refused: the reason
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Transport stopped");
    }
    transport.reset();
}

// The picker on a real session: the editor starts a discovery, then the pane closes and the editor goes away while
// the probe is in flight. Under AddressSanitizer this is where a worker outliving its owner would show.
TEST_F(DiscoveryOnSessionTest, ClosingThePaneAndTheEditorMidDiscoveryIsClean) {
    TempDir dir;
    ConnectionDb db((dir / "connections.db").string());
    auto tunnels = std::make_unique<TunnelManager>(db);
    ConnectionProfile profile = keyProfile(*server, "fixture");
    tunnels->onSessionConnected(7, 0, transport.get(), profile);

    auto editor = std::make_unique<TunnelEditor>(*tunnels);
    editor->openNew(7);
    editor->openDiscoverOverlay();
    ASSERT_TRUE(editor->discovering);
    ASSERT_NE(editor->discoverOverlay, nullptr);

    // The tab manager's order: stop the transport, tell the manager, destroy the transport.
    transport->stop();
    tunnels->onSessionClosed(7);
    transport.reset();
    editor->update();
    EXPECT_FALSE(editor->discovering);
    if (!editor->discoverError.empty()) {
        EXPECT_EQ(editor->discoverError, "Discovery failed: Transport stopped");
    }

    // A second discovery after the pane closed: nothing to run it on.
    editor->openDiscoverOverlay();
    EXPECT_FALSE(editor->discovering);
    EXPECT_EQ(editor->discoverError, "Connection is not active.");
    editor.reset();
    tunnels.reset();
}

TEST_F(DiscoveryOnSessionTest, AnEditorDestroyedWhileTheProbeRunsLeavesNothingBehind) {
    TempDir dir;
    ConnectionDb db((dir / "connections.db").string());
    TunnelManager tunnels(db);
    tunnels.onSessionConnected(3, 0, transport.get(), keyProfile(*server, "fixture"));
    CapturedLog log;
    {
        TunnelEditor editor(tunnels);
        editor.openNew(3);
        editor.openDiscoverOverlay();
        ASSERT_TRUE(editor.discovering);
    }
    // The probe still finishes on the transport, with nobody to read it, and the session goes on serving.
    ASSERT_TRUE(waitUntil([&] { return log.count(spdlog::level::info, "PortDiscovery: exec exit=") == 1; }));
    int port = 0;
    auto listener = startListener(port);
    ASSERT_TRUE(listener);
    EXPECT_TRUE(holds(discover(), "127.0.0.1", port, "python3"));
    tunnels.onSessionClosed(3);
}

} // namespace
} // namespace ovrin::test
