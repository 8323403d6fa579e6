// Hostile screensaver scripts under the real main loop and the real engine: whatever a script does, the loop keeps
// turning, a key ends the screensaver within 100 ms, and the engine's worker stops within 2 s at quit.
#include "app/MainLoop.h"
#include "app/MainLoopWake.h"
#include "app/ScreensaverPort.h"
#include "app/ShellPort.h"
#include "app/settings/SettingsCatalogue.h"
#include "lumo/Renderer.h"
#include "plugins/runtime/screensaver/ScreensaverEngine.h"
#include "tests/app/LoopWindow.h"
#include "tests/app/ScriptedShell.h"
#include "tests/plugins/runtime/screensaver/ScreensaverTestSupport.h"

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

namespace ovrin {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The program's port in small: the engine, and a frame that paints a patch whose colour follows the grid.
class EnginePort final : public ScreensaverPort {
public:
    explicit EnginePort(ScreensaverEngine& engine) : engine_(engine) {}

    bool noteUserInput() override {
        const bool wasActive = engine_.isActive();
        engine_.noteUserInput();
        return wasActive;
    }
    void tick() override { engine_.tick(); }
    bool isActive() const override { return engine_.isActive(); }
    bool paintFrame(lumo::Renderer& renderer, int pixelWidth, int pixelHeight, float) override {
        if (!engine_.renderFrame(pixelHeight / 16, pixelWidth / 8)) return false;
        uint32_t colour = 0xff000000u;
        for (const screensaver::Cell& cell : engine_.grid().cells()) colour = colour * 31 + cell.codePoint;
        renderer.fillRect(0, 0, 60, 60, colour | 0xff000000u);
        ++paints;
        return true;
    }

    int paints = 0;

private:
    ScreensaverEngine& engine_;
};

// Resident memory of this process in MiB.
double residentMiB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

struct RunningCase {
    const char* name;
    std::string frame;  // the body of frame(term, dt, settings)
    int minPaints;      // new grids painted in the 1.5 s it runs
};

// A 50,000-number table sorted over and over within one call, and a frame just under the per-call budget.
const RunningCase kRunning[] = {
    {"frame looping table.sort over 50,000 numbers", "while true do table.sort(numbers) end", 1},
    {"heavy legal screensaver",
     "local x = 0 for i = 1, 2000000 do x = x + i end n = (n or 0) + 1 term:set(1, 1 + n % 20, '#')", 10},
};

class ScreensaverScriptsSerialGlTest : public ::testing::TestWithParam<RunningCase> {
protected:
    void SetUp() override {
        if (!test::hasDisplay()) GTEST_SKIP() << "no display (run under Xvfb)";
    }
};

TEST_P(ScreensaverScriptsSerialGlTest, TheLoopTurnsInputEndsItAndQuitStopsTheWorker) {
    const RunningCase& c = GetParam();
    test::LoopWindow w;
    w.settings.addSection(makeAppearanceSettings({"dark"}, {"aquarium"}));
    test::writeSaver(w.dir.path() / "user", "hostile",
                     test::saverScript("hostile", "term:clear({bg = '#203040'})", c.frame,
                                       "numbers = {} for i = 1, 50000 do numbers[i] = (i * 7919) % 50000 end"));
    auto engine = std::make_unique<ScreensaverEngine>(w.settings, (w.dir.path() / "none").string(),
                                                      (w.dir.path() / "user").string());
    test::ScriptedShell shell;
    EnginePort port(*engine);
    MainLoop::Services services = w.services(&shell);
    services.screensaver = &port;
    MainLoop loop(services);

    enum class Step { Settle, Starting, Running, Dismissing, Interface, Done } step = Step::Settle;
    const auto start = Clock::now();
    auto stepStart = start, lastTick = start;
    Clock::duration longestGap{}, dismissal{};
    int ticksWhileRunning = 0, paintsAtStart = 0, paintsWhileRunning = 0, framesAtKey = 0;
    bool timedOut = false;
    const auto next = [&](Step s) {
        step = s;
        stepStart = Clock::now();
    };
    shell.onTick = [&] {
        const auto now = Clock::now();
        if (step == Step::Running) {
            longestGap = std::max(longestGap, now - lastTick);
            ++ticksWhileRunning;
        }
        lastTick = now;
        if (now - start > 60s) {
            timedOut = true;
            loop.quit();
            return;
        }
        switch (step) {
        case Step::Settle:
            if (now - stepStart < 300ms) return;
            engine->triggerById("hostile");
            next(Step::Starting);
            return;
        case Step::Starting:
            if (!engine->isActive()) return;
            paintsAtStart = port.paints;
            next(Step::Running);
            return;
        case Step::Running:
            if (now - stepStart < 1500ms) return;
            paintsWhileRunning = port.paints - paintsAtStart;
            framesAtKey = shell.frames;
            w.input.key('x');
            next(Step::Dismissing);
            return;
        case Step::Dismissing:
            // The loop's tick comes right after the screensaver's in the same turn; its frame follows this.
            if (engine->isActive()) return;
            dismissal = now - stepStart;
            next(Step::Interface);
            return;
        case Step::Interface:
            if (shell.frames == framesAtKey) return;
            next(Step::Done);
            loop.quit();
            return;
        case Step::Done:
            return;
        }
    };
    loop.run();
    MainLoopWake::setHandler({});
    const auto quitStart = Clock::now();
    engine.reset();
    const auto quit = Clock::now() - quitStart;

    ASSERT_FALSE(timedOut) << c.name << ": stopped at step " << static_cast<int>(step);
    const auto ms = [](Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
    spdlog::info("{}: {} loop turns and {} new grids in 1.5 s, longest gap {} ms, dismissed in {} ms, stopped in {} ms",
                 c.name, ticksWhileRunning, paintsWhileRunning, ms(longestGap), ms(dismissal), ms(quit));
    // The loop wakes at least every 16 ms while a screensaver runs; a stall of the UI thread shows as a long gap.
    EXPECT_LT(ms(longestGap), 100) << c.name;
    EXPECT_GE(ticksWhileRunning, 30) << c.name;
    EXPECT_GE(paintsWhileRunning, c.minPaints) << c.name;
    EXPECT_LT(ms(dismissal), 100) << c.name << ": the key took that long to end it";
    EXPECT_LT(ms(quit), 2000) << c.name << ": the worker took that long to stop";
}

INSTANTIATE_TEST_SUITE_P(Scripts, ScreensaverScriptsSerialGlTest, ::testing::ValuesIn(kRunning),
                         [](const auto& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

// Screensavers that used to stop the start: a `settings` whose __len says maxinteger, 1,000 references to one
// entry with a 1 MiB description, and a FIFO named screensaver.lua. The loop presents its first frames at once
// while the worker lists them, the listing ends with the good one and the two odd ones capped, and memory stays
// near where it was.
TEST(ScreensaverScriptsAtStartSerialGlTest, NoScriptHoldsTheFirstFrameOrTheMemory) {
    if (!test::hasDisplay()) GTEST_SKIP() << "no display (run under Xvfb)";
    test::LoopWindow w;
    w.settings.addSection(makeAppearanceSettings({"dark"}, {"aquarium"}));
    const auto user = w.dir.path() / "user";
    test::writeSaver(user, "good", "screensaver = { id = 'aquarium', name = 'Good' }\n"
                                   "function init() end function frame() end");
    test::writeSaver(user, "len",
                     "screensaver = { id = 'len', name = 'Len', settings = setmetatable({}, {\n"
                     "  __len = function() return math.maxinteger end }) }\nfunction init() end function frame() end");
    test::writeSaver(user, "refs",
                     "local e = { key = 'k', type = 'string', description = string.rep('d', 1024 * 1024) }\n"
                     "local list = {} for i = 1, 1000 do list[i] = e end\n"
                     "screensaver = { id = 'refs', name = 'Refs', settings = list }\n"
                     "function init() end function frame() end");
    std::filesystem::create_directories(user / "fifo");
    ASSERT_EQ(mkfifo((user / "fifo" / "screensaver.lua").c_str(), 0600), 0);

    const double before = residentMiB();
    const auto start = Clock::now();
    auto engine = std::make_unique<ScreensaverEngine>(w.settings, (w.dir.path() / "none").string(), user.string());
    const auto built = Clock::now() - start;
    test::ScriptedShell shell;
    EnginePort port(*engine);
    MainLoop::Services services = w.services(&shell);
    services.screensaver = &port;
    MainLoop loop(services);
    Clock::duration firstFrame{};
    size_t count = 0;
    engine->setOnInstalledChanged([&] { count = engine->installed().size(); });
    bool listed = false;
    shell.onTick = [&] {
        if (shell.frames > 0 && firstFrame == Clock::duration{}) firstFrame = Clock::now() - start;
        listed = count == 3 && engine->activeId() == "aquarium";
        if ((listed && shell.frames > 0) || Clock::now() - start > 60s) loop.quit();
    };
    loop.run();
    MainLoopWake::setHandler({});
    const double grown = residentMiB() - before;
    engine.reset();

    const auto ms = [](Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
    EXPECT_LT(ms(built), 100) << "the engine's construction waited for the scripts";
    EXPECT_GT(ms(firstFrame), 0);
    EXPECT_LT(ms(firstFrame), 2000) << "the first frame waited for the scripts";
    ASSERT_TRUE(listed) << "the worker did not list the screensavers";
    // The 1 MiB strings live in the scripts' own sandboxes (8 MiB each, closed after each); the host keeps 64
    // descriptions of 4 KiB at most.
    EXPECT_LT(grown, 64.0) << "resident memory grew by " << grown << " MiB";
}

} // namespace
} // namespace ovrin
