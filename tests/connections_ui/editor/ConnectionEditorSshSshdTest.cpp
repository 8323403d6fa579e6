/*
 * Runs the editor's connection test over SSH against a test server, then against a port where
 * nothing listens. Each run fills a fresh editor's form, starts the test and polls until the state
 * leaves "running".
 */
#include "connections_ui/editor/ConnectionEditorSsh.h"

#include "connections/ConnectionDb.h"
#include "connections_ui/editor/ConnectionEditor.h"
#include "tests/support/SshTestHome.h"
#include "tests/support/Subprocess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace ovrin::test {
namespace {

// The connection editor's Test Connection against a real server, through the services the program installs.
class EditorConnectionTest : public SshdTest {
protected:
    // Returns the final test state, where 1 is running, 2 success and 3 failure, and leaves the
    // message in error.
    int runTest(const std::string& host, int port) {
        ConnectionEditor editor(&db, nullptr, sshConnectionEditorServices());
        editor.openNew(std::nullopt);
        setFormText(editor.hostname, host);
        editor.port = port;
        setFormText(editor.username, server->user());
        setFormText(editor.keyPath, server->userKey().string());
        editor.startTest();
        // The worker's result takes effect through poll, so waiting without it would never see the
        // state change. The loop gives up after 20000 rounds of at least a millisecond.
        for (int i = 0; i < 20000 && editor.testState() == 1; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            editor.poll();
        }
        error = editor.testError();
        return editor.testState();
    }

    ScopedHome home;
    TempDir dir;
    ConnectionDb db{(dir / "connections.db").string()};
    std::string error;
};

TEST_F(EditorConnectionTest, ReachableServerSucceedsAndAClosedPortFailsWithTheSessionsSentence) {
    EXPECT_EQ(runTest(server->host(), server->port()), 2) << error;
    // The expected message contains the port, so it is kept for the comparison.
    const int closed = freeLoopbackPort();
    EXPECT_EQ(runTest("127.0.0.1", closed), 3);
    EXPECT_EQ(error, "SSH: TCP connect failed to 127.0.0.1:" + std::to_string(closed));
}

} // namespace
} // namespace ovrin::test
