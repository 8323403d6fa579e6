#include "app/platform/WakeEvent.h"

#include "app/MainLoopWake.h"
#include "app/platform/Metrics.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

namespace ovrin {
namespace {

class WakeEventTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0) << SDL_GetError(); }
    void TearDown() override {
        MainLoopWake::setHandler({});
        SDL_Quit();
    }
    int pending(uint32_t type) {
        SDL_Event e;
        int n = 0;
        while (SDL_PollEvent(&e))
            if (e.type == type) ++n;
        return n;
    }
};

// Rings of any sources between two resets post one event; the next reset lets the next ring post again.
TEST_F(WakeEventTest, FirstRequestUntilResetPostsOneEventAndCounts) {
    const uint32_t type = installWakeEventHandler();
    ASSERT_NE(type, 0u);
    auto* counter = Metrics::instance().counter("main.wake_events");
    const auto before = counter->load();
    MainLoopWake::request(MainLoopWake::Source::SshData);
    MainLoopWake::request(MainLoopWake::Source::SshData);
    MainLoopWake::request(MainLoopWake::Source::Swarm);
    EXPECT_EQ(pending(type), 1);
    MainLoopWake::resetFlags();
    MainLoopWake::request(MainLoopWake::Source::Swarm);
    EXPECT_EQ(pending(type), 1);
    EXPECT_EQ(counter->load() - before, 2u);
}

// Once SDL has handed out every user event type, registration fails and requests must not post anything.
// (Each test runs in its own process, so exhausting the types here harms no other test.)
TEST_F(WakeEventTest, RegistrationFailureLeavesRequestsSilent) {
    while (SDL_RegisterEvents(1024) != static_cast<Uint32>(-1)) {
    }
    while (SDL_RegisterEvents(1) != static_cast<Uint32>(-1)) {
    }
    MainLoopWake::setHandler({});
    EXPECT_EQ(installWakeEventHandler(), 0u);
    MainLoopWake::request(MainLoopWake::Source::SshData);
    SDL_Event e;
    int any = 0;
    while (SDL_PollEvent(&e)) ++any;
    EXPECT_EQ(any, 0);
}

} // namespace
} // namespace ovrin
