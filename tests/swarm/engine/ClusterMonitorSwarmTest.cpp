#include "swarm/engine/ClusterMonitor.h"
#include "swarm/engine/SwarmSession.h"

#include "ssh/StreamHandle.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/DockerSwarm.h"
#include "tests/support/SshTestHome.h"
#include "tests/support/SshdServer.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <chrono>

namespace ovrin::swarm {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A monitor over a real session to an sshd whose commands reach the test swarm's manager, events stream on.
class ClusterMonitorSwarmTest : public test::DockerSwarmTest {
protected:
    void SetUp() override {
        test::DockerSwarmTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        test::SshdServer::Options options;
        options.extraConfig = test::kPlainShellConfig;
        options.sessionEnv.push_back("DOCKER_HOST=" + swarm->dockerHost());
        std::string error;
        server = test::SshdServer::start(options, error);
        ASSERT_TRUE(server) << error;
        session = std::make_shared<SwarmSession>(std::vector<HopConfig>{test::keyHop(*server)}, "shop");
    }
    void TearDown() override {
        if (monitor) monitor->stop();
        if (session) session->stop();
    }
    void startMonitor(const MonitorTiming& timing) {
        const CollectorConfig config{test::DockerSwarm::kDocker};
        monitor = std::make_unique<ClusterMonitor>(sessionCollectorFactory(session, config), timing);
        auto s = session;
        monitor->setEventsStreamFactory([s, config] { return s->openStream(eventsCommand(config)); });
        monitor->start();
    }
    std::vector<PollOutcome> drain() {
        auto more = monitor->takePending();
        outcomes.insert(outcomes.end(), more.begin(), more.end());
        return outcomes;
    }
    int count(PollOutcomeKind kind) {
        drain();
        int n = 0;
        for (const auto& o : outcomes) n += o.kind == static_cast<int32_t>(kind);
        return n;
    }

    test::ScopedHome home;
    std::unique_ptr<test::SshdServer> server;
    std::shared_ptr<SwarmSession> session;
    std::unique_ptr<ClusterMonitor> monitor;
    std::vector<PollOutcome> outcomes;
};

TEST_F(ClusterMonitorSwarmTest, ScalingFromOutsideGivesOneEarlyPollHalfASecondLater) {
    test::CapturedLog log;
    MonitorTiming timing;
    timing.pollIntervalMs = 600000;
    timing.taskPollIntervalMs = 600000;
    startMonitor(timing);
    ASSERT_TRUE(test::waitUntil([&] { return monitor->publishedSeq() >= 1; }, 60s)) << session->error();
    ASSERT_TRUE(test::waitUntil([&] { return log.contains("Swarm: events stream open"); }, 60s));
    // The remote `docker events` subscribes a moment after its channel opens: touch the service until an event
    // gets through, so the measurement below starts with a listening stream.
    int warm = 0;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            const int64_t seq = monitor->publishedSeq();
            swarm->docker({"service", "update", "--detach", "--label-add", "warm=" + std::to_string(++warm), "shop_web"});
            return test::waitUntil([&] { return monitor->publishedSeq() > seq; }, 3s);
        },
        90s));
    const int64_t seqBefore = monitor->publishedSeq();

    const auto t0 = Clock::now();
    auto scaled = swarm->docker({"service", "scale", "--detach", "shop_web=3"});
    ASSERT_EQ(scaled.exitCode, 0) << scaled.err;
    // A warm-up event that arrives late may still bring a poll of its own before the scale: wait for the poll
    // that shows the new replica count.
    const auto showsScaled = [&] {
        if (monitor->publishedSeq() <= seqBefore) return false;
        const auto snapshot = monitor->latest();
        if (!snapshot) return false;
        for (const auto& s : snapshot->services)
            if (s.name == "shop_web") return s.desiredReplicas == 3;
        return false;
    };
    // The scheduled polls are ten minutes apart, so a poll within two minutes is the early one; a loaded machine
    // stretches the event's way through the daemon and the poll's own commands well past ten seconds.
    ASSERT_TRUE(test::waitUntil(showsScaled, 120s));
    const auto pollAt = Clock::now() - t0;
    EXPECT_GE(pollAt, 450ms);
    EXPECT_LT(pollAt, 120s);
    EXPECT_TRUE(log.contains("Swarm: reconciling early — docker events"));

    // Restore the shared swarm.
    auto back = swarm->docker({"service", "scale", "--detach", "shop_web=2"});
    EXPECT_EQ(back.exitCode, 0) << back.err;
    EXPECT_TRUE(swarm->waitForReplicas("shop_web", "2/2"));
}

TEST_F(ClusterMonitorSwarmTest, SshdDownThenBackIsLostOnceWithDoublingBackOffThenRegainedOnce) {
    MonitorTiming timing;
    // Intervals shorter than the back-off: only the back-off spaces the retries.
    timing.pollIntervalMs = 150;
    timing.taskPollIntervalMs = 60000;
    timing.unreachableAfterMs = 1000;
    timing.backoff = BackoffPolicy{200, 300000, 2.0, 0.25};
    startMonitor(timing);
    ASSERT_TRUE(test::waitUntil([&] { return monitor->publishedSeq() >= 1; }, 60s)) << session->error();
    drain();
    outcomes.clear();

    server->goDown();
    // Five failed polls after the last success: 200, 400, 800, 1600 ms apart, each within a quarter.
    ASSERT_TRUE(test::waitUntil([&] { return count(PollOutcomeKind::PollFailed) >= 5; }, 60s));
    std::string error;
    ASSERT_TRUE(server->restart(error)) << error;
    ASSERT_TRUE(test::waitUntil([&] { return count(PollOutcomeKind::ContactRegained) >= 1; }, 60s));

    std::vector<int64_t> failedAt;
    for (const auto& o : outcomes)
        if (o.kind == static_cast<int32_t>(PollOutcomeKind::PollFailed)) failedAt.push_back(o.atMs);
    int64_t nominal = 200;
    for (size_t i = 1; i < 5; ++i, nominal *= 2) {
        const int64_t gap = failedAt[i] - failedAt[i - 1];
        EXPECT_GE(gap, nominal * 3 / 4) << "retry " << i;
        // A loaded machine adds the poll itself and the wake to the delay, never takes from it.
        EXPECT_LE(gap, nominal * 5 / 4 + 400) << "retry " << i;
    }
    EXPECT_EQ(count(PollOutcomeKind::ContactLost), 1);
    EXPECT_EQ(count(PollOutcomeKind::ContactRegained), 1);
    EXPECT_FALSE(monitor->unreachable());
    EXPECT_EQ(session->state(), SessionState::Connected);
}

} // namespace
} // namespace ovrin::swarm
