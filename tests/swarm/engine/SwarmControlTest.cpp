/*
 * Checks the rules behind control actions on hand-built snapshots, with no swarm and no waiting. A
 * kind and a target become a shell command, then a ControlAction, then a PendingIntent, which a
 * PendingIntentBook holds until a later snapshot shows the change or the deadline passes. The
 * block reasons and replica tallies are computed from the same kind of snapshot. Time enters as a
 * nanosecond argument, so a deadline is tested by passing a number. One test does start a real
 * shell, to prove that quoting holds. Tests share only constants and builder functions, and each
 * makes its own data.
 */
#include "swarm/engine/SwarmControl.h"

#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace ovrin::swarm {
namespace {

constexpr int32_t kScale = static_cast<int32_t>(ControlActionKind::Scale);
constexpr int32_t kRedeploy = static_cast<int32_t>(ControlActionKind::Redeploy);
constexpr int32_t kRollback = static_cast<int32_t>(ControlActionKind::Rollback);
constexpr int32_t kDrain = static_cast<int32_t>(ControlActionKind::Drain);
constexpr int32_t kPause = static_cast<int32_t>(ControlActionKind::Pause);
constexpr int32_t kActivate = static_cast<int32_t>(ControlActionKind::Activate);
constexpr int32_t kPromote = static_cast<int32_t>(ControlActionKind::Promote);
constexpr int32_t kDemote = static_cast<int32_t>(ControlActionKind::Demote);
constexpr int32_t kRemove = static_cast<int32_t>(ControlActionKind::Remove);

// Intent times are in nanoseconds but the watch length is given in seconds, so a 90 s watch ends
// 90 * kSecond = 90,000,000,000 after its start.
constexpr int64_t kSecond = 1000000000LL;

// Builds a replicated service with no previous spec set, so tests of rollback or global mode must
// change those fields themselves.
SwarmService service(const std::string& id, const std::string& stack, const std::string& name, int32_t desired) {
    SwarmService s;
    s.id = id;
    s.stack = stack;
    s.name = name;
    s.desiredReplicas = desired;
    s.mode = ServiceMode::Replicated;
    return s;
}

// The desired state defaults to Running, meaning a task the swarm still wants; pass Shutdown for
// one that has been replaced. stateSinceMs is left unset, which the recent-failure test relies on.
SwarmTask task(const std::string& serviceId, const std::string& serviceName, TaskState current,
               TaskState desired = TaskState::Running) {
    SwarmTask t;
    t.serviceId = serviceId;
    t.serviceName = serviceName;
    t.currentState = current;
    t.desiredState = desired;
    return t;
}

// Sets isManager and role together so that they agree. A test that later flips only one of them is
// choosing which one the code reads.
SwarmNode node(const std::string& id, const std::string& hostname, bool manager,
               NodeAvailability availability = NodeAvailability::Active) {
    SwarmNode n;
    n.id = id;
    n.hostname = hostname;
    n.isManager = manager;
    n.role = manager ? NodeRole::Manager : NodeRole::Worker;
    n.availability = availability;
    n.state = NodeState::Ready;
    return n;
}

// ---- Commands ----------------------------------------------------------------------------------------------------

struct CommandCase {
    // Also becomes the suffix of the generated test name, so it must stay unique once its
    // punctuation and spaces turn into underscores.
    const char* name;
    int32_t kind;
    const char* docker;
    const char* target;
    // Shows up only in the scale command; rows of other kinds pass 0.
    int32_t replicas;
    const char* expected;
};

class ControlCommandTest : public ::testing::TestWithParam<CommandCase> {};

TEST_P(ControlCommandTest, NamesTheTargetAsOneQuotedWord) {
    const CommandCase& c = GetParam();
    EXPECT_EQ(buildControlCommand(c.kind, c.docker, c.target, c.replicas), c.expected) << c.name;
}

// The docker prefix is pasted in unquoted, so "sudo -n docker" still splits into words, while the
// target is wrapped in single quotes. A quote inside the target closes the string, adds an escaped
// quote and reopens it: it's becomes 'it'\''s'. Kinds outside the enum, here 42 and -1, produce
// the remove command.
INSTANTIATE_TEST_SUITE_P(
    Commands, ControlCommandTest,
    ::testing::Values(
        CommandCase{"scale", kScale, "docker", "web", 3, "docker service scale 'web'=3 --detach"},
        CommandCase{"sudo stays two words", kScale, "sudo -n docker", "web", 0,
                    "sudo -n docker service scale 'web'=0 --detach"},
        CommandCase{"redeploy", kRedeploy, "docker", "shop_web", 0, "docker service update --force --detach 'shop_web'"},
        CommandCase{"rollback", kRollback, "docker", "api", 0, "docker service rollback --detach 'api'"},
        CommandCase{"drain", kDrain, "docker", "n1", 0, "docker node update --availability drain 'n1'"},
        CommandCase{"hostile pause", kPause, "docker", "w1;touch M", 0,
                    "docker node update --availability pause 'w1;touch M'"},
        CommandCase{"activate", kActivate, "docker", "n1", 0, "docker node update --availability active 'n1'"},
        CommandCase{"promote", kPromote, "docker", "n1", 0, "docker node promote 'n1'"},
        CommandCase{"demote with a quote", kDemote, "docker", "it's", 0, "docker node demote 'it'\\''s'"},
        CommandCase{"remove", kRemove, "docker", "api", 0, "docker service rm 'api'"},
        CommandCase{"unknown kind removes", 42, "docker", "api", 0, "docker service rm 'api'"},
        CommandCase{"negative kind removes", -1, "docker", "api", 0, "docker service rm 'api'"}),
    [](const auto& info) {
        // GoogleTest accepts only letters, digits and underscores here, so "sudo stays two words"
        // becomes "sudo_stays_two_words".
        std::string name = info.param.name;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

TEST(ControlCommand, AHostileNameReachesTheShellAsOneArgumentAndRunsNothing) {
    test::TempDir dir("ovrin-control");
    // One name for each way out of a word: a separator, both forms of command substitution, a
    // closing quote and a newline.
    for (const std::string hostile : {"w1;touch M", "$(touch M)", "`touch M`", "a' ; touch M ; '", "w1\ntouch M"}) {
        // printf takes the place of docker. It repeats its format for each argument, so every word
        // the shell passes on is printed in its own brackets, and a name that split would show up
        // as extra pairs.
        const std::string command = buildControlCommand(kPause, "printf '<%s>\\n'", hostile, 0);
        std::string output;
        const int status =
            test::runCommand({"/bin/sh", "-c", "cd '" + dir.path().string() + "' && " + command}, &output);
        EXPECT_EQ(status, 0) << command;
        // Five arguments, five bracketed lines; the newline in the last name must survive inside a
        // single pair.
        EXPECT_EQ(output, "<node>\n<update>\n<--availability>\n<pause>\n<" + hostile + ">\n") << command;
        EXPECT_FALSE(std::filesystem::exists(dir / "M")) << command;
    }
}

TEST(ControlCommand, IdsTitlesAndDangerFollowTheKind) {
    // Kind 9 in the last row lies outside the enum and gets the id, title and danger flag of
    // remove, matching the fallback of the command builder. Such a kind therefore counts as
    // dangerous and as a service action.
    struct Row {
        int32_t kind;
        const char* id;
        const char* title;
        bool dangerous;
        bool node;
    };
    const Row rows[] = {
        {kScale, "scale", "Scale service", false, false},
        {kRedeploy, "redeploy", "Force redeploy", false, false},
        {kRollback, "rollback", "Roll back service", true, false},
        {kDrain, "drain", "Drain node", true, true},
        {kPause, "pause", "Pause node", false, true},
        {kActivate, "activate", "Activate node", false, true},
        {kPromote, "promote", "Promote to manager", false, true},
        {kDemote, "demote", "Demote to worker", true, true},
        {kRemove, "remove", "Remove service", true, false},
        {9, "remove", "Remove service", true, false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(controlActionId(row.kind), row.id) << row.kind;
        EXPECT_EQ(controlActionTitle(row.kind), row.title) << row.kind;
        EXPECT_EQ(isDangerousAction(row.kind), row.dangerous) << row.kind;
        EXPECT_EQ(isNodeAction(row.kind), row.node) << row.kind;
    }
}

TEST(ControlCommand, ActionsShowTheServiceOrHostNameAndCommandByDockerNameOrNodeId) {
    const ControlAction scale =
        makeServiceAction(kScale, "cluster-1", "prod", "docker", service("s1", "shop", "shop_web", 2), 3);
    // `target` is what people read and `dockerTarget` is what the command names: the stack prefix
    // appears in the first only, since Docker knows the service as shop_web.
    EXPECT_EQ(scale.target, "shop/shop_web");
    EXPECT_EQ(scale.dockerTarget, "shop_web");
    EXPECT_EQ(scale.command, "docker service scale 'shop_web'=3 --detach");
    EXPECT_EQ(scale.replicas, 3);
    EXPECT_FALSE(scale.dangerous);

    const ControlAction remove = makeServiceAction(kRemove, "cluster-1", "prod", "docker", service("s2", "", "api", 3));
    EXPECT_EQ(remove.target, "api") << "a service outside any stack is shown by its name alone";
    EXPECT_EQ(remove.command, "docker service rm 'api'");
    EXPECT_TRUE(remove.dangerous);

    // Host names need not be unique and may hold any text, so a node's command goes by its ID and
    // the host name is kept for display.
    const ControlAction pause =
        makeNodeAction(kPause, "cluster-1", "prod", "sudo -n docker", node("x9y8z7", "w1;touch M", false));
    EXPECT_EQ(pause.target, "w1;touch M");
    EXPECT_EQ(pause.dockerTarget, "x9y8z7");
    EXPECT_EQ(pause.command, "sudo -n docker node update --availability pause 'x9y8z7'");
    EXPECT_EQ(pause.timeoutMs, 30000);
}

// ---- Reasons -----------------------------------------------------------------------------------------------------

TEST(ControlReasons, DemoteIsExplainedByRoleConnectionAndQuorum) {
    SwarmSnapshot three;
    three.nodes = {node("m1", "mgr1", true), node("m2", "mgr2", true), node("m3", "mgr3", true),
                   node("w1", "wrk1", false)};
    // Adds a fourth manager for contrast: demoting one of four leaves three and gives no reason,
    // while demoting one of three leaves two and does.
    SwarmSnapshot four = three;
    four.nodes.push_back(node("m4", "mgr4", true));

    EXPECT_EQ(demoteBlockReason(three.nodes[3], "mgr1", three), "That node is already a worker.");
    // nodes[0] is mgr1, the host named as the current connection, so this reason comes before the
    // quorum one, which would also apply with three managers. rfind with position 0 matches only
    // at the start, which makes it a prefix test.
    EXPECT_EQ(demoteBlockReason(three.nodes[0], "mgr1", three).rfind("Ovrin is talking to the cluster through", 0), 0u);
    EXPECT_EQ(demoteBlockReason(three.nodes[1], "mgr1", three),
              "Only 3 manager(s) remain; demoting this one leaves 2. A swarm needs a majority of managers to make "
              "decisions, so this can leave the cluster unable to schedule anything.");
    EXPECT_EQ(demoteBlockReason(four.nodes[1], "mgr1", four), "");
    // An empty snapshot has no managers to count, so even a manager node gets no reason.
    EXPECT_EQ(demoteBlockReason(three.nodes[1], "", SwarmSnapshot{}), "");
}

TEST(ControlReasons, RollbackNeedsAPreviousSpecAndGlobalServicesDoNotScale) {
    SwarmService s = service("s1", "", "api", 1);
    // The same service is altered step by step: an empty reason means the action is available.
    // Only the start of each message is compared, so its ending may be reworded freely.
    EXPECT_EQ(rollbackUnavailableReason(s).rfind("There is no previous version to roll back to", 0), 0u);
    s.hasPreviousSpec = true;
    EXPECT_EQ(rollbackUnavailableReason(s), "");
    EXPECT_EQ(scaleUnavailableReason(s), "");
    s.mode = ServiceMode::Global;
    EXPECT_EQ(scaleUnavailableReason(s).rfind("Global services run one task per eligible node", 0), 0u);
}

// ---- Replica tallies ---------------------------------------------------------------------------------------------

TEST(CountReplicas, TalliesByIdThenByNameAndCountsShutdownAsFinished) {
    SwarmSnapshot snap;
    // The third entry repeats the ID s1. The first one wins, so the desired count stays 3 rather
    // than 9 and the result holds two services.
    snap.services = {service("s1", "shop", "shop_web", 3), service("s2", "", "api", 1), service("s1", "", "dup", 9)};
    // For s1, one running task matches by ID and one, lacking an ID, by service name: running is
    // 2. The task still running but told to shut down counts as finished, Failed as failed and
    // Preparing as pending. For s2, Rejected counts as failed and Complete as finished. The last
    // task matches no service and is dropped.
    snap.tasks = {
        task("s1", "", TaskState::Running),
        task("", "shop_web", TaskState::Running),
        task("s1", "", TaskState::Running, TaskState::Shutdown),
        task("s1", "", TaskState::Failed),
        task("s1", "", TaskState::Preparing),
        task("s2", "", TaskState::Rejected),
        task("s2", "", TaskState::Complete),
        task("gone", "nobody", TaskState::Running),
    };
    const auto counts = countReplicasByService(snap);
    ASSERT_EQ(counts.size(), 2u);
    const ReplicaCounts& web = counts.at("s1");
    EXPECT_EQ(web.desired, 3);
    EXPECT_EQ(web.running, 2);
    EXPECT_EQ(web.finished, 1);
    EXPECT_EQ(web.failed, 1);
    EXPECT_EQ(web.pending, 1);
    const ReplicaCounts& api = counts.at("s2");
    EXPECT_EQ(api.failed, 1);
    EXPECT_EQ(api.finished, 1);
    EXPECT_EQ(api.running, 0);
    EXPECT_EQ(serviceKey(snap.services[0]), "shop/shop_web");
    // The key keeps its slash when the stack is empty, giving "/api", whereas the display name
    // drops it.
    EXPECT_EQ(serviceKey(snap.services[1]), "/api");
    EXPECT_EQ(serviceDisplayName(snap.services[0]), "shop/shop_web");
    EXPECT_EQ(serviceDisplayName(snap.services[1]), "api");
}

// A crash loop's failures stay counted for the restart window after the poll, whatever became of the tasks since
// (their desired state turned to shutdown when their replacement started); a shutdown without failing does not.
TEST(CountReplicas, FailuresWithinTheRecentWindowAreCounted) {
    SwarmSnapshot snap;
    snap.polledAtMs = 1'000'000'000;
    snap.services = {service("s1", "", "api", 2)};
    // Builds a replaced task that entered its state agoSec seconds before the poll; an age of 5
    // gives a stateSinceMs of 1,000,000,000 - 5,000 = 999,995,000.
    const auto at = [&](TaskState current, int64_t agoSec) {
        SwarmTask t = task("s1", "api", current, TaskState::Shutdown);
        t.stateSinceMs = snap.polledAtMs - agoSec * 1000;
        return t;
    };
    // Two tasks fall in the window: the failure 5 s ago and the rejection exactly at the limit,
    // which is included. One second beyond the limit is out, a plain shutdown is no failure, and a
    // failure without a time cannot be placed in the window.
    snap.tasks = {task("s1", "api", TaskState::Running), task("s1", "api", TaskState::Running),
                  at(TaskState::Failed, 5),
                  at(TaskState::Rejected, kRecentFailureWindowSec),
                  at(TaskState::Failed, kRecentFailureWindowSec + 1),
                  at(TaskState::Shutdown, 3),
                  task("s1", "api", TaskState::Failed, TaskState::Shutdown)};  // listed without an age
    const ReplicaCounts api = countReplicasByService(snap).at("s1");
    EXPECT_EQ(api.running, 2);
    EXPECT_EQ(api.recentFailures, 2);
    snap.polledAtMs = 0;
    EXPECT_EQ(countReplicasByService(snap).at("s1").recentFailures, 0) << "no poll time, no window";
}

// ---- Pending intents ---------------------------------------------------------------------------------------------

struct IntentFixture {
    SwarmSnapshot snap;
    IntentFixture() {
        snap.services = {service("s1", "shop", "shop_web", 2), service("s2", "", "api", 3)};
        // n2 and n3 share a host name on purpose, so an intent matched by name instead of ID would
        // be credited to the wrong node.
        snap.nodes = {node("n1", "mgr1", true), node("n2", "w1;touch M", false), node("n3", "w1;touch M", false)};
        snap.tasks = {task("s1", "shop_web", TaskState::Running), task("s1", "shop_web", TaskState::Running)};
    }
};

TEST(PendingIntents, AreMadeForEveryKindButRedeploy) {
    IntentFixture f;
    const ControlAction scale = makeServiceAction(kScale, "c", "c", "docker", f.snap.services[0], 5);
    // Starts at 100 ns with a 90 s watch, so the deadline is 90,000,000,100. The running count of
    // 2 is taken from the snapshot as it stood before the change.
    const auto intent = makePendingIntent(scale, f.snap, 100, 90);
    ASSERT_TRUE(intent);
    EXPECT_EQ(intent->target, "shop/shop_web");
    EXPECT_EQ(intent->expectedReplicas, 5);
    EXPECT_EQ(intent->runningBefore, 2);
    EXPECT_EQ(intent->startedNs, 100);
    EXPECT_EQ(intent->deadlineNs, 100 + 90 * kSecond);

    // A redeploy leaves no target value to compare a later snapshot with, so no intent is made.
    EXPECT_FALSE(makePendingIntent(makeServiceAction(kRedeploy, "c", "c", "docker", f.snap.services[0]), f.snap, 0, 90));
    ControlAction odd = scale;
    // Unlike the command builder, which treats an unknown kind as remove, the intent maker returns
    // nothing for it.
    odd.kind = 9;
    EXPECT_FALSE(makePendingIntent(odd, f.snap, 0, 90));

    const auto drain = makePendingIntent(makeNodeAction(kDrain, "c", "c", "docker", f.snap.nodes[2]), f.snap, 0, 90);
    ASSERT_TRUE(drain);
    EXPECT_EQ(drain->expectedAvailability, static_cast<int32_t>(NodeAvailability::Drain));
    EXPECT_EQ(drain->dockerTarget, "n3");
}

TEST(PendingIntents, ConvergeWhenTheSnapshotShowsTheChange) {
    IntentFixture f;
    PendingIntentBook book;
    // Dereferences the optional unchecked, so pass only kinds that yield an intent; a redeploy
    // would not.
    const auto put = [&](const ControlAction& action) { book.put(*makePendingIntent(action, f.snap, 0, 90)); };
    put(makeServiceAction(kScale, "c", "c", "docker", f.snap.services[0], 3));
    put(makeServiceAction(kRemove, "c", "c", "docker", f.snap.services[1]));
    // Two workers share a host name: each keeps its own intent, and each follows the node its command named.
    put(makeNodeAction(kPause, "c", "c", "docker", f.snap.nodes[2]));
    put(makeNodeAction(kPromote, "c", "c", "docker", f.snap.nodes[1]));

    // The unchanged snapshot satisfies none of the four, and 1 s is well short of the 90 s
    // deadline, so they all stay in the book.
    IntentEvaluation none = book.evaluate(f.snap, kSecond);
    EXPECT_TRUE(none.converged.empty());
    EXPECT_TRUE(none.expired.empty());
    EXPECT_EQ(book.size(), 4u);
    // Node intents are looked up by node ID; keyed by host name, the second put would have
    // replaced the first.
    ASSERT_NE(book.find("n2"), nullptr);
    EXPECT_EQ(book.find("n2")->kind, kPromote);
    ASSERT_NE(book.find("n3"), nullptr);
    EXPECT_EQ(book.find("n3")->kind, kPause);

    SwarmSnapshot next = f.snap;
    next.services[0].desiredReplicas = 3;
    // Raises the running tasks from 2 to 3 to go with the new desired count, so the scale is
    // complete in both respects.
    next.tasks.push_back(task("s1", "shop_web", TaskState::Running));
    // Drops api, the service at index 1, which is what its remove intent waits for.
    next.services.erase(next.services.begin() + 1);
    next.nodes[1].availability = NodeAvailability::Pause;  // same host name, other node: not converged
    IntentEvaluation partly = book.evaluate(next, kSecond);
    ASSERT_EQ(partly.converged.size(), 2u);
    // Results follow key order, not the order of the puts: the scale was put first, yet api comes
    // out ahead of shop/shop_web.
    EXPECT_EQ(partly.converged[0].target, "api");
    EXPECT_EQ(partly.converged[1].target, "shop/shop_web");
    EXPECT_EQ(book.size(), 2u);

    next.nodes[2].availability = NodeAvailability::Pause;
    // Only isManager changes and role still says Worker, so the promotion is judged by isManager.
    next.nodes[1].isManager = true;
    IntentEvaluation rest = book.evaluate(next, kSecond);
    ASSERT_EQ(rest.converged.size(), 2u);
    EXPECT_EQ(rest.converged[0].dockerTarget, "n2");
    EXPECT_EQ(rest.converged[1].dockerTarget, "n3");
    EXPECT_TRUE(book.empty());
}

TEST(PendingIntents, AStacklessRemoveWaitsUntilTheServiceIsGone) {
    IntentFixture f;
    PendingIntentBook book;
    book.put(*makePendingIntent(makeServiceAction(kRemove, "c", "c", "docker", f.snap.services[1]), f.snap, 0, 90));
    EXPECT_TRUE(book.evaluate(f.snap, kSecond).converged.empty());
    // A service outside any stack is filed under its plain name, not under the "/api" form of
    // serviceKey.
    EXPECT_NE(book.find("api"), nullptr);
}

TEST(PendingIntents, RollbackConvergesWhenTheUpdateSettles) {
    IntentFixture f;
    // The intent is made while the rollback is still running. That state must not count as done;
    // only the move to RollbackCompleted settles it.
    f.snap.services[0].updateState = UpdateState::RollbackStarted;
    PendingIntentBook book;
    book.put(*makePendingIntent(makeServiceAction(kRollback, "c", "c", "docker", f.snap.services[0]), f.snap, 0, 90));
    EXPECT_TRUE(book.evaluate(f.snap, kSecond).converged.empty());
    f.snap.services[0].updateState = UpdateState::RollbackCompleted;
    EXPECT_EQ(book.evaluate(f.snap, kSecond).converged.size(), 1u);
}

TEST(PendingIntents, ExpireAtTheDeadlineWithADetail) {
    IntentFixture f;
    // Plants a different message in each place a detail can come from: a task's error, a service's
    // update message and a node's message.
    f.snap.tasks.push_back(task("s1", "shop_web", TaskState::Rejected));
    f.snap.tasks.back().error = "no suitable node";
    f.snap.services[1].updateMessage = "update paused";
    f.snap.nodes[0].message = "heartbeat failure";
    PendingIntentBook book;
    book.put(*makePendingIntent(makeServiceAction(kScale, "c", "c", "docker", f.snap.services[0], 5), f.snap, 0, 90));
    book.put(*makePendingIntent(makeServiceAction(kScale, "c", "c", "docker", f.snap.services[1], 5), f.snap, 0, 90));
    book.put(*makePendingIntent(makeNodeAction(kDrain, "c", "c", "docker", f.snap.nodes[0]), f.snap, 0, 90));

    // The deadline itself counts as expired: one nanosecond before 90 s nothing is due, and at
    // exactly 90 s all three are.
    EXPECT_TRUE(book.evaluate(f.snap, 90 * kSecond - 1).expired.empty());
    // A separate copy without api, kept for the intentDetail checks at the end; the evaluation at
    // the deadline still uses the full snapshot.
    SwarmSnapshot later = f.snap;
    later.services.erase(later.services.begin() + 1);
    const IntentEvaluation due = book.evaluate(f.snap, 90 * kSecond);
    ASSERT_EQ(due.expired.size(), 3u);
    EXPECT_EQ(due.expired[0].intent.target, "api");
    EXPECT_EQ(due.expired[0].detail, "update paused");
    EXPECT_EQ(due.expired[1].intent.target, "mgr1");
    EXPECT_EQ(due.expired[1].detail, "heartbeat failure");
    EXPECT_EQ(due.expired[2].intent.target, "shop/shop_web");
    EXPECT_EQ(due.expired[2].detail, "no suitable node");
    // Expired intents leave the book as they are reported, so each one is reported once.
    EXPECT_TRUE(book.empty());

    // Asking again with the target gone gives a fixed sentence instead of the earlier "update
    // paused": the detail is read from the snapshot passed in, not remembered in the intent.
    PendingIntent gone = due.expired[0].intent;
    EXPECT_EQ(intentDetail(gone, later), "The service is no longer in the cluster.");
    PendingIntent lostNode = due.expired[1].intent;
    // The first node is mgr1, the target of the drain intent.
    later.nodes.erase(later.nodes.begin());
    EXPECT_EQ(intentDetail(lostNode, later), "The node is no longer in the cluster.");
}

} // namespace
} // namespace ovrin::swarm
