// The program in small and changing windows, as a user at a real X keyboard meets it: a dialog taller than the
// window is filled in and saved from the keyboard, and after the window is resized and moved it shows the frame a
// fresh render of its scene draws, not a stale or shifted one.
#include "connections/ConnectionDb.h"
#include "tests/support/ProgramUnderTest.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"
#include "tests/support/XServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace ovrin {
namespace {

namespace fs = std::filesystem;

constexpr int kDeadlineMs = 60000;

bool waitFor(const std::function<bool()>& condition, int timeoutMs = kDeadlineMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// The box ("left top width height") of a text of a "textboxes" dump; false when it is not there.
bool boxOf(const std::string& dump, const std::string& text, float box[4]) {
    std::istringstream lines(dump);
    for (std::string line; std::getline(lines, line);) {
        const size_t tab = line.find('\t');
        if (tab == std::string::npos || line.substr(tab + 1) != text) continue;
        std::istringstream(line.substr(0, tab)) >> box[0] >> box[1] >> box[2] >> box[3];
        return true;
    }
    return false;
}

class SmallWindowGlTest : public ::testing::Test {
protected:
    // An X server of the test's own, with a window manager when asked: the keyboard's focus and the window's
    // frame and place belong to the whole display.
    void startDisplay(bool withWindowManager) {
        if (!test::hasDisplay()) GTEST_SKIP() << "no display (run under Xvfb)";
        if (test::runCommand({"xdotool", "version"}) != 0) GTEST_SKIP() << "xdotool is not installed";
        if (const std::string tool = test::XServer::missingTool(withWindowManager); !tool.empty())
            GTEST_SKIP() << tool << " is not installed";
        std::string error;
        x = test::XServer::start(withWindowManager, error);
        ASSERT_TRUE(x) << error;
        display = std::make_unique<test::ScopedEnv>("DISPLAY", x->display());
        fs::create_directories(dir.path() / "home");
        program = std::make_unique<test::ProgramUnderTest>(dir.path(), dir.path() / "home");
    }
    void windowSized(int w, int h) {
        test::writeFile(program->config() / "window-state.json",
                        "{\"window\": {\"x\": 40, \"y\": 40, \"width\": " + std::to_string(w) +
                            ", \"height\": " + std::to_string(h) + "}}\n");
    }
    std::string path(const char* name) const { return (dir.path() / name).string(); }
    bool fileAppears(const char* name) {
        return waitFor([&] { return fs::exists(dir.path() / name); });
    }
    static void xdotool(const std::vector<std::string>& args) {
        std::vector<std::string> command{"xdotool"};
        command.insert(command.end(), args.begin(), args.end());
        ASSERT_EQ(test::runCommand(command), 0);
    }

    test::TempDir dir{"ovrin-small-window"};
    std::unique_ptr<test::XServer> x;
    std::unique_ptr<test::ScopedEnv> display;
    std::unique_ptr<test::ProgramUnderTest> program;
};

// At 800 x 600 the connection editor is taller than the window: its Save and Cancel stay on screen, its first field
// has the keyboard when it opens (no letter lost), Tab walks the fields and Enter on the last one saves.
TEST_F(SmallWindowGlTest, NewConnectionAt800x600IsFilledInAndSavedFromTheKeyboard) {
    ASSERT_NO_FATAL_FAILURE(startDisplay(false));
    if (IsSkipped()) return;
    windowSized(800, 600);
    program->start("wait 5\ncmd connections.new\nwaituntil 30000 shows New Connection\ndump textboxes " +
                   path("editor.boxes") + "\nwaituntil 300000 file " + path("typed") +
                   "\nwaituntil 30000 nolayer\nquit\n");
    ASSERT_TRUE(fileAppears("editor.boxes")) << program->log();
    const std::string boxes = test::readFile(dir.path() / "editor.boxes");
    for (const char* button : {"Save", "Cancel"}) {
        float b[4];
        ASSERT_TRUE(boxOf(boxes, button, b)) << button << "\n" << boxes;
        EXPECT_GE(b[1], 0) << button;
        EXPECT_LE(b[0] + b[2], 800) << button;
        EXPECT_LE(b[1] + b[3], 600) << button << " lies below the window";
    }

    const unsigned long window = test::windowOfProcess(program->pid(), kDeadlineMs);
    ASSERT_NE(window, 0u);
    xdotool({"windowfocus", "--sync", std::to_string(window)});
    // Name, Hostname, Port (kept), Username, Group (kept), Auth Method: one down to Password, then Enter.
    xdotool({"type", "--delay", "40", "prod"});
    xdotool({"key", "--delay", "40", "Tab"});
    xdotool({"type", "--delay", "40", "127.0.0.1"});
    xdotool({"key", "--delay", "40", "Tab", "Tab"});
    xdotool({"type", "--delay", "40", "me"});
    xdotool({"key", "--delay", "80", "Tab", "Tab", "Down", "Return"});
    test::writeFile(dir.path() / "typed", "");
    ASSERT_EQ(program->waitForExit(kDeadlineMs), 0) << program->log();
    EXPECT_EQ(program->log().find("gave up"), std::string::npos) << program->log();

    ConnectionDb db((program->config() / "connections.db").string());
    const auto profiles = db.allProfiles();
    ASSERT_EQ(profiles.size(), 1u) << program->log();
    EXPECT_EQ(profiles[0].name, "prod") << "the first letter typed went to the window behind";
    EXPECT_EQ(profiles[0].hostname, "127.0.0.1");
    EXPECT_EQ(profiles[0].username, "me");
    EXPECT_EQ(profiles[0].authMethod, "password");
}

// Resized and moved under a window manager, quickly, as a hand drags: the window ends up showing exactly the frame
// the program draws afresh for its scene at the new size (no part of an older frame, nothing shifted).
TEST_F(SmallWindowGlTest, AfterAResizeAndAMoveTheWindowShowsAFreshFrame) {
    ASSERT_NO_FATAL_FAILURE(startDisplay(true));
    if (IsSkipped()) return;
    windowSized(1280, 800);
    // The log's lines and tooltips would change the picture between the two looks: the log is hidden, and the
    // pointer rests outside the window.
    test::writeFile(program->config() / "settings.json", "{\"ui.show_activity_log\": false}");
    program->start("wait 5\nwaituntil 300000 file " + path("resized") + "\nwaituntil 30000 windowsize 480 900\n" +
                   "waituntil 30000 settled\nsnapshot " + path("fresh.ppm") + "\nwaituntil 300000 file " + path("done") + "\nquit\n");
    const unsigned long window = test::windowOfProcess(program->pid(), kDeadlineMs);
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(program->waitForLog("First frame presented", kDeadlineMs)) << program->log();
    const std::string w = std::to_string(window);
    xdotool({"mousemove", "1599", "999"});
    for (const std::vector<std::string>& step :
         {std::vector<std::string>{"windowsize", w, "1000", "900"}, {"windowmove", w, "300", "40"},
          {"windowsize", w, "800", "600"}, {"windowmove", w, "200", "60"}, {"windowsize", w, "480", "900"}}) {
        xdotool(step);
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    ASSERT_TRUE(waitFor([&] {
        const test::Picture now = test::grabWindow(window);
        return now.width == 480 && now.height == 900;
    })) << "the window manager did not give the window its size";
    test::writeFile(dir.path() / "resized", "");
    ASSERT_TRUE(fileAppears("fresh.ppm")) << program->log();
    const test::Picture fresh = test::readPpm(dir.path() / "fresh.ppm");
    ASSERT_EQ(fresh.width, 480);
    ASSERT_EQ(fresh.height, 900);

    test::Picture shown;
    const bool same = waitFor([&] {
        shown = test::grabWindow(window);
        return shown.pixelsDifferingFrom(fresh, 2) == 0;
    }, 20000);
    if (!same) {
        test::writePpm(dir.path() / "shown.ppm", shown);
        if (const char* bin = std::getenv("OVRIN_BINARY_DIR")) {
            test::writePpm(fs::path(bin) / "resize-shown.ppm", shown);
            test::writePpm(fs::path(bin) / "resize-fresh.ppm", fresh);
        }
    }
    EXPECT_TRUE(same) << shown.pixelsDifferingFrom(fresh, 2) << " pixels of the window differ from a fresh frame";
    test::writeFile(dir.path() / "done", "");
    EXPECT_EQ(program->waitForExit(kDeadlineMs), 0) << program->log();
}

} // namespace
} // namespace ovrin
