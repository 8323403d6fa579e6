// Stopping a cluster while its poll hangs on a manager that froze mid-command: the manager returns at once, for a
// removal (the cluster editor's save and "swarm.enabled" going off end up there too), a failover to the next
// candidate, and the manager's own end at quit.
#include "swarm/engine/SwarmManager.h"

#include "app/EventBus.h"
#include "app/platform/NotificationCenter.h"
#include "tests/support/SshTestHome.h"
#include "tests/support/SshdServer.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>

namespace ovrin::swarm {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class SwarmManagerStopSshdTest : public test::SshdTest {
protected:
    test::SshdServer::Options options() const override {
        test::SshdServer::Options o;
        o.extraConfig = test::kPlainShellConfig;
        return o;
    }

    // A cluster whose "docker" marks that a poll reached the manager, then never answers: the poll waits on its
    // 15 s time-out unless something cuts it short. Returns once that poll is under way.
    void addHangingCluster(SwarmManager& manager, const std::string& id, int candidates = 1) {
        const std::filesystem::path marker = home.path() / (id + ".polling");
        const std::filesystem::path docker = home.path() / (id + ".docker");
        test::writeFile(docker, "#!/bin/sh\ntouch '" + marker.string() + "'\nexec sleep 600\n");
        std::filesystem::permissions(docker, std::filesystem::perms::owner_all);
        std::vector<SwarmManager::Candidate> list;
        for (int i = 1; i <= candidates; ++i) {
            SwarmManager::Candidate candidate;
            candidate.profileId = std::to_string(i);
            candidate.name = "mgr" + std::to_string(i);
            candidate.host = server->host();
            candidate.hops = {test::keyHop(*server)};
            list.push_back(candidate);
        }
        CollectorConfig config;
        config.dockerCommand = docker.string();
        manager.addCluster(id, id, list, config, MonitorTiming{}, false);
        ASSERT_TRUE(test::waitUntil([&] { return std::filesystem::exists(marker); }, 60s)) << id;
    }

    test::ScopedHome home;
    EventBus bus;
    NotificationCenter notifications;
};

TEST_F(SwarmManagerStopSshdTest, RemovingAClusterWhosePollHangsOnAFrozenManagerReturnsAtOnce) {
    SwarmManager manager(bus, notifications, nullptr);
    addHangingCluster(manager, "cluster-1");
    if (HasFatalFailure()) return;
    server->pauseConnections();
    manager.tick();

    const auto t0 = Clock::now();
    manager.removeCluster("cluster-1");
    EXPECT_LT(Clock::now() - t0, 2s);
    EXPECT_EQ(manager.clusterStatus("cluster-1"), nullptr);
    EXPECT_EQ(manager.exec("cluster-1", "true", 1000).stderrText, "No such cluster.");
    server->resumeConnections();
}

TEST_F(SwarmManagerStopSshdTest, TheManagerEndsAtOnceWhileTwoClustersHangOnAFrozenManager) {
    auto manager = std::make_unique<SwarmManager>(bus, notifications, nullptr);
    addHangingCluster(*manager, "cluster-1");
    addHangingCluster(*manager, "cluster-2", 2);
    if (HasFatalFailure()) return;
    server->pauseConnections();
    manager->tick();

    const auto t0 = Clock::now();
    manager.reset();
    EXPECT_LT(Clock::now() - t0, 2s);
    server->resumeConnections();
}

} // namespace
} // namespace ovrin::swarm
