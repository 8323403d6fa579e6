#include "swarm/engine/SwarmSession.h"

#include "app/EventBus.h"
#include "app/platform/NotificationCenter.h"
#include "ssh/StreamHandle.h"
#include "swarm/engine/SwarmManager.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/SilentPeer.h"
#include "tests/support/SshTestHome.h"
#include "tests/support/SshdServer.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <future>

namespace ovrin::swarm {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class SwarmSessionSshdTest : public test::SshdTest {
protected:
    test::SshdServer::Options options() const override {
        test::SshdServer::Options o;
        o.extraConfig = test::kPlainShellConfig;
        return o;
    }
    std::shared_ptr<SwarmSession> connectedSession(const std::string& name = "prod") {
        auto session = std::make_shared<SwarmSession>(std::vector<HopConfig>{test::keyHop(*server)}, name);
        session->startConnect();
        EXPECT_TRUE(test::waitUntil([&] { return session->state() != SessionState::Connecting; }, 30s));
        EXPECT_EQ(session->state(), SessionState::Connected) << session->error();
        return session;
    }
    test::ScopedHome home;
};

TEST_F(SwarmSessionSshdTest, ConnectsAndRunsCommandsWithExitCodeOutputAndErrors) {
    test::CapturedLog log;
    auto session = connectedSession("prod");
    EXPECT_TRUE(log.contains("swarm session 'prod': connected (1 hop(s))"));

    auto exec = session->execFn();
    auto ok = exec("printf 'out'; printf 'err' >&2", 10000);
    EXPECT_TRUE(ok.ok);
    EXPECT_EQ(ok.exitCode, 0);
    EXPECT_EQ(ok.stdoutText, "out");
    EXPECT_EQ(ok.stderrText, "err");

    auto failed = exec("echo half; exit 3", 10000);
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.exitCode, 3);
    EXPECT_EQ(failed.stdoutText, "half\n");

    // Starting again while connected changes nothing.
    session->startConnect();
    EXPECT_EQ(session->state(), SessionState::Connected);
}

TEST_F(SwarmSessionSshdTest, ExecOutlivesTheOwnersReferenceAndFailsOnceStopped) {
    auto session = connectedSession();
    auto exec = session->execFn();
    std::weak_ptr<SwarmSession> weak = session;
    const auto marker = home.path() / "started";
    auto running = std::async(std::launch::async,
                              [exec, marker] { return exec("touch '" + marker.string() + "'; sleep 30", 60000); });
    // The owner stops the session while the command runs: it fails now, not after its time-out.
    ASSERT_TRUE(test::waitUntil([&] { return std::filesystem::exists(marker); }, 30s));
    const auto t0 = Clock::now();
    session->stop();
    session.reset();
    ASSERT_EQ(running.wait_for(10s), std::future_status::ready);
    EXPECT_LT(Clock::now() - t0, 10s);
    EXPECT_FALSE(running.get().ok);
    EXPECT_FALSE(weak.expired()) << "the exec function keeps the session";
    auto after = exec("true", 5000);
    EXPECT_FALSE(after.ok);
    EXPECT_EQ(after.stderrText, "swarm session not connected");
}

TEST_F(SwarmSessionSshdTest, LostServerFailsExecWithinItsTimeOutAndTheSessionThenReconnects) {
    auto session = connectedSession();
    auto exec = session->execFn();
    server->goDown();

    const auto t0 = Clock::now();
    auto lost = exec("echo hi", 3000);
    EXPECT_FALSE(lost.ok);
    EXPECT_FALSE(lost.stderrText.empty());
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(3000 + SwarmSession::kExecMarginMs));
    // The lost connection failed the session. Whoever noticed it (the network thread, or this exec on its way
    // back), the next command refused on a failed session starts the next attempt, as a monitor's next poll does,
    // and the closed port refuses that. The session is Failed twice on the way: first with the lost connection,
    // then with the refusal.
    ASSERT_TRUE(test::waitUntil(
        [&] {
            if (session->state() != SessionState::Failed) return false;
            if (session->error().find("TCP connect failed") != std::string::npos) return true;
            exec("true", 1000);
            return false;
        },
        30s))
        << session->error();

    // While the server is down every attempt fails with its reason, never "not connected".
    auto factory = sessionCollectorFactory(session, CollectorConfig{"docker"});
    EXPECT_EQ(factory(), nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return session->state() == SessionState::Failed; }, 30s));
    EXPECT_NE(exec("true", 2000).stderrText, "swarm session not connected");

    std::string error;
    ASSERT_TRUE(server->restart(error)) << error;
    std::unique_ptr<ISwarmCollector> collector;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            collector = factory();
            return collector != nullptr;
        },
        60s));
    auto back = exec("echo back", 10000);
    EXPECT_TRUE(back.ok) << back.stderrText;
    EXPECT_EQ(back.stdoutText, "back\n");
}

TEST_F(SwarmSessionSshdTest, StreamDeliversLinesAndWakesItsListener) {
    auto session = connectedSession();
    auto stream = session->openStream("i=0; while [ $i -lt 3 ]; do echo line$i; i=$((i+1)); done; sleep 30");
    ASSERT_TRUE(stream);
    std::atomic<int> rung{0};
    stream->setListener([&] { rung.fetch_add(1); });
    std::vector<std::string> lines;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            for (auto& l : stream->takeLines()) lines.push_back(l);
            return lines.size() >= 3;
        },
        30s));
    EXPECT_EQ(lines, (std::vector<std::string>{"line0", "line1", "line2"}));
    EXPECT_GE(rung.load(), 1);
    const int before = rung.load();
    stream->close();
    EXPECT_EQ(rung.load(), before) << "a closed stream no longer calls its listener";
    // The network thread ends the stream at once rather than on its next timer.
    ASSERT_TRUE(test::waitUntil([&] { return stream->finished(); }, 5s));
}

TEST_F(SwarmSessionSshdTest, EmptyChainFailsWithoutAThread) {
    auto session = std::make_shared<SwarmSession>(std::vector<HopConfig>{}, "none");
    auto factory = sessionCollectorFactory(session, CollectorConfig{});
    EXPECT_EQ(factory(), nullptr);
    EXPECT_EQ(session->state(), SessionState::Failed);
    EXPECT_EQ(session->error(), "no jump chain resolved");
    EXPECT_EQ(session->runExec("true", 1000).stderrText, "no jump chain resolved");
    EXPECT_EQ(session->openStream("x"), nullptr);
}

// Stopping a cluster while its poll hangs on a manager that froze mid-command: the manager returns at once, for a
// removal (the cluster editor's save and "swarm.enabled" going off end up there too) and for its own end at quit.
class SwarmManagerStopSshdTest : public SwarmSessionSshdTest {
protected:
    // A cluster whose "docker" marks that a poll reached the manager, then never answers: the poll waits on its
    // 15 s time-out unless something cuts it short. Returns once that poll is under way.
    void addHangingCluster(SwarmManager& manager, const std::string& id, int candidates = 1) {
        const std::filesystem::path marker = home.path() / (id + ".polling");
        const std::filesystem::path docker = home.path() / (id + ".docker");
        test::writeFile(docker, "#!/bin/sh\ntouch '" + marker.string() + "'\nexec sleep 600\n");
        std::filesystem::permissions(docker, std::filesystem::perms::owner_all);
        std::vector<SwarmManager::Candidate> list;
        for (int i = 1; i <= candidates; ++i) {
            SwarmManager::Candidate candidate;
            candidate.profileId = std::to_string(i);
            candidate.name = "mgr" + std::to_string(i);
            candidate.host = server->host();
            candidate.hops = {test::keyHop(*server)};
            list.push_back(candidate);
        }
        CollectorConfig config;
        config.dockerCommand = docker.string();
        manager.addCluster(id, id, list, config, MonitorTiming{}, false);
        ASSERT_TRUE(test::waitUntil([&] { return std::filesystem::exists(marker); }, 60s)) << id;
    }

    EventBus bus;
    NotificationCenter notifications;
};

TEST_F(SwarmManagerStopSshdTest, RemovingAClusterWhosePollHangsOnAFrozenManagerReturnsAtOnce) {
    SwarmManager manager(bus, notifications, nullptr);
    addHangingCluster(manager, "cluster-1");
    if (HasFatalFailure()) return;
    server->pauseConnections();
    manager.tick();

    const auto t0 = Clock::now();
    manager.removeCluster("cluster-1");
    EXPECT_LT(Clock::now() - t0, 2s);
    EXPECT_EQ(manager.clusterStatus("cluster-1"), nullptr);
    EXPECT_EQ(manager.exec("cluster-1", "true", 1000).stderrText, "No such cluster.");
    server->resumeConnections();
}

TEST_F(SwarmManagerStopSshdTest, TheManagerEndsAtOnceWhileTwoClustersHangOnAFrozenManager) {
    auto manager = std::make_unique<SwarmManager>(bus, notifications, nullptr);
    addHangingCluster(*manager, "cluster-1");
    addHangingCluster(*manager, "cluster-2", 2);
    if (HasFatalFailure()) return;
    server->pauseConnections();
    manager->tick();

    const auto t0 = Clock::now();
    manager.reset();
    EXPECT_LT(Clock::now() - t0, 2s);
    server->resumeConnections();
}

TEST(SwarmSessionStop, StopWhileTheConnectWaitsForABannerReturnsPromptlyAndInstallsNothing) {
    test::SilentPeer peer;
    HopConfig hop;
    hop.host = "127.0.0.1";
    hop.port = peer.port();
    hop.user = "nobody";
    hop.password = "pw";
    hop.authMethod = "password";
    test::CapturedLog log;
    auto session = std::make_shared<SwarmSession>(std::vector<HopConfig>{hop}, "silent");
    session->startConnect();
    EXPECT_EQ(session->state(), SessionState::Connecting);
    session->startConnect();  // an attempt runs: nothing new
    const auto t0 = Clock::now();
    session->stop();
    EXPECT_LT(Clock::now() - t0, 2s);
    EXPECT_EQ(session->state(), SessionState::Stopped);
    EXPECT_EQ(session->runExec("true", 1000).stderrText, "swarm session not connected");
    session->startConnect();
    EXPECT_EQ(session->state(), SessionState::Stopped) << "stopped is final";
}

} // namespace
} // namespace ovrin::swarm
