// Abandoning a connect that a silent peer keeps waiting, through the cancel handle the owner shares with its
// worker: the session in the TCP connect or the handshake, and the connection editor's test. No sshd needed.
#include "app/CancelToken.h"
#include "connections/ConnectionDb.h"
#include "connections/editor/ConnectionEditor.h"
#include "ssh/ConnectionEditorSsh.h"
#include "ssh/JumpHostChain.h"
#include "ssh/SshSession.h"
#include "tests/ssh/SshTestHome.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/SilentPeer.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace ovrin::test {
namespace {

using Clock = std::chrono::steady_clock;

// Waits (at most ten seconds) until `count` connects got through to the silent peer and wait for its greeting.
bool connectedAtLeast(const CapturedLog& log, int count) {
    for (const auto end = Clock::now() + std::chrono::seconds(10); Clock::now() < end;) {
        if (log.count(spdlog::level::info, "SSH: TCP connected to 127.0.0.1:") >= count) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

HopConfig silentHop(const SilentPeer& peer) {
    HopConfig hop;
    hop.host = "127.0.0.1";
    hop.port = peer.port();
    hop.user = "nobody";
    hop.password = "pw";
    hop.authMethod = "password";
    return hop;
}

// Six chains at once: the backlog takes four, which wait in the handshake; the other two wait in the TCP connect.
// One cancel per chain ends every wait at once with a sentence.
TEST(ConnectCancel, CancelEndsConnectsWaitingInTheTcpConnectAndInTheHandshake) {
    ScopedHome home;
    CapturedLog log;
    SilentPeer peer;
    constexpr int kChains = 6;
    std::vector<std::shared_ptr<CancelToken>> tokens;
    std::vector<std::string> errors(kChains);
    std::atomic<int> finished{0};
    std::vector<std::thread> workers;
    for (int i = 0; i < kChains; ++i) {
        tokens.push_back(std::make_shared<CancelToken>());
        workers.emplace_back([&, i, token = tokens.back()] {
            JumpHostChain chain;
            try {
                chain.connect({silentHop(peer)}, {}, token);
            } catch (const std::exception& e) {
                errors[static_cast<size_t>(i)] = e.what();
            }
            ++finished;
        });
    }
    ASSERT_TRUE(connectedAtLeast(log, 4)) << "the backlog takes four";
    EXPECT_EQ(finished, 0) << "a silent peer keeps every connect waiting";

    const auto start = Clock::now();
    for (auto& token : tokens) token->cancel();
    for (auto& worker : workers) worker.join();
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
    for (const auto& error : errors) EXPECT_FALSE(error.empty());
}

TEST(ConnectCancel, ACancelBeforeTheConnectStartsEndsItAtOnce) {
    ScopedHome home;
    SilentPeer peer;
    auto token = std::make_shared<CancelToken>();
    token->cancel();
    JumpHostChain chain;
    const auto start = Clock::now();
    EXPECT_THROW(chain.connect({silentHop(peer)}, {}, token), std::runtime_error);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
}

class EditorSilentPeerTest : public ::testing::Test {
protected:
    EditorSilentPeerTest() {
        editor.openNew(std::nullopt);
        setFormText(editor.hostname, "127.0.0.1");
        editor.port = peer.port();
        setFormText(editor.username, "nobody");
        setFormText(editor.password, "pw");
    }
    // Frames (poll only) until the editor holds at most `count` workers or two seconds pass.
    bool workersDownTo(size_t count) {
        for (int i = 0; i < 2000 && editor.workerCount() > count; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            editor.poll();
        }
        return editor.workerCount() <= count;
    }
    template <class F>
    static std::chrono::milliseconds timed(F&& f) {
        const auto start = Clock::now();
        f();
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    }

    ScopedHome home;
    CapturedLog log;
    SilentPeer peer;
    TempDir dir;
    ConnectionDb db{(dir / "connections.db").string()};
    ConnectionEditor editor{&db, nullptr, sshConnectionEditorServices()};
};

TEST_F(EditorSilentPeerTest, StoppingAHangingTestReturnsAtOnceAndItsWorkerIsJoined) {
    editor.startTest();
    ASSERT_TRUE(connectedAtLeast(log, 1));
    editor.poll();
    ASSERT_EQ(editor.testState(), 1) << "the silent peer keeps the test waiting";

    EXPECT_LT(timed([&] { editor.stopTest(); }), std::chrono::milliseconds(500));
    EXPECT_EQ(editor.testState(), 0);
    EXPECT_TRUE(workersDownTo(0)) << "the abandoned test ended and was joined";
    EXPECT_EQ(editor.testState(), 0) << "its failure is not reported";
}

TEST_F(EditorSilentPeerTest, ANewTestOverAHangingOneDoesNotBlockAndTheOldOneIsJoined) {
    editor.startTest();
    ASSERT_TRUE(connectedAtLeast(log, 1));
    EXPECT_LT(timed([&] { editor.startTest(); }), std::chrono::milliseconds(500));
    EXPECT_EQ(editor.testState(), 1);
    EXPECT_TRUE(workersDownTo(1)) << "only the new test is left";
    EXPECT_EQ(editor.testState(), 1) << "the new test still waits on the silent peer";
    EXPECT_LT(timed([&] { editor.stopTest(); }), std::chrono::milliseconds(500));
    EXPECT_TRUE(workersDownTo(0));
}

} // namespace
} // namespace ovrin::test
