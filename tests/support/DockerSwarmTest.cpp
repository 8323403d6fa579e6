#include "tests/support/DockerSwarm.h"

#include "tests/support/SshdServer.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

namespace ovrin::test {
namespace {

using namespace std::chrono_literals;

class DockerSwarmFixtureTest : public DockerSwarmTest {};

// The swarm every swarm test starts from: one leader that is a reachable manager, the stack service at 2/2 and the
// failing service whose tasks leave exit-code history.
TEST_F(DockerSwarmFixtureTest, StartsAManagerWithTheStackServiceAndTheFailingService) {
    EXPECT_EQ(swarm->dockerOutput({"info", "--format", "{{.Swarm.LocalNodeState}} {{.Swarm.ControlAvailable}}"}),
              "active true");
    EXPECT_EQ(swarm->dockerOutput({"node", "ls", "--format", "{{.ManagerStatus}} {{.Status}}"}), "Leader Ready");
    EXPECT_EQ(swarm->dockerOutput({"service", "inspect", "shop_web", "--format",
                                   "{{index .Spec.Labels \"com.docker.stack.namespace\"}}"}),
              "shop");
    EXPECT_TRUE(swarm->waitForReplicas("shop_web", "2/2"));
    EXPECT_TRUE(waitUntil(
        [&] {
            return swarm->dockerOutput({"service", "ps", "api", "--no-trunc", "--format", "{{.Error}}"})
                       .find("task: non-zero exit (1)") != std::string::npos;
        },
        120s))
        << swarm->dockerOutput({"service", "ps", "api", "--no-trunc"});
    RecordProperty("start_ms", static_cast<int>(swarm->startDuration().count()));
}

// A worker is a swarm member whose daemon refuses manager commands; a daemon that never joined is in no swarm.
TEST_F(DockerSwarmFixtureTest, WorkerJoinsUnderItsHostNameAndALoneDaemonIsInNoSwarm) {
    std::string error;
    auto* worker = swarm->addWorker("w-fixture", error);
    ASSERT_NE(worker, nullptr) << error;
    RecordProperty("add_worker_ms", static_cast<int>(swarm->lastAddWorkerDuration().count()));
    EXPECT_EQ(worker->dockerOutput({"info", "--format", "{{.Swarm.LocalNodeState}} {{.Swarm.ControlAvailable}}"}),
              "active false");
    const auto nodes = worker->docker({"node", "ls"});
    EXPECT_NE(nodes.exitCode, 0);
    EXPECT_NE(nodes.err.find("not a swarm manager"), std::string::npos) << nodes.err;
    EXPECT_NE(swarm->dockerOutput({"node", "ls", "--format", "{{.Hostname}}:{{.ManagerStatus}}:"}).find("w-fixture::"),
              std::string::npos);

    auto* lone = swarm->addDaemon("lone-fixture", error);
    ASSERT_NE(lone, nullptr) << error;
    EXPECT_EQ(lone->dockerOutput({"info", "--format", "{{.Swarm.LocalNodeState}}"}), "inactive");
    EXPECT_NE(lone->socketPath(), worker->socketPath());
}

// A stopped manager refuses its socket; started again it is the same swarm's leader with its services.
TEST_F(DockerSwarmFixtureTest, StoppedManagerComesBackAsTheSameSwarm) {
    const auto nodeId = swarm->dockerOutput({"info", "--format", "{{.Swarm.NodeID}}"});
    swarm->stopDaemon();
    const auto down = swarm->docker({"info", "--format", "{{json .ServerErrors}}"});
    EXPECT_NE((down.out + down.err).find("Cannot connect to the Docker daemon"), std::string::npos)
        << down.out << down.err;
    EXPECT_EQ(swarm->docker({"service", "ls"}).exitCode, 1);
    std::string error;
    ASSERT_TRUE(swarm->startDaemon(error)) << error;
    EXPECT_EQ(swarm->dockerOutput({"info", "--format", "{{.Swarm.NodeID}}"}), nodeId);
    EXPECT_TRUE(swarm->waitForReplicas("shop_web", "2/2"));
}

// A command run over SSH reaches the fixture's daemon through the server's SetEnv.
TEST_F(DockerSwarmFixtureTest, SshSessionsSeeTheManagerThroughSetEnv) {
    SshdServer::Options options;
    options.sessionEnv = {"DOCKER_HOST=" + swarm->dockerHost()};
    std::string error;
    auto server = SshdServer::start(options, error);
    ASSERT_NE(server, nullptr) << error;
    std::string out;
    const int rc = runCommand({"ssh", "-F", "/dev/null", "-i", server->userKey().string(), "-p",
                               std::to_string(server->port()), "-o", "BatchMode=yes", "-o",
                               "UserKnownHostsFile=" + server->knownHosts().string(), "-o", "IdentitiesOnly=yes",
                               server->user() + "@" + server->host(),
                               "/usr/bin/docker info --format '{{.Swarm.ControlAvailable}}'"},
                              &out);
    EXPECT_EQ(rc, 0) << out << "\n--- sshd log ---\n" << readFile(server->logFile());
    EXPECT_NE(out.find("true"), std::string::npos) << out;
}

} // namespace
} // namespace ovrin::test
