/*
 * Connects through one real local sshd to a second one and checks that the tunnel carries the
 * inner session. The fixture starts the target after the base class has set up the jump server,
 * and hops() lists them in connecting order. A derived fixture changes only the jump server's
 * configuration, so that the same hops fail at the tunnel.
 */
#include "ssh/JumpHostChain.h"
#include "ssh/SshChannel.h"
#include "ssh/SshSession.h"
#include "ssh/SshTransport.h"
#include "tests/support/SshTestHome.h"

#include <gtest/gtest.h>

namespace ovrin::test {
namespace {

// The jump host listens on 127.0.0.1; the target only on 127.0.0.2, so reaching it proves the tunnel.
class JumpHostChainTest : public SshdTest {
protected:
    // Overriding this changes the jump server alone, through options(); the target keeps its own
    // configuration.
    virtual std::string jumpConfig() const { return ""; }
    SshdServer::Options options() const override { return {.extraConfig = jumpConfig()}; }
    void SetUp() override {
        SshdTest::SetUp();
        // A fatal failure in the base SetUp returns only from that function, so without this check
        // the code below would go on with a server that may not exist.
        if (HasFatalFailure()) return;
        std::string error;
        target = SshdServer::start({.extraConfig = kPlainShellConfig, .listenAddress = "127.0.0.2"}, error);
        ASSERT_TRUE(target) << error;
        // The second server accepts the first one's user key too.
        target->authorize(readFile(server->userKey().string() + ".pub"));
    }
    // Outermost hop first. The last hop logs in with the jump server's user key, which SetUp
    // authorized on the target.
    std::vector<HopConfig> hops() const {
        HopConfig last = keyHop(*target, "target");
        last.keyPath = server->userKey().string();
        return {keyHop(*server, "jump"), last};
    }
    ScopedHome home;
    std::unique_ptr<SshdServer> target;
};

TEST_F(JumpHostChainTest, TheTargetIsReachedThroughTheJumpHost) {
    JumpHostChain chain;
    std::vector<std::string> progress;
    chain.connect(hops(), [&](const std::string& text) { progress.push_back(text); });
    EXPECT_EQ(progress, (std::vector<std::string>{"Connecting to jump (hop 1/2)...",
                                                  "Connecting to target (hop 2/2)..."}));
    // One recorded line for each hop. The space after the port keeps a port such as 222 from
    // matching 2222.
    const std::string known = readFile(home.knownHosts());
    EXPECT_EQ(countLines(known), 2);
    EXPECT_NE(known.find("[127.0.0.2]:" + std::to_string(target->port()) + " "), std::string::npos) << known;

    // Driven non-blocking by a transport, as a terminal would: the inner session's traffic rides the tunnel.
    auto channel = chain.lastSession().openChannel();
    chain.setAllNonBlocking();
    SshTransport transport(&chain.lastSession(), channel.get(), chain.socket());
    transport.start();
    ExecResult r = transport.exec("echo $SSH_CONNECTION", 20000).get();
    EXPECT_TRUE(r.ok) << r.error;
    // SSH_CONNECTION lists client address, client port, server address and server port, so this
    // match is the server half as the target's shell sees it.
    EXPECT_NE(r.output.find(" 127.0.0.2 " + std::to_string(target->port())), std::string::npos) << r.output;
    // The transport holds plain pointers to the channel and the session, so it stops first; the
    // channel goes before the session it belongs to.
    transport.stop();
    channel.reset();
    chain.disconnectAll();
    EXPECT_EQ(chain.socket(), INVALID_SOCKET);
}

class JumpHostWithoutForwardingTest : public JumpHostChainTest {
protected:
    std::string jumpConfig() const override { return "DisableForwarding yes"; }
};

TEST_F(JumpHostWithoutForwardingTest, ARefusedTunnelNamesTheTargetAndLeavesNothingConnected) {
    JumpHostChain chain;
    try {
        chain.connect(hops(), {});
        FAIL() << "connected through a jump host that refuses forwarding";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Failed to open direct-tcpip channel to 127.0.0.2:" + std::to_string(target->port()));
    }
    // The jump hop was already up when the tunnel was refused, so the failed connect has to drop
    // it as well.
    EXPECT_EQ(chain.socket(), INVALID_SOCKET);
}

} // namespace
} // namespace ovrin::test
