// The connector hands out only the current attempt of a pane: a result of an attempt given up is dropped even
// when it was already posted, so nothing of it can reach a pane, whatever the timing.
#include "terminal/tabs/PaneConnector.h"

#include "tests/support/SilentPeer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace ovrin {
namespace {

std::vector<HopConfig> hopTo(int port) {
    HopConfig hop;
    hop.host = "127.0.0.1";
    hop.port = port;
    hop.user = "nobody";
    return {hop};
}

// Takes results until `done` holds for them or ten seconds pass.
template <class Done>
std::vector<PaneConnector::Result> takeUntil(PaneConnector& connector, Done done) {
    std::vector<PaneConnector::Result> all;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done(all) && std::chrono::steady_clock::now() < end) {
        for (auto& r : connector.takeResults()) all.push_back(std::move(r));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return all;
}

TEST(PaneConnector, AResultPostedBeforeItsAttemptWasGivenUpIsDropped) {
    std::atomic<int> posted{0};
    PaneConnector connector([&posted] { ++posted; });
    std::string error;
    ASSERT_TRUE(connector.start(7, hopTo(1), true, error)) << error;
    // The refused connect posts at once; the UI thread has not taken it when the next attempt replaces it.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (posted == 0 && std::chrono::steady_clock::now() < end) std::this_thread::yield();
    ASSERT_EQ(posted, 1);
    ASSERT_TRUE(connector.start(7, hopTo(1), true, error)) << error;
    const auto results = takeUntil(connector, [&](const auto&) { return posted == 2 && connector.workerCount() == 0; });
    ASSERT_EQ(connector.workerCount(), 0u);
    auto later = connector.takeResults();
    ASSERT_EQ(results.size() + later.size(), 1u) << "only the second attempt's result";
    const auto& r = results.empty() ? later.front() : results.front();
    EXPECT_EQ(r.paneId, 7u);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.attempt, 2u);
}

TEST(PaneConnector, AHangingAttemptGivenUpEndsAtOnceAndOnlyTheCurrentOnesAreHandedOut) {
    test::SilentPeer silent;
    PaneConnector connector({});
    std::string error;
    ASSERT_TRUE(connector.start(7, hopTo(silent.port()), true, error)) << error;
    ASSERT_TRUE(connector.start(8, hopTo(silent.port()), false, error)) << error;
    ASSERT_TRUE(connector.start(7, hopTo(1), true, error)) << error;  // gives up the hanging attempt 1
    connector.abandon(8);
    EXPECT_FALSE(connector.isConnecting(8));
    const auto results =
        takeUntil(connector, [&](const auto&) { return connector.workerCount() == 0; });
    ASSERT_EQ(connector.workerCount(), 0u) << "the silent peer never answers: only the abandon ends its workers";
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].paneId, 7u);
    EXPECT_EQ(results[0].attempt, 3u);
    EXPECT_TRUE(results[0].reconnect);
    EXPECT_FALSE(results[0].ok);
}

} // namespace
} // namespace ovrin
