// Screensavers in the running program: the idle timer starts the shipped one over the whole window and it moves;
// the input that ends it reaches nothing behind it; the View menu and the settings row start one at once and the
// row edits its settings.
#include "tests/plugins/runtime/screensaver/ScreensaverTestSupport.h"
#include "tests/support/ProgramSshdTest.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/ResidentMemory.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <fstream>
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
// one at once, also one copied into the folder after start, and runs it once: the configured one stays configured.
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
    // in the four seconds between the first two counts on a quiet machine, and well over a quarter of them while
    // every other test loads the machine and shares its software renderer (a picture drawn only on request would
    // give a handful).
    const auto counted = [&l](int n) {
        size_t end = 0;
        for (int i = 0; i < n; ++i) end = l.find('\n', l.find("Metrics now: ", end)) + 1;
        return test::loggedMetrics(l.substr(0, end), "Metrics now: ")["main.frames.presented"];
    };
    EXPECT_GE(counted(2) - counted(1), 15) << l;
    const std::string shown = test::readFile(screen);
    EXPECT_NE(shown.find("QQ"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("xQQ"), std::string::npos) << "the dismissing key reached the terminal:\n" << shown;
    EXPECT_EQ(savedTabs().size(), 1u) << "the double click on the profile while the screensaver ran opened a tab";
    EXPECT_EQ(storedSettings().value("screensaver.active_id", "aquarium"), "aquarium");
    EXPECT_EQ(l.find("triggerById"), std::string::npos) << l;
}

// Peak resident memory of a running process in MiB (VmHWM), 0 when it cannot be read.
double peakMiB(pid_t pid) { return static_cast<double>(test::residentKiB("VmHWM:", pid)) / 1024.0; }

// Screensavers that used to hold the start for good or take gigabytes (a `settings` whose __len says maxinteger,
// 1,000 references to one entry with a 1 MiB description, a FIFO named screensaver.lua) beside a configured one that
// spends most of its budget in every step: the first frame comes, the window goes on presenting the screensaver's
// frames, a key ends it, memory stays near its usual size and quit returns within 2 s.
TEST_F(ScreensaverProgramGlTest, HostileScreensaversHoldNeitherTheStartNorTheWindowNorTheQuit) {
    ASSERT_NO_FATAL_FAILURE(test::startOwnDisplay(own));
    if (IsSkipped()) return;
    const std::filesystem::path savers = program.config() / "screensavers";
    test::writeSaver(savers, "len",
                     "screensaver = { id = 'len', name = 'Len', settings = setmetatable({}, {\n"
                     "  __len = function() return math.maxinteger end }) }\nfunction init() end function frame() end");
    test::writeSaver(savers, "refs",
                     "local e = { key = 'k', type = 'string', description = string.rep('d', 1024 * 1024) }\n"
                     "local list = {} for i = 1, 1000 do list[i] = e end\n"
                     "screensaver = { id = 'refs', name = 'Refs', settings = list }\n"
                     "function init() end function frame() end");
    std::filesystem::create_directories(savers / "fifo");
    ASSERT_EQ(mkfifo((savers / "fifo" / "screensaver.lua").c_str(), 0600), 0);
    test::writeSaver(savers, "heavy",
                     "screensaver = { id = 'heavy', name = 'Heavy', fps = 60 }\nfunction init(term) end\n"
                     "function frame(term)\n  local x = 0 for i = 1, 2000000 do x = x + i end\n"
                     "  n = (n or 0) + 1 term:clear({bg = n % 2 == 0 and '#102030' or '#302010'})\nend\n");
    writeSettings({{"screensaver.idle_seconds", 2}, {"screensaver.active_id", "heavy"}});
    program.start("wait 5\nwaituntil 60000 log activating after 2s of idle\nwaitms 500\nmetrics\nwaitms 2000\n"
                  "metrics\nkey x\nwaituntil 30000 log dismissed by user input\nmetrics\nwaitms 300\nquit\n");
    ASSERT_TRUE(program.waitForLog("First frame presented", 30000)) << program.log();
    ASSERT_TRUE(program.waitForLog("Metrics now", 120000, 3)) << program.log();
    const double peak = peakMiB(program.pid());
    const auto quitStart = Clock::now();
    ASSERT_EQ(program.waitForExit(60000), 0) << program.log();
    const auto quit = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - quitStart).count();

    const std::string l = log();
    EXPECT_NE(l.find("ScreensaverEngine: loaded Lua screensaver 'heavy'"), std::string::npos) << l;
    EXPECT_NE(l.find("is not a regular file"), std::string::npos) << l;
    const auto presented = [&l](int n) {
        size_t end = 0;
        for (int i = 0; i < n; ++i) end = l.find('\n', l.find("Metrics now: ", end)) + 1;
        return test::loggedMetrics(l.substr(0, end), "Metrics now: ")["main.frames.presented"];
    };
    // Each step costs tens of milliseconds on the worker; the window shows each one: well over ten in 2 s.
    EXPECT_GE(presented(2) - presented(1), 10) << l;
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, 600) << "peak resident memory " << peak << " MiB";
    // The quit line waits 300 ms after the last metrics before it runs.
    EXPECT_LT(quit, 2300) << "quit took " << quit << " ms";
}

// Milliseconds since midnight of each log line holding `text`, in order ("[YYYY-MM-DD HH:MM:SS.mmm] ...").
std::vector<int64_t> loggedAt(const std::string& log, const std::string& text) {
    std::vector<int64_t> times;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
        const size_t start = log.rfind('\n', at) == std::string::npos ? 0 : log.rfind('\n', at) + 1;
        int hours = 0, minutes = 0, seconds = 0, millis = 0;
        if (std::sscanf(log.c_str() + start, "[%*d-%*d-%*d %d:%d:%d.%d]", &hours, &minutes, &seconds, &millis) == 4)
            times.push_back(((int64_t{hours} * 60 + minutes) * 60 + seconds) * 1000 + millis);
    }
    return times;
}

// A folder of screensavers whose scripts spend their whole budget as they load, beside the configured one: the first
// frame does not wait for them, the loop keeps turning (the settings page opens) while the worker lists them, and
// the stored choice, unknown to the settings until the list comes, is the one that runs and stays stored.
TEST_F(ScreensaverProgramGlTest, ScriptsThatSpendTheirBudgetAtLoadHoldNeitherTheFirstFrameNorTheLoop) {
    ASSERT_NO_FATAL_FAILURE(test::startOwnDisplay(own));
    if (IsSkipped()) return;
    const std::filesystem::path savers = program.config() / "screensavers";
    constexpr int kSpenders = 100;
    for (int i = 0; i < kSpenders; ++i)
        test::writeSaver(savers, "spender" + std::to_string(i),
                         "screensaver = { id = 'spender" + std::to_string(i) + "', name = 'Spender' }\n"
                         "while true do end\nfunction init() end function frame() end");
    test::writeSaver(savers, "keeper", screensaverScript("keeper", "Keeper"));
    writeSettings({{"screensaver.idle_seconds", 300}, {"screensaver.active_id", "keeper"}});
    const std::filesystem::path listed = dir.path() / "listed";
    std::string beats;
    for (int i = 0; i < 30; ++i) beats += "waitms 30\nmetrics\n";
    program.start("wait 5\nset screensaver.idle_seconds 400\n" + beats + "cmd view.settings\n" + beats +
                  "waituntil 120000 file " + listed.string() + "\nquit\n");
    ASSERT_TRUE(program.waitForLog("ScreensaverEngine: loaded Lua screensaver 'keeper'", 120000)) << program.log();
    test::writeFile(listed, "");
    ASSERT_EQ(program.waitForExit(60000), 0) << program.log();

    const std::string l = log();
    const std::vector<int64_t> started = loggedAt(l, "Ovrin starting");
    const std::vector<int64_t> firstFrame = loggedAt(l, "First frame presented");
    const std::vector<int64_t> spent = loggedAt(l, "CPU instruction limit exceeded");
    const std::vector<int64_t> beat = loggedAt(l, "Metrics now: ");
    ASSERT_EQ(started.size(), 1u) << l;
    ASSERT_EQ(firstFrame.size(), 1u) << l;
    ASSERT_GE(spent.size(), static_cast<size_t>(kSpenders)) << l;
    ASSERT_EQ(beat.size(), 60u) << l;
    // The first listing runs every script once; the first frame comes before it is done.
    EXPECT_LT(firstFrame[0], spent[kSpenders - 1]) << l;
    // The loop turns every 30 ms or so while the worker runs the scripts. The settings page's first build costs a
    // few hundred milliseconds on a busy machine; a listing of these scripts on the UI thread costs seconds.
    int64_t longestGap = 0;
    for (size_t i = 1; i < beat.size(); ++i) longestGap = std::max(longestGap, beat[i] - beat[i - 1]);
    spdlog::info("first frame {} ms after the start, the first listing done {} ms after it, longest loop gap {} ms",
                 firstFrame[0] - started[0], spent[kSpenders - 1] - started[0], longestGap);
    EXPECT_LT(longestGap, 1500) << l;
    EXPECT_LT(beat.front(), spent[kSpenders - 1]) << "the loop's beats did not overlap the listing\n" << l;
    const nlohmann::json stored = storedSettings();
    EXPECT_EQ(stored.value("screensaver.active_id", ""), "keeper");
    EXPECT_EQ(stored.value("screensaver.idle_seconds", 0), 400);
    EXPECT_EQ(l.find("Failed to load setting"), std::string::npos) << l;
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
                  "waituntil 30000 log ScreensaverEngine: started by hand\nwaitms 300\nkey escape\n"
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

// The idle time typed into its settings row (the slider spans a day, some 300 seconds a pixel): text that is no
// number is refused with a sentence, Escape in the field puts the number back without closing the page, the arrow
// keys step the slider, and the screensaver starts 30 seconds after the last input.
TEST_F(ScreensaverProgramGlTest, ATypedIdleTimeStartsItThatLongAfterTheLastInput) {
    ASSERT_NO_FATAL_FAILURE(test::startOwnDisplay(own));
    if (IsSkipped()) return;
    writeSettings({{"screensaver.idle_seconds", 300}});
    const std::string refused =
        "\u201Csoon\u201D is not a number. Type a number from 0 to 86400; the value stays 300.";
    program.start("wait 5\ncmd view.settings\nwaituntil 30000 shows Show only changed\nclickrel 30 55 Settings\n"
                  "text Idle Timeout\nwaituntil 30000 shows 300\nclickon 300\nwaitms 300\ntext soon\nkey enter\n"
                  "waituntil 30000 shows " + refused + "\nkey escape\nwaitms 500\nwaituntil 30000 shows 300\n"
                  "clickon 300\nwaitms 300\ntext 30\nkey enter\nwaituntil 30000 shows 30\n"
                  "key right\nwaituntil 30000 shows 31\nkey right\nwaituntil 30000 shows 32\n"
                  "key left\nkey left\nwaituntil 30000 shows 30\nkey escape\nwaituntil 30000 nolayer\nmetrics\n"
                  "waituntil 120000 log ScreensaverEngine: activating after 30s of idle\nwaitms 300\nquit\n");
    ASSERT_TRUE(program.waitForLog("Metrics now", 180000)) << program.log();
    const auto lastInput = Clock::now();
    ASSERT_TRUE(program.waitForLog("ScreensaverEngine: activating after 30s of idle", 120000)) << program.log();
    const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - lastInput).count();
    ASSERT_EQ(program.waitForExit(120000), 0) << program.log();
    const std::string l = log();
    EXPECT_EQ(l.find("gave up"), std::string::npos) << l;
    EXPECT_GE(idle, 28000) << l;
    EXPECT_LE(idle, 45000) << l;
    EXPECT_EQ(storedSettings().value("screensaver.idle_seconds", 0), 30);
}

} // namespace
} // namespace ovrin
