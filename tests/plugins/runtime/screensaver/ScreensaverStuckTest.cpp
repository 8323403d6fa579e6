// A screensaver made deliberately stuck in a frame, through a host function the test registers that blocks and
// ignores its stop: the engine ends it with a sentence, gives its worker up and goes on with a new one (the
// built-in screensaver at the next idle time); a stuck preview is ended the same way; the engine's end waits for
// none of them.
#include "plugins/runtime/screensaver/ScreensaverEngine.h"

#include "app/settings/SettingsCatalogue.h"
#include "app/settings/SettingsManager.h"
#include "plugins/runtime/LeftScripts.h"
#include "tests/plugins/runtime/screensaver/ScreensaverTestSupport.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace ovrin::test {
namespace {

using namespace std::chrono_literals;
using TimePoint = std::chrono::steady_clock::time_point;

// block() waits until the test opens it, whatever the script's stop says. Shared with the screensavers' states, so a
// left thread that returns late still finds it.
struct Blocker {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    int blocked = 0;

    int blockedNow() {
        std::lock_guard lock(mutex);
        return blocked;
    }
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
};

int blockHook(lua_State* L) {
    auto* blocker = static_cast<Blocker*>(lua_touserdata(L, lua_upvalueindex(1)));
    std::unique_lock lock(blocker->mutex);
    ++blocker->blocked;
    blocker->changed.wait(lock, [&] { return blocker->open; });
    --blocker->blocked;
    return 0;
}

// Stuck in its third frame; marks the grid otherwise.
constexpr const char* kStuckScript =
    "screensaver = { id = 'stuck', name = 'Stuck One', fps = 30 }\n"
    "local frames = 0\n"
    "function init(term, settings) term:set(1, 1, 'S') end\n"
    "function frame(term, dt, settings)\n"
    "  frames = frames + 1\n"
    "  if frames == 3 then block() end\n"
    "  term:set(1, 2, 'F')\n"
    "end\n";

class ScreensaverStuckTest : public ::testing::Test {
protected:
    ScreensaverStuckTest() : settings("", nullptr) {
        settings.addSection(makeAppearanceSettings({"dark"}, {"aquarium", "slow"}));
        writeSaver(dir / "user", "stuck", kStuckScript);
        writeSaver(dir / "user", "aquarium", saverScript("aquarium", "term:set(1, 1, 'A')", "term:set(1, 2, 'a')"));
        engine = std::make_unique<ScreensaverEngine>(
            settings, (dir / "builtin").string(), (dir / "user").string(), [this] { return now; },
            [blocker = blocker](lua_State* L) {
                lua_pushlightuserdata(L, blocker.get());
                lua_pushcclosure(L, blockHook, 1);
                lua_setglobal(L, "block");
            });
        engine->setOnScriptStopped([this](const std::string& sentence) { notices.push_back(sentence); });
        EXPECT_TRUE(settle(*engine));
    }
    void TearDown() override {
        engine.reset();
        blocker->release();
        EXPECT_TRUE(waitUntil([] { return LeftScripts::reap() == 0; }, 30s)) << "left threads never returned";
    }
    // Frames of the running screensaver, 40 ms of the engine's clock apart, until `done`; false after 30 s.
    bool runFramesUntil(const std::function<bool()>& done) {
        return waitUntil([&] {
            now += 40ms;
            engine->tick();
            engine->renderFrame(10, 20);
            return done();
        }, 30s);
    }

    TempDir dir;
    SettingsManager settings;
    CapturedLog log;
    TimePoint now = TimePoint{} + 1000s;
    std::shared_ptr<Blocker> blocker = std::make_shared<Blocker>();
    std::vector<std::string> notices;
    std::unique_ptr<ScreensaverEngine> engine;
};

// Stuck in a frame: 1 s past the frame's deadline the screensaver ends with its sentence and the window is the
// user's again; the next idle time runs the built-in star field, not the stuck one again.
TEST_F(ScreensaverStuckTest, AStuckFrameEndsTheScreensaverAndTheNextIdleRunsTheBuiltInOne) {
    engine->triggerById("stuck");
    ASSERT_TRUE(runFramesUntil([&] { return engine->isActive(); }));
    ASSERT_TRUE(runFramesUntil([&] { return blocker->blockedNow() == 1; }));
    const auto blockedAt = std::chrono::steady_clock::now();
    ASSERT_TRUE(runFramesUntil([&] { return !engine->isActive(); }));
    // The frame's 2 s and the engine's 1 s, with room for a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - blockedAt, 10s);
    EXPECT_EQ(notices, std::vector<std::string>{"Screensaver \u201CStuck One\u201D stopped: its script ran past its "
                                                "time limit."});
    EXPECT_EQ(log.count(spdlog::level::warn, "ScreensaverEngine: 'stuck' stopped: its script ran past its time "
                                             "limit; its thread is left running and the built-in screensaver runs"),
              1);
    EXPECT_EQ(LeftScripts::running(), std::vector<std::string>{"screensaver 'stuck'"});

    ASSERT_TRUE(settle(*engine));
    now += 301s;
    engine->tick();
    ASSERT_TRUE(engine->isActive());
    EXPECT_EQ(engine->animatorName(), "Starfield (Phase A C++)");
    EXPECT_TRUE(runFramesUntil([&] { return engine->grid().rows() == 10; }));
    EXPECT_EQ(log.count(spdlog::level::info, "loaded Lua screensaver 'stuck'"), 1);
}

// A preview stuck in a frame ends the same way and is not built again while the page shows the same one; the
// full-window screensaver runs on a new worker meanwhile.
TEST_F(ScreensaverStuckTest, AStuckPreviewEndsAndTheFullWindowOneRunsOn) {
    ASSERT_TRUE(waitUntil([&] {
        engine->tick();
        engine->renderPreview("stuck", 10, 20, 0.05f);
        return blocker->blockedNow() == 1;
    }, 30s));
    ASSERT_TRUE(waitUntil([&] {
        engine->tick();
        engine->renderPreview("stuck", 10, 20, 0.05f);
        return !notices.empty();
    }, 30s));
    EXPECT_EQ(engine->previewId(), "");
    EXPECT_EQ(engine->previewGrid().rows(), 0);
    engine->renderPreview("stuck", 10, 20, 0.05f);
    ASSERT_TRUE(settle(*engine));
    EXPECT_EQ(engine->previewGrid().rows(), 0);
    EXPECT_EQ(log.count(spdlog::level::info, "loaded Lua screensaver 'stuck'"), 1);

    engine->triggerById("aquarium");
    ASSERT_TRUE(runFramesUntil([&] { return engine->isActive() && rowText(engine->grid(), 0).substr(0, 2) == "Aa"; }));
}

// The engine's end does not wait for a stuck script: it leaves the worker 1 s after its stop and says which
// screensaver it left.
TEST_F(ScreensaverStuckTest, TheEngineGoesWithoutWaitingForAStuckScript) {
    engine->triggerById("stuck");
    ASSERT_TRUE(runFramesUntil([&] { return blocker->blockedNow() == 1; }));
    const auto stopAt = std::chrono::steady_clock::now();
    engine.reset();
    const auto took = std::chrono::steady_clock::now() - stopAt;
    EXPECT_GE(took, 900ms);
    EXPECT_LT(took, 2s);
    EXPECT_EQ(log.count(spdlog::level::warn, "ScreensaverEngine: left the script of screensaver 'stuck' running"), 1);
}

} // namespace
} // namespace ovrin::test
