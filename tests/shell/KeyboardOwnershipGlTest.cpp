// Who gets the keys, as a user at a real X keyboard meets it: keys are pressed through the X server (XTEST, as a
// hand would) and the window is asked to close as a window manager asks.
#include "connections/ConnectionDb.h"
#include "tests/support/ProgramUnderTest.h"
#include "tests/support/SshdServer.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace ovrin {
namespace {

namespace fs = std::filesystem;

constexpr int kDeadlineMs = 60000;

class KeyboardOwnershipGlTest : public test::SshdTest {
protected:
    void SetUp() override {
        if (!test::hasDisplay()) GTEST_SKIP() << "no display (run under Xvfb)";
        if (test::runCommand({"xdotool", "version"}) != 0) GTEST_SKIP() << "xdotool is not installed";
        test::SshdTest::SetUp();
        if (HasFatalFailure()) return;
        fs::create_directories(dir.path() / "home" / ".ssh");
        program = std::make_unique<test::ProgramUnderTest>(dir.path(), dir.path() / "home");
        ConnectionProfile p;
        p.name = "keys";
        p.hostname = server->host();
        p.port = server->port();
        p.username = server->user();
        p.authMethod = "key";
        p.keyPath = server->userKey().string();
        ConnectionDb db((program->config() / "connections.db").string());
        db.createProfile(p);
    }

    // Opens the profile (a double click on its row) and waits for the session, then focuses the terminal.
    void openSession() {
        program->start("wait 5\nmove 120 115\nclick 120 115\nclick 120 115\n");
        ASSERT_TRUE(program->waitForLog("SSH: Connected to", kDeadlineMs)) << program->log();
        window = test::windowOfProcess(program->pid(), kDeadlineMs);
        ASSERT_NE(window, 0u);
        const std::string w = std::to_string(window);
        ASSERT_EQ(test::runCommand({"xdotool", "windowfocus", "--sync", w}), 0);
        ASSERT_EQ(test::runCommand({"xdotool", "mousemove", "--window", w, "800", "300", "click", "1"}), 0);
    }
    void keys(const std::string& chord) { ASSERT_EQ(test::runCommand({"xdotool", "key", chord}), 0); }

    test::TempDir dir{"ovrin-keys"};
    std::unique_ptr<test::ProgramUnderTest> program;
    unsigned long window = 0;
};

TEST_F(KeyboardOwnershipGlTest, ClosingTheWindowWithALiveSessionAsksFirst) {
    openSession();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(test::askWindowToClose(window));
    ASSERT_TRUE(program->waitForLog("Question: Quit Ovrin? You have 1 open tab(s). Quit anyway?", kDeadlineMs))
        << program->log();
    keys("Escape");
    ASSERT_TRUE(program->waitForLog("Question closed: declined", kDeadlineMs)) << program->log();
    EXPECT_EQ(program->waitForExit(0), -1) << "declining keeps the program running";

    ASSERT_TRUE(test::askWindowToClose(window));
    ASSERT_TRUE(program->waitForLog("Quit anyway?", kDeadlineMs, 2)) << program->log();
    keys("Return");
    EXPECT_EQ(program->waitForExit(kDeadlineMs), 0) << program->log();
    EXPECT_NE(program->log().find("Ovrin shutting down"), std::string::npos);
}

} // namespace
} // namespace ovrin
