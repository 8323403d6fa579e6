#include "app/ConnectDeadline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace ovrin {
namespace {

using Clock = std::chrono::steady_clock;

// Past its time the deadline cancels the token, which runs what a connect registered (here: a flag), and says so.
TEST(ConnectDeadlineTest, PastItsTimeItCancelsTheTokenAndSaysItFired) {
    auto token = std::make_shared<CancelToken>();
    std::atomic<bool> shut{false};
    const CancelToken::Registration registration = CancelToken::add(token, [&shut] { shut.store(true); });
    ConnectDeadline deadline(token, 50);
    const auto giveUp = Clock::now() + std::chrono::seconds(30);
    while (!shut.load() && Clock::now() < giveUp) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(shut.load());
    EXPECT_TRUE(token->cancelled());
    EXPECT_TRUE(deadline.fired());
}

// A connect that ends first leaves the token alone, and the deadline's thread ends with it at once, however long
// the deadline was.
TEST(ConnectDeadlineTest, AConnectThatEndsFirstLeavesTheTokenAloneAndReturnsAtOnce) {
    auto token = std::make_shared<CancelToken>();
    const auto start = Clock::now();
    {
        ConnectDeadline deadline(token, 600000);
        EXPECT_FALSE(deadline.fired());
    }
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
    EXPECT_FALSE(token->cancelled());
}

} // namespace
} // namespace ovrin
