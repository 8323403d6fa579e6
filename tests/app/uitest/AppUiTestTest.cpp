#include "app/uitest/AppUiTest.h"

#include "app/platform/InputInjector.h"

#include "tests/support/TempDir.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace ovrin {
namespace {

// Events only: the driver's synthetic input goes through SDL's own queue, which needs no window.
class AppUiTestTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS | SDL_INIT_TIMER), 0) << SDL_GetError(); }
    void TearDown() override { SDL_Quit(); }

    AppUiTest load(const std::string& script) {
        test::writeFile(dir / "script.txt", script);
        return AppUiTest(input, (dir / "script.txt").string());
    }
    std::vector<SDL_Event> drain() {
        std::vector<SDL_Event> out;
        SDL_Event e;
        while (SDL_PollEvent(&e)) out.push_back(e);
        return out;
    }
    test::TempDir dir;
    SdlInputInjector input{nullptr};
    bool running = true;
};

TEST_F(AppUiTestTest, QuitAfterCommentAndBlankEndsTheFirstIteration) {
    auto t = load("# only a comment\n\nquit\n");
    EXPECT_TRUE(t.isActive());
    t.step(running);
    EXPECT_FALSE(running);
}

TEST_F(AppUiTestTest, WaitDelaysTheNextLineByThatManyIterations) {
    auto t = load("wait 2\nquit\n");
    int iterations = 0;
    while (running && iterations < 10) {
        t.step(running);
        ++iterations;
    }
    EXPECT_EQ(iterations, 4);  // the wait line, two skipped iterations, then quit
}

// A condition that never holds gives up after its time; a line without a condition does not wait.
TEST_F(AppUiTestTest, AConditionThatNeverHoldsGivesUpAfterItsTime) {
    auto limited = load("waituntil 30 connected\nwaituntil 60000\nquit\n");
    limited.setConditionHandler([](const std::string&, const std::string&) { return false; });
    const uint64_t start = input.nowMs();
    while (running && input.nowMs() < start + 5000) limited.step(running);
    EXPECT_FALSE(running);
    EXPECT_GE(input.nowMs(), start + 30);
}

TEST_F(AppUiTestTest, ClickPushesRelativeMotionThenPressAndRelease) {
    auto t = load("move 10 20\nclick 100 50 r\n");
    t.step(running);
    t.step(running);
    auto ev = drain();
    ASSERT_GE(ev.size(), 4u);
    EXPECT_EQ(ev[1].type, SDL_MOUSEMOTION);
    EXPECT_EQ(ev[1].motion.x, 100);
    EXPECT_EQ(ev[1].motion.xrel, 90);
    EXPECT_EQ(ev[1].motion.yrel, 30);
    EXPECT_EQ(ev[2].type, SDL_MOUSEBUTTONDOWN);
    EXPECT_EQ(ev[2].button.button, SDL_BUTTON_RIGHT);
    EXPECT_EQ(ev[3].type, SDL_MOUSEBUTTONUP);
}

TEST_F(AppUiTestTest, KeyAndLongTextBecomeEvents) {
    const std::string longText(40, 'x');
    auto t = load("key A\nkey a\ntext " + longText + "\n");
    for (int i = 0; i < 3; ++i) t.step(running);
    auto ev = drain();
    ASSERT_EQ(ev.size(), 4u);  // capital A is no key name; a = press + release; 40 bytes = two text events
    EXPECT_EQ(ev[0].type, SDL_KEYDOWN);
    EXPECT_EQ(ev[0].key.keysym.sym, 97);
    EXPECT_EQ(ev[1].type, SDL_KEYUP);
    EXPECT_EQ(std::string(ev[2].text.text) + ev[3].text.text, longText);
}

TEST_F(AppUiTestTest, FeedAndCommandsGoToTheirHandlersAndFailuresDoNotStopTheScript) {
    auto t = load("feed \\e[31mred\\n\ncmd no.such.command\ncmd app.quick_connect\n");
    std::string fed;
    std::vector<std::string> commands;
    t.setFeedHandler([&](const std::string& s) { fed = s; });
    t.setCommandHandler([&](const std::string& id) { commands.push_back(id); });
    for (int i = 0; i < 3; ++i) t.step(running);
    EXPECT_EQ(fed, "\x1b[31mred\n");
    EXPECT_EQ(commands, (std::vector<std::string>{"no.such.command", "app.quick_connect"}));
}

// "set" hands the key and the rest of the line, inner spaces kept, to the program; a bare key sets the empty text.
TEST_F(AppUiTestTest, SetHandsTheKeyAndTheRestOfTheLineToTheSettingHandler) {
    auto t = load("set plugins.disabled cpu, memory  # two\nset plugins.disabled\nset\n");
    std::vector<std::pair<std::string, std::string>> changes;
    t.setSettingHandler([&](const std::string& key, const std::string& value) { changes.emplace_back(key, value); });
    for (int i = 0; i < 3; ++i) t.step(running);
    EXPECT_EQ(changes, (std::vector<std::pair<std::string, std::string>>{{"plugins.disabled", "cpu, memory  "},
                                                                         {"plugins.disabled", ""}}));
}

// A condition wait holds the script until its condition holds, or until its time is up; either way the script
// goes on. The log condition counts only what was logged after the last action.
TEST_F(AppUiTestTest, WaitUntilHoldsTheScriptUntilItsConditionOrItsTimeLimit) {
    auto t = load("cmd act\nwaituntil 60000 log connected to\nwaituntil 60000 screen $ \nscreen " +
                  (dir / "s.txt").string() + "\nwaituntil 60000 file  /some/path with spaces\nwaituntil 0 log never\n"
                  "waituntil 60000\nquit\n");
    std::vector<std::string> logged;
    std::string screen, asked;
    bool fileThere = false;
    t.setCommandHandler([](const std::string&) {});
    t.setLogProbe({[&] { return static_cast<uint64_t>(logged.size()); },
                   [&](uint64_t mark, const std::string& text) {
                       for (size_t i = mark; i < logged.size(); ++i)
                           if (logged[i].find(text) != std::string::npos) return true;
                       return false;
                   }});
    t.setScreenSource([&] { return screen; });
    t.setConditionHandler([&](const std::string& condition, const std::string& argument) {
        asked = condition + ":" + argument;
        return fileThere;
    });
    logged.push_back("SSH: connected to a");  // before the action: does not count
    const auto steps = [&](int n) {
        for (int i = 0; i < n && running; ++i) t.step(running);
    };
    steps(5);
    EXPECT_TRUE(t.isWaitingForTime()) << "held by the log condition";
    logged.push_back("SSH: connected to b");
    steps(2);
    EXPECT_TRUE(t.isWaitingForTime()) << "held by the screen condition";
    screen = "user@host:~$ ";
    steps(3);
    EXPECT_EQ(test::readFile(dir / "s.txt"), screen);
    EXPECT_TRUE(t.isWaitingForTime()) << "held by the handler's condition";
    EXPECT_EQ(asked, "file:/some/path with spaces");
    fileThere = true;
    steps(10);
    EXPECT_FALSE(running) << "a wait whose time is up, and one without a condition, let the script go on";
}

// "not" waits for the condition to stop holding, and hands the handler the condition without it.
TEST_F(AppUiTestTest, NotWaitsUntilTheConditionNoLongerHolds) {
    auto t = load("waituntil 60000 not statusbar Transfers: 1\nquit\n");
    bool shown = true;
    std::string asked;
    t.setConditionHandler([&](const std::string& condition, const std::string& argument) {
        asked = condition + ":" + argument;
        return shown;
    });
    for (int i = 0; i < 5; ++i) t.step(running);
    EXPECT_TRUE(running);
    EXPECT_EQ(asked, "statusbar:Transfers: 1");
    shown = false;
    for (int i = 0; i < 5 && running; ++i) t.step(running);
    EXPECT_FALSE(running);
}

TEST_F(AppUiTestTest, MissingScriptLeavesTheDriverInactive) {
    AppUiTest t(input, (dir / "absent.txt").string());
    EXPECT_FALSE(t.isActive());
}

// A chord arrives as a hand makes it: the modifiers go down one by one, the key goes down and up with all of them
// held, and they come up again; what the main loop reads from the key event is the whole chord.
TEST_F(AppUiTestTest, AChordHoldsItsModifiersAroundTheKey) {
    auto t = load("chord ctrl+shift+w\nchord hyper+w\n");
    t.step(running);
    t.step(running);
    auto ev = drain();
    ASSERT_EQ(ev.size(), 6u) << "the unknown chord pushes nothing";
    const SDL_Keycode keys[] = {SDLK_LCTRL, SDLK_LSHIFT, SDLK_w, SDLK_w, SDLK_LSHIFT, SDLK_LCTRL};
    const Uint32 types[] = {SDL_KEYDOWN, SDL_KEYDOWN, SDL_KEYDOWN, SDL_KEYUP, SDL_KEYUP, SDL_KEYUP};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(ev[i].type, types[i]) << i;
        EXPECT_EQ(ev[i].key.keysym.sym, keys[i]) << i;
    }
    EXPECT_EQ(ev[2].key.keysym.mod & (KMOD_LCTRL | KMOD_LSHIFT), KMOD_LCTRL | KMOD_LSHIFT);
    EXPECT_EQ(ev[0].key.keysym.mod, KMOD_LCTRL);
    EXPECT_EQ(ev[5].key.keysym.mod, KMOD_NONE);
}

// "clickon" clicks the middle of what the locator finds and "clickrel" a point measured from its corner, and
// "rclickon" and "rclickrel" the same with the secondary button; text that nothing shows clicks nowhere.
TEST_F(AppUiTestTest, ClickOnTextAsksTheLocatorWhereItIs) {
    auto t = load("clickon Swap bindings\nclickrel 5 7 Swap bindings\nclickon Nothing\nrclickon Swap bindings\n"
                  "rclickrel 5 7 Swap bindings\n");
    std::vector<std::string> asked;
    t.setWidgetLocator([&asked](const std::string& text, float rect[4]) {
        asked.push_back(text);
        if (text != "Swap bindings") return false;
        rect[0] = 100;
        rect[1] = 40;
        rect[2] = 60;
        rect[3] = 20;
        return true;
    });
    for (int i = 0; i < 5; ++i) t.step(running);
    EXPECT_EQ(asked, (std::vector<std::string>{"Swap bindings", "Swap bindings", "Nothing", "Swap bindings",
                                               "Swap bindings"}));
    std::vector<std::tuple<int, int, int>> presses;
    for (const auto& e : drain())
        if (e.type == SDL_MOUSEBUTTONDOWN) presses.emplace_back(e.button.x, e.button.y, e.button.button);
    EXPECT_EQ(presses, (std::vector<std::tuple<int, int, int>>{{130, 50, SDL_BUTTON_LEFT},
                                                               {105, 47, SDL_BUTTON_LEFT},
                                                               {130, 50, SDL_BUTTON_RIGHT},
                                                               {105, 47, SDL_BUTTON_RIGHT}}));
}

// A clock the test moves by hand; the input it would inject is not looked at.
class ClockInjector final : public InputInjector {
public:
    void motion(float, float) override {}
    void button(float, float, int, bool) override {}
    void wheel(float, float, float) override {}
    void key(int32_t) override {}
    void chord(int32_t, int32_t) override {}
    void text(const std::string&) override {}
    void hideWindow() override {}
    void showWindow() override {}
    void closeWindow() override {}
    void windowSize(int* w, int* h) const override { *w = *h = 0; }
    uint64_t nowMs() const override { return now; }
    uint64_t now = 1000;
};

// Waiting on a condition must not keep the loop turning (each turn can cost a frame's worth of work): between wakes
// the loop sleeps on a coarse timer, and a turn that something woke is followed by one look right after it, which
// sees what the wake changed without waiting for the timer.
TEST(AppUiTestConditionWaitTest, SleepsBetweenWakesAndLooksAgainRightAfterOne) {
    test::TempDir dir;
    test::writeFile(dir / "script.txt", "waituntil 60000 ready\nquit\n");
    ClockInjector clock;
    AppUiTest t(clock, (dir / "script.txt").string());
    bool ready = false, running = true;
    int looks = 0;
    t.setConditionHandler([&](const std::string&, const std::string&) {
        ++looks;
        return ready;
    });
    t.step(running);
    EXPECT_EQ(t.waitUntilMs(), clock.now) << "the first look comes at once";
    t.step(running);
    EXPECT_EQ(looks, 1);
    const uint64_t timer = t.waitUntilMs();
    EXPECT_GE(timer, clock.now + 50) << "no poll every few milliseconds";
    EXPECT_LE(timer, clock.now + 1000);

    clock.now += 5;  // woken early, by a worker's result say: the next turn follows at once
    t.step(running);
    EXPECT_EQ(t.waitUntilMs(), clock.now);
    t.step(running);
    EXPECT_EQ(looks, 3);
    EXPECT_EQ(t.waitUntilMs(), timer) << "the follow-up asks for no further turn";

    clock.now = timer;  // the timer's own turn needs no follow-up
    t.step(running);
    EXPECT_GT(t.waitUntilMs(), clock.now);

    clock.now += 1;  // woken again; what that turn handled makes the condition hold
    t.step(running);
    ready = true;
    t.step(running);
    EXPECT_FALSE(running) << "the follow-up saw the condition hold and the script went on";
}

} // namespace
} // namespace ovrin
