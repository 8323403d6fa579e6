#include "tunnels/TunnelManager.h"

#include "connections/ConnectionDb.h"
#include "ssh/JumpHostChain.h"
#include "ssh/SshSession.h"
#include "ssh/SshTransport.h"
#include "tests/ssh/SshTestUtil.h"
#include "tests/support/HttpServer.h"
#include "tests/support/SshTestHome.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"
#include "tunnels/ui/TunnelEditor.h"

#include <arpa/inet.h>
#include <atomic>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <random>
#include <sys/socket.h>
#include <unistd.h>

namespace ovrin::test {
namespace {

using namespace std::chrono_literals;

// A loopback listener held by the test: the port is taken by "another process".
struct HeldPort {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int port = 0;
    HeldPort() {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof sa;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), len) != 0 || ::listen(fd, 4) != 0) ADD_FAILURE();
        getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
        port = ntohs(sa.sin_port);
    }
    ~HeldPort() { ::close(fd); }
};

// One live SSH session as a terminal pane has it: a connected chain and its started transport, whose forward
// status rings are counted (the program turns them into main-loop wakes).
struct LiveSession {
    JumpHostChain chain;
    std::unique_ptr<SshTransport> transport;
    std::atomic<int> statusRings{0};

    explicit LiveSession(const SshdServer& server) {
        chain.connect({keyHop(server)}, {});
        chain.setAllNonBlocking();
        transport = std::make_unique<SshTransport>(&chain.lastSession(), nullptr, chain.socket());
        transport->setWakeHook([this](SshTransport::Wake w) {
            if (w == SshTransport::Wake::ForwardStatus) ++statusRings;
        });
        transport->start();
    }
    ~LiveSession() {
        transport->stop();
        transport.reset();
        chain.disconnectAll();
    }
};

class TunnelManagerSshdTest : public SshdTest {
protected:
    void SetUp() override {
        SshdTest::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        profile = keyProfile(*server, "fixture");
        profile.id = db.createProfile(profile);
    }
    void TearDown() override {
        manager.reset();
        sessions.clear();
        SshdTest::TearDown();
    }

    LiveSession& connect(uint32_t paneId) {
        sessions.push_back(std::make_unique<LiveSession>(*server));
        manager->onSessionConnected(paneId, profile.id, sessions.back()->transport.get(), profile);
        return *sessions.back();
    }

    // The row of an instance after ticks, or nothing once a tick dropped it.
    std::optional<TunnelRow> rowOf(int instanceId) {
        manager->tick();
        for (const auto& g : manager->instances())
            for (const auto& r : g.rows)
                if (r.hasInstance && r.instanceId == instanceId) return r;
        return std::nullopt;
    }
    std::string errorOf(int instanceId) {
        auto r = rowOf(instanceId);
        return r ? "error: " + r->error : "instance gone";
    }
    bool reachesState(int instanceId, int state) {
        return waitUntil([&] {
            auto r = rowOf(instanceId);
            return r && r->state == state;
        });
    }
    int lastInstanceId() {
        int id = 0;
        for (const auto& g : manager->instances())
            for (const auto& r : g.rows) id = std::max(id, r.instanceId);
        return id;
    }

    ScopedHome home;
    TempDir dir{"ovrin-tunnels-sshd"};
    ConnectionDb db{(dir / "connections.db").string()};
    ConnectionProfile profile;
    std::vector<std::unique_ptr<LiveSession>> sessions;  // destroyed after the manager
    std::unique_ptr<TunnelManager> manager = std::make_unique<TunnelManager>(db);
};

struct CarryCase {
    const char* name;
    PortForwardType type;
    bool payloadIsBytesIn;  // the body travels channel -> listening side (local, dynamic) or the other way
};

class TunnelCarryTest : public TunnelManagerSshdTest, public ::testing::WithParamInterface<CarryCase> {};

TEST_P(TunnelCarryTest, CarriesTenMebibytesIntactCountsThemAndStopsForARestartOnTheSamePort) {
    const auto& c = GetParam();
    const std::string blob = randomBytes(10 * 1024 * 1024 + 7, 31);
    std::string error;
    auto http = HttpServer::start(HttpServer::Tls::Off, error);
    ASSERT_TRUE(http) << error;
    writeFile(http->root() / "blob", blob);

    LiveSession& session = connect(1);
    PortForward f;
    f.type = c.type;
    f.localHost = "127.0.0.1";
    f.localPort = freeLoopbackPort();
    if (c.type != PortForwardType::Dynamic) {
        f.remoteHost = "127.0.0.1";
        f.remotePort = http->port();
    }
    ASSERT_EQ(manager->startTunnel(1, f), "");
    const int id = lastInstanceId();
    ASSERT_TRUE(reachesState(id, 2)) << errorOf(id);
    // Listening rang the owner, so the pane's dot turns without waiting for other work.
    EXPECT_TRUE(waitUntil([&] { return session.statusRings.load() > 0; }, 5s));

    const std::string url = c.type == PortForwardType::Dynamic
                                ? "http://localhost:" + std::to_string(http->port()) + "/files/blob"
                                : "http://127.0.0.1:" + std::to_string(f.localPort) + "/files/blob";
    std::vector<std::string> proxy;
    if (c.type == PortForwardType::Dynamic) proxy = {"--socks5-hostname", "127.0.0.1:" + std::to_string(f.localPort)};
    const std::string got = curlGet(proxy, url);
    ASSERT_EQ(got.size(), blob.size());
    EXPECT_EQ(sha256Hex(got), sha256Hex(blob));

    ASSERT_TRUE(waitUntil([&] { return rowOf(id) && rowOf(id)->connections == 0; }));
    const TunnelRow row = *rowOf(id);
    const uint64_t payload = c.payloadIsBytesIn ? row.bytesIn : row.bytesOut;
    const uint64_t request = c.payloadIsBytesIn ? row.bytesOut : row.bytesIn;
    // The body plus the HTTP response head one way, the request the other; no byte counted twice.
    EXPECT_GE(payload, blob.size());
    EXPECT_LT(payload, blob.size() + 4096);
    EXPECT_GT(request, 0u);
    EXPECT_LT(request, 4096u);

    // Another pane of the same host cannot take the port while this listener holds it.
    if (c.type != PortForwardType::Remote) {
        connect(2);
        EXPECT_EQ(manager->startTunnel(2, f), "Port " + std::to_string(f.localPort) +
                                                  " is already in use by another process. Choose a different "
                                                  "local port.");
    }

    manager->stopTunnel(id);
    ASSERT_TRUE(waitUntil([&] { return !rowOf(id).has_value(); })) << "a stopped forward is dropped by a tick";
    // The port is free again at once: the same forward starts and listens.
    ASSERT_EQ(manager->startTunnel(1, f), "");
    ASSERT_TRUE(reachesState(lastInstanceId(), 2)) << errorOf(lastInstanceId());
}

INSTANTIATE_TEST_SUITE_P(TunnelManager, TunnelCarryTest,
                         ::testing::Values(CarryCase{"local", PortForwardType::Local, true},
                                           CarryCase{"dynamic", PortForwardType::Dynamic, true},
                                           CarryCase{"remote", PortForwardType::Remote, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TunnelManagerSshdTest, ALocalPortHeldElsewhereIsRefusedAndARemotePortTakenOnTheServerFailsWithItsText) {
    connect(1);
    HeldPort held;  // the server runs on this machine: the same port is taken on its side too
    PortForward local;
    local.localHost = "127.0.0.1";
    local.localPort = held.port;
    local.remoteHost = "127.0.0.1";
    local.remotePort = 9;
    EXPECT_EQ(manager->startTunnel(1, local),
              "Port " + std::to_string(held.port) + " is already in use by another process. Choose a different local port.");
    EXPECT_EQ(lastInstanceId(), 0);

    PortForward remote = local;
    remote.type = PortForwardType::Remote;
    ASSERT_EQ(manager->startTunnel(1, remote), "");
    const int id = lastInstanceId();
    ASSERT_TRUE(reachesState(id, 3));
    const std::string error = rowOf(id)->error;
    EXPECT_NE(error.find("Could not request remote listener on port " + std::to_string(held.port)), std::string::npos)
        << error;
    // A failed forward stays listed with its error until it is stopped.
    manager->tick();
    ASSERT_TRUE(rowOf(id));
    EXPECT_EQ(rowOf(id)->state, 3);
    EXPECT_EQ(rowOf(id)->error, error);
    manager->stopTunnel(id);
    EXPECT_FALSE(rowOf(id).has_value());
}

TEST_F(TunnelManagerSshdTest, AnAutomaticForwardStartsOnConnectAndAgainAfterAReconnect) {
    PortForward f;
    f.connectionId = profile.id;
    f.localHost = "127.0.0.1";
    f.localPort = freeLoopbackPort();
    f.remoteHost = "127.0.0.1";
    f.remotePort = server->port();
    f.autoStart = true;
    f.id = manager->saveForward(f);

    connect(4);
    const int first = lastInstanceId();
    ASSERT_EQ(first, 1);
    ASSERT_TRUE(reachesState(first, 2)) << errorOf(first);
    // What the forward reaches is the SSH server itself: its greeting comes back through the tunnel.
    auto banner = [&] {
        std::string log;
        return runCommand({"bash", "-c", "exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(f.localPort) +
                                            " && head -c 4 <&3"},
                          &log) == 0 &&
               log.rfind("SSH-", 0) == 0;
    };
    EXPECT_TRUE(banner());

    // A reconnect as the tab manager does it: the old transport ends first, then the new session is reported
    // for the same pane.
    sessions.back()->transport->stop();
    connect(4);
    const int second = lastInstanceId();
    EXPECT_EQ(second, 2);
    EXPECT_FALSE(rowOf(first).has_value());
    ASSERT_TRUE(reachesState(second, 2)) << errorOf(second);
    EXPECT_TRUE(banner());
    EXPECT_EQ(manager->instances().size(), 1u);
}

// The editor on live sessions: what "Start Tunnel" started is what it saved, under the connection of the session
// chosen, and the running tunnel carries the saved row's id; a start refused because the port is taken keeps no
// row, and the next press on a free port saves exactly one.
TEST_F(TunnelManagerSshdTest, TheEditorSavesWhatItStartedAndNothingOfARefusedStart) {
    ConnectionProfile other = keyProfile(*server, "other");
    other.id = db.createProfile(other);
    connect(1);
    sessions.push_back(std::make_unique<LiveSession>(*server));
    manager->onSessionConnected(2, other.id, sessions.back()->transport.get(), other);

    TunnelEditor editor(*manager);
    editor.openNew(1);
    editor.paneId = 2;
    HeldPort held;
    editor.type = 2;
    editor.listenPort = held.port;
    std::snprintf(editor.host, sizeof editor.host, "hidden-host");
    editor.targetPort = 99;
    editor.autoStart = true;
    editor.startNew();
    EXPECT_NE(editor.error.find("is already in use"), std::string::npos) << editor.error;
    EXPECT_TRUE(editor.open);
    EXPECT_TRUE(db.allPortForwards().empty());

    editor.listenPort = freeLoopbackPort();
    editor.startNew();
    ASSERT_EQ(editor.error, "");
    EXPECT_FALSE(editor.open);
    EXPECT_TRUE(db.portForwardsFor(profile.id).empty());
    const auto rows = db.portForwardsFor(other.id);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].type, PortForwardType::Dynamic);
    EXPECT_EQ(rows[0].localHost, "localhost");
    EXPECT_EQ(rows[0].localPort, editor.listenPort);
    EXPECT_EQ(rows[0].remoteHost, "") << "a dynamic forward has no destination, whatever the hidden fields held";
    EXPECT_EQ(rows[0].remotePort, 0);
    EXPECT_TRUE(rows[0].autoStart);
    int shown = 0;
    for (const TunnelGroup& group : manager->instances())
        for (const TunnelRow& row : group.rows) {
            ++shown;
            EXPECT_EQ(group.paneId, 2u);
            EXPECT_TRUE(row.hasInstance);
            EXPECT_EQ(row.forward.id, rows[0].id);
        }
    EXPECT_EQ(shown, 1) << "the saved row and its running tunnel are one row of the pane";
}

} // namespace
} // namespace ovrin::test
