// Why polls fail, as real peers say it and the cluster tab's notices explain it: the engine polls over SSH (a
// closed port, a docker client with no daemon behind its socket, a daemon in no swarm), and the tab sorts the error
// it records into the notice's class.
#include "swarm/ui/SwarmTabContent.h"

#include "app/EventBus.h"
#include "app/platform/NotificationCenter.h"
#include "swarm/engine/SwarmManager.h"
#include "terminal/tabs/TabHostContext.h"
#include "tests/support/DockerSwarm.h"
#include "tests/support/SshTestHome.h"
#include "tests/support/SshdServer.h"
#include "tests/support/Subprocess.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

namespace ovrin {
namespace {

using namespace std::chrono_literals;

class SwarmPollFailureSwarmTest : public test::SshdTest {
protected:
    void SetUp() override {
        std::string skipReason, error;
        swarm = test::DockerSwarm::shared(skipReason, error);
        if (!skipReason.empty()) GTEST_SKIP() << skipReason;
        ASSERT_NE(swarm, nullptr) << "the test swarm did not start: " << error;
        test::SshdTest::SetUp();
    }

    test::SshdServer::Options options() const override {
        test::SshdServer::Options o;
        o.extraConfig = test::kPlainShellConfig;
        return o;
    }

    // Polls one cluster through `hop` with `docker` until a poll has failed with a reason; the tab's failure class.
    int failureClassOf(const HopConfig& hop, const std::string& docker) {
        swarm::SwarmManager manager(bus, notifications, nullptr);
        swarm::SwarmManager::Candidate candidate;
        candidate.profileId = "1";
        candidate.name = "mgr";
        candidate.host = hop.host;
        candidate.hops = {hop};
        swarm::CollectorConfig config;
        config.dockerCommand = docker;
        swarm::MonitorTiming timing;
        timing.pollIntervalMs = 500;
        timing.backoff = {200, 1000, 2.0, 0.0};
        manager.addCluster("cluster-1", "prod", {candidate}, config, timing, false);
        SwarmTabContent tab(&manager, "cluster-1");
        TabHostContext ctx;
        const bool failed = test::waitUntil(
            [&] {
                manager.tick();
                tab.update(ctx);
                // The first failures come while the session still connects: no reason yet, no notice.
                return tab.view.connectionPhase == 1 && tab.view.pollFailureClass != 0;
            },
            120s);
        EXPECT_TRUE(failed) << "phase " << tab.view.connectionPhase;
        error = tab.snapshotError;
        return tab.view.pollFailureClass;
    }

    test::ScopedHome home;
    EventBus bus;
    NotificationCenter notifications;
    test::DockerSwarm* swarm = nullptr;
    std::string error;
};

TEST_F(SwarmPollFailureSwarmTest, AClosedSshPortIsAnUnreachableHost) {
    HopConfig hop = test::keyHop(*server);
    hop.port = test::freeLoopbackPort();
    EXPECT_EQ(failureClassOf(hop, test::DockerSwarm::kDocker), 1) << error;
    EXPECT_FALSE(error.empty());
}

TEST_F(SwarmPollFailureSwarmTest, ADockerClientWithoutItsDaemonIsDockerNotAnswering) {
    const std::string docker = std::string("DOCKER_HOST=unix://") + (home.path() / "missing.sock").string() + " " +
                               test::DockerSwarm::kDocker;
    EXPECT_EQ(failureClassOf(test::keyHop(*server), docker), 2) << error;
    EXPECT_NE(error.find("Cannot connect to the Docker daemon"), std::string::npos) << error;
}

TEST_F(SwarmPollFailureSwarmTest, ADaemonInNoSwarmIsNoLongerAManager) {
    std::string startError;
    test::DockerDaemon* lone = swarm->addDaemon("lone-tab", startError);
    ASSERT_NE(lone, nullptr) << startError;
    const std::string docker = "DOCKER_HOST=" + lone->dockerHost() + " " + test::DockerSwarm::kDocker;
    EXPECT_EQ(failureClassOf(test::keyHop(*server), docker), 3) << error;
}

// A docker whose inspects fail, silently or with the daemon's complaint, while everything else answers: the poll
// is a failure the tab explains, never a cluster of no nodes and no services, all converged.
TEST_F(SwarmPollFailureSwarmTest, FailingInspectsAreAFailedPollNotAnEmptyCluster) {
    struct Case {
        const char* name;
        const char* complaint;
        int expectedClass;
        const char* errorHas;
    };
    const Case cases[] = {
        {"silent", "", 5, "failed listing(s): nodes (exit status 123), services (exit status 123)"},
        {"no-leader", "Error response from daemon: rpc error: code = Unknown desc = The swarm does not have a leader",
         4, "\u2014 Error response from daemon: rpc error"},
    };
    for (const Case& c : cases) {
        const std::filesystem::path docker = home.path() / (std::string("docker-") + c.name);
        std::string script = "#!/bin/sh\ncase \"$1 $2\" in\n  \"node inspect\"|\"service inspect\")\n";
        if (*c.complaint != '\0') script += "    echo '" + std::string(c.complaint) + "' >&2\n";
        script += "    exit 1;;\nesac\nDOCKER_HOST=" + swarm->dockerHost() + " exec " +
                  std::string(test::DockerSwarm::kDocker) + " \"$@\"\n";
        test::writeFile(docker, script);
        std::filesystem::permissions(docker, std::filesystem::perms::owner_all);
        EXPECT_EQ(failureClassOf(test::keyHop(*server), docker.string()), c.expectedClass) << c.name << ": " << error;
        EXPECT_NE(error.find(c.errorHas), std::string::npos) << c.name << ": " << error;
    }
}

} // namespace
} // namespace ovrin
