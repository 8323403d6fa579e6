// Who gets the keys, as a user at a real X keyboard meets it: keys are pressed through the X server (XTEST, as a
// hand would) and the window is asked to close as a window manager asks.
#include "connections/ConnectionDb.h"
#include "tests/support/ProgramUnderTest.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/SshdServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/XServer.h"
#include "tests/terminal/XtermKeys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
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
        // Keyboard focus belongs to the whole display: an X server of this test's own keeps other tests' windows
        // from taking it.
        if (const std::string tool = test::XServer::missingTool(false); !tool.empty()) GTEST_SKIP() << tool << " missing";
        std::string error;
        x = test::XServer::start(false, error);
        ASSERT_TRUE(x) << error;
        display = std::make_unique<test::ScopedEnv>("DISPLAY", x->display());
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
        program->start("wait 5\nmove 120 196\nclick 120 196\nclick 120 196\n");
        ASSERT_TRUE(program->waitForLog("SSH: Connected to", kDeadlineMs)) << program->log();
        window = test::windowOfProcess(program->pid(), kDeadlineMs);
        ASSERT_NE(window, 0u);
        const std::string w = std::to_string(window);
        ASSERT_EQ(test::runCommand({"xdotool", "windowfocus", "--sync", w}), 0);
        ASSERT_EQ(test::runCommand({"xdotool", "mousemove", "--window", w, "800", "300", "click", "1"}), 0);
    }
    void keys(const std::string& chord) { ASSERT_EQ(test::runCommand({"xdotool", "key", chord}), 0); }

    // Starts `cat -v > F` in the remote shell: every byte that reaches the shell from here on lands in F, shown.
    // The command itself is typed by the script once the session is connected.
    // `before` runs first (a dump), `reader` is the command whose output F receives.
    fs::path catIntoFile(const std::string& reader = "cat -v", const std::string& before = "") {
        const fs::path file = server->dir() / "typed.txt";
        program->start(before + "wait 5\nmove 120 196\nclick 120 196\nclick 120 196\nwaituntil 60000 connected\n"
                       "text " + reader + " > " + file.string() + "\nkey enter\n"
                       "waituntil 60000 file " + file.string() + "\n");
        EXPECT_TRUE(program->waitForLog("SSH: Connected to", kDeadlineMs)) << program->log();
        window = test::windowOfProcess(program->pid(), kDeadlineMs);
        EXPECT_NE(window, 0u);
        const std::string w = std::to_string(window);
        EXPECT_EQ(test::runCommand({"xdotool", "windowfocus", "--sync", w}), 0);
        EXPECT_TRUE(waitFor([&] { return fs::exists(file); })) << program->log();
        return file;
    }

    // Ends the line and cat's input, then gives what cat wrote.
    std::string finishCat(const fs::path& file) {
        keys("Return");
        keys("ctrl+d");
        std::string text;
        waitFor([&] {
            std::error_code ec;
            if (fs::file_size(file, ec) == 0 || ec) return false;
            text = test::readFile(file);
            return true;
        });
        return text;
    }

    static bool waitFor(const std::function<bool()>& condition) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeadlineMs);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }

    std::unique_ptr<test::XServer> x;
    std::unique_ptr<test::ScopedEnv> display;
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

// A chord that runs a command is the command's alone: neither its key nor the text the key would type reaches the
// shell.
TEST_F(KeyboardOwnershipGlTest, ACommandChordSendsNothingToTheShell) {
    const fs::path file = catIntoFile();
    if (HasFailure()) return;
    keys("alt+1");
    EXPECT_EQ(finishCat(file), "\n") << program->log();
}

// Every Ctrl and Ctrl+Shift key that no command holds reaches the shell as xterm sends it, and nothing after it:
// not the "?" the window system types for Ctrl+Shift+/, not the "=" of Ctrl+=.
TEST_F(KeyboardOwnershipGlTest, EveryFreeControlKeyReachesTheShellAsXtermSendsIt) {
    const fs::path commands = dir.path() / "commands";
    // A binding the user stored while the tab chords were Ctrl+digit stays theirs.
    test::writeFile(program->config() / "keybindings.json", R"({"tab.3": {"key": 51, "modifiers": 192}})");
    // Raw: the line discipline leaves every byte as it came (no signals, no flow control, no erase).
    const fs::path file = catIntoFile("stty raw -echo; cat", "dump commands " + commands.string() + "\n");
    if (HasFailure()) return;
    std::set<std::pair<int, int>> held;
    std::istringstream lines(test::readFile(commands));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string id;
        int modifiers = 0, key = 0;
        if (fields >> id >> modifiers >> key && key != 0) held.insert({modifiers, key});
    }
    ASSERT_FALSE(held.empty());
    EXPECT_TRUE(held.count({keys::kModAlt, '2'})) << "tab.2 is on Alt+2";
    EXPECT_TRUE(held.count({keys::kModCtrl, '3'})) << "the stored binding of tab.3 was dropped";
    std::vector<std::string> args{"xdotool", "key"};
    std::string expected;
    for (const test::XtermKey& k : test::kXtermKeys) {
        if (held.count({k.mods, k.key})) continue;
        args.push_back(k.name);
        expected += k.bytes;
    }
    // A plain key last: a stray text after the last chord shows before it.
    args.push_back("x");
    expected += "x";
    ASSERT_EQ(test::runCommand(args), 0);
    std::string got;
    waitFor([&] {
        got = test::readFile(file);
        return got.size() >= expected.size();
    });
    EXPECT_EQ(got, expected) << program->log();
    for (const char* chord : {"ctrl+2", "ctrl+6", "ctrl+minus", "ctrl+shift+slash", "ctrl+equal", "ctrl+0"})
        EXPECT_NE(std::find(args.begin(), args.end(), chord), args.end()) << chord << " is held by a command";
}

// While the close question is open it owns the keyboard: typed letters go nowhere else, Escape declines, and the
// shell behind it has received nothing.
TEST_F(KeyboardOwnershipGlTest, KeysTypedAtTheCloseQuestionNeverReachTheShell) {
    const fs::path file = catIntoFile();
    if (HasFailure()) return;
    ASSERT_TRUE(test::askWindowToClose(window));
    ASSERT_TRUE(program->waitForLog("Question: Quit Ovrin?", kDeadlineMs)) << program->log();
    keys("x");
    keys("y");
    keys("Escape");
    ASSERT_TRUE(program->waitForLog("Question closed: declined", kDeadlineMs)) << program->log();
    EXPECT_EQ(finishCat(file), "\n") << program->log();
}

} // namespace
} // namespace ovrin
