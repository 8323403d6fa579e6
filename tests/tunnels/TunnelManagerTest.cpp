#include "tunnels/TunnelManager.h"

#include "connections/ConnectionDb.h"
#include "ssh/SshTransport.h"
#include "tests/support/TempDir.h"

#include <algorithm>
#include <arpa/inet.h>
#include <map>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ovrin::test {
namespace {

PortForward forwardOf(PortForwardType type, int localPort, std::string remoteHost = "", int remotePort = 0) {
    PortForward f;
    f.type = type;
    f.localHost = "127.0.0.1";
    f.localPort = localPort;
    f.remoteHost = std::move(remoteHost);
    f.remotePort = remotePort;
    return f;
}

// A loopback listener the test holds, so its port counts as taken by another process.
struct HeldPort {
    int fd = -1;
    int port = 0;
    HeldPort() {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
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

// A port free a moment ago (taken and given back).
int freePort() { return HeldPort().port; }

// The manager over a real connections.db. Sessions carry a real transport that is never started: its forwards
// stay queued, so instances stay "starting", which is all the validation and snapshot rules look at.
class TunnelManagerTest : public ::testing::Test {
protected:
    ConnectionProfile addProfile(const std::string& name, const std::string& host) {
        ConnectionProfile p;
        p.name = name;
        p.hostname = host;
        p.id = db.createProfile(p);
        return p;
    }
    int addForward(int connectionId, int localPort, bool autoStart = false, const std::string& label = "") {
        PortForward f = forwardOf(PortForwardType::Local, localPort, "db.internal", 5432);
        f.connectionId = connectionId;
        f.autoStart = autoStart;
        f.label = label;
        return manager.saveForward(f);
    }
    void connectPane(uint32_t paneId, const ConnectionProfile& profile) {
        manager.onSessionConnected(paneId, profile.id, &transport, profile);
    }
    const TunnelGroup* groupOfPane(const std::vector<TunnelGroup>& groups, uint32_t paneId) {
        for (const auto& g : groups)
            if (g.live && g.paneId == paneId) return &g;
        return nullptr;
    }

    TempDir dir{"ovrin-tunnels"};
    ConnectionDb db{(dir / "connections.db").string()};
    SshTransport transport{nullptr, nullptr, INVALID_SOCKET};
    TunnelManager manager{db};
};

struct StartCase {
    const char* name;
    PortForward forward;
    bool withSession;
    std::string expected;
};

class TunnelStartValidationTest : public TunnelManagerTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(TunnelStartValidationTest, FirstBrokenRuleGivesItsSentence) {
    const auto& c = GetParam();
    if (c.withSession) manager.onSessionConnected(7, 0, &transport, ConnectionProfile{});
    EXPECT_EQ(manager.startTunnel(7, c.forward), c.expected) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    TunnelManager, TunnelStartValidationTest,
    ::testing::Values(
        StartCase{"remote listen port 0", forwardOf(PortForwardType::Remote, 0, "h", 80), true,
                  "Remote listen port must be between 1 and 65535."},
        StartCase{"dynamic port 70000, before any host check", forwardOf(PortForwardType::Dynamic, 70000), true,
                  "Local port must be between 1 and 65535."},
        StartCase{"local port 0", forwardOf(PortForwardType::Local, 0, "h", 80), true,
                  "Local port must be between 1 and 65535."},
        StartCase{"local without remote host", forwardOf(PortForwardType::Local, 8080, "", 80), true,
                  "Remote host is required."},
        StartCase{"remote without local forward host", forwardOf(PortForwardType::Remote, 8080, "", 80), true,
                  "Local forward host is required."},
        StartCase{"local remote port 0", forwardOf(PortForwardType::Local, 8080, "h", 0), true,
                  "Remote port must be between 1 and 65535."},
        StartCase{"remote target port 70000", forwardOf(PortForwardType::Remote, 8080, "h", 70000), true,
                  "Local forward port must be between 1 and 65535."},
        StartCase{"dynamic without host or remote port passes validation", forwardOf(PortForwardType::Dynamic, 8080),
                  false, "That connection is not active."},
        StartCase{"valid local forward on a pane without a session", forwardOf(PortForwardType::Local, 8080, "h", 80),
                  false, "That connection is not active."}),
    [](const auto& info) {
        std::string n = info.param.name;
        for (auto& ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

TEST_F(TunnelManagerTest, LocalPortRulesAndTheInstanceCounter) {
    manager.onSessionConnected(1, 0, &transport, ConnectionProfile{});
    manager.onSessionConnected(2, 0, &transport, ConnectionProfile{});
    const int port = freePort();
    const PortForward local = forwardOf(PortForwardType::Local, port, "h", 80);
    ASSERT_EQ(manager.startTunnel(1, local), "");
    EXPECT_EQ(manager.startTunnel(1, local), "A tunnel on local port " + std::to_string(port) + " is already running.");
    // A dynamic forward on the same host and port is the same listener.
    EXPECT_EQ(manager.startTunnel(1, forwardOf(PortForwardType::Dynamic, port)),
              "A tunnel on local port " + std::to_string(port) + " is already running.");
    // Another pane is not checked against this one (its probe finds the port free: nothing is bound yet).
    EXPECT_EQ(manager.startTunnel(2, local), "");

    HeldPort held;
    const std::string inUse =
        "Port " + std::to_string(held.port) + " is already in use by another process. Choose a different local port.";
    EXPECT_EQ(manager.startTunnel(1, forwardOf(PortForwardType::Local, held.port, "h", 80)), inUse);
    EXPECT_EQ(manager.startTunnel(1, forwardOf(PortForwardType::Dynamic, held.port)), inUse);
    // The probe takes only IPv4 literals and the loopback and any-address names.
    PortForward named = forwardOf(PortForwardType::Local, freePort(), "h", 80);
    named.localHost = "example.com";
    EXPECT_EQ(manager.startTunnel(1, named),
              "Port " + std::to_string(named.localPort) +
                  " is already in use by another process. Choose a different local port.");
    // A remote forward listens on the server: neither the duplicate check nor the local probe applies.
    EXPECT_EQ(manager.startTunnel(1, forwardOf(PortForwardType::Remote, held.port, "h", 80)), "");
    EXPECT_EQ(manager.startTunnel(1, forwardOf(PortForwardType::Remote, held.port, "h", 80)), "");

    // Only successful starts took ids: 1 and 2 above, then the two remote ones.
    std::vector<int> ids;
    for (const auto& g : manager.instances())
        for (const auto& r : g.rows) ids.push_back(r.instanceId);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<int>{1, 2, 3, 4}));
}

TEST_F(TunnelManagerTest, EmptyManagerGivesAnEmptySnapshot) {
    EXPECT_TRUE(manager.instances().empty());
    EXPECT_FALSE(manager.hasActiveSessions());
    EXPECT_EQ(manager.transportForPane(3), nullptr);
    manager.stopTunnel(42);  // no such instance: nothing happens
    manager.onSessionClosed(3);
    manager.tick();
    EXPECT_TRUE(manager.instances().empty());
}

TEST_F(TunnelManagerTest, SnapshotMergesSavedForwardsWithInstances) {
    const auto web = addProfile("web", "web.example");
    const auto bare = addProfile("", "bare.example");
    const int f1 = addForward(web.id, freePort(), false, "first");
    const int f2 = addForward(web.id, freePort(), false, "second");
    const int f3 = addForward(bare.id, freePort());

    connectPane(1, web);
    connectPane(2, web);
    manager.onSessionConnected(3, 0, &transport, ConnectionProfile{.name = "quick", .hostname = "q.example"});
    EXPECT_TRUE(manager.hasActiveSessions());
    EXPECT_EQ(manager.transportForPane(2), &transport);

    auto saved = db.portForwardsFor(web.id);
    ASSERT_EQ(saved.size(), 2u);
    ASSERT_EQ(manager.startTunnel(1, saved[0]), "");  // instance 1
    PortForward second = saved[0];
    second.localPort = freePort();
    ASSERT_EQ(manager.startTunnel(1, second), "");  // instance 2: a second instance of forward f1
    PortForward adHoc = forwardOf(PortForwardType::Dynamic, freePort());
    ASSERT_EQ(manager.startTunnel(3, adHoc), "");  // instance 3, unsaved, on the quick-connect pane

    const auto groups = manager.instances();
    ASSERT_EQ(groups.size(), 4u);
    const TunnelGroup* pane1 = groupOfPane(groups, 1);
    ASSERT_NE(pane1, nullptr);
    EXPECT_EQ(pane1->label, "web");
    EXPECT_EQ(pane1->host, "web.example");
    ASSERT_EQ(pane1->rows.size(), 3u);
    EXPECT_EQ(pane1->rows[0].forward.id, f1);
    EXPECT_EQ(pane1->rows[0].instanceId, 1);
    EXPECT_EQ(pane1->rows[0].state, 1);
    EXPECT_EQ(pane1->rows[1].forward.id, f2);
    EXPECT_FALSE(pane1->rows[1].hasInstance);
    EXPECT_EQ(pane1->rows[2].instanceId, 2);
    EXPECT_EQ(pane1->rows[2].forward.localPort, second.localPort);

    // A second live pane of the same connection lists the same saved rows, none of them running there.
    const TunnelGroup* pane2 = groupOfPane(groups, 2);
    ASSERT_NE(pane2, nullptr);
    ASSERT_EQ(pane2->rows.size(), 2u);
    EXPECT_FALSE(pane2->rows[0].hasInstance);

    // The quick-connect pane lists only what was started on it.
    const TunnelGroup* quick = groupOfPane(groups, 3);
    ASSERT_NE(quick, nullptr);
    ASSERT_EQ(quick->rows.size(), 1u);
    EXPECT_EQ(quick->rows[0].instanceId, 3);
    EXPECT_EQ(quick->rows[0].forward.id, 0);

    // A connection without a session: saved rows only, labelled by the hostname when the name is empty.
    const TunnelGroup& offline = groups[3];
    EXPECT_FALSE(offline.live);
    EXPECT_EQ(offline.paneId, 0u);
    EXPECT_EQ(offline.connectionId, bare.id);
    EXPECT_EQ(offline.label, "bare.example");
    EXPECT_EQ(offline.host, "");
    ASSERT_EQ(offline.rows.size(), 1u);
    EXPECT_EQ(offline.rows[0].forward.id, f3);

    // Deleting a running forward's row leaves its instance running, as an extra row of its pane.
    manager.deleteForward(f1);
    const auto after = manager.instances();
    const TunnelGroup* pane1After = groupOfPane(after, 1);
    ASSERT_NE(pane1After, nullptr);
    ASSERT_EQ(pane1After->rows.size(), 3u);
    EXPECT_EQ(pane1After->rows[0].forward.id, f2);
    EXPECT_FALSE(pane1After->rows[0].hasInstance);
    EXPECT_EQ(pane1After->rows[1].instanceId, 1);
    EXPECT_EQ(pane1After->rows[1].forward.id, f1);
    EXPECT_EQ(pane1After->rows[2].instanceId, 2);

    // A closed session takes its instances with it; its connection's saved rows stay on the other pane.
    manager.onSessionClosed(1);
    for (const auto& g : manager.instances())
        for (const auto& r : g.rows) EXPECT_NE(r.instanceId, 1) << g.label;
    EXPECT_EQ(groupOfPane(manager.instances(), 1), nullptr);
}

TEST_F(TunnelManagerTest, SaveUpdatesByIdAndTheSnapshotFollowsOnlyAfterItsOwnWritesOrMarkStale) {
    const auto web = addProfile("web", "web.example");
    const int id = addForward(web.id, 2000, false, "before");
    PortForward f = db.portForwardsFor(web.id).at(0);
    f.label = "after";
    EXPECT_EQ(manager.saveForward(f), id);
    ASSERT_EQ(manager.instances().at(0).rows.at(0).forward.label, "after");

    // Written behind the manager's back: the cached snapshot does not see it ...
    ConnectionProfile renamed = *db.getProfile(web.id);
    renamed.name = "web-renamed";
    db.updateProfile(renamed);
    EXPECT_EQ(manager.instances().at(0).label, "web");
    // ... until the program reports the profile change.
    manager.markStale();
    EXPECT_EQ(manager.instances().at(0).label, "web-renamed");

    // A live session's label follows a rename too, and a deleted profile's forwards leave with it.
    connectPane(1, renamed);
    renamed.name = "web-again";
    db.updateProfile(renamed);
    manager.markStale();
    ASSERT_EQ(manager.instances().size(), 1u);
    EXPECT_EQ(manager.instances()[0].label, "web-again");
    manager.onSessionClosed(1);
    db.deleteProfile(web.id);
    EXPECT_EQ(manager.instances().size(), 1u);  // still cached
    manager.markStale();
    EXPECT_TRUE(manager.instances().empty());
}

TEST_F(TunnelManagerTest, SessionStartAutoStartsMarkedForwardsAndAReconnectReplacesThem) {
    const auto web = addProfile("web", "web.example");
    const int manual = addForward(web.id, freePort(), false);
    const int automatic = addForward(web.id, freePort(), true);
    // Refused at start (the port is held): logged, and the next forward is still tried.
    HeldPort held;
    const int refused = addForward(web.id, held.port, true);
    const int automatic2 = addForward(web.id, freePort(), true);

    connectPane(5, web);
    auto rowsOf = [&] {
        std::map<int, int> instanceByForward;
        for (const auto& r : groupOfPane(manager.instances(), 5)->rows)
            if (r.hasInstance) instanceByForward[r.forward.id] = r.instanceId;
        return instanceByForward;
    };
    EXPECT_EQ(rowsOf(), (std::map<int, int>{{automatic, 1}, {automatic2, 2}}));
    EXPECT_FALSE(rowsOf().contains(manual));
    EXPECT_FALSE(rowsOf().contains(refused));

    // The same pane coming up again drops what the earlier session left and starts afresh, with new ids.
    connectPane(5, web);
    EXPECT_EQ(rowsOf(), (std::map<int, int>{{automatic, 3}, {automatic2, 4}}));
    ASSERT_EQ(manager.instances().size(), 1u);
}

} // namespace
} // namespace ovrin::test
