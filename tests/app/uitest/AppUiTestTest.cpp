#include "app/uitest/AppUiTest.h"

#include "app/platform/InputInjector.h"

#include "tests/support/TempDir.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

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

TEST_F(AppUiTestTest, WaitUntilHoldsTheScriptUntilItsConditionOrItsTimeLimit) {
    auto t = load("waituntil 60000 file /some/path\nquit\n");
    bool ready = false;
    std::string asked;
    t.setConditionHandler([&](const std::string& condition, const std::string& argument) {
        asked = condition + " " + argument;
        return ready;
    });
    for (int i = 0; i < 5; ++i) t.step(running);
    EXPECT_TRUE(running);
    EXPECT_TRUE(t.isWaitingForTime());
    EXPECT_EQ(asked, "file /some/path");
    ready = true;
    t.step(running);
    t.step(running);
    EXPECT_FALSE(running);

    // A condition that never holds gives up after its time; a line without a condition does not wait.
    running = true;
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

TEST_F(AppUiTestTest, MissingScriptLeavesTheDriverInactive) {
    AppUiTest t(input, (dir / "absent.txt").string());
    EXPECT_FALSE(t.isActive());
}

} // namespace
} // namespace ovrin
