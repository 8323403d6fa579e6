// The main loop with a screensaver running over a real window: its frames replace the interface's, and the input
// that dismisses it reaches nothing behind it.
#include "app/MainLoop.h"
#include "app/MainLoopWake.h"
#include "app/ScreensaverPort.h"
#include "app/ShellPort.h"
#include "app/commands/CommandRegistry.h"
#include "app/platform/AppWindow.h"
#include "app/platform/InputInjector.h"
#include "app/platform/KeyCodes.h"
#include "app/settings/SettingsCatalogue.h"
#include "app/settings/SettingsManager.h"
#include "app/uitest/AppUiTest.h"
#include "lumo/Context.h"
#include "lumo/InputEvent.h"
#include "lumo/Renderer.h"
#include "lumo/gl/GlRenderer.h"
#include "lumo/themes/ThemeEngine.h"
#include "tests/app/LoopWindow.h"
#include "tests/app/ScriptedShell.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace ovrin {
namespace {

using Clock = std::chrono::steady_clock;

// A screensaver the test starts: input while it runs raises a dismissal, which its tick carries out.
class FakeScreensaver final : public ScreensaverPort {
public:
    bool startRequested = false;
    int paints = 0;
    int inputs = 0;

    bool noteUserInput() override {
        ++inputs;
        if (!active_) return false;
        dismissRequested_ = true;
        return true;
    }
    void tick() override {
        if (dismissRequested_) active_ = false;
        dismissRequested_ = false;
        if (startRequested) active_ = true;
        startRequested = false;
    }
    bool isActive() const override { return active_; }
    bool paintFrame(lumo::Renderer& renderer, int, int, float) override {
        ++paints;
        renderer.fillRect(0, 0, 50, 50, 0xff0000ffu);
        return true;
    }

private:
    bool active_ = false;
    bool dismissRequested_ = false;
};

class ScreensaverLoopSerialGlTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::hasDisplay()) GTEST_SKIP() << "no display (run under Xvfb)";
    }
};

TEST_F(ScreensaverLoopSerialGlTest, ItsFramesReplaceTheInterfaceAndTheInputThatEndsItGoesNoFurther) {
    test::LoopWindow w;
    test::ScriptedShell shell;
    FakeScreensaver screensaver;
    MainLoop::Services services = w.services(&shell);
    services.screensaver = &screensaver;
    MainLoop loop(services);

    // Steps, each entered once the one before it holds; the loop quits after the last or after 20 s.
    enum class Step { Settle, Running, KeyDismissed, RunningAgain, StillRunning, ClickDismissed, Done } step = Step::Settle;
    bool stillRunAfterMotion = false;
    const auto start = Clock::now();
    auto stepStart = start;
    int paintsAtStart = 0;
    int framesAtDismiss = 0;
    size_t receivedAtStart = 0;
    bool timedOut = false;
    const auto next = [&](Step s) {
        step = s;
        stepStart = Clock::now();
    };
    shell.onTick = [&] {
        const auto now = Clock::now();
        if (now - start > std::chrono::seconds(20)) {
            timedOut = true;
            loop.quit();
            return;
        }
        switch (step) {
        case Step::Settle:
            if (now - stepStart < std::chrono::milliseconds(300)) return;
            w.input.motion(100, 100);
            screensaver.startRequested = true;
            paintsAtStart = screensaver.paints;
            next(Step::Running);
            return;
        case Step::Running:
            // It paints frame after frame by itself; then a key press (and its text) dismisses it.
            if (screensaver.paints - paintsAtStart < 5) return;
            receivedAtStart = shell.received.size();
            framesAtDismiss = shell.frames;
            w.input.key('x');
            w.input.text("x");
            next(Step::KeyDismissed);
            return;
        case Step::KeyDismissed:
            if (screensaver.isActive() || shell.frames == framesAtDismiss) return;
            screensaver.startRequested = true;
            paintsAtStart = screensaver.paints;
            next(Step::RunningAgain);
            return;
        case Step::RunningAgain:
            if (screensaver.paints - paintsAtStart < 2) return;
            // A motion to where the pointer already is (what the window system sends when a window that covered
            // this one goes) is not the user: it keeps running.
            w.input.motion(100, 100);
            next(Step::StillRunning);
            return;
        case Step::StillRunning:
            if (now - stepStart < std::chrono::milliseconds(300)) return;
            stillRunAfterMotion = screensaver.isActive();
            w.input.button(100, 100, 1, true);
            w.input.button(100, 100, 1, false);
            next(Step::ClickDismissed);
            return;
        case Step::ClickDismissed:
            if (screensaver.isActive() || now - stepStart < std::chrono::milliseconds(300)) return;
            next(Step::Done);
            loop.quit();
            return;
        case Step::Done:
            return;
        }
    };
    loop.run();
    MainLoopWake::setHandler({});

    ASSERT_FALSE(timedOut) << "stopped at step " << static_cast<int>(step);
    EXPECT_TRUE(stillRunAfterMotion) << "a motion that moved nothing ended it";
    EXPECT_GE(screensaver.inputs, 4);
    // Nothing of the key, its text, the press or the release reached the interface.
    EXPECT_EQ(shell.received.size(), receivedAtStart);
    EXPECT_GT(shell.frames, framesAtDismiss) << "the interface comes back once it is dismissed";
}

} // namespace
} // namespace ovrin
