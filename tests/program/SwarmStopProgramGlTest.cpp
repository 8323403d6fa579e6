// Stopping swarm work in the running program while a cluster's manager froze in the middle of a poll (its sshd
// stopped by SIGSTOP): saving the cluster editor restarts the cluster at once, and quitting while that poll, a
// webhook delivery and an alert command are all still running ends the program within two seconds.
#include "connections/ConnectionDb.h"
#include "swarm/engine/SwarmStore.h"
#include "swarm/engine/SwarmWebhooks.h"
#include "tests/support/HttpServer.h"
#include "tests/support/LoopbackHttp.h"
#include "tests/support/ProgramSshdTest.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>

namespace ovrin {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::filesystem::path replayFrames() {
    const char* source = std::getenv("OVRIN_SOURCE_DIR");
    return std::filesystem::path(source ? source : ".") / "tests/data/swarm/replay";
}

// Milliseconds since midnight of a log line's "[YYYY-MM-DD HH:MM:SS.mmm]" stamp.
std::optional<int64_t> stampMs(const std::string& line) {
    int h = 0, m = 0, s = 0, ms = 0;
    if (std::sscanf(line.c_str(), "[%*d-%*d-%*d %d:%d:%d.%d]", &h, &m, &s, &ms) != 4) return std::nullopt;
    return ((h * 60 + m) * 60 + s) * 1000LL + ms;
}

// The stamp of the last line holding `text` before the line holding `before` (or anywhere, when empty).
std::optional<int64_t> lastStamp(const std::string& log, const std::string& text, const std::string& before = {}) {
    std::istringstream in(log);
    std::optional<int64_t> found;
    for (std::string line; std::getline(in, line);) {
        if (!before.empty() && line.find(before) != std::string::npos) break;
        if (line.find(text) != std::string::npos) found = stampMs(line);
    }
    return found;
}

class SwarmStopProgramGlTest : public test::ProgramSshdTest {
protected:
    SwarmStopProgramGlTest() : ProgramSshdTest("ovrin-swarm-stop") {}

    void SetUp() override {
        ProgramSshdTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        profileLabel = "swarm-manager (" + server->host() + ")";
        // The manager's "docker" says a poll reached it, then never answers.
        const std::filesystem::path docker = home / "hanging-docker";
        test::writeFile(docker, "#!/bin/sh\ntouch '" + polling.string() + "'\nexec sleep 600\n");
        std::filesystem::permissions(docker, std::filesystem::perms::owner_all);
        ConnectionDb db((program.config() / "connections.db").string());
        SwarmClusterDef cluster;
        cluster.name = "frozen";
        cluster.dockerCommand = docker.string();
        cluster.managerProfileIds = {addProfile("swarm-manager")};
        db.createSwarmCluster(cluster);
    }
    void TearDown() override {
        if (server) server->resumeConnections();
        ProgramSshdTest::TearDown();
    }
    // Once the cluster's poll hangs on the manager, freezes the manager and tells the script so.
    bool freezeWhenPolling() {
        if (!test::waitUntil([&] { return std::filesystem::exists(polling); }, 60s)) return false;
        server->pauseConnections();
        test::writeFile(frozen, "");
        return true;
    }

    std::string profileLabel;
    std::filesystem::path polling = dir.path() / "polling";
    std::filesystem::path frozen = dir.path() / "frozen";
};

// The save restarts the cluster: the old session is stopped (which fails its hung poll) before its monitor is
// joined, so the restart follows the click at once instead of after the poll's 15 s time-out.
TEST_F(SwarmStopProgramGlTest, SavingTheClusterEditorWhileThePollHangsRestartsAtOnce) {
    std::string script = "waituntil 60000 log Swarm: monitoring 'frozen' through 1 candidate manager(s)\n";
    script += "cmd swarm.clusters.edit\nwaituntil 30000 shows Swarm Clusters\nwaituntil 30000 shows frozen\n";
    script += "clickon Edit this cluster\nwaituntil 30000 shows " + profileLabel + "\n";
    script += "waituntil 60000 file " + frozen.string() + "\n";
    script += "metrics\nclickon Save\n";
    script += "waituntil 30000 log Swarm: monitoring 'frozen' through 1 candidate manager(s)\nmetrics\nquit\n";
    program.start(script);
    ASSERT_TRUE(freezeWhenPolling()) << log();
    const int status = program.waitForExit(120000);
    server->resumeConnections();
    ASSERT_EQ(status, 0) << log();
    const std::string l = log();
    EXPECT_EQ(l.find("gave up"), std::string::npos) << l;
    EXPECT_EQ(test::occurrences(l, "Swarm: monitoring 'frozen' through 1 candidate manager(s)"), 2u) << l;

    // From the last frame before the click to the cluster started again.
    const std::string restarted = "Swarm: 'frozen' monitoring via";
    size_t second = l.find(restarted);
    ASSERT_NE(second, std::string::npos) << l;
    second = l.find(restarted, second + 1);
    ASSERT_NE(second, std::string::npos) << l;
    const std::string upToRestart = l.substr(0, second);
    const auto clicked = lastStamp(upToRestart, "Metrics now: ");
    const auto back = stampMs(l.substr(l.rfind('\n', second) + 1));
    ASSERT_TRUE(clicked && back) << l;
    EXPECT_LT(*back - *clicked, 2000) << l;
}

// Quit while everything that waits on a peer is under way: the poll hung on the frozen manager, a webhook test
// delivery to a server that holds its answer for 20 s, and an alert command (raised by the replay's alerts) that
// sleeps for ten minutes. The window closes and the process is gone within two seconds.
TEST_F(SwarmStopProgramGlTest, QuitWithAHungPollAWebhookPostAndAnAlertCommandInFlightEndsWithinTwoSeconds) {
    std::string error;
    const std::unique_ptr<test::HttpServer> hooks = test::HttpServer::start(test::HttpServer::Tls::Off, error);
    ASSERT_TRUE(hooks) << error;
    // The replay's frame with one of api's tasks rejected: the seeded "Tasks rejected" rule fires at once.
    const std::filesystem::path frames = dir.path() / "frames";
    std::filesystem::create_directories(frames);
    std::filesystem::copy_file(replayFrames() / "0001.txt", frames / "0001.txt");
    test::writeFile(frames / "0001.tasks.json",
                    "{\"CurrentState\":\"Rejected 3 seconds ago\",\"DesiredState\":\"Shutdown\",\"Error\":\"no suitable "
                    "node\",\"ID\":\"rej1\",\"Image\":\"ovrin/busybox:1\",\"Name\":\"api.1\",\"Node\":\"swarm-manager\","
                    "\"Ports\":\"\"}\n");
    program.setArguments({"--swarm-replay", frames.string()});
    const std::filesystem::path commandRan = dir.path() / "command-ran";
    {
        ConnectionDb db((program.config() / "connections.db").string());
        SwarmAlertCommandDef page;
        page.name = "page";
        page.argvJson = nlohmann::json::array({"/bin/sh", "-c", "touch '" + commandRan.string() + "'; exec sleep 600"})
                            .dump();
        page.enabled = true;
        page.timeoutSec = 3600;
        db.createAlertCommand(page);
        swarm::SwarmStore store((program.config() / "swarm.db").string());
        swarm::WebhookConfig ops;
        ops.id = "ops";
        ops.name = "ops";
        ops.format = static_cast<int32_t>(swarm::WebhookFormat::Generic);
        store.replaceWebhooks({ops});
    }
    test::writeFile(program.config() / "settings.json", "{\"swarm.alerts.allow_commands\": true}\n");
    test::writeFile(dir.path() / "secrets.json",
                    nlohmann::json{{"swarm-webhook:ops", hooks->baseUrl() + "/delay/20000?ops"}}.dump());
    const test::ScopedEnv seeded("OVRIN_UITEST_SECRETS", (dir.path() / "secrets.json").string());

    program.start("waituntil 60000 file " + frozen.string() + "\ncmd swarm.webhook.test\nwaitms 600000\n");
    ASSERT_TRUE(freezeWhenPolling()) << log();
    const bool posting = test::waitUntil(
        [&] {
            for (const auto& r : nlohmann::json::parse(test::loopbackRequest(hooks->port(), "GET", "/requests").body))
                if (r["path"] == "/delay/20000?ops") return true;
            return false;
        },
        60s);
    ASSERT_TRUE(posting) << log();
    ASSERT_TRUE(test::waitUntil([&] { return std::filesystem::exists(commandRan); }, 60s)) << log();

    const unsigned long window = test::windowOfProcess(program.pid(), 10000);
    ASSERT_NE(window, 0u);
    const auto t0 = Clock::now();
    ASSERT_TRUE(test::askWindowToClose(window));
    // The program's last line, a few dozen milliseconds before its exit. (Waiting for the exit itself would add
    // the test harness's own wait for the process it already reaped.)
    const bool ended = program.waitForLog("SDL shutdown complete", 30000);
    const auto took = Clock::now() - t0;
    const int status = program.waitForExit(30000);
    server->resumeConnections();
    ASSERT_TRUE(ended) << log();
    ASSERT_EQ(status, 0) << log();
    EXPECT_LT(took, 2s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n" << log();
    const std::string l = log();
    EXPECT_NE(l.find("swarm webhook 'ops': delivery to "), std::string::npos) << l;
    EXPECT_NE(l.find("swarm command 'page' ran for "), std::string::npos) << l;
    EXPECT_NE(l.find("The command was cancelled and stopped."), std::string::npos) << l;
}

} // namespace
} // namespace ovrin
