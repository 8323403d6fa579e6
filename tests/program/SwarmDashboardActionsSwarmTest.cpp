// The cluster tab's actions in the running program against a real swarm reached over SSH: a log tail opens as its
// own terminal tab, a confirmed scale reaches Docker and the audit trail, and a node whose host name is a shell
// command is drained by its ID without anything of its name running on the manager.
#include "connections/ConnectionDb.h"
#include "swarm/engine/SwarmStore.h"
#include "tests/program/ProgramSwarmTest.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <pwd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace ovrin {
namespace {

using namespace std::chrono_literals;

class SwarmDashboardActionsSwarmTest : public test::ProgramSwarmTest {
protected:
    SwarmDashboardActionsSwarmTest() : ProgramSwarmTest("ovrin-swarm-actions") {}

    // Where a command run over the manager's SSH sessions would create a file: the account's home.
    std::filesystem::path sessionHome() const {
        const passwd* pw = getpwnam(server->user().c_str());
        return pw != nullptr ? std::filesystem::path(pw->pw_dir) : std::filesystem::path();
    }

    std::vector<swarm::AuditEntry> audit(const std::string& clusterId) const {
        swarm::SwarmStore store((program.config() / "swarm.db").string());
        return store.queryAudit(clusterId, 50);
    }

};

TEST_F(SwarmDashboardActionsSwarmTest, TailLogsOpensALogTabAndAConfirmedScaleReachesDockerAndTheAudit) {
    const std::string clusterId = seedCluster();
    const std::string screen = (dir.path() / "screen.txt").string();
    std::string script = "waituntil 120000 swarmsnapshot " + clusterId + "\n"
                         "cmd view.swarm\n"
                         "waituntil 30000 drawn shop_web\n"
                         "rclickon api\n"
                         "waituntil 5000 shows Tail logs\n"
                         "clickon Tail logs\n"
                         "waituntil 60000 drawn logs: api\n"
                         "waituntil 60000 connected\n"
                         "cmd view.swarm\n"
                         "waituntil 30000 drawn shop_web\n"
                         "rclickon shop_web\n"
                         "waituntil 5000 shows Scale to\u2026\n"
                         "clickon Scale to\u2026\n"
                         "waituntil 5000 shows This will run:\n"
                         "key backspace\nkey backspace\nkey backspace\n"
                         "text 4\n"
                         "key enter\n"
                         "waituntil 60000 log swarm control: ran scale on shop/shop_web \u2014 ok\n"
                         "waituntil 10000 nolayer\n"
                         "quit\n";
    std::string out;
    ASSERT_EQ(program.run(script, &out), 0) << out;
    const std::string l = log();
    EXPECT_EQ(l.find("gave up"), std::string::npos) << l;

    EXPECT_TRUE(swarm->waitForReplicas("shop_web", "4/4")) << swarm->dockerOutput({"service", "ls"});
    EXPECT_EQ(swarm->dockerOutput({"service", "inspect", "--format", "{{.Spec.Mode.Replicated.Replicas}}",
                                   "shop_web"}),
              "4");
    bool audited = false;
    for (const swarm::AuditEntry& row : audit(clusterId)) {
        if (row.kind != "scale") continue;
        audited = true;
        EXPECT_EQ(row.result, "ok");
        EXPECT_EQ(row.target, "shop/shop_web");
        EXPECT_NE(row.command.find("shop_web"), std::string::npos) << row.command;
        EXPECT_EQ(row.command.find("shop/shop_web"), std::string::npos) << row.command;
    }
    EXPECT_TRUE(audited);
    // Back to the fixture's shape for the tests that follow.
    swarm->docker({"service", "scale", "--detach", "shop_web=2"});
}

// The node's name is wider than its column: the table shows it cut, with "…".
TEST_F(SwarmDashboardActionsSwarmTest, AHostileHostNameMustBeTypedToDrainAndRunsNothingOnTheManager) {
    const std::string hostile = "w1;touch ovrin-pwned";
    std::string error;
    test::DockerDaemon* worker = swarm->addWorker(hostile, error);
    ASSERT_NE(worker, nullptr) << error;
    const std::string clusterId = seedCluster();
    const std::filesystem::path home = sessionHome();
    std::string script = "waituntil 120000 swarmsnapshot " + clusterId + "\n"
                         "cmd view.swarm\n"
                         "waituntil 30000 drawn shop_web\n"
                         "clickon Nodes\n"
                         "waituntil 30000 drawn w1;touch\n"
                         "rclickrel 6 6 " + hostile + "\n"
                         "waituntil 5000 shows Drain\u2026\n"
                         "clickon Drain\u2026\n"
                         "waituntil 5000 shows This will run:\n"
                         // A near miss leaves the confirmation refused: Enter does nothing.
                         "text w1;touch ovrin-pwne\n"
                         "key enter\n"
                         "waitms 1500\n"
                         "text d\n"
                         "key enter\n"
                         "waituntil 60000 log swarm control: ran drain on " + hostile + " \u2014 ok\n"
                         "waituntil 10000 nolayer\n"
                         "quit\n";
    std::string out;
    ASSERT_EQ(program.run(script, &out), 0) << out;
    const std::string l = log();
    EXPECT_EQ(l.find("gave up"), std::string::npos) << l;
    EXPECT_EQ(test::occurrences(l, "swarm control: ran drain"), 1u) << "the near miss ran nothing\n" << l;

    const std::string nodeId = worker->dockerOutput({"info", "--format", "{{.Swarm.NodeID}}"});
    ASSERT_FALSE(nodeId.empty());
    EXPECT_EQ(swarm->dockerOutput({"node", "inspect", "--format", "{{.Spec.Availability}}", nodeId}), "drain");
    EXPECT_FALSE(std::filesystem::exists(home / "ovrin-pwned")) << home;
    EXPECT_FALSE(std::filesystem::exists(program.config() / "ovrin-pwned"));
    for (const swarm::AuditEntry& row : audit(clusterId))
        if (row.kind == "drain") {
            EXPECT_EQ(row.target, hostile);
            EXPECT_EQ(row.result, "ok");
            EXPECT_NE(row.command.find("'" + nodeId + "'"), std::string::npos) << row.command;
        }
}

} // namespace
} // namespace ovrin
