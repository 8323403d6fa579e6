/*
 * Follows a poll from the shell script that asks docker for data, through the section markers in
 * its output, to a finished snapshot. The parsing tests feed in text directly, while the two
 * collectors are tested behind their sources: a scripted exec function for ssh and a temporary
 * folder of frames for replay. Tasks aren't part of the first snapshot; pollTasks adds them to it
 * later, so the tests call collectSnapshot first. The recurring question is whether incomplete
 * output makes a poll Failed, Partial or Ok. Small tests for the replay switch, the failure text
 * and the file reader close the set.
 */
#include "swarm/engine/SwarmChangeEvents.h"
#include "swarm/engine/SwarmCollector.h"

#include "tests/support/TempDir.h"
#include "tests/swarm/engine/SwarmFixtures.h"

#include <gtest/gtest.h>

#include <deque>

namespace ovrin::swarm {
namespace {

using test::managerOutput;
using test::snapshotOutput;
using test::swarmFixture;

// The docker command goes into the script unquoted, so that "sudo -n docker" splits into words in
// the shell. Each listing first reads ids with errors discarded, so a warning can't pass for an
// id. If that fails, it is run again to show the complaint, and "false" keeps the status at 1 for
// the EXIT section. An empty id list skips the inspect and reports 0, which is how an empty
// cluster differs from a failed listing.
TEST(Scripts, CarryTheDockerCommandAsTyped) {
    const CollectorConfig sudo{"sudo -n docker"};
    EXPECT_EQ(snapshotScript(sudo),
              "printf '\\n<<<OVRIN:INFO>>>\\n';     sudo -n docker info --format '{{json .}}' 2>&1\n"
              "printf '\\n<<<OVRIN:NODES>>>\\n';    ids=$(sudo -n docker node ls -q 2>/dev/null) || { sudo -n docker "
              "node ls -q 2>&1; false; } && { [ -z \"$ids\" ] || printf '%s\\n' \"$ids\" | xargs sudo -n docker node "
              "inspect --format '{{json .}}' 2>&1; }; printf '\\n<<<OVRIN:NODES-EXIT>>>\\n%s\\n' \"$?\"\n"
              "printf '\\n<<<OVRIN:SERVICES>>>\\n'; ids=$(sudo -n docker service ls -q 2>/dev/null) || { sudo -n "
              "docker service ls -q 2>&1; false; } && { [ -z \"$ids\" ] || printf '%s\\n' \"$ids\" | xargs sudo -n "
              "docker service inspect --format '{{json .}}' 2>&1; }; printf "
              "'\\n<<<OVRIN:SERVICES-EXIT>>>\\n%s\\n' \"$?\"\n"
              "printf '\\n<<<OVRIN:END>>>\\n'\n");
    // The -r keeps xargs from running docker without arguments when there are no services. This
    // script prints no markers, since its output is a single listing.
    EXPECT_EQ(taskPollScript(CollectorConfig{}),
              "docker service ls -q 2>/dev/null | xargs -r docker service ps --no-trunc --format '{{json .}}' 2>&1\n");
    // Describing a collector needs no exec function, so an empty one will do.
    EXPECT_EQ(SshCollector({}, CollectorConfig{}).describe(), "ssh exec ()");
    EXPECT_EQ(SshCollector({}, sudo).describe(), "ssh exec (sudo -n docker)");
}

TEST(Scripts, DeepTaskScriptQuotesTheServiceName) {
    const CollectorConfig config{"/usr/bin/docker"};
    EXPECT_EQ(deepTaskScript(config, "api"),
              "/usr/bin/docker service ps 'api' -q --no-trunc 2>/dev/null | xargs -r /usr/bin/docker inspect "
              "--type task --format '{{json .}}' 2>&1\n");
    // A quote inside the name is written as '\'' : close the string, add an escaped quote, open it
    // again. The shell then sees the whole name as one argument, and the "touch" in it is never
    // run.
    const std::string hostile = deepTaskScript(config, "x';touch M;'");
    EXPECT_NE(hostile.find("service ps 'x'\\'';touch M;'\\''' -q"), std::string::npos) << hostile;
}

TEST(Sections, MarkersSplitTheOutput) {
    // The text before the first marker has its own entry under the empty name, which exists even
    // when there is no output.
    const SectionMap empty = splitSections("");
    EXPECT_EQ(empty, (SectionMap{{"", ""}}));

    // Blanks and a carriage return around a marker don't matter, but its case does: the lower-case
    // line stays in INFO as content. When a section appears twice the later one wins, so NODES
    // holds "second". A marker without its closing brackets still opens a section, and a last line
    // without a newline is given one.
    const SectionMap s = splitSections("lead\n  <<<OVRIN:INFO>>> \r\n{}\r\n<<<ovrin:NODES>>>\n"
                                       "<<<OVRIN:NODES>>>\nfirst\n<<<OVRIN:NODES>>>\nsecond\n<<<OVRIN:bare\nx");
    EXPECT_EQ(s.at(""), "lead\n");
    EXPECT_EQ(s.at("INFO"), "{}\r\n<<<ovrin:NODES>>>\n");
    EXPECT_EQ(s.at("NODES"), "second\n");
    EXPECT_EQ(s.at("bare"), "x\n");
}

struct OutputCase {
    const char* name;
    std::string output;
    SnapshotStatus status;
    std::string error;
    PollFailureKind kind;  // how the failure is classified, for Failed cases
};
class SnapshotOutputTest : public ::testing::TestWithParam<OutputCase> {};

TEST_P(SnapshotOutputTest, StatusAndErrorSayHowThePollWent) {
    const auto& c = GetParam();
    const SwarmSnapshot s = parseSnapshotOutput(c.output);
    EXPECT_EQ(s.status, c.status) << c.name;
    EXPECT_EQ(s.error, c.error) << c.name;
    // The partial flag must agree with the status, since either may be read to judge a poll.
    EXPECT_EQ(s.partial, c.status == SnapshotStatus::Partial) << c.name;
    if (c.status == SnapshotStatus::Failed) {
        // The classifier gets the parser's own error text, so rewording an error there can change
        // the kind reported.
        EXPECT_EQ(classifyPollFailure(s.error), c.kind) << c.name;
    }
}

std::string managerInfo() { return swarmFixture("info-manager.json"); }
std::string nodeLines() { return swarmFixture("node-inspect.json"); }
std::string serviceLines() { return swarmFixture("service-inspect.json"); }

// Output as the current script writes it: each listing followed by its exit status.
std::string statusOutput(const std::string& nodes, const std::string& nodesExit, const std::string& services,
                         const std::string& servicesExit, bool end = true) {
    std::string out = "\n<<<OVRIN:INFO>>>\n" + managerInfo() + "\n<<<OVRIN:NODES>>>\n" + nodes +
                      "\n<<<OVRIN:NODES-EXIT>>>\n" + nodesExit + "\n<<<OVRIN:SERVICES>>>\n" + services;
    // An empty status leaves the section out altogether, as when the connection drops inside the
    // services listing. That differs from a section whose content isn't a number.
    if (!servicesExit.empty()) out += "\n<<<OVRIN:SERVICES-EXIT>>>\n" + servicesExit + "\n";
    if (end) out += "\n<<<OVRIN:END>>>\n";
    return out;
}

// The line between Failed and Partial is whether both listings are known to be whole. With both
// statuses 0 and just END missing, the poll is Partial; cut before the services status, it is
// Failed, though the lines that arrived may parse. A status such as "0\nrm -rf /" isn't a number,
// so it is shown as "?" and fails the poll. Several problems are joined with "; ", and docker's
// complaint follows a dash. Where info itself shows docker's refusal, that message stands alone,
// trimmed and cut to its first non-blank line.
INSTANTIATE_TEST_SUITE_P(Collector, SnapshotOutputTest, ::testing::Values(
    OutputCase{"complete", managerOutput(), SnapshotStatus::Ok, "", {}},
    OutputCase{"no services", snapshotOutput(managerInfo(), nodeLines(), ""), SnapshotStatus::Ok, "", {}},
    // Without every node and service a poll would show the rest as gone: it fails, with docker's complaint.
    OutputCase{"cut after nodes", "\n<<<OVRIN:INFO>>>\n" + managerInfo() + "<<<OVRIN:NODES>>>\n" + nodeLines(),
               SnapshotStatus::Failed, "missing section(s): services; output truncated (no END marker)",
               PollFailureKind::TransportDead},
    OutputCase{"unparsable info beside nodes", "<<<OVRIN:INFO>>>\n{oops\n<<<OVRIN:NODES>>>\n" + nodeLines(),
               SnapshotStatus::Failed,
               "missing section(s): services; unparsable section(s): info; output truncated (no END marker)",
               PollFailureKind::TransportDead},
    OutputCase{"bad service line", snapshotOutput(managerInfo(), nodeLines(), serviceLines() + "garbage\n"),
               SnapshotStatus::Failed, "unparsable section(s): services \u2014 garbage", PollFailureKind::TransportDead},
    OutputCase{"listings with their status", statusOutput(nodeLines(), "0", serviceLines(), "0"), SnapshotStatus::Ok,
               "", {}},
    OutputCase{"an empty cluster's listings", statusOutput("", "0", "", "0"), SnapshotStatus::Ok, "", {}},
    OutputCase{"inspects that fail without a word", statusOutput("", "123", "", "123"), SnapshotStatus::Failed,
               "failed listing(s): nodes (exit status 123), services (exit status 123)",
               PollFailureKind::TransportDead},
    OutputCase{"a node listing without a leader",
               statusOutput("Error response from daemon: rpc error: code = Unknown desc = The swarm does not have a "
                            "leader.",
                            "1", serviceLines(), "0"),
               SnapshotStatus::Failed,
               "unparsable section(s): nodes; failed listing(s): nodes (exit status 1) \u2014 Error response from "
               "daemon: rpc error: code = Unknown desc = The swarm does not have a leader.",
               PollFailureKind::QuorumLost},
    OutputCase{"a status that is no number", statusOutput(nodeLines(), "0", serviceLines(), "0\nrm -rf /"),
               SnapshotStatus::Failed, "failed listing(s): services (exit status ?)", PollFailureKind::TransportDead},
    OutputCase{"cut inside the services", statusOutput(nodeLines(), "0", serviceLines(), "", false),
               SnapshotStatus::Failed, "output truncated (no END marker)", PollFailureKind::TransportDead},
    OutputCase{"whole listings, END cut off", statusOutput(nodeLines(), "0", serviceLines(), "0", false),
               SnapshotStatus::Partial, "output truncated (no END marker)", {}},
    OutputCase{"only END", "<<<OVRIN:END>>>\n", SnapshotStatus::Failed, "no sections in collector output",
               PollFailureKind::TransportDead},
    OutputCase{"stopped daemon", snapshotOutput(swarmFixture("info-stopped-daemon.json"), "", ""),
               SnapshotStatus::Failed,
               "Cannot connect to the Docker daemon at unix:///run/ovrin-swarm/docker.sock. Is the docker daemon "
               "running?",
               PollFailureKind::DockerMissing},
    OutputCase{"daemon in no swarm", snapshotOutput(swarmFixture("info-no-swarm.json"), "", ""),
               SnapshotStatus::Failed, "This node is not part of a swarm", PollFailureKind::NotInASwarm},
    OutputCase{"worker", snapshotOutput(swarmFixture("info-worker.json"), "", ""), SnapshotStatus::Failed,
               "This node is not a swarm manager", PollFailureKind::NotAManager},
    OutputCase{"docker missing", snapshotOutput("sh: 1: docker: not found", "", ""), SnapshotStatus::Failed,
               "sh: 1: docker: not found", PollFailureKind::DockerMissing},
    OutputCase{"permission denied",
               snapshotOutput("\n  Got permission denied while trying to connect to the Docker daemon socket at "
                              "unix:///var/run/docker.sock: connect: permission denied\r\nmore",
                              "", ""),
               SnapshotStatus::Failed,
               "Got permission denied while trying to connect to the Docker daemon socket at "
               "unix:///var/run/docker.sock: connect: permission denied",
               PollFailureKind::DockerMissing},
    OutputCase{"blank info and nothing else", snapshotOutput("", "", ""), SnapshotStatus::Failed,
               "unparsable section(s): info", PollFailureKind::TransportDead}));

TEST(SnapshotOutput, ReadsTheWholeCluster) {
    const SwarmSnapshot s = parseSnapshotOutput(managerOutput());
    EXPECT_EQ(s.hostName, "mgr1");
    ASSERT_EQ(s.nodes.size(), 2u);
    ASSERT_EQ(s.services.size(), 3u);
    // The snapshot script asks for no tasks, so they stay empty until pollTasks runs.
    EXPECT_TRUE(s.tasks.empty());
    EXPECT_TRUE(s.nodes[0].leader);
    EXPECT_EQ(s.services[0].stack, "shop");
}

// Answers each script in turn and remembers what it ran.
struct FakeExec {
    std::deque<CollectorExecResult> replies;
    // Keeps the script together with its timeout, so a test can check both for each call.
    std::vector<std::pair<std::string, int>> calls;
    // The function keeps a pointer to this object, so the FakeExec must outlive the collector that
    // uses it. The tests declare it first for that reason.
    CollectorExecFn fn() {
        return [this](const std::string& script, int timeoutMs) {
            calls.emplace_back(script, timeoutMs);
            CollectorExecResult r;
            // With no reply queued the caller gets a default result instead of a crash on an empty
            // queue.
            if (!replies.empty()) {
                r = replies.front();
                replies.pop_front();
            }
            return r;
        };
    }
};

// Success, output and error text are set independently, because a command can fail and still have
// printed useful output.
CollectorExecResult reply(bool ok, std::string out, std::string err = "") {
    return CollectorExecResult{ok, std::move(out), std::move(err), ok ? 0 : 1};
}

TEST(SshCollector, SnapshotFromTheExecFunction) {
    struct Case {
        const char* name;
        CollectorExecResult result;
        SnapshotStatus status;
        std::string error;
    };
    // A failing command with complete output lowers the result to Partial, and the reason is its
    // error text or a stock phrase if it has none. With no output the poll fails. Where parsing
    // already found a problem, that message stays: the error text "x" doesn't replace the missing
    // sections.
    const Case cases[] = {
        {"ok", reply(true, managerOutput()), SnapshotStatus::Ok, ""},
        {"fine output, failing command", reply(false, managerOutput(), "exit 1"), SnapshotStatus::Partial, "exit 1"},
        {"fine output, failing command, no text", reply(false, managerOutput()), SnapshotStatus::Partial,
         "collector exec reported failure"},
        {"no output", reply(false, ""), SnapshotStatus::Failed, "collector exec failed"},
        {"not connected", reply(false, "", "swarm session not connected"), SnapshotStatus::Failed,
         "swarm session not connected"},
        {"parse problem stands", reply(false, "<<<OVRIN:INFO>>>\n" + managerInfo(), "x"), SnapshotStatus::Failed,
         "missing section(s): nodes, services; output truncated (no END marker)"},
        {"stopped daemon through ssh", reply(true, snapshotOutput(swarmFixture("info-stopped-daemon.json"), "", "")),
         SnapshotStatus::Failed,
         "Cannot connect to the Docker daemon at unix:///run/ovrin-swarm/docker.sock. Is the docker daemon running?"},
    };
    for (const Case& c : cases) {
        FakeExec exec;
        exec.replies.push_back(c.result);
        // The three numbers are the timeouts for the snapshot, the task poll and the deep
        // inspection, in that order. They differ so that a mix-up shows in the recorded calls.
        SshCollector collector(exec.fn(), CollectorConfig{"/usr/bin/docker", 1500, 2000, 2500});
        const SwarmSnapshot s = collector.collectSnapshot();
        EXPECT_EQ(s.status, c.status) << c.name;
        EXPECT_EQ(s.error, c.error) << c.name;
        ASSERT_EQ(exec.calls.size(), 1u);
        // The script depends on the docker command alone; a config with default timeouts gives the
        // same text.
        EXPECT_EQ(exec.calls[0].first, snapshotScript(CollectorConfig{"/usr/bin/docker"}));
        EXPECT_EQ(exec.calls[0].second, 1500);
    }
    SshCollector none({}, CollectorConfig{});
    // Without an exec function the collector reports a failure through its normal results, so
    // callers need no check of their own.
    EXPECT_EQ(none.collectSnapshot().error, "no exec function");
    SwarmSnapshot untouched;
    EXPECT_FALSE(none.pollTasks(untouched));
    std::vector<SwarmTask> tasks;
    EXPECT_FALSE(none.inspectServiceTasks("api", tasks));
}

TEST(SshCollector, TaskPollAndDeepInspection) {
    FakeExec exec;
    SshCollector collector(exec.fn(), CollectorConfig{"docker", 1500, 2000, 2500});
    exec.replies.push_back(reply(true, managerOutput()));
    SwarmSnapshot s = collector.collectSnapshot();

    exec.replies.push_back(reply(true, swarmFixture("service-ps.json")));
    EXPECT_TRUE(collector.pollTasks(s));
    EXPECT_EQ(exec.calls.back().second, 2000);
    EXPECT_EQ(s.tasks.size(), 6u);
    EXPECT_EQ(s.tasks[3].error, "task: non-zero exit (1)");
    // Polling tasks also updates the counts kept on the nodes, so the two parts of the snapshot
    // agree.
    EXPECT_EQ(s.nodes[1].runningTasks, 2);
    EXPECT_EQ(s.status, SnapshotStatus::Ok);

    // A failing poll takes docker's complaint, keeps the rows that arrived and leaves blank output's tasks alone.
    exec.replies.push_back(reply(false, "\r\nError response from daemon: rpc error: code = Unknown\r\n", "exit 1"));
    EXPECT_FALSE(collector.pollTasks(s));
    EXPECT_EQ(s.status, SnapshotStatus::Partial);
    // Docker's own line in the output says more than "exit 1" and so is preferred. The blank line
    // before it is skipped.
    EXPECT_EQ(s.error, "Error response from daemon: rpc error: code = Unknown");
    // The output had text but no task rows, so the six earlier tasks are replaced by none. Blank
    // output, tried next, leaves the list as it was.
    EXPECT_TRUE(s.tasks.empty());
    exec.replies.push_back(reply(false, "", ""));
    SwarmSnapshot fresh = parseSnapshotOutput(managerOutput());
    // One placeholder task makes it visible whether the failed poll touched the list.
    fresh.tasks.resize(1);
    EXPECT_FALSE(collector.pollTasks(fresh));
    EXPECT_EQ(fresh.error, "task poll failed");
    EXPECT_EQ(fresh.tasks.size(), 1u);

    std::vector<SwarmTask> tasks;
    exec.replies.push_back(reply(false, swarmFixture("task-inspect-api.json")));
    // The command reports failure, but the rows that arrived are usable, and that decides the
    // result.
    EXPECT_TRUE(collector.inspectServiceTasks("api", tasks));
    EXPECT_EQ(exec.calls.back().first, deepTaskScript(CollectorConfig{"docker"}, "api"));
    EXPECT_EQ(exec.calls.back().second, 2500);
    ASSERT_EQ(tasks.size(), 2u);
    EXPECT_EQ(tasks[0].exitCode, 1);
    const std::size_t callsBefore = exec.calls.size();
    EXPECT_FALSE(collector.inspectServiceTasks("", tasks));
    // An empty service name is turned down before anything is run.
    EXPECT_EQ(exec.calls.size(), callsBefore);
    exec.replies.push_back(reply(true, ""));
    // A command that succeeds without returning a task row counts as a failed inspection.
    EXPECT_FALSE(collector.inspectServiceTasks("api", tasks));
}

TEST(ReplayCollector, PlaysTxtFramesOnceInOrderThenRepeatsTheLast) {
    ovrin::test::TempDir dir("ovrin-replay");
    const auto frame = [&](const std::string& name, const std::string& host) {
        std::string info = swarmFixture("info-manager.json");
        // Swaps the host name so that a snapshot tells which frame it came from. The 13 is the
        // length of "Name":"mgr1" with its quotes; the fixture must contain that exact text, or
        // replace would throw.
        info.replace(info.find("\"Name\":\"mgr1\""), 13, "\"Name\":\"" + host + "\"");
        ovrin::test::writeFile(dir / name, snapshotOutput(info, swarmFixture("node-inspect.json"), ""));
    };
    // Written out of order, so that playing "one", "two", "ten" proves the frames are sorted by
    // name. The upper-case extension, the notes file and the folder named like a frame must not
    // count, which leaves three.
    frame("0010.txt", "ten");
    frame("0001.txt", "one");
    frame("0002.txt", "two");
    frame("0003.TXT", "upper");
    ovrin::test::writeFile(dir / "notes.md", "not a frame");
    std::filesystem::create_directory(dir / "sub.txt");
    ovrin::test::writeFile(dir / "0001.tasks.json", swarmFixture("service-ps.json"));
    ovrin::test::writeFile(dir / "deep-tasks-api.json", swarmFixture("task-inspect-api.json"));

    ReplayCollector replay(dir.path().string());
    EXPECT_EQ(replay.describe(), "replay (3 frame(s) from " + dir.path().string() + ")");
    SwarmSnapshot before;
    // Tasks belong to the frame last played, so before the first snapshot there is nothing to
    // poll.
    EXPECT_FALSE(replay.pollTasks(before));
    std::vector<std::string> hosts;
    for (int i = 0; i < 5; ++i) hosts.push_back(replay.collectSnapshot().hostName);
    // After the third frame the last one repeats, so a replay can go on being polled without
    // running dry.
    EXPECT_EQ(hosts, (std::vector<std::string>{"one", "two", "ten", "ten", "ten"}));

    // 0010 has no tasks file and there is no tasks.json: no services, so an empty listing is plausible.
    SwarmSnapshot last = replay.collectSnapshot();
    EXPECT_TRUE(replay.pollTasks(last));
    EXPECT_TRUE(last.tasks.empty());

    ReplayCollector again(dir.path().string());
    SwarmSnapshot first = again.collectSnapshot();
    EXPECT_TRUE(again.pollTasks(first));
    // The first frame is 0001, so its tasks come from the file with the same stem,
    // 0001.tasks.json.
    EXPECT_EQ(first.tasks.size(), 6u);
    EXPECT_EQ(first.nodes[0].runningTasks, 2);

    std::vector<SwarmTask> tasks;
    EXPECT_TRUE(again.inspectServiceTasks("api", tasks));
    EXPECT_EQ(tasks.size(), 2u);
    // There is a deep-tasks file for "api" but none for "web", and the shared deep-tasks.json
    // doesn't exist yet.
    EXPECT_FALSE(again.inspectServiceTasks("web", tasks));
    ovrin::test::writeFile(dir / "deep-tasks.json", swarmFixture("task-inspect-api.json"));
    // The shared file was written after the collector was made, so it is looked up at the time of
    // the call.
    EXPECT_TRUE(again.inspectServiceTasks("web", tasks));
    EXPECT_TRUE(again.inspectServiceTasks("../../etc/passwd", tasks));  // only the shared file is read
    // Results are added to the list, not put in its place: two from the api file, two from the
    // shared file for "web" and two more for the last name make six. A caller who wants a single
    // service's tasks must pass an empty list.
    EXPECT_EQ(tasks.size(), 6u);
}

// A recorded frame goes through the same judgement as live output, so a worker's answer fails here
// with the same message.
TEST(ReplayCollector, FramesWithDockerFailuresFailLikeLiveOutput) {
    ovrin::test::TempDir dir("ovrin-replay");
    ovrin::test::writeFile(dir / "0001.txt", snapshotOutput(swarmFixture("info-worker.json"), "", ""));
    ReplayCollector replay(dir.path().string());
    const SwarmSnapshot s = replay.collectSnapshot();
    EXPECT_EQ(s.status, SnapshotStatus::Failed);
    EXPECT_EQ(s.error, "This node is not a swarm manager");
}

TEST(ReplayCollector, WithoutFramesEveryPollFails) {
    for (const std::string& directory : {std::string("/nonexistent/ovrin-replay"), std::string()}) {
        ReplayCollector replay(directory);
        EXPECT_EQ(replay.describe(), "replay (0 frame(s) from " + directory + ")");
        // Asked twice, because having no frames must fail in the same way on later polls, where a
        // collector with frames would repeat the last one.
        for (int i = 0; i < 2; ++i) {
            const SwarmSnapshot s = replay.collectSnapshot();
            EXPECT_EQ(s.status, SnapshotStatus::Failed);
            EXPECT_EQ(s.error, "no replay frames in " + directory);
        }
    }
}

// The word after a bare switch is taken as it stands, even if it looks like another switch, so the
// fourth case yields "--swarm-replay=/b". A switch with an empty value still ends the search, and
// one at the end of the line has no value to give. A longer option that merely starts the same
// doesn't match.
TEST(ReplaySwitch, FirstOccurrenceWins) {
    struct Case {
        std::vector<const char*> argv;
        std::string expected;
    };
    const Case cases[] = {
        {{"ovrin"}, ""},
        {{"ovrin", "--swarm-replay", "/frames"}, "/frames"},
        {{"ovrin", "--swarm-replay=/a", "--swarm-replay", "/b"}, "/a"},
        {{"ovrin", "--swarm-replay", "--swarm-replay=/b"}, "--swarm-replay=/b"},
        {{"ovrin", "--swarm-replay=", "--swarm-replay", "/b"}, ""},
        {{"ovrin", "--verbose", "--swarm-replay"}, ""},
        {{"ovrin", "--swarm-replay-x", "/b"}, ""},
    };
    for (const Case& c : cases) {
        // Unlike the argv of main, this array has no null pointer at its end, so the parser must
        // stop at the count it is given.
        EXPECT_EQ(parseSwarmReplayArgument(static_cast<int>(c.argv.size()), c.argv.data()), c.expected)
            << c.argv.size();
    }
}

TEST(ExecFailureText, FirstNonBlankLineThenErrorThenFallback) {
    // Blank lines are skipped, and the trailing blank and carriage return are cut, but the
    // indentation at the front stays. The error text comes next and the fallback last, and a line
    // of nothing but white space counts as no output.
    EXPECT_EQ(execFailureText("\r\n  \n  docker: not found \r\nnext", "err", "fb"), "  docker: not found");
    EXPECT_EQ(execFailureText(" \r\n", "err", "fb"), "err");
    EXPECT_EQ(execFailureText("", "", "fb"), "fb");
}

TEST(ReadWholeFile, BytesAsTheyAreOrEmpty) {
    ovrin::test::TempDir dir("ovrin-read");
    // The length is given because the text holds a zero byte, at which a plain literal would end.
    // The carriage return must survive as well, so the file can't be read in a text mode that
    // converts line ends.
    ovrin::test::writeFile(dir / "f", std::string("a\r\n\0b", 5));
    EXPECT_EQ(readWholeFile((dir / "f").string()), std::string("a\r\n\0b", 5));
    // A missing file reads as empty, so a caller can't tell it from a file with no content.
    EXPECT_EQ(readWholeFile((dir / "missing").string()), "");
}

} // namespace
} // namespace ovrin::swarm
