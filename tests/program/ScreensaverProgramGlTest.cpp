// Screensavers in the running program: the idle timer starts the shipped one over the whole window and it moves;
// the input that ends it reaches nothing behind it; the View menu and the settings row start one at once and the
// row edits its settings.
#include "tests/plugins/runtime/screensaver/ScreensaverTestSupport.h"
#include "tests/support/ProgramSshdTest.h"
#include "tests/support/ScopedEnv.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

namespace ovrin {
namespace {

using Picture = std::vector<uint32_t>;
using Clock = std::chrono::steady_clock;

// What the X server of DISPLAY shows now (every fourth pixel of every fourth row), empty when it cannot be read.
Picture grabScreen() {
    Picture picture;
    Display* d = XOpenDisplay(nullptr);
    if (!d) return picture;
    const Window root = DefaultRootWindow(d);
    XWindowAttributes attributes{};
    XGetWindowAttributes(d, root, &attributes);
    if (XImage* image = XGetImage(d, root, 0, 0, static_cast<unsigned>(attributes.width),
                                  static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap)) {
        for (int y = 0; y < attributes.height; y += 4)
            for (int x = 0; x < attributes.width; x += 4)
                picture.push_back(static_cast<uint32_t>(XGetPixel(image, x, y)));
        XDestroyImage(image);
    }
    XCloseDisplay(d);
    return picture;
}

// The first picture unlike `other` within timeoutMs.
std::optional<Picture> pictureUnlike(const Picture& other, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    do {
        Picture now = grabScreen();
        if (!now.empty() && now != other) return now;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (Clock::now() < deadline);
    return std::nullopt;
}

std::string screensaverScript(const std::string& id, const std::string& name) {
    return "screensaver = { id = '" + id + "', name = '" + name + "', fps = 30 }\n"
           "function init(term, settings) end\nfunction frame(term, dt, settings) term:clear({bg = '#102030'}) end\n";
}

class ScreensaverProgramGlTest : public test::ProgramSshdTest {
protected:
    ScreensaverProgramGlTest() : ProgramSshdTest("ovrin-screensaver-program") {}

    void writeSettings(const nlohmann::json& settings) {
        test::writeFile(program.config() / "settings.json", settings.dump(2));
    }
    nlohmann::json storedSettings() const {
        return nlohmann::json::parse(test::readFile(program.config() / "settings.json"));
    }

    test::OwnDisplay own;
};

// After two idle seconds beside a live session the shipped screensaver covers the window and moves; the key that
// ends it does not reach the terminal, a click on the sidebar while it runs opens nothing, and the View menu starts
// one at once, also one copied into the folder after start, and makes it the configured one.
TEST_F(ScreensaverProgramGlTest, IdleTimeStartsItAndTheInputThatEndsItGoesNoFurther) {
    // An X server of its own: the pictures read back are this program's alone.
    ASSERT_NO_FATAL_FAILURE(test::startOwnDisplay(own));
    if (IsSkipped()) return;
    addProfile("screensaver");
    writeSettings({{"screensaver.idle_seconds", 2}});
    const std::filesystem::path screen = dir.path() / "screen";
    // The session: cat echoes what reaches it. Then two idle seconds; "key x" and its text (the window system sends
    // the text after the key) end it; "metrics" marks the moment the interface shows again.
    program.start(
        "wait 5\nmove 120 196\nclick 120 196\nclick 120 196\nwaituntil 120000 connected\nclick 800 300\n"
        "text cat\nkey enter\nwaituntil 30000 log ScreensaverEngine: activating after 2s of idle\nmetrics\nwaitms 4000\n"
        "metrics\n"
        "key x\nwaituntil 30000 log ScreensaverEngine: dismissed by user input\ntext x\ntext QQ\nkey enter\n"
        "waituntil 30000 screen QQ\nscreen " + screen.string() + "\nmetrics\nwaitms 800\nmove 300 300\n"
        "waituntil 30000 log activating after 2s of idle\nclick 120 196\nclick 120 196\n"
        "waituntil 30000 log dismissed by user input\nwaitms 500\nmove 310 300\n"
        "clickon View\nwaituntil 30000 shows Screensaver\nclickon Screensaver\nwaituntil 30000 shows Plasma\n"
        "clickon Plasma\nwaituntil 30000 log loaded Lua screensaver 'plasma'\nwaitms 300\nkey escape\n"
        "waituntil 30000 log dismissed by user input\nmove 320 300\n"
        "clickon View\nwaituntil 30000 shows Screensaver\nclickon Screensaver\nwaituntil 30000 shows Late Arrival\n"
        "clickon Late Arrival\nwaituntil 30000 log loaded Lua screensaver 'late'\nwaitms 300\nkey escape\n"
        "waituntil 30000 log dismissed by user input\nquit\n");
    ASSERT_TRUE(program.waitForLog("First frame presented", 60000)) << program.log();
    test::writeSaver(program.config() / "screensavers", "late", screensaverScript("late", "Late Arrival"));

    ASSERT_TRUE(program.waitForLog("ScreensaverEngine: activating after 2s of idle", 180000)) << program.log();
    const std::optional<Picture> first = pictureUnlike({}, 1000);
    ASSERT_TRUE(first);
    // The aquarium moves: another picture within a second.
    const std::optional<Picture> second = pictureUnlike(*first, 1000);
    EXPECT_TRUE(second) << "the screensaver's picture did not change within 1 s";
    ASSERT_TRUE(program.waitForLog("Metrics now", 60000, 3)) << program.log();
    const Picture interface = grabScreen();
    EXPECT_NE(interface, *first);
    if (second) {
        EXPECT_NE(interface, *second);
    }

    ASSERT_EQ(program.waitForExit(180000), 0) << program.log();
    const std::string l = log();
    EXPECT_GE(test::occurrences(l, "ScreensaverEngine: dismissed by user input"), 4u) << l;
    // It moves at its own pace (15 steps a second), not only when something else asks for a frame: some 60 frames
    // in the four seconds between the first two counts.
    const auto counted = [&l](int n) {
        size_t end = 0;
        for (int i = 0; i < n; ++i) end = l.find('\n', l.find("Metrics now: ", end)) + 1;
        return test::loggedMetrics(l.substr(0, end), "Metrics now: ")["main.frames.presented"];
    };
    EXPECT_GE(counted(2) - counted(1), 30) << l;
    const std::string shown = test::readFile(screen);
    EXPECT_NE(shown.find("QQ"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("xQQ"), std::string::npos) << "the dismissing key reached the terminal:\n" << shown;
    EXPECT_EQ(savedTabs().size(), 1u) << "the double click on the profile while the screensaver ran opened a tab";
    EXPECT_EQ(storedSettings().value("screensaver.active_id", ""), "late");
    EXPECT_EQ(l.find("triggerById"), std::string::npos) << l;
}

// The settings row: "Preview" starts the configured screensaver; a slider stores its value in
// "screensaver.values" and the reset beside it removes it again.
TEST_F(ScreensaverProgramGlTest, TheSettingsRowStartsItAndEditsItsSettings) {
    // An X server of its own: on a shared one, another test's window closing under the pointer gives this window a
    // pointer motion, which ends the preview before the script's Escape does; the Escape then reaches the page.
    ASSERT_NO_FATAL_FAILURE(test::startOwnDisplay(own));
    if (IsSkipped()) return;
    writeSettings({{"screensaver.idle_seconds", 300}});
    const std::filesystem::path edited = dir.path() / "edited";
    // The search narrows the page to the screensaver row.
    program.start("wait 5\ncmd view.settings\nwaituntil 30000 shows Show only changed\nclickrel 30 55 Settings\n"
                  "text Active Screensaver\nwaituntil 30000 shows Swim speed\nclickon Preview\n"
                  "waituntil 30000 log activating after 300s of idle\nwaitms 300\nkey escape\n"
                  "waituntil 30000 log dismissed by user input\nclickrel 200 8 Swim speed\n"
                  "waituntil 30000 shows Reset to default\nwaitms 500\nmetrics\nwaituntil 30000 file " +
                  edited.string() + "\nclickon Reset to default\nwaitms 1500\nquit\n");
    ASSERT_TRUE(program.waitForLog("Metrics now", 120000)) << program.log();
    // The values reach settings.json on the next frame; the script waits for the test to have read them.
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    nlohmann::json values;
    while (Clock::now() < deadline) {
        values = nlohmann::json::parse(storedSettings().value("screensaver.values", "{}"), nullptr, false);
        if (values.contains("aquarium")) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    test::writeFile(edited, "");
    ASSERT_EQ(program.waitForExit(120000), 0) << program.log();
    ASSERT_TRUE(values.contains("aquarium")) << values.dump() << log();
    ASSERT_TRUE(values["aquarium"].contains("speed")) << values.dump();
    EXPECT_TRUE(values["aquarium"]["speed"].is_number());
    EXPECT_EQ(storedSettings().value("screensaver.values", ""), "{}") << "the reset removes the stored value";
}

} // namespace
} // namespace ovrin
