/*
 * Runs control actions through a controller backed by a real store in a temporary directory and a
 * fake exec function, then checks the returned result, the audit rows and the log lines against
 * each other. An action has to pass the permission gate before the exec function is looked at, and
 * a run leaves a single audit row whatever its outcome. Clusters start read-only, so a test that
 * expects to get past the gate calls setAllowControl before run.
 */
#include "swarm/engine/SwarmControl.h"
#include "swarm/engine/SwarmStore.h"

#include "tests/support/CapturedLog.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>

namespace ovrin::swarm {
namespace {

using ExecResult = SwarmController::ExecResult;

// Member order matters: the store's file lies inside dir and the controller is given a pointer to
// the store. Construction follows this order and destruction reverses it, so the file is released
// before its directory goes away.
struct ControllerFixture {
    test::TempDir dir{"ovrin-control"};
    SwarmStore store{(dir / "swarm.db").string()};
    SwarmController controller{&store};
    // Lets a test prove that a refused action never reached the exec function.
    std::atomic<int> calls{0};

    // The cluster id has to match the one passed to setAllowControl and the one audit() queries,
    // otherwise the action stays blocked or its row is not found.
    ControlAction scale(const std::string& command = "docker service scale 'shop_web'=3 --detach") {
        ControlAction action;
        action.kind = static_cast<int32_t>(ControlActionKind::Scale);
        action.clusterDefId = "cluster-1";
        action.clusterName = "prod";
        action.target = "shop/shop_web";
        action.dockerTarget = "shop_web";
        action.replicas = 3;
        action.command = command;
        return action;
    }

    // The exec function answers with `answer` and counts its calls.
    void answer(ExecResult reply) {
        // The reply is captured by value because the controller keeps the function after answer()
        // has returned.
        controller.setExecFunction([this, reply](const std::string&, const std::string&, int) {
            ++calls;
            return reply;
        });
    }

    // The limit of 10 is well above the one row expected, so a duplicate row would show up in the
    // size checks.
    std::vector<AuditEntry> audit() const { return store.queryAudit("cluster-1", 10); }
};

// ok and exitCode are set independently, so a test can build replies where they disagree, such as
// exit code 0 with ok false.
ExecResult reply(bool ok, int32_t exitCode, std::string out = {}, std::string err = {}) {
    ExecResult r;
    r.ok = ok;
    r.exitCode = exitCode;
    r.stdoutText = std::move(out);
    r.stderrText = std::move(err);
    return r;
}

TEST(SwarmController, AReadOnlyClusterIsRefusedLoggedTwiceAndAuditedAsBlocked) {
    ControllerFixture f;
    f.answer(reply(true, 0));
    test::CapturedLog log;
    const ExecResult result = f.controller.run(f.scale());

    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.readOnly);
    EXPECT_EQ(result.exitCode, -1);
    // rfind with start position 0 matches at the beginning or not at all, which makes this a
    // prefix check that leaves the rest of the message free.
    EXPECT_EQ(result.stderrText.rfind("This cluster is read-only. Turn on \"Allow control actions\"", 0), 0u);
    EXPECT_EQ(f.calls, 0);
    // One refusal writes two warnings that differ in their verb, so each is counted separately.
    EXPECT_EQ(log.count(spdlog::level::warn, "swarm control: refused scale on shop/shop_web \u2014 This cluster"), 1);
    EXPECT_EQ(log.count(spdlog::level::warn, "swarm control: BLOCKED scale on shop/shop_web \u2014 This cluster"), 1);
    const auto rows = f.audit();
    // ASSERT rather than EXPECT, because the lines below index rows[0] and must not run on an
    // empty result.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].result, "blocked");
    EXPECT_TRUE(rows[0].readOnlyBlocked);
    EXPECT_EQ(rows[0].exitCode, -1);
    EXPECT_EQ(rows[0].kind, "scale");
    EXPECT_EQ(rows[0].actor, "user");
    EXPECT_EQ(rows[0].clusterName, "prod");

    // Two switches guard a cluster. With the first on and the second off the action is still
    // refused, so neither one alone is enough.
    f.controller.setAllowControl("cluster-1", true);
    f.controller.setControlAllowed("cluster-1", false);
    EXPECT_TRUE(f.controller.run(f.scale()).readOnly);
    EXPECT_EQ(f.calls, 0);
}

TEST(SwarmController, WithoutAConnectionNothingRunsAndTheAttemptIsAudited) {
    ControllerFixture f;
    // Permission is granted but no exec function is set, so the failure comes from the missing
    // connection and readOnly stays false.
    f.controller.setAllowControl("cluster-1", true);
    test::CapturedLog log;
    const ExecResult result = f.controller.run(f.scale());
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.readOnly);
    EXPECT_EQ(result.stderrText, "No connection to this cluster.");
    EXPECT_EQ(log.count(spdlog::level::warn, "swarm control: could not run scale on shop/shop_web"), 1);
    const auto rows = f.audit();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].result, "failed");
    EXPECT_FALSE(rows[0].readOnlyBlocked);
    EXPECT_EQ(rows[0].stderrText, "No connection to this cluster.");
}

// A run succeeds when ok is true and the exit code is 0. Otherwise the message is standard error
// if there is any, then standard output, then a sentence built from the exit code: exit 1 with no
// output gives "The command failed with exit code 1."
TEST(SwarmController, FailuresKeepTheExitCodeAndPreferStandardError) {
    struct Row {
        const char* name;
        ExecResult ran;
        int32_t exitCode;
        const char* message;
    };
    const Row rows[] = {
        {"exit 1, silent", reply(true, 1), 1, "The command failed with exit code 1."},
        {"exit 0 but not ok", reply(false, 0, "", "swarm session not connected"), 0, "swarm session not connected"},
        {"output only", reply(true, 2, "Error: No such service: x"), 2, "Error: No such service: x"},
        {"both", reply(true, 1, "out", "Error response from daemon: attempting to demote the last manager"), 1,
         "Error response from daemon: attempting to demote the last manager"},
        {"timed out", reply(false, -1, "", "command timed out"), -1, "command timed out"},
    };
    for (const Row& row : rows) {
        // A new fixture per row gives each case an empty audit table, so the size check of 1
        // holds.
        ControllerFixture f;
        f.controller.setAllowControl("cluster-1", true);
        f.answer(row.ran);
        const ExecResult result = f.controller.run(f.scale());
        EXPECT_FALSE(result.ok) << row.name;
        EXPECT_EQ(result.exitCode, row.exitCode) << row.name;
        EXPECT_EQ(result.stderrText, row.message) << row.name;
        const auto audit = f.audit();
        ASSERT_EQ(audit.size(), 1u) << row.name;
        EXPECT_EQ(audit[0].result, "failed") << row.name;
        EXPECT_EQ(audit[0].exitCode, row.exitCode) << row.name;
        EXPECT_EQ(audit[0].stderrText, row.message) << row.name;
    }
}

TEST(SwarmController, ASuccessIsAuditedInFlightThenOkWithSecretsMasked) {
    ControllerFixture f;
    f.controller.setAllowControl("cluster-1", true);
    f.controller.setViaNode("cluster-1", "mgr1");
    std::vector<AuditEntry> whileRunning;
    std::string ranCommand;
    int ranTimeout = 0;
    // The captured locals outlive the call because run() invokes this function before the test
    // ends. Reading the audit table from inside it shows that the row is written before the
    // command starts and that the store stays readable meanwhile.
    f.controller.setExecFunction([&](const std::string& cluster, const std::string& command, int timeoutMs) {
        EXPECT_EQ(cluster, "cluster-1");
        ranCommand = command;
        ranTimeout = timeoutMs;
        whileRunning = f.audit();
        return reply(true, 0, "pulled from https://user:pw@registry.example/x", "");
    });
    const ControlAction action = f.scale("docker login --password=x registry && docker service scale 'web'=3");
    test::CapturedLog log;
    const ExecResult result = f.controller.run(action);

    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.stderrText, "");
    EXPECT_GE(result.durationMs, 0);
    // Masking applies to what is stored and logged; the exec function must receive the real
    // command or the login would fail.
    EXPECT_EQ(ranCommand, action.command);
    EXPECT_EQ(ranTimeout, 30000);
    ASSERT_EQ(whileRunning.size(), 1u);
    EXPECT_EQ(whileRunning[0].result, "in-flight");
    EXPECT_EQ(log.count(spdlog::level::warn, "swarm control: ran scale on shop/shop_web \u2014 ok"), 1);

    const auto rows = f.audit();
    // Still one row: the in-flight entry was updated to its final state, not followed by a second
    // one.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].result, "ok");
    EXPECT_EQ(rows[0].exitCode, 0);
    EXPECT_EQ(rows[0].command, "docker login --password=[REDACTED] registry && docker service scale 'web'=3");
    // On success the row's stderrText carries the command's standard output, here with the URL and
    // its credentials masked, while the returned stderrText is empty.
    EXPECT_EQ(rows[0].stderrText, "pulled from [REDACTED-URL]");
    EXPECT_EQ(rows[0].viaNode, "mgr1");
    EXPECT_EQ(rows[0].target, "shop/shop_web");
    EXPECT_FALSE(rows[0].readOnlyBlocked);
    EXPECT_FALSE(log.contains("--password=x"));
}

TEST(SwarmController, AThrowingExecFunctionIsAFailureNotACrash) {
    ControllerFixture f;
    f.controller.setAllowControl("cluster-1", true);
    f.controller.setExecFunction([](const std::string&, const std::string&, int) -> ExecResult {
        throw std::runtime_error("session gone");
    });
    // runControlAction passes on the exception's text as its message, so the caller needs no try
    // block of its own.
    const ControlRunResult result = runControlAction(f.controller, f.scale());
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, "session gone");
    ASSERT_EQ(f.audit().size(), 1u);
    EXPECT_EQ(f.audit()[0].result, "failed");
}

TEST(SwarmController, WithoutAStoreItStillRunsAndLogs) {
    // A null store skips auditing but not the permission check, so setAllowControl is still
    // needed.
    SwarmController controller(nullptr);
    controller.setAllowControl("c", true);
    controller.setExecFunction([](const std::string&, const std::string&, int) { return reply(true, 0, "done"); });
    ControlAction action;
    action.kind = static_cast<int32_t>(ControlActionKind::Remove);
    action.clusterDefId = "c";
    action.target = "/api";
    action.command = "docker service rm 'api'";
    test::CapturedLog log;
    EXPECT_TRUE(runControlAction(controller, action).ok);
    EXPECT_TRUE(log.contains("swarm control: ran remove on /api"));
}

} // namespace
} // namespace ovrin::swarm
