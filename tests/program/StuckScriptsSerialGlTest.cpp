// Scripts that do not return, in the running program beside a real sshd: plug-ins made deliberately stuck (the
// UI-test hook `uitest_stall`, which ignores its stop), plug-ins running classes of work that once ran for seconds
// inside one call, plug-ins handing the host a NUL byte, and a screensaver stuck in a frame. Whatever they do, the
// window keeps presenting frames, a neighbour plug-in keeps its schedule, the stuck ones are stopped with their
// sentence, the pane's connection stays up, and the quit takes less than 2 s. Timing: run while nothing else runs.
#include "tests/plugins/runtime/screensaver/ScreensaverTestSupport.h"
#include "tests/program/PluginsProgramTest.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace ovrin {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Lines of metrics a quarter second apart while the mouse moves: the log's stamps show whether the loop stalled, and
// the counters whether frames kept coming.
std::string watchedStretch(int lines) {
    std::string script;
    for (int i = 0; i < lines; ++i) script += "move " + std::to_string(600 + 7 * i) + " 420\nwaitms 250\nmetrics\n";
    return script;
}

// A plug-in whose collect runs `body` (Lua) on every run.
std::string pluginWith(const std::string& id, const std::string& name, const std::string& body, int interval = 1,
                       const std::string& extra = "") {
    return "plugin = { id = '" + id + "', name = '" + name + "', version = '1.0.0', api_version = '1',\n"
           "  default_interval = " + std::to_string(interval) + ", min_interval = 1" + extra + " }\n" +
           "function collect(ssh, cfg)\n" + body + "\nend\nfunction transform(text, cfg) return { text = text } end\n";
}

class StuckScriptsSerialGlTest : public test::PluginsProgramTest {
protected:
    StuckScriptsSerialGlTest() : PluginsProgramTest("ovrin-stuck-scripts") {}

    // What every scenario holds: no step of the script gave up; over the watched stretch (its first `watched`
    // "metrics" lines, a quarter second apart) the loop turned at least every second and presented frames; the
    // neighbour ran every `interval` s, at worst one call's 2 s late; the quit took under 2 s. Figures are printed.
    void expectLiveWindowAndQuickQuit(size_t watched, const fs::path& neighbourRuns, int interval,
                                      Clock::duration quitTook) {
        const std::string l = log();
        auto turns = test::loggedTimesMs(l, "Metrics now: ");
        if (turns.size() > watched) turns.resize(watched);
        const int64_t longestTurn = test::longestStep(turns);
        std::vector<std::map<std::string, double>> metrics;
        std::istringstream lines(l);
        for (std::string line; std::getline(lines, line) && metrics.size() < watched;)
            if (line.find("Metrics now: ") != std::string::npos)
                metrics.push_back(test::loggedMetrics(line, "Metrics now: "));
        const auto runs = test::runTimes(neighbourRuns);
        const double longestGap = test::longestStep(runs);
        const auto quitMs = std::chrono::duration_cast<std::chrono::milliseconds>(quitTook).count();
        std::printf("[ figure   ] quit %lld ms; neighbour (every %d s): longest gap %.2f s over %zu runs; loop: "
                    "longest step between quarter-second lines %lld ms\n",
                    static_cast<long long>(quitMs), interval, longestGap, runs.size(),
                    static_cast<long long>(longestTurn));
        EXPECT_EQ(l.find("gave up"), std::string::npos) << l;
        ASSERT_EQ(turns.size(), watched) << l;
        EXPECT_LT(longestTurn, 1000) << l;
        EXPECT_GE(metrics.back().at("main.frames.presented") - metrics.front().at("main.frames.presented"),
                  static_cast<double>(watched) / 2)
            << l;
        EXPECT_GE(runs.size(), 4u) << l;
        EXPECT_LT(longestGap, interval + 3.0) << l;
        EXPECT_LT(quitTook, 2s) << l;
    }
    // Quits (the script waits on the marker "quit") and returns how long the program took to end.
    Clock::duration quitAndTime() {
        const auto at = Clock::now();
        release("quit");
        EXPECT_EQ(program.waitForExit(60000), 0) << program.log();
        return Clock::now() - at;
    }
};

// Three plug-ins stuck in their collect beside a neighbour run every 2 s: each is stopped 1 s past its call's
// deadline with its sentence, which the plug-in manager shows; the pool, the neighbour and the window go on. A
// fourth stalls just before the quit, which does not wait for it.
TEST_F(StuckScriptsSerialGlTest, StuckPluginsAreStoppedWhileTheNeighbourAndTheWindowGoOn) {
    addProfile("box");
    const fs::path neighbourRuns = dir.path() / "neighbour-runs";
    writePlugin("neighbour", test::neighbourPlugin("neighbour", neighbourRuns, 2));
    // Listed first in the manager, under their own heading.
    for (const char* id : {"stuck1", "stuck2", "stuck3"})
        writePlugin(id, pluginWith(id, std::string("Stuck ") + id[5], "uitest_stall(3600) return 'x'", 1,
                                   ", category = 'alerts'"));
    const fs::path stallNow = dir.path() / "stall-now", stalled = dir.path() / "stalled";
    writePlugin("late", pluginWith("late", "Late",
                                   "if ssh:exec(\"test -e '" + stallNow.string() + "' && echo y\") == 'y\\n' then\n"
                                   "  ssh:exec(\"touch '" + stalled.string() + "'\") uitest_stall(3600)\nend\n"
                                   "return 'x'"));
    std::string script = std::string("wait 5\n") + test::kOpenFirstProfile + "waituntil 120000 connected\n";
    for (const char* id : {"stuck1", "stuck2", "stuck3"})
        script += std::string("waituntil 60000 log '") + id + "' stopped on pane\n";
    script += watchedStretch(24);
    // The sentence in the stopped plug-in's status.
    script += "cmd view.plugin_manager\nwaituntil 20000 shows Stuck 1\nclickon Stuck 1\n"
              "waituntil 10000 drawn stopped: its script ran past its time limit\nmetrics\n" +
              waitFor("quit") + "quit\n";
    program.start(script);

    ASSERT_TRUE(program.waitForLog("Metrics now: ", 300000, 25)) << program.log();
    test::writeFile(stallNow, "");
    ASSERT_TRUE(test::waitUntil([&] { return fs::exists(stalled); }, 30s)) << program.log();
    const auto quitTook = quitAndTime();

    const std::string l = log();
    EXPECT_EQ(test::occurrences(l, "its script ran past its time limit; its thread is left running"), 3u) << l;
    EXPECT_NE(l.find("PluginEngine: left the script of 'late' on pane 1 running"), std::string::npos) << l;
    expectLiveWindowAndQuickQuit(24, neighbourRuns, 2, quitTook);
}

// Plug-ins running classes of work that once held their call for seconds or minutes, and one handing the host NUL
// bytes on every run: each ends in its time (done, failed, or stopped with the sentence where a class still
// outruns it), the NUL calls get their sentences in the status bar, the pane's connection and shell stay up, and the
// neighbour, the window and the quit are as above.
TEST_F(StuckScriptsSerialGlTest, ClassesOfLongWorkAndNulBytesHoldNothingAndCutNothing) {
    addProfile("box");
    const fs::path neighbourRuns = dir.path() / "neighbour-runs";
    writePlugin("neighbour", test::neighbourPlugin("neighbour", neighbourRuns, 2));
    writePlugin("pattern", pluginWith("pattern", "Pattern",
                                      "return tostring(string.find(('a'):rep(100000), '[' .. ('b'):rep(4 * 1024 * "
                                      "1024) .. ']'))"));
    writePlugin("callself", pluginWith("callself", "Call Self",
                                       "local t = {} setmetatable(t, { __call = t }) t() return 'x'"));
    writePlugin("weak", "local a, b = setmetatable({}, { __mode = 'k' }), setmetatable({}, { __mode = 'k' })\n"
                        "local keys = {}\nfor i = 1, 80000 do keys[i] = {} end\nroot = keys[1]\n"
                        "for i = 79999, 1, -1 do local t = (i % 2 == 1) and a or b t[keys[i]] = keys[i + 1] end\n"
                        "chain = { a, b }\n" +
                            pluginWith("weak", "Weak Chain",
                                       "local t = {} for i = 1, 100000 do t[i] = {} end return 'x'"));
    writePlugin("nul", pluginWith("nul", "NUL Probe",
                                  "local _, e1 = ssh:exec('echo a\\0b; echo c')\n"
                                  "local _, e2 = ssh:read_file('/etc/hostname\\0x')\n"
                                  "return tostring(e1) .. ' / ' .. tostring(e2)",
                                  1, ", statusbar = true, statusbar_order = 1") +
                           "function render_statusbar(util, data, cfg) return { label = 'NUL Probe', value = "
                           "data.text } end\n");
    std::string script = std::string("wait 5\n") + test::kOpenFirstProfile + "waituntil 120000 connected\n";
    script += "waituntil 60000 statusbar NUL Probe: command contains a NUL byte / path contains a NUL byte\n";
    script += watchedStretch(40);
    // The pane's shell still answers after all of it.
    script += "click 800 300\ntext echo alive-$((6*7))\nkey enter\nwaituntil 20000 screen alive-42\nmetrics\n" +
              waitFor("quit") + "quit\n";
    program.start(script);

    ASSERT_TRUE(program.waitForLog("Metrics now: ", 300000, 41)) << program.log();
    const auto quitTook = quitAndTime();

    const std::string l = log();
    for (const char* id : {"pattern", "callself", "weak"}) {
        const bool failed = l.find(std::string("Plugin ") + id + ": tick failed") != std::string::npos;
        const bool stopped = l.find(std::string("'") + id + "' stopped on pane") != std::string::npos;
        // The weak chain's collections are bounded now: its runs may simply succeed.
        const bool finished = l.find(std::string("Plugin ") + id + ": transform complete") != std::string::npos;
        EXPECT_TRUE(failed || stopped || finished) << id << "\n" << l;
        std::printf("[ figure   ] %s: %s\n", id,
                    stopped ? "stopped past its time limit" : failed ? "failed in its time" : "finished in its time");
    }
    // One session from start to quit: the NUL calls cut nothing.
    EXPECT_EQ(test::occurrences(l, "PluginEngine: activating "), 1u) << l;
    EXPECT_EQ(l.find("PluginEngine: deactivated plugins for pane"), std::string::npos) << l;
    EXPECT_EQ(l.find("Connection lost"), std::string::npos) << l;
    EXPECT_EQ(l.find("Reconnect"), std::string::npos) << l;
    expectLiveWindowAndQuickQuit(40, neighbourRuns, 2, quitTook);
}

// A screensaver stuck in a frame: 1 s past the frame's deadline it is ended with its sentence in a notification and
// the window is the user's again; the next idle time runs the built-in one; started again and stuck when the user
// quits, it does not hold the quit.
TEST_F(StuckScriptsSerialGlTest, AStuckScreensaverIsEndedAndDoesNotHoldTheQuit) {
    writeSettings({{"screensaver.idle_seconds", 2}});
    test::writeSaver(program.config() / "screensavers", "stuckss",
                     "screensaver = { id = 'stuckss', name = 'Stuck Saver', fps = 30 }\nlocal frames = 0\n"
                     "function init(term, settings) end\n"
                     "function frame(term, dt, settings)\n  frames = frames + 1\n"
                     "  if frames == 10 then uitest_stall(3600) end\n  term:clear({bg = '#203040'})\nend\n");
    const std::string start =
        "clickon View\nwaituntil 30000 shows Screensaver\nclickon Screensaver\nwaituntil 30000 shows Stuck Saver\n"
        "clickon Stuck Saver\n";
    std::string script = "waituntil 60000 log First frame presented\nwait 5\n" + start;
    script += "waituntil 30000 log ScreensaverEngine: 'stuckss' stopped\nwaituntil 10000 drawn Screensaver stopped\n";
    script += watchedStretch(12);
    // The next idle time: the built-in one, not the stuck one again.
    script += "waituntil 30000 log activating after 2s of idle\nwaitms 500\nkey escape\n"
              "waituntil 30000 log dismissed by user input\nmove 300 300\n";
    // Started again, it stalls in its tenth frame (a third of a second in); the quit comes while it is stuck.
    script += start + "waituntil 30000 log loaded Lua screensaver 'stuckss'\nwaitms 1000\nmetrics\nquit\n";
    program.start(script);

    ASSERT_TRUE(program.waitForLog("Metrics now: ", 300000, 13)) << program.log();
    const auto quitAt = Clock::now();
    ASSERT_EQ(program.waitForExit(60000), 0) << program.log();
    const auto quitTook = Clock::now() - quitAt;

    const std::string l = log();
    EXPECT_EQ(l.find("gave up"), std::string::npos) << l;
    EXPECT_EQ(test::occurrences(l, "loaded Lua screensaver 'stuckss'"), 2u) << l;
    // Stuck at the quit: left then, or (on a slow machine) stopped again first.
    EXPECT_TRUE(l.find("left the script of screensaver 'stuckss' running") != std::string::npos ||
                test::occurrences(l, "ScreensaverEngine: 'stuckss' stopped") == 2u)
        << l;
    const auto turns = test::loggedTimesMs(l, "Metrics now: ");
    EXPECT_LT(test::longestStep(std::vector<int64_t>(turns.begin(), turns.end() - 1)), 1000) << l;
    EXPECT_LT(quitTook, 2s) << l;
    std::printf("[ figure   ] screensaver stuck at the quit: quit %lld ms\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(quitTook).count()));
}

// A screensaver whose frame runs a bracket class of 3 MiB over a long subject, work that once held one frame for
// half a minute: the window's loop turns on meanwhile, and a quit two seconds into that frame does not wait for it.
TEST_F(StuckScriptsSerialGlTest, AScreensaverFrameOfLongPatternWorkHoldsNeitherTheWindowNorTheQuit) {
    test::writeSaver(program.config() / "screensavers", "longss",
                     "screensaver = { id = 'longss', name = 'Long Pattern', fps = 30 }\nlocal frames = 0\n"
                     "function init(term, settings) end\n"
                     "function frame(term, dt, settings)\n  frames = frames + 1\n"
                     "  if frames == 10 then string.find(('a'):rep(100000), '[' .. ('b'):rep(3 * 1024 * 1024) .. ']') "
                     "end\n  term:clear({bg = '#203040'})\nend\n");
    std::string script = "waituntil 60000 log First frame presented\nwait 5\n"
                         "clickon View\nwaituntil 30000 shows Screensaver\nclickon Screensaver\n"
                         "waituntil 30000 shows Long Pattern\nclickon Long Pattern\n"
                         "waituntil 30000 log loaded Lua screensaver 'longss'\n";
    for (int i = 0; i < 8; ++i) script += "waitms 250\nmetrics\n";
    script += "quit\n";
    program.start(script);

    ASSERT_TRUE(program.waitForLog("Metrics now: ", 300000, 8)) << program.log();
    const auto quitAt = Clock::now();
    ASSERT_EQ(program.waitForExit(120000), 0) << program.log();
    const auto quitTook = Clock::now() - quitAt;
    const std::string l = log();
    const int64_t longestTurn = test::longestStep(test::loggedTimesMs(l, "Metrics now: "));
    std::printf("[ figure   ] screensaver frame of long pattern work: quit %lld ms; loop: longest step between "
                "quarter-second lines %lld ms\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(quitTook).count()),
                static_cast<long long>(longestTurn));
    EXPECT_EQ(l.find("gave up"), std::string::npos) << l;
    EXPECT_LT(longestTurn, 1000) << l;
    EXPECT_LT(quitTook, 2s) << l;
}

} // namespace
} // namespace ovrin
