#include "swarm/engine/SwarmManager.h"

#include "app/EventBus.h"
#include "app/platform/NotificationCenter.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/SilentPeer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace ovrin::swarm {
namespace {

// The program quits while the only candidate's SSH connect waits for a greeting that never comes: the manager's
// destruction abandons the attempt instead of waiting for it.
TEST(SwarmManagerShutdown, EndsAtOnceWhileAConnectHangs) {
    test::CapturedLog log;
    test::SilentPeer peer;
    EventBus bus;
    NotificationCenter notifications;
    auto manager = std::make_unique<SwarmManager>(bus, notifications, nullptr);
    SwarmManager::Candidate candidate;
    candidate.profileId = "7";
    candidate.name = "silent";
    candidate.host = "127.0.0.1";
    HopConfig hop;
    hop.host = "127.0.0.1";
    hop.port = peer.port();
    hop.user = "nobody";
    candidate.hops.push_back(hop);
    manager->addCluster("cluster-7", "silent", {candidate}, {}, MonitorTiming{}, false);
    ASSERT_TRUE(test::connectedAtLeast(log, 1)) << log.text();
    manager->tick();
    EXPECT_EQ(manager->exec("cluster-7", "true", 30000).ok, false);

    const auto start = std::chrono::steady_clock::now();
    manager.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

} // namespace
} // namespace ovrin::swarm
