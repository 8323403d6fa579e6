// Control actions on a real swarm: the controller runs its commands through the manager's session to the manager
// daemon, the audit trail lands in a real swarm.db, and the manager's convergence watch sees the result.
#include "app/EventBus.h"
#include "app/platform/NotificationCenter.h"
#include "swarm/engine/ClusterMonitor.h"
#include "swarm/engine/ManagedSession.h"
#include "swarm/engine/SwarmControl.h"
#include "swarm/engine/SwarmManager.h"
#include "swarm/engine/SwarmStore.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/DockerSwarm.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"
#include "tests/swarm/engine/LocalDockerExec.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace ovrin::swarm {
namespace {

using namespace std::chrono_literals;
using ExecResult = SwarmController::ExecResult;

constexpr const char* kCluster = "cluster-1";
// The action factories are called with the kind as a plain int32_t, so each enum value the tests
// need is converted once here.
constexpr int32_t kScale = static_cast<int32_t>(ControlActionKind::Scale);
constexpr int32_t kPause = static_cast<int32_t>(ControlActionKind::Pause);
constexpr int32_t kDrain = static_cast<int32_t>(ControlActionKind::Drain);
constexpr int32_t kActivate = static_cast<int32_t>(ControlActionKind::Activate);
constexpr int32_t kDemote = static_cast<int32_t>(ControlActionKind::Demote);
constexpr int32_t kRemove = static_cast<int32_t>(ControlActionKind::Remove);

class SwarmControlSwarmTest : public ovrin::test::DockerSwarmTest {
protected:
    // A skip or fatal failure in the base SetUp only returns from that function, so the state is
    // checked here before `swarm` is used. The rest wires manager and controller together and
    // returns only after a first snapshot exists.
    void SetUp() override {
        DockerSwarmTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // Both arguments are ignored: whatever candidate the manager picks, the session goes to
        // the test swarm's own daemon. The host name "swarm-manager" below therefore never has to
        // resolve.
        manager.setSessionFactory([this](const SwarmManager::Candidate&, const std::string&) {
            return test::localDockerSession(swarm->dockerHost());
        });
        // The watch lasts 120 s, shorter than the 180 s default deadline of tickUntil, so an
        // intent that never converges runs out while the test is still ticking.
        manager.setConvergeWatchSec(120);
        SwarmManager::Candidate candidate;
        candidate.profileId = "1";
        candidate.name = "manager";
        candidate.host = "swarm-manager";
        MonitorTiming timing;
        timing.pollIntervalMs = 1000;
        timing.taskPollIntervalMs = 1000;
        timing.fastIntervalMs = 500;
        manager.addCluster(kCluster, "prod", {candidate}, test::testCollectorConfig(), timing, true);
        // The controller has no connection of its own. It borrows the manager's exec, and the
        // result is copied field by field because the two classes use different result types;
        // readOnly keeps its default, since a command that got this far was not blocked.
        controller.setExecFunction([this](const std::string& cluster, const std::string& command, int timeoutMs) {
            const CollectorExecResult ran = manager.exec(cluster, command, timeoutMs);
            ExecResult result;
            result.ok = ran.ok;
            result.exitCode = ran.exitCode;
            result.stdoutText = ran.stdoutText;
            result.stderrText = ran.stderrText;
            return result;
        });
        controller.setAllowControl(kCluster, true);
        // The tests dereference latest() without a null check, so they depend on this wait having
        // succeeded.
        ASSERT_TRUE(tickUntil([this] { return latest() != nullptr; })) << "no snapshot of the test swarm";
    }

    // Ticks the manager on the test's own thread before each look at the condition, so the
    // condition judges what that tick brought in. Returns false when the deadline passes first.
    bool tickUntil(const std::function<bool()>& condition, std::chrono::milliseconds deadline = 180s) {
        return ovrin::test::waitUntil([&] {
            manager.tick();
            return condition();
        }, deadline);
    }
    // Null while the cluster is unknown or has not been polled yet.
    std::shared_ptr<const SwarmSnapshot> latest() const {
        const auto* status = manager.clusterStatus(kCluster);
        return status ? status->latest : nullptr;
    }
    // The reference points into the current snapshot, so use it before the next tickUntil, which
    // may bring in a newer one. A missing name records a non-fatal failure and returns the static
    // empty service, because a reference has to refer to something.
    const SwarmService& service(const std::string& name) {
        static const SwarmService none;
        for (const SwarmService& s : latest()->services)
            if (s.name == name) return s;
        ADD_FAILURE() << "no service " << name;
        return none;
    }
    // Runs the action as the program's control-action thread does: controller first, then the pending intent.
    ExecResult act(const ControlAction& action) {
        ExecResult result = controller.run(action);
        // A blocked or failed command changed nothing that could converge, so only a successful
        // one is put on watch.
        if (result.ok) manager.recordPendingIntent(action.clusterDefId, action);
        return result;
    }
    // Asks the daemon directly rather than reading the snapshot, so the check does not depend on
    // the manager's own view or its polling delay.
    std::string replicasOf(const std::string& name) {
        return swarm->dockerOutput({"service", "inspect", "--format", "{{.Spec.Mode.Replicated.Replicas}}", name});
    }
    // Rows come newest first: audit()[0] is the latest action.
    std::vector<AuditEntry> audit() { return store.queryAudit(kCluster, 50); }
    void cycleAvailability(const std::string& hostname);

    // Declaration order matters. Members are destroyed in reverse, so the manager and the
    // controller go before the store they point to, and the store closes before the directory
    // holding its database is removed.
    ovrin::test::TempDir dir{"ovrin-swarm-control"};
    EventBus bus;
    NotificationCenter notifications;
    SwarmStore store{(dir / "swarm.db").string()};
    SwarmManager manager{bus, notifications, &store};
    SwarmController controller{&store};
    ovrin::test::CapturedLog log;
};

TEST_F(SwarmControlSwarmTest, ScalingTheStackServiceConvergesAndAReadOnlyClusterChangesNothing) {
    const std::string docker = ovrin::test::DockerSwarm::kDocker;
    ExecResult scaled = act(makeServiceAction(kScale, kCluster, "prod", docker, service("shop_web"), 3));
    ASSERT_TRUE(scaled.ok) << scaled.stderrText;
    EXPECT_TRUE(tickUntil([&] { return log.contains("swarm: scale on shop/shop_web converged"); })) << log.text();
    EXPECT_EQ(replicasOf("shop_web"), "3");

    controller.setAllowControl(kCluster, false);
    // The refused action asks for 1 replica, a value the service never otherwise has in this test,
    // so a count still at 3 shows that nothing was run.
    const ExecResult blocked = act(makeServiceAction(kScale, kCluster, "prod", docker, service("shop_web"), 1));
    EXPECT_TRUE(blocked.readOnly);
    EXPECT_EQ(replicasOf("shop_web"), "3");
    controller.setAllowControl(kCluster, true);

    ASSERT_TRUE(act(makeServiceAction(kScale, kCluster, "prod", docker, service("shop_web"), 2)).ok);
    // The line from the first scaling is still in the log, so contains() would be true at once;
    // waiting for a count of 2 proves the second convergence.
    EXPECT_TRUE(tickUntil([&] { return log.count(spdlog::level::info, "swarm: scale on shop/shop_web converged") == 2; }));
    const auto rows = audit();
    ASSERT_EQ(rows.size(), 3u);
    // Newest first, rows[0] is the scale to 2, rows[1] the refused scale to 1 and rows[2] the
    // first scale to 3. The refusal leaves a row too.
    EXPECT_EQ(rows[1].result, "blocked");
    EXPECT_TRUE(rows[1].readOnlyBlocked);
    EXPECT_EQ(rows[2].result, "ok");
    EXPECT_EQ(rows[2].target, "shop/shop_web");
    EXPECT_EQ(rows[2].command, docker + " service scale 'shop_web'=3 --detach");
}

TEST_F(SwarmControlSwarmTest, DemotingTheOnlyManagerFailsWithDockersReason) {
    const SwarmNode& self = latest()->nodes.front();
    const ExecResult result =
        act(makeNodeAction(kDemote, kCluster, "prod", ovrin::test::DockerSwarm::kDocker, self));
    EXPECT_FALSE(result.ok);
    // The wording is Docker's own, which shows that the command reached the daemon and its stderr
    // came back through the session.
    EXPECT_NE(result.stderrText.find("attempting to demote the last manager of the swarm"), std::string::npos)
        << result.stderrText;
    ASSERT_FALSE(audit().empty());
    EXPECT_EQ(audit()[0].result, "failed");
}

TEST_F(SwarmControlSwarmTest, AStacklessServiceIsRemovedOnlyOnceItIsGone) {
    // Created behind the manager's back with the docker client, so the service can be acted on
    // only after a poll has listed it; the wait below covers that gap.
    ASSERT_EQ(swarm->docker({"service", "create", "--detach", "--name", "scratch", "--replicas", "1",
                             ovrin::test::DockerSwarm::kImage, "sleep", "3600"})
                  .exitCode,
              0);
    ASSERT_TRUE(tickUntil([&] {
        for (const SwarmService& s : latest()->services)
            if (s.name == "scratch") return true;
        return false;
    }));
    const ControlAction remove =
        makeServiceAction(kRemove, kCluster, "prod", ovrin::test::DockerSwarm::kDocker, service("scratch"));
    // With no stack there is no "stack/" prefix, and the convergence log line uses this same bare
    // name.
    EXPECT_EQ(remove.target, "scratch");
    ASSERT_TRUE(act(remove).ok);
    EXPECT_TRUE(tickUntil([&] { return log.contains("swarm: remove on scratch converged"); })) << log.text();
    for (const SwarmService& s : latest()->services) EXPECT_NE(s.name, "scratch");
}

// Pauses, drains and activates the worker of that host name through the controller; each converges by node ID.
void SwarmControlSwarmTest::cycleAvailability(const std::string& hostname) {
    const SwarmNode* node = nullptr;
    ASSERT_TRUE(tickUntil([&] {
        // The lambda refreshes the pointer on each round, since every tick may replace the
        // snapshot it points into. A node that is listed but not Ready yet keeps the wait going.
        node = findNodeByHostname(*latest(), hostname);
        return node != nullptr && node->state == NodeState::Ready;
    })) << "the worker never showed up";
    // Copied because the ticks in the loop below replace the snapshot that `node` points into.
    const SwarmNode worker = *node;
    const std::string docker = ovrin::test::DockerSwarm::kDocker;
    // Each step must converge before the next begins, and activate comes last so that the worker
    // ends up available again.
    for (const auto& [kind, word] : {std::pair{kPause, "pause"}, std::pair{kDrain, "drain"},
                                     std::pair{kActivate, "activate"}}) {
        const ControlAction action = makeNodeAction(kind, kCluster, "prod", docker, worker);
        // The command carries the quoted node ID, while the log line awaited below carries the
        // host name.
        EXPECT_NE(action.command.find("'" + worker.id + "'"), std::string::npos) << action.command;
        const ExecResult result = act(action);
        ASSERT_TRUE(result.ok) << word << ": " << result.stderrText;
        EXPECT_TRUE(tickUntil([&] { return log.contains(std::string("swarm: ") + word + " on " + hostname + " converged"); }))
            << word << "\n" << log.text();
    }
    EXPECT_EQ(swarm->dockerOutput({"node", "inspect", "--format", "{{.Spec.Availability}}", worker.id}), "active");
}

TEST_F(SwarmControlSwarmTest, AWorkerIsPausedDrainedAndActivatedByItsId) {
    std::string error;
    ASSERT_NE(swarm->addWorker("w2", error), nullptr) << error;
    cycleAvailability("w2");
}

TEST_F(SwarmControlSwarmTest, AWorkerWithAHostileNameRunsNothingOnTheManager) {
    std::string error;
    ASSERT_NE(swarm->addWorker("w1;touch M", error), nullptr) << error;
    // A relative `touch M` run by a shell started from this process would create the file in the
    // current directory.
    const std::filesystem::path marker = std::filesystem::current_path() / "M";
    // Clears a marker left by an earlier run, so that finding one afterwards can only mean this
    // run created it.
    std::filesystem::remove(marker);
    cycleAvailability("w1;touch M");
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(SwarmControlSwarmTest, APasswordInACommandIsStoredMasked) {
    ControlAction action = makeServiceAction(static_cast<int32_t>(ControlActionKind::Redeploy), kCluster, "prod",
                                             ovrin::test::DockerSwarm::kDocker, service("api"));
    // The redeploy action serves only as a carrier: its command is overwritten with a login to a
    // loopback port that is expected to fail. The failure is still audited, which gives a stored
    // command to inspect.
    action.command = std::string(ovrin::test::DockerSwarm::kDocker) + " login --password=x 127.0.0.1:9";
    const ExecResult result = act(action);
    EXPECT_FALSE(result.ok);
    ASSERT_FALSE(audit().empty());
    EXPECT_EQ(audit()[0].command, std::string(ovrin::test::DockerSwarm::kDocker) + " login --password=[REDACTED] 127.0.0.1:9");
    // The log is checked as well, since masking the database row alone would still leave the
    // password readable there.
    EXPECT_FALSE(log.contains("--password=x"));
}

} // namespace
} // namespace ovrin::swarm
