#include "app/MainLoopWake.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace ovrin {
namespace {

using Source = MainLoopWake::Source;

class MainLoopWakeTest : public ::testing::Test {
protected:
    void SetUp() override {
        MainLoopWake::setHandler([this](Source s) { posted.push_back(s); });
    }
    void TearDown() override { MainLoopWake::setHandler({}); }
    std::vector<Source> posted;
};

// One wake is on its way until the loop reads the flags, whatever rang meanwhile: a worker ringing its own source
// and the frame source wakes the loop once.
TEST_F(MainLoopWakeTest, OnePostUntilResetWhateverRang) {
    MainLoopWake::request(Source::SshData);
    MainLoopWake::request(Source::SshData);
    MainLoopWake::request(Source::Swarm);
    MainLoopWake::request(Source::Frame);
    EXPECT_EQ(posted, (std::vector<Source>{Source::SshData}));

    // The reset tells the loop which sources rang, so it can tell a transfer's end from other wakes.
    EXPECT_EQ(MainLoopWake::resetFlags(), (1u << 0) | (1u << 5) | (1u << 7));
    EXPECT_EQ(MainLoopWake::resetFlags(), 0u);
    MainLoopWake::request(Source::Swarm);
    EXPECT_EQ(posted, (std::vector<Source>{Source::SshData, Source::Swarm}));
}

TEST_F(MainLoopWakeTest, OutOfRangeSourcesAreIgnored) {
    MainLoopWake::request(static_cast<Source>(8));
    MainLoopWake::request(static_cast<Source>(-1));
    EXPECT_TRUE(posted.empty());
}

// Workers' results are taken by per-frame hooks: every ring asks for a frame, except the terminals' data, whose
// drain says itself whether the screen changed.
TEST_F(MainLoopWakeTest, EveryRingButTerminalDataAsksForAFrame) {
    EXPECT_FALSE(MainLoopWake::wantsFrame(0));
    EXPECT_FALSE(MainLoopWake::wantsFrame(1u << static_cast<int>(Source::SshData)));
    for (int s = 1; s < MainLoopWake::kSourceCount; ++s) {
        EXPECT_TRUE(MainLoopWake::wantsFrame(1u << s)) << s;
        EXPECT_TRUE(MainLoopWake::wantsFrame((1u << s) | 1u)) << s;
    }
}

TEST_F(MainLoopWakeTest, RequestsWithoutHandlerOnlySetFlagsAndSetHandlerClearsThem) {
    MainLoopWake::setHandler({});
    MainLoopWake::request(Source::RemoteFs);  // rung before any handler: nothing posted
    MainLoopWake::setHandler([this](Source s) { posted.push_back(s); });
    MainLoopWake::request(Source::RemoteFs);
    EXPECT_EQ(posted, std::vector<Source>{Source::RemoteFs});
}

TEST(MainLoopWakeThreads, ManyThreadsRingingOneSourcePostOnce) {
    std::atomic<int> calls{0};
    MainLoopWake::setHandler([&](Source) { calls.fetch_add(1); });
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 1000; ++i) MainLoopWake::request(Source::Transfers);
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(calls.load(), 1);
    MainLoopWake::setHandler({});
}

} // namespace
} // namespace ovrin
