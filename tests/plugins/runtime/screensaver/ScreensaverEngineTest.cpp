/*
 * Drives ScreensaverEngine through whole runs on a clock that most tests move by hand: idle start,
 * start by trigger, fixed-step animation, preview, and dismissal by input. Small Lua scripts
 * written into a temporary folder draw their own counters or marks, so the text on the grid tells
 * which script ran and how often. The engine builds and advances animators on a worker, so a test
 * asks for something, lets settle() wait for the worker, and then looks at the grid, the settings
 * and the captured log. A last test covers the built-in star field without an engine.
 */
#include "plugins/runtime/screensaver/ScreensaverEngine.h"

#include "app/settings/SettingsCatalogue.h"
#include "app/settings/SettingsManager.h"
#include "plugins/runtime/screensaver/StarfieldAnimator.h"
#include "tests/plugins/runtime/screensaver/ScreensaverTestSupport.h"
#include "tests/support/CapturedLog.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>

namespace ovrin::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using TimePoint = std::chrono::steady_clock::time_point;

// A screensaver that counts its init and frame calls (rows 1 and 2) and shows the last step and the speed setting.
std::string countingScript(const std::string& id, const std::string& name, int fps) {
    // The counters are locals of the script as a whole, so they live as long as its animator: a
    // second init on the same animator shows 2, a newly built animator starts again at 1. The id
    // and name are pasted between single quotes and must not contain one. Since frame leaves row 1
    // alone, the line written by init stays readable after later steps.
    return "screensaver = { id = '" + id + "', name = '" + name + "', fps = " + std::to_string(fps) +
           ",\n  settings = { { key = 'speed', type = 'number', default = 1 } } }\n"
           "local inits, frames = 0, 0\n"
           "function init(term, settings)\n"
           "  inits = inits + 1\n"
           "  term:clear()\n"
           "  term:print(1, 1, string.format('%d %s', inits, tostring(settings.speed)))\n"
           "end\n"
           "function frame(term, dt, settings)\n"
           "  frames = frames + 1\n"
           "  term:print(2, 1, string.format('%d %.6f', frames, dt))\n"
           "end\n";
}

// Gives each test its own folder, settings, log and clock. Installed scripts go into the "user"
// folder, and nothing is put into "builtin".
class ScreensaverEngineTest : public ::testing::Test {
protected:
    // The settings offer aquarium and slow as screensavers, with aquarium as the default, and the
    // file path is empty.
    ScreensaverEngineTest() : settings("", nullptr) {
        settings.addSection(makeAppearanceSettings({"dark"}, {"aquarium", "slow"}));
    }

    // An engine whose first build is done.
    std::unique_ptr<ScreensaverEngine> makeEngine() {
        // The clock function reads the fixture's now at each call, so a test moves time by
        // changing that member. The engine must therefore not outlive the fixture.
        auto engine = std::make_unique<ScreensaverEngine>(settings, (dir / "builtin").string(),
                                                          (dir / "user").string(), [this] { return now; });
        EXPECT_TRUE(settle(*engine));
        return engine;
    }
    // One painted frame at `now`: the advance it asks of the worker, done; true when a new grid came of it.
    bool advance(ScreensaverEngine& engine, int rows, int cols) {
        // The first call hands the worker its task, and the second, at the same time and size,
        // picks up the result. Its return value is the one that counts. The closing settle leaves
        // the worker idle, so a following change of the clock does not race with work still under
        // way.
        engine.renderFrame(rows, cols);
        EXPECT_TRUE(settle(engine));
        const bool fresh = engine.renderFrame(rows, cols);
        EXPECT_TRUE(settle(engine));
        return fresh;
    }
    void trigger(ScreensaverEngine& engine, const std::string& id) {
        engine.triggerById(id);
        EXPECT_TRUE(settle(engine));
    }
    // The folder name need not match the script's id: the tests install aquarium in folder "a" and
    // still find it by id.
    void install(const std::string& folder, const std::string& script) { writeSaver(dir / "user", folder, script); }
    // The numbers the counting script shows: inits (row 1) or frames (row 2).
    static int shown(const screensaver::CellGrid& grid, int row) { return std::atoi(rowText(grid, row).c_str()); }
    static std::string line(const screensaver::CellGrid& grid, int row) {
        std::string text = rowText(grid, row);
        // On a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the result is an
        // empty string.
        return text.substr(0, text.find_last_not_of(' ') + 1);
    }

    TempDir dir;
    SettingsManager settings;
    CapturedLog log;
    // Stands still unless a test moves it, which makes idle times and step counts repeatable.
    TimePoint now = TimePoint{} + 1000s;
};

TEST_F(ScreensaverEngineTest, IdleTimerFiresOnTheWholeMillisecond) {
    install("a", countingScript("aquarium", "Aquarium", 30));
    auto engine = makeEngine();
    engine->noteUserInput();
    // 299,999 µs times 1000 is 299.999 s, one millisecond short of the 300 s limit. The next
    // millisecond must be enough to start the run.
    now += 299'999us * 1000;
    engine->tick();
    EXPECT_FALSE(engine->isActive());
    now += 1ms;
    engine->tick();
    EXPECT_TRUE(engine->isActive());
    EXPECT_EQ(log.count(spdlog::level::info, "ScreensaverEngine: activating after 300s of idle"), 1);

    // Input by itself just leaves a note for the engine; the state changes in tick().
    engine->noteUserInput();
    EXPECT_TRUE(engine->isActive());  // the next tick ends it
    engine->tick();
    EXPECT_FALSE(engine->isActive());
    EXPECT_EQ(log.count(spdlog::level::info, "ScreensaverEngine: dismissed by user input"), 1);
}

TEST_F(ScreensaverEngineTest, FixedStepsCatchUpAtMostAQuarterSecond) {
    install("a", countingScript("aquarium", "Aquarium", 30));
    auto engine = makeEngine();
    trigger(*engine, "aquarium");
    ASSERT_TRUE(engine->isActive());
    EXPECT_TRUE(advance(*engine, 10, 20));  // sized and initialised, no step due yet
    EXPECT_EQ(shown(engine->grid(), 0), 1);
    // Neither time nor size has changed, so no step is due and no new grid may be reported.
    EXPECT_FALSE(advance(*engine, 10, 20));

    // Of the 10 s, 0.25 s count. At 30 steps a second that is 7.5 steps: 7 run and half a step is
    // carried over.
    now += 10s;  // a stall
    EXPECT_TRUE(advance(*engine, 10, 20));
    EXPECT_EQ(shown(engine->grid(), 1), 7);
    EXPECT_EQ(line(engine->grid(), 1), "7 0.033333");  // the fixed step, never the measured time
    // Another 7.5 steps plus the carried half make 8, or 7 if rounding leaves the sum just below a
    // whole step, hence the range from 14 to 15.
    now += 10s;
    advance(*engine, 10, 20);
    EXPECT_GE(shown(engine->grid(), 1), 14);  // 7 or 8 more: the carried remainder counts
    EXPECT_LE(shown(engine->grid(), 1), 15);

    // The count of 2 also shows that the resize kept the same script instance, since a new one
    // would show 1.
    EXPECT_TRUE(advance(*engine, 12, 20));  // a resize initialises again even with no step due
    EXPECT_EQ(shown(engine->grid(), 0), 2);
}

// The script asks for 120 steps a second. A hundred advances of 10 ms make one second, which at
// the limit of 60 gives 60 steps, give or take one for rounding. The step passed to the script
// must be 1/60 s, shown as 0.016667, so a capped screensaver is not slowed down by steps meant for
// 120.
TEST_F(ScreensaverEngineTest, FpsAboveSixtyRunsSixtyStepsASecond) {
    install("a", countingScript("aquarium", "Aquarium", 120));
    auto engine = makeEngine();
    trigger(*engine, "aquarium");
    advance(*engine, 5, 20);
    for (int i = 0; i < 100; ++i) {
        now += 10ms;
        advance(*engine, 5, 20);
    }
    EXPECT_NEAR(shown(engine->grid(), 1), 60, 1);
    // Cuts the row at its first space to leave the step length, as the frame count before it may
    // differ by one.
    EXPECT_EQ(line(engine->grid(), 1).substr(line(engine->grid(), 1).find(' ')), " 0.016667");
}

TEST_F(ScreensaverEngineTest, ZeroIdleNeverStartsByItselfButATriggerDoes) {
    install("a", countingScript("aquarium", "Aquarium", 30));
    settings.set("screensaver.idle_seconds", 0);
    auto engine = makeEngine();
    now += 100000s;
    engine->tick();
    EXPECT_FALSE(engine->isActive());
    trigger(*engine, "aquarium");
    EXPECT_TRUE(engine->isActive());
}

TEST_F(ScreensaverEngineTest, DisabledTriggerOnlyLogs) {
    install("a", countingScript("aquarium", "Aquarium", 30));
    install("b", countingScript("slow", "Slow", 5));
    settings.set("screensaver.enabled", false);
    auto engine = makeEngine();
    // Long past the idle limit, so the tick also proves that the disabled setting holds back the
    // idle start and not just the trigger.
    now += 100000s;
    engine->tick();
    trigger(*engine, "slow");
    EXPECT_FALSE(engine->isActive());
    // The refused trigger must not leave slow behind as the animator in use or as the stored
    // choice.
    EXPECT_EQ(engine->activeId(), "aquarium");
    EXPECT_EQ(settings.getString("screensaver.active_id"), "aquarium");
    EXPECT_EQ(log.count(spdlog::level::info,
                        "ScreensaverEngine: manual trigger ignored — screensaver disabled in settings"),
              1);
}

TEST_F(ScreensaverEngineTest, TriggerOfAScreensaverAddedAfterStartIsStored) {
    install("a", countingScript("aquarium", "Aquarium", 30));
    auto engine = makeEngine();
    // Written after the engine's first build, and its id is not among the choices the settings
    // started with. The trigger has to find the script and make its id acceptable to the settings
    // before storing it.
    install("late", countingScript("late-comer", "Late", 30));
    EXPECT_NO_THROW(trigger(*engine, "late-comer"));
    EXPECT_TRUE(engine->isActive());
    EXPECT_EQ(engine->activeId(), "late-comer");
    EXPECT_EQ(settings.getString("screensaver.active_id"), "late-comer");
    EXPECT_FALSE(log.contains("could not store")) << log.text();
    advance(*engine, 3, 10);
    EXPECT_EQ(shown(engine->grid(), 0), 1);  // the new animator starts on a fresh grid with init
}

// Started from the View menu, a screensaver runs once: the configured one stays configured and is back for the
// next idle start.
TEST_F(ScreensaverEngineTest, RunOnceLeavesTheConfiguredScreensaverAlone) {
    install("a", countingScript("aquarium", "Aquarium", 30));
    install("b", countingScript("slow", "Slow", 5));
    auto engine = makeEngine();
    ASSERT_EQ(engine->activeId(), "aquarium");
    engine->runOnce("slow");
    ASSERT_TRUE(settle(*engine));
    EXPECT_TRUE(engine->isActive());
    EXPECT_EQ(engine->activeId(), "slow");
    EXPECT_EQ(settings.getString("screensaver.active_id"), "aquarium");
    EXPECT_TRUE(settings.isDefault("screensaver.active_id"));
    // The log does not call a start by hand an idle one.
    EXPECT_EQ(log.count(spdlog::level::info, "ScreensaverEngine: started by hand"), 1);
    EXPECT_EQ(log.count(spdlog::level::info, "ScreensaverEngine: activating after 300s of idle"), 0);

    // Two ticks are needed: the first ends the run, and the next, now idle, asks for the
    // configured screensaver again. Its build happens on the worker, so activeId() is read after
    // settle().
    engine->noteUserInput();
    engine->tick();
    ASSERT_FALSE(engine->isActive());
    engine->tick();
    ASSERT_TRUE(settle(*engine));
    EXPECT_EQ(engine->activeId(), "aquarium");
    now += 301s;
    engine->tick();
    EXPECT_TRUE(engine->isActive());
    EXPECT_EQ(settings.getString("screensaver.active_id"), "aquarium");

    // Input before its build is done calls a start by hand off.
    engine->noteUserInput();
    engine->tick();
    engine->runOnce("slow");
    engine->noteUserInput();
    // Waiting for the build first makes the check meaningful: the screensaver would be ready to
    // start by the next tick, and stays off because of the input.
    ASSERT_TRUE(settle(*engine));
    engine->tick();
    EXPECT_FALSE(engine->isActive());
}

TEST_F(ScreensaverEngineTest, AMissingOrBrokenScreensaverIsAskedForOnce) {
    install("b", countingScript("slow", "Slow", 5));
    // The script names itself aquarium before it raises its error, so the configured id belongs to
    // a script that cannot be loaded.
    install("broken", "screensaver = { id = 'aquarium', name = 'Broken' }\nerror('oops')");
    auto engine = makeEngine();
    EXPECT_EQ(engine->activeId(), "slow");  // the first installed one stands in
    for (int i = 0; i < 100; ++i) {
        now += 100ms;  // 10 s of idle ticks
        // Each round repeats both the request for the configured id and a preview of an unknown
        // one. The counts below stay at two failed and two successful loads after a hundred
        // rounds, so a request that cannot be met is not tried again on every call.
        engine->tick();
        engine->renderPreview("nothing-like-it", 4, 8, 0.1f);
    }
    ASSERT_TRUE(settle(*engine));
    EXPECT_EQ(log.count(spdlog::level::warn, "ScreensaverLoader: failed to load"), 2) << log.text();
    EXPECT_EQ(log.count(spdlog::level::info, "ScreensaverEngine: loaded Lua screensaver"), 2);
    EXPECT_LE(log.count(spdlog::level::warn, "not installed; keeping current"), 1);

    // A changed request is honoured at the next idle tick.
    settings.set("screensaver.active_id", std::string("slow"));
    engine->tick();
    settings.set("screensaver.active_id", std::string("aquarium"));
    engine->tick();
    engine->tick();
    ASSERT_TRUE(settle(*engine));
    EXPECT_EQ(log.count(spdlog::level::warn, "ScreensaverLoader: failed to load"), 3);
}

TEST_F(ScreensaverEngineTest, NothingInstalledRunsTheStarField) {
    auto engine = makeEngine();
    EXPECT_TRUE(log.contains("ScreensaverEngine: no Lua screensaver available; using C++ Starfield fallback"));
    // Repeated ticks with the same missing id must leave a single warning.
    for (int i = 0; i < 10; ++i) engine->tick();
    EXPECT_EQ(log.count(spdlog::level::warn, "requested screensaver 'aquarium' not installed; keeping current"), 1);
    trigger(*engine, "aquarium");
    EXPECT_FALSE(engine->isActive());
    EXPECT_TRUE(log.contains("triggerById('aquarium') skipped — animator failed to build"));
    now += 301s;
    engine->tick();
    ASSERT_TRUE(engine->isActive());
    now += 1s;
    EXPECT_TRUE(advance(*engine, 24, 80));
    EXPECT_EQ(engine->animatorName(), "Starfield (Phase A C++)");
}

TEST_F(ScreensaverEngineTest, PreviewFollowsItsIdAndNewSettingsReachBothAnimators) {
    install("a", countingScript("aquarium", "Aquarium", 10));
    auto engine = makeEngine();
    trigger(*engine, "aquarium");
    advance(*engine, 3, 20);
    // The preview has an animator of its own, so its init count starts at 1 although the main one
    // has already run init. One second is capped to 0.25 s, and at 10 steps a second this gives 2
    // steps with half a step left.
    engine->renderPreview("aquarium", 3, 20, 1.0f);
    ASSERT_TRUE(settle(*engine));
    EXPECT_EQ(engine->previewId(), "aquarium");
    // The declared default reaches the script as a float, which tostring writes as 1.0, while the
    // 7 from the JSON text below stays an integer.
    EXPECT_EQ(line(engine->previewGrid(), 0), "1 1.0");
    EXPECT_EQ(shown(engine->previewGrid(), 1), 2);  // 1 s capped to 0.25 s at 10 fps

    settings.set("screensaver.values", std::string(R"({"aquarium":{"speed":7}})"));
    // New values make init run again on both animators, so both counters go from 1 to 2 and the
    // new speed is visible.
    engine->pushSettingsToAnimators();
    ASSERT_TRUE(settle(*engine));
    EXPECT_EQ(line(engine->grid(), 0), "2 7");
    EXPECT_EQ(line(engine->previewGrid(), 0), "2 7");

    // An empty id ends the preview and empties its grid.
    engine->renderPreview("", 3, 20, 0.1f);
    EXPECT_EQ(engine->previewGrid().rows(), 0);
    EXPECT_EQ(engine->previewId(), "");
}

// A start after another run shows only grids of the new run: neither the last grid of a screensaver configured away
// since, nor one of the old window size.
struct NewRunCase {
    const char* name;
    bool switchScreensaver;
    int rows, cols;  // the window's grid at the second start
};

// GoogleTest finds this by argument type when it prints a parameter, so it has to stay in the same
// namespace as NewRunCase.
void PrintTo(const NewRunCase& c, std::ostream* os) { *os << c.name; }

// The base fixture is already a testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second Test base.
class ScreensaverEngineNewRunTest : public ScreensaverEngineTest, public ::testing::WithParamInterface<NewRunCase> {};

TEST_P(ScreensaverEngineNewRunTest, NeverShowsAGridOfTheRunBefore) {
    const NewRunCase& c = GetParam();
    const auto marked = [](const std::string& id, const std::string& mark) {
        // Both init and frame draw the mark, so a grid can be told apart by its script whichever
        // of the two produced it.
        return saverScript(id, "term:clear() term:print(1, 1, '" + mark + "')", "term:print(1, 1, '" + mark + "')");
    };
    install("a", marked("aquarium", "first"));
    install("b", marked("slow", "second"));
    auto engine = makeEngine();
    now += 301s;
    engine->tick();
    ASSERT_TRUE(engine->isActive());
    ASSERT_TRUE(advance(*engine, 3, 10));
    ASSERT_EQ(line(engine->grid(), 0), "first");
    engine->noteUserInput();
    engine->tick();
    ASSERT_FALSE(engine->isActive());
    // The choice changes while the engine is idle, and the tick that follows picks it up, so the
    // new animator is built before the second run starts.
    if (c.switchScreensaver) settings.set("screensaver.active_id", std::string("slow"));
    engine->tick();
    ASSERT_TRUE(settle(*engine));

    now += 301s;
    engine->tick();
    ASSERT_TRUE(engine->isActive());
    int shownGrids = 0;
    for (int i = 0; i < 5; ++i) {
        now += 50ms;
        // Called directly and not through advance(), which ignores the result of its first call. A
        // leftover grid would turn up in exactly that call.
        if (engine->renderFrame(c.rows, c.cols)) {
            ++shownGrids;
            EXPECT_EQ(line(engine->grid(), 0), c.switchScreensaver ? "second" : "first") << c.name;
            EXPECT_EQ(engine->grid().rows(), c.rows) << c.name;
            EXPECT_EQ(engine->grid().cols(), c.cols) << c.name;
        }
        ASSERT_TRUE(settle(*engine));
    }
    // Without this, the test would pass if no grid were ever shown, since the checks above run
    // just for new grids.
    EXPECT_GT(shownGrids, 0) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, ScreensaverEngineNewRunTest,
                         ::testing::Values(NewRunCase{"another screensaver configured", true, 3, 10},
                                           NewRunCase{"the window resized", false, 5, 14},
                                           NewRunCase{"same screensaver and size", false, 3, 10}),
                         [](const auto& info) { return std::to_string(info.index); });

// The program registers its settings before any screensaver is listed: the stored choice waits in the store (a save
// keeps it) and is checked when the worker's list arrives, falling back to the default when it is not installed.
TEST(ScreensaverEngineChoiceTest, AStoredIdWaitsForTheListThenIsChecked) {
    struct Case {
        std::string stored, expected;
    };
    // One stored id is installed and one is not: slow must survive the check, gone must give way
    // to the default, aquarium.
    for (const Case& c : {Case{"slow", "slow"}, Case{"gone", "aquarium"}}) {
        TempDir dir;
        CapturedLog log;
        const auto file = dir / "settings.json";
        writeFile(file, nlohmann::json{{"screensaver.active_id", c.stored}}.dump());
        SettingsManager settings(file.string(), nullptr);
        addSettingSectionsBeforeScreensaverList(settings, {"default-dark"}, {"dark"});
        settings.load();
        writeSaver(dir / "user", "a", countingScript("aquarium", "Aquarium", 30));
        writeSaver(dir / "user", "b", countingScript("slow", "Slow", 5));
        // No clock function is passed here, as nothing in this test depends on moving the time.
        ScreensaverEngine engine(settings, (dir / "builtin").string(), (dir / "user").string());

        // Until the engine has taken the list, the choice is not defined and the stored id is written back as it was.
        settings.set("screensaver.idle_seconds", 400);
        ASSERT_TRUE(settings.save());
        EXPECT_EQ(nlohmann::json::parse(readFile(file)).value("screensaver.active_id", ""), c.stored);
        EXPECT_THROW(settings.getString("screensaver.active_id"), std::invalid_argument);

        // The first settle lets the worker finish its list, the tick takes it over on this thread,
        // and the second settle waits for a build that may follow from the checked choice.
        ASSERT_TRUE(settle(engine));
        engine.tick();
        ASSERT_TRUE(settle(engine));
        EXPECT_EQ(settings.getString("screensaver.active_id"), c.expected) << c.stored;
        EXPECT_EQ(engine.activeId(), c.expected) << c.stored;
        // getString above would have thrown if the key were still undefined, so the loop does meet
        // its definition. The choices must be the ids of the two installed scripts.
        for (const SettingDef& def : settings.definitions()) {
            if (def.key == "screensaver.active_id") {
                EXPECT_EQ(def.choices, (std::vector<std::string>{"aquarium", "slow"}));
            }
        }
        // Now that the choice has been checked, a save writes the checked value, so "gone" is
        // replaced in the file as well.
        ASSERT_TRUE(settings.save());
        EXPECT_EQ(nlohmann::json::parse(readFile(file)).value("screensaver.active_id", ""), c.expected);
        EXPECT_EQ(log.contains("Invalid enum value 'gone'"), c.stored == "gone") << log.text();
    }
}

TEST(StarfieldAnimator, StarCountAndReseedFollowTheGrid) {
    screensaver::StarfieldAnimator stars;
    screensaver::CellGrid grid;
    grid.resize(24, 80);
    stars.init(grid);
    // A tenth of the 1920 cells. The 10 by 10 grid below would get 10 stars by that rule but has
    // 20, so small grids have a lower limit.
    EXPECT_EQ(stars.stars().size(), 192u);
    const float firstX = stars.stars()[0].x;
    grid.resize(10, 10);
    // There is no second init: frame itself has to notice the new size and place the stars afresh.
    stars.frame(grid, 1.0f / 30);
    EXPECT_EQ(stars.stars().size(), 20u);
    EXPECT_NE(stars.stars()[0].x, firstX);  // drawn from the current random state
    int drawn = 0;
    for (const auto& cell : grid.cells()) drawn += cell.codePoint != U' ';
    EXPECT_GT(drawn, 0);
    EXPECT_EQ(grid.get(0, 0).bg, screensaver::kOpaqueBlack);
}

} // namespace
} // namespace ovrin::test
