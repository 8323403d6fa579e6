/*
 * Runs the manager against a real Docker swarm behind real SSH servers, so that failover is driven
 * by the errors docker and the connection themselves produce. The fixture lists three candidates,
 * a dead port, a worker and the manager, and the test ticks until the stack's service shows up,
 * then reads the route taken from the log. A second manager on the same store must then begin with
 * the candidate that worked. The store is what carries that knowledge from one to the other.
 */
#include "swarm/engine/SwarmManager.h"

#include "app/EventBus.h"
#include "app/platform/NotificationCenter.h"
#include "swarm/engine/SwarmStore.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/DockerSwarm.h"
#include "tests/support/SshTestHome.h"
#include "tests/support/SshdServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>

namespace ovrin::swarm {
namespace {

using namespace std::chrono_literals;

// A loopback port nothing listens on: bound once to get a free number, then released.
int closedLoopbackPort() {
    // Port 0 in the bind asks the system for a free port and getsockname tells which one it gave.
    // If either call fails the result stays 0.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof(addr);
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

// Candidates in the order a user might list them: a host that is down, a worker of the swarm, its manager. Each
// live one is an sshd whose commands reach that node's Docker daemon.
class SwarmManagerSwarmTest : public test::DockerSwarmTest {
protected:
    void SetUp() override {
        test::DockerSwarmTest::SetUp();
        // A skip or a fatal failure in the base set-up does not end this function, and swarm may
        // not be usable then.
        if (IsSkipped() || HasFatalFailure()) return;
        std::string error;
        test::DockerDaemon* worker = swarm->addWorker("swarm-worker-m", error);
        ASSERT_NE(worker, nullptr) << error;
        workerServer = startSshd(worker->dockerHost());
        managerServer = startSshd(swarm->dockerHost());
        // startSshd records a failure but still returns null, so this check has to stop the set-up
        // before both servers are dereferenced below.
        ASSERT_TRUE(workerServer && managerServer);

        SwarmManager::Candidate down;
        down.profileId = "1";
        down.name = "down";
        down.host = "127.0.0.1";
        // The hop is a valid one for the manager's server with just the port replaced, so the
        // closed port is the reason this candidate fails.
        down.hops = {test::keyHop(*managerServer)};
        down.hops.back().port = closedLoopbackPort();
        candidates.push_back(down);
        candidates.push_back(candidate("2", "swarm-worker-m", *workerServer));
        candidates.push_back(candidate("3", "swarm-manager", *managerServer));
        store = std::make_unique<SwarmStore>((dir / "swarm.db").string());
    }

    // Commands run in this server's sessions get DOCKER_HOST in their environment, which lets one
    // machine play several swarm nodes: the same docker command reaches a different daemon through
    // each server.
    std::unique_ptr<test::SshdServer> startSshd(const std::string& dockerHost) {
        test::SshdServer::Options options;
        options.extraConfig = test::kPlainShellConfig;
        options.sessionEnv.push_back("DOCKER_HOST=" + dockerHost);
        std::string error;
        auto server = test::SshdServer::start(options, error);
        EXPECT_TRUE(server) << error;
        return server;
    }

    static SwarmManager::Candidate candidate(const std::string& id, const std::string& name,
                                             const test::SshdServer& server) {
        SwarmManager::Candidate c;
        c.profileId = id;
        c.name = name;
        c.host = "127.0.0.1";
        c.hops = {test::keyHop(server, name)};
        return c;
    }

    // Short waits between retries keep the repeated failures on the dead host from using up the
    // test's time.
    static MonitorTiming quickRetries() {
        MonitorTiming timing;
        timing.backoff.initialMs = 100;
        timing.backoff.maxMs = 400;
        return timing;
    }

    void addCluster(SwarmManager& manager) {
        manager.addCluster("cluster-1", "shop", candidates, CollectorConfig{.dockerCommand = test::DockerSwarm::kDocker},
                           quickRetries(), false);
    }

    // The condition is checked right after a tick, so it sees what that tick took over. The result
    // is false if 120 s pass first.
    bool tickUntil(SwarmManager& manager, const std::function<bool()>& condition) {
        return test::waitUntil([&] {
            manager.tick();
            return condition();
        }, 120s);
    }

    // Both null checks are needed while polling: the status may be absent, and latest is empty
    // until a poll has succeeded.
    static bool hasShopWeb(const SwarmManager& manager) {
        const auto* status = manager.clusterStatus("cluster-1");
        if (status == nullptr || !status->latest) return false;
        for (const auto& s : status->latest->services)
            if (s.name == "shop_web") return true;
        return false;
    }

    test::ScopedHome home;
    test::TempDir dir{"ovrin-swarm-manager"};
    std::unique_ptr<test::SshdServer> workerServer;
    std::unique_ptr<test::SshdServer> managerServer;
    std::vector<SwarmManager::Candidate> candidates;
    // Declared after dir, so it is destroyed before the directory that holds its database file.
    std::unique_ptr<SwarmStore> store;
    EventBus bus;
    NotificationCenter notifications;
};

TEST_F(SwarmManagerSwarmTest, MovesPastADeadHostAndAWorkerToTheManagerAndStartsThereNextTime) {
    test::CapturedLog log;
    {
        // The inner scope ends this manager before the stored profile is read and before the
        // second manager uses the same store.
        SwarmManager manager(bus, notifications, store.get());
        addCluster(manager);
        ASSERT_TRUE(tickUntil(manager, [&] { return hasShopWeb(manager); })) << log.text();
        const std::string text = log.text();
        const auto initial = text.find("Swarm: 'shop' monitoring via 127.0.0.1 (initial, candidate 1/3)");
        const auto toWorker = text.find("(transport dead, candidate 2/3)");
        const auto toManager = text.find("(not a manager, candidate 3/3)");
        ASSERT_NE(initial, std::string::npos) << text;
        ASSERT_NE(toWorker, std::string::npos) << text;
        ASSERT_NE(toManager, std::string::npos) << text;
        // Finding the three lines is not enough; their positions in the log prove the order of the
        // moves.
        EXPECT_LT(initial, toWorker);
        EXPECT_LT(toWorker, toManager);
        // The worker answered once, with the sentence that moves on at once.
        EXPECT_EQ(log.count(spdlog::level::debug, "poll failed — This node is not a swarm manager"), 1) << text;
        EXPECT_EQ(manager.currentProfileId("cluster-1"), 3);
        EXPECT_TRUE(manager.unlistedManagers("cluster-1").empty());
    }
    EXPECT_EQ(store->loadLastGoodProfile("cluster-1"), "3");

    test::CapturedLog restart;
    SwarmManager manager(bus, notifications, store.get());
    addCluster(manager);
    EXPECT_TRUE(restart.contains("Swarm: 'shop' monitoring via 127.0.0.1 (initial, candidate 1/3)"));
    EXPECT_EQ(manager.currentProfileId("cluster-1"), 3);
    ASSERT_TRUE(tickUntil(manager, [&] { return hasShopWeb(manager); })) << restart.text();
    EXPECT_FALSE(restart.contains("transport dead")) << restart.text();
    EXPECT_FALSE(restart.contains("not a manager")) << restart.text();
}

} // namespace
} // namespace ovrin::swarm
