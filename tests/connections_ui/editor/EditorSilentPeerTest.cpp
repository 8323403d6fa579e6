/*
 * Checks that the connection editor stays responsive while an SSH test hangs on a peer that never
 * answers. The captured log tells when a connection has been made, so a test is stopped or
 * replaced while it is truly waiting. An abandoned worker stays counted by the editor until it has
 * ended and poll has joined it.
 */
#include "connections/ConnectionDb.h"
#include "connections_ui/editor/ConnectionEditor.h"
#include "connections_ui/editor/ConnectionEditorSsh.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/SilentPeer.h"
#include "tests/support/SshTestHome.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace ovrin::test {
namespace {

using Clock = std::chrono::steady_clock;

// The connection editor's test against a peer that takes the connection and never says a word.
class EditorSilentPeerTest : public ::testing::Test {
protected:
    // Members are initialised before this body runs, so the peer already has its port.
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
        // Checked afresh, so reaching the count in the last round still succeeds.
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
    // Declared last and so destroyed first, while the database and peer it uses still exist.
    ConnectionEditor editor{&db, nullptr, sshConnectionEditorServices()};
};

TEST_F(EditorSilentPeerTest, StoppingAHangingTestReturnsAtOnceAndItsWorkerIsJoined) {
    editor.startTest();
    ASSERT_TRUE(connectedAtLeast(log, 1));
    editor.poll();
    // Polled once after connecting, the test is still running, so the stop below really interrupts
    // a wait.
    ASSERT_EQ(editor.testState(), 1) << "the silent peer keeps the test waiting";

    // The peer never answers, so a stop that waited for the worker would go past this limit.
    EXPECT_LT(timed([&] { editor.stopTest(); }), std::chrono::milliseconds(500));
    EXPECT_EQ(editor.testState(), 0);
    EXPECT_TRUE(workersDownTo(0)) << "the abandoned test ended and was joined";
    // The old worker ends with a failure of its own; joining it must not turn the idle state into
    // failed.
    EXPECT_EQ(editor.testState(), 0) << "its failure is not reported";
}

TEST_F(EditorSilentPeerTest, ANewTestOverAHangingOneDoesNotBlockAndTheOldOneIsJoined) {
    editor.startTest();
    ASSERT_TRUE(connectedAtLeast(log, 1));
    EXPECT_LT(timed([&] { editor.startTest(); }), std::chrono::milliseconds(500));
    EXPECT_EQ(editor.testState(), 1);
    // One worker remains because the new test is hanging too; the replaced one must be gone.
    EXPECT_TRUE(workersDownTo(1)) << "only the new test is left";
    EXPECT_EQ(editor.testState(), 1) << "the new test still waits on the silent peer";
    EXPECT_LT(timed([&] { editor.stopTest(); }), std::chrono::milliseconds(500));
    EXPECT_TRUE(workersDownTo(0));
}

} // namespace
} // namespace ovrin::test
