/*
 * Checks SwarmCommands, which turns alert notifications into local processes, along with
 * toRunnableAlertCommands and cutAuditOutput. Definitions holding a JSON argv are converted first,
 * then handed over with setCommands and switched on with setEnabled; from then on enqueue returns
 * how many commands it accepted. The fixture tests start real /bin programs and read the audit
 * rows back from a SwarmStore, while the filter tests that build a SwarmCommands give it a null
 * store and, where something runs, a FakeRunner that captures the ProcessRequest. Runs go on after
 * enqueue has returned, so tests poll with waitUntil before they look at results.
 */
#include "swarm/engine/SwarmCommands.h"

#include "swarm/engine/SwarmStore.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <algorithm>
#include <fstream>

namespace ovrin::swarm {
namespace {

using test::CapturedLog;
using test::TempDir;

// Severity is a number here: 0 is info, 1 warning and 2 critical. The fingerprint fp1 is the key
// that instancesWithKey uses, which ties a notification to its instance; with an empty instance
// map the body serves as the summary.
AlertNotification notification(int32_t severity, AlertNotificationKind kind = AlertNotificationKind::Fired) {
    AlertNotification n;
    n.kind = static_cast<int32_t>(kind);
    n.severity = severity;
    n.title = "web degraded";
    n.body = "1 of 3 running";
    n.fingerprints = {"fp1"};
    return n;
}

// Only the instance key varies, because the target and the stack and service variables come from
// it: "shop/web" gives stack shop and service web, "/web" gives an empty stack and service web.
std::map<std::string, AlertInstance> instancesWithKey(const std::string& key) {
    AlertInstance i;
    i.fingerprint = "fp1";
    i.ruleId = "replicas_below";
    i.instanceKey = key;
    i.summary = "shop/web: 1 of 3 replicas";
    return {{"fp1", i}};
}

// The name is derived from the id, so id 7 shows up as cmd7 in logs and audit rows. Time limit,
// cooldown and minimum severity keep the defaults of the struct unless a test sets them.
SwarmAlertCommandDef def(int id, const std::string& argvJson) {
    SwarmAlertCommandDef d;
    d.id = id;
    d.name = "cmd" + std::to_string(id);
    d.argvJson = argvJson;
    d.enabled = true;
    return d;
}

// env prints variables in no promised order, so the lines are sorted before they are compared with
// an alphabetical list. A file that cannot be opened gives an empty list.
std::vector<std::string> sortedLines(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

// A runner that records each request and answers at once, or holds every run until released.
class FakeRunner {
public:
    // The returned function captures this, so the FakeRunner has to outlive the SwarmCommands that
    // uses it; tests declare it first for that reason. The request is recorded before the wait,
    // which makes a held run visible to requests().
    SwarmCommands::Runner runner() {
        return [this](const ProcessRequest& request) {
            std::unique_lock lock(mutex_);
            requests_.push_back(request);
            // Waiting gives up the mutex, so requests() and release() can still get in while a run
            // is held. The predicate also covers spurious wake-ups.
            released_.wait(lock, [this] { return !holding_; });
            ProcessResult result;
            result.started = result.exited = true;
            result.exitCode = 0;
            return result;
        };
    }
    // Has to come before enqueue, since a run that has already passed the wait is no longer held
    // back.
    void hold() {
        std::lock_guard lock(mutex_);
        holding_ = true;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            holding_ = false;
        }
        released_.notify_all();
    }
    // Returns a copy made under the lock, because a run on another thread may append to the list
    // while the test reads it.
    std::vector<ProcessRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable released_;
    bool holding_ = false;
    std::vector<ProcessRequest> requests_;
};

// dir_ must stay ahead of store_: members are built in declaration order and the database path
// needs the directory. Destruction runs the other way, so the store goes before the directory
// does.
class SwarmCommandsTest : public ::testing::Test {
protected:
    TempDir dir_{"ovrin-swarm-commands"};
    SwarmStore store_{(dir_ / "swarm.db").string()};
};

TEST_F(SwarmCommandsTest, AFailingCommandSeesItsNineVariablesAndIsAuditedThenCoolsDown) {
    const auto out = dir_ / "env.txt";
    // The shell writes its OVRIN_SWARM_ variables to a file and then exits with 3, so a single run
    // shows both the environment and the handling of a failing exit code.
    auto commands = toRunnableAlertCommands(
        {def(7, R"(["/bin/sh", "-c", "env | grep ^OVRIN_SWARM_ > ')" + out.string() + R"('; exit 3"])")});
    CapturedLog log;
    SwarmCommands runner(&store_);
    runner.setCommands(std::move(commands));
    runner.setEnabled(true);

    const auto instances = instancesWithKey("shop/web");
    ASSERT_EQ(runner.enqueue(notification(2), instances, "Prod", "cluster-1"), 1);
    // The audit row carries the exit code, so once it is there the process has ended and env.txt
    // is complete.
    ASSERT_TRUE(test::waitUntil([&] { return !store_.queryAudit("cluster-1", 10).empty(); }));

    const std::vector<AuditEntry> audit = store_.queryAudit("cluster-1", 10);
    ASSERT_EQ(audit.size(), 1u);
    EXPECT_EQ(audit[0].result, "failed");
    EXPECT_EQ(audit[0].exitCode, 3);
    EXPECT_EQ(audit[0].actor, "alert-command");
    EXPECT_EQ(audit[0].kind, "alert-command");
    EXPECT_EQ(audit[0].target, "shop/web");
    EXPECT_EQ(audit[0].command, "cmd7");
    EXPECT_EQ(audit[0].clusterName, "Prod");
    // OVRIN_SWARM_NODE is set although it is empty, severity 2 is spelled critical, and the
    // summary is the one of the instance, not the body of the notification.
    EXPECT_EQ(sortedLines(out), (std::vector<std::string>{"OVRIN_SWARM_CLUSTER=Prod", "OVRIN_SWARM_EVENT=fired",
                                                         "OVRIN_SWARM_FINGERPRINT=fp1", "OVRIN_SWARM_NODE=",
                                                         "OVRIN_SWARM_RULE=replicas_below", "OVRIN_SWARM_SERVICE=web",
                                                         "OVRIN_SWARM_SEVERITY=critical", "OVRIN_SWARM_STACK=shop",
                                                         "OVRIN_SWARM_SUMMARY=shop/web: 1 of 3 replicas"}));
    EXPECT_EQ(log.count(spdlog::level::warn, "swarm command 'cmd7' ran for shop/web: FAILED"), 1) << log.text();

    // A failed run starts the cooldown just as a successful one would, so the same command is
    // turned down at enqueue and leaves only a debug line.
    EXPECT_EQ(runner.enqueue(notification(2), instances, "Prod", "cluster-1"), 0);
    EXPECT_EQ(log.count(spdlog::level::debug, "swarm command 'cmd7': skipped, ran less than 60s ago"), 1);
}

TEST_F(SwarmCommandsTest, ACommandPastItsTimeLimitIsStoppedAndAuditedAsTimeout) {
    SwarmAlertCommandDef sleeper = def(1, R"(["/bin/sleep", "5"])");
    sleeper.timeoutSec = 1;
    SwarmCommands runner(&store_);
    runner.setCommands(toRunnableAlertCommands({sleeper}));
    runner.setEnabled(true);

    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(runner.enqueue(notification(1), instancesWithKey("w1"), "Prod", "cluster-1"), 1);
    ASSERT_TRUE(test::waitUntil([&] { return !store_.queryAudit("cluster-1", 10).empty(); }));
    const auto elapsed = std::chrono::steady_clock::now() - started;
    const AuditEntry entry = store_.queryAudit("cluster-1", 10).at(0);
    EXPECT_EQ(entry.result, "timeout");
    EXPECT_EQ(entry.target, "w1");
    // The limit is 1 s, and 900 ms leaves some slack for timing. The upper bound of 4 s stays
    // under the 5 s sleep, so meeting it shows that the command was cut short.
    EXPECT_GE(entry.durationMs, 900);
    EXPECT_LT(elapsed, std::chrono::milliseconds(4000));
}

// Quit while a command runs far from its time-out, another one queued behind it: the runner stops the running one
// (it honours SIGTERM) and drops the other, well within two seconds; the stopped run is logged and audited.
TEST_F(SwarmCommandsTest, StoppingDuringARunEndsItAtOnceAndRunsNothingMore) {
    // Marker files: the first appears once the shell is really running, the second only if the
    // queued command gets its turn.
    const auto started = dir_ / "started";
    const auto second = dir_ / "second";
    // exec replaces the shell with sleep, so the started process is the sleep itself and a signal
    // reaches it directly.
    SwarmAlertCommandDef sleeper = def(1, R"(["/bin/sh", "-c", "touch ')" + started.string() + R"('; exec sleep 600"])");
    sleeper.timeoutSec = 3600;
    const SwarmAlertCommandDef after = def(2, R"(["/bin/sh", "-c", "touch ')" + second.string() + R"('"])");
    CapturedLog log;
    auto runner = std::make_unique<SwarmCommands>(&store_);
    runner->setCommands(toRunnableAlertCommands({sleeper, after}));
    runner->setEnabled(true);
    ASSERT_EQ(runner->enqueue(notification(2), instancesWithKey("shop/web"), "Prod", "cluster-1"), 2);
    // Without this wait stop() could come before the first command had begun, and there would be
    // no running process to cancel.
    ASSERT_TRUE(test::waitUntil([&] { return std::filesystem::exists(started); }));

    const auto t0 = std::chrono::steady_clock::now();
    runner->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    EXPECT_EQ(runner->enqueue(notification(2), instancesWithKey("api"), "Prod", "cluster-1"), 0);
    runner.reset();
    EXPECT_FALSE(std::filesystem::exists(second));
    EXPECT_EQ(log.count(spdlog::level::warn,
                        "swarm command 'cmd1' ran for shop/web: FAILED \u2014 The command was cancelled and stopped."),
              1)
        << log.text();
    const std::vector<AuditEntry> audit = store_.queryAudit("cluster-1", 10);
    // One row for two accepted commands: the dropped one leaves no audit entry.
    ASSERT_EQ(audit.size(), 1u);
    EXPECT_EQ(audit[0].result, "cancelled");
}

TEST(SwarmCommandsFilterTest, KindSeverityAndTargetDecideWhatRuns) {
    FakeRunner fake;
    SwarmCommands runner(nullptr, fake.runner());
    auto commands = toRunnableAlertCommands({def(1, R"(["/bin/true"])"), def(2, R"(["/bin/true"])")});
    commands[0].minSeverity = 2;  // critical only
    commands[1].onResolved = true;
    runner.setCommands(std::move(commands));

    EXPECT_EQ(runner.enqueue(notification(2), {}, "Prod", "c"), 0) << "off until enabled";
    runner.setEnabled(true);
    EXPECT_EQ(runner.enqueue(notification(0), {}, "Prod", "c"), 0) << "info runs nothing";
    // Command 1 accepts neither severity 1 nor resolved events, so the one accepted run is command
    // 2, whose cooldown starts here.
    EXPECT_EQ(runner.enqueue(notification(1, AlertNotificationKind::Resolved), {}, "Prod", "c"), 1);
    EXPECT_EQ(runner.enqueue(notification(1), {}, "Prod", "c"), 0) << "warning below one, cooling down the other";
    // Command 2 is still cooling down although the target is a different one, so the accepted run
    // is command 1, which now gets the critical severity it asks for.
    EXPECT_EQ(runner.enqueue(notification(2), instancesWithKey("/web"), "Prod", "c"), 1);

    ASSERT_TRUE(test::waitUntil([&] { return fake.requests().size() == 2; }));
    const auto requests = fake.requests();
    EXPECT_EQ(requests[0].env.at("OVRIN_SWARM_EVENT"), "resolved");
    EXPECT_EQ(requests[0].env.at("OVRIN_SWARM_SUMMARY"), "1 of 3 running");
    // A definition that sets no time limit gets 30 s, and captured output is limited to 64 KiB.
    EXPECT_EQ(requests[0].timeoutMs, 30000);
    EXPECT_EQ(requests[0].maxOutputBytes, 65536u);
    EXPECT_EQ(requests[1].env.at("OVRIN_SWARM_STACK"), "");
    EXPECT_EQ(requests[1].env.at("OVRIN_SWARM_SERVICE"), "web");
    EXPECT_EQ(requests[1].env.size(), 9u);
}

TEST(SwarmCommandsFilterTest, AFullQueueDropsTheRestOfTheNotification) {
    FakeRunner fake;
    fake.hold();
    SwarmCommands runner(nullptr, fake.runner());
    std::vector<SwarmAlertCommandDef> defs;
    for (int id = 1; id <= 40; ++id) defs.push_back(def(id, R"(["/bin/true"])"));
    runner.setCommands(toRunnableAlertCommands(defs));
    runner.setEnabled(true);
    CapturedLog log;
    // Commands 1 to 32 fill the queue, command 33 is refused and the rest are not tried. The
    // shorter text below would match a message for cmd34 as well, so a count of 1 shows that the
    // warning comes once per notification.
    EXPECT_EQ(runner.enqueue(notification(2), {}, "Prod", "c"), 32);
    EXPECT_EQ(log.count(spdlog::level::warn, "swarm command queue full; dropping 'cmd33'"), 1) << log.text();
    EXPECT_EQ(log.count(spdlog::level::warn, "swarm command queue full"), 1);
    // The worker has now taken one run and is held in it, which frees one of the 32 places.
    // Commands 1 to 32 are cooling down, so command 33 takes that place and the next call returns
    // 1.
    ASSERT_TRUE(test::waitUntil([&] { return fake.requests().size() == 1; }));
    // The dropped commands never started their cooldown.
    EXPECT_EQ(runner.enqueue(notification(2), {}, "Prod", "c"), 1);
    // Must happen before the locals are destroyed: runner goes before fake, and its held run would
    // otherwise still be waiting.
    fake.release();
}

// The name becomes the suffix of the test name, so it has to be unique and alphanumeric.
struct ArgvCase {
    const char* name;
    const char* argvJson;
};

class RunnableArgvTest : public ::testing::TestWithParam<ArgvCase> {};

TEST_P(RunnableArgvTest, ADefinitionWithoutAProgramIsSkipped) {
    CapturedLog log;
    EXPECT_TRUE(toRunnableAlertCommands({def(3, GetParam().argvJson)}).empty());
    EXPECT_EQ(log.count(spdlog::level::warn, "swarm command 'cmd3': no runnable argv, skipping"), 1);
}

// The number case begins with a usable program, yet one element that is not a string rejects the
// whole definition.
INSTANTIATE_TEST_SUITE_P(Bad, RunnableArgvTest,
                         ::testing::Values(ArgvCase{"empty", "[]"}, ArgvCase{"emptyProgram", R"(["", "x"])"},
                                           ArgvCase{"number", R"(["/bin/echo", 1])"}, ArgvCase{"notJson", "/bin/ls"},
                                           ArgvCase{"object", R"({"a":"b"})"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SwarmCommandsFilterTest, DefinitionsConvertFieldByField) {
    SwarmAlertCommandDef d = def(12, R"(["/usr/bin/notify", "-u", "a b"])");
    d.enabled = false;
    d.minSeverity = "critical";
    d.rateLimitSec = 120;
    d.onResolved = true;
    d.timeoutSec = 5;
    const auto commands = toRunnableAlertCommands({d});
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].id, "12");
    EXPECT_EQ(commands[0].program, "/usr/bin/notify");
    // The first element is the program and the others are its arguments. "a b" stays one argument,
    // as no shell splits it.
    EXPECT_EQ(commands[0].args, (std::vector<std::string>{"-u", "a b"}));
    EXPECT_EQ(commands[0].minSeverity, 2);
    EXPECT_EQ(commands[0].cooldownSec, 120);
    EXPECT_TRUE(commands[0].onResolved);
    // A disabled definition is converted too and carries its flag along; only a missing program
    // removes it from the list.
    EXPECT_FALSE(commands[0].enabled);
    // Severity names are matched with their exact case: "Critical" is not recognised and falls
    // back to 1, warning.
    d.minSeverity = "Critical";
    EXPECT_EQ(toRunnableAlertCommands({d})[0].minSeverity, 1);
}

TEST(SwarmCommandsFilterTest, AuditOutputIsCutAtACharacterBoundary) {
    // The marker is added on top of the 2000-byte limit, not taken out of it: 5000 bytes become
    // 2000 bytes plus the marker, while exactly 2000 bytes stay as they are.
    const std::string marker = "\n\xE2\x80\xA6 (truncated)";
    EXPECT_EQ(cutAuditOutput(std::string(2000, 'x')), std::string(2000, 'x'));
    EXPECT_EQ(cutAuditOutput(std::string(5000, 'x')), std::string(2000, 'x') + marker);
    // A three-byte character at bytes 1999..2001 is left out whole.
    const std::string straddling = std::string(1999, 'x') + "\xE2\x82\xAC" + std::string(100, 'y');
    EXPECT_EQ(cutAuditOutput(straddling), std::string(1999, 'x') + marker);
}

// Only a change of state is logged. The first call logs because a new SwarmCommands starts
// disabled; the second changes nothing.
TEST(SwarmCommandsFilterTest, EnablingTwiceLogsOnce) {
    CapturedLog log;
    SwarmCommands runner(nullptr);
    runner.setEnabled(true);
    runner.setEnabled(true);
    runner.setEnabled(false);
    EXPECT_EQ(log.count(spdlog::level::warn, "swarm: local alert commands are now ENABLED"), 1);
    EXPECT_EQ(log.count(spdlog::level::warn, "swarm: local alert commands are now disabled"), 1);
    EXPECT_TRUE(runner.isEnabled() == false);
}

} // namespace
} // namespace ovrin::swarm
