/*
 * Checks how a notification queue accepts, trims, limits and hands over posts, mostly under a
 * clock that the tests move by hand. Each test posts through center and then drains it:
 * takePending returns what was queued, takeSuppressed the number of dropped posts per key, and
 * both are empty on a second call. The limit is three posts per key in sixty seconds, so tests
 * about something else use a fresh key for each post. One test runs on the default clock with
 * several threads.
 */
#include "app/platform/NotificationCenter.h"

#include <gtest/gtest.h>

#include <thread>

namespace ovrin {
namespace {

constexpr int64_t kSecond = 1'000'000'000;

class NotificationCenterTest : public ::testing::Test {
protected:
    // Declared before center so that it has its value before the clock lambda can be called. The
    // lambda reads it on each call, so assigning to now moves the time.
    int64_t now = 1000 * kSecond;
    NotificationCenter center{[this] { return now; }};

    // The default title matters: post rejects an empty one, as it does an empty key.
    static Notification make(std::string key, std::string title = "t") {
        Notification n;
        n.key = std::move(key);
        n.title = std::move(title);
        return n;
    }
};

// Titles are cut at 200 bytes and bodies at 1000, without splitting a character: 199 letters and a
// euro sign make 202 bytes, and since the sign covers bytes 199 to 201, only the 199 letters stay.
TEST_F(NotificationCenterTest, TitleAndBodyAreCutAtCharacterBoundaries) {
    struct Case { std::string title; size_t keptBytes; };
    const std::string euro = "\xE2\x82\xAC";  // three bytes
    const Case cases[] = {
        {std::string(200, 'a'), 200},
        {std::string(200, 'a') + euro, 200},          // byte 200 starts a character
        {std::string(199, 'a') + euro, 199},          // bytes 199..201 are one character
        {std::string(198, 'a') + euro + "b", 198},    // the character ends at 200: cut before it, it would not fit
    };
    int i = 0;
    for (const auto& c : cases) {
        // A key per case keeps the rate limit out of the way; under a shared key the fourth case
        // would be dropped.
        ASSERT_EQ(center.post(make("k" + std::to_string(i++), c.title)), NotificationCenter::kQueued);
        EXPECT_EQ(center.takePending().at(0).title, c.title.substr(0, c.keptBytes));
    }

    auto n = make("body");
    n.body = std::string(1001, 'x');
    center.post(n);
    EXPECT_EQ(center.takePending().at(0).body.size(), 1000u);
}

// Timeouts are held within 0 to 60000 ms, and the poster's own time stamp of 42 is replaced by the
// clock's.
TEST_F(NotificationCenterTest, TimeoutIsClampedAndPostTimeStamped) {
    auto n = make("a");
    n.timeoutMs = -5;
    n.postedAtNs = 42;
    center.post(n);
    n.key = "b";
    n.timeoutMs = 120000;
    center.post(n);
    const auto pending = center.takePending();
    ASSERT_EQ(pending.size(), 2u);
    EXPECT_EQ(pending[0].timeoutMs, 0);
    EXPECT_EQ(pending[1].timeoutMs, 60000);
    EXPECT_EQ(pending[0].postedAtNs, now);
    EXPECT_TRUE(center.takePending().empty());
}

TEST_F(NotificationCenterTest, RejectsMissingKeyOrTitle) {
    EXPECT_EQ(center.post(make("", "title")), NotificationCenter::kRejected);
    EXPECT_EQ(center.post(make("key", "")), NotificationCenter::kRejected);
    EXPECT_TRUE(center.takePending().empty());
    EXPECT_EQ(center.trackedKeyCount(), 0u);
}

TEST_F(NotificationCenterTest, FourthPostInWindowIsDroppedAndCountedOnce) {
    // 0 is kQueued and 1 is kRateLimited; the four posts span 0.3 s, well inside one window.
    const int32_t expected[] = {0, 0, 0, 1};
    for (int32_t e : expected) {
        EXPECT_EQ(center.post(make("swarm:x")), e);
        now += kSecond / 10;
    }
    EXPECT_EQ(center.post(make("other")), NotificationCenter::kQueued);  // keys never limit each other
    EXPECT_EQ(center.takePending().size(), 4u);

    const auto suppressed = center.takeSuppressed();
    ASSERT_EQ(suppressed.size(), 1u);
    EXPECT_EQ(suppressed[0].key, "swarm:x");
    EXPECT_EQ(suppressed[0].count, 1);
    EXPECT_TRUE(center.takeSuppressed().empty());
}

// Three posts at t fill the window until they are more than 60 s old, so one nanosecond past that
// the key queues again. Both drops in between are reported as one entry with count 2.
TEST_F(NotificationCenterTest, WindowSlidesAndDroppedPostsDoNotExtendIt) {
    const int64_t t = now;
    for (int i = 0; i < 3; ++i) ASSERT_EQ(center.post(make("k")), NotificationCenter::kQueued);
    now = t + 30 * kSecond;
    EXPECT_EQ(center.post(make("k")), NotificationCenter::kRateLimited);
    now = t + 60 * kSecond;  // exactly 60 s old still counts
    EXPECT_EQ(center.post(make("k")), NotificationCenter::kRateLimited);
    now = t + 60 * kSecond + 1;
    EXPECT_EQ(center.post(make("k")), NotificationCenter::kQueued);
    EXPECT_EQ(center.takeSuppressed().at(0).count, 2);
}

// One post under another key is enough to leave only that key tracked; the fifty stale ones need
// no post of their own.
TEST_F(NotificationCenterTest, ForgetsKeysWhoseWindowHasPassed) {
    for (int i = 0; i < 50; ++i) center.post(make("plugin-" + std::to_string(i)));
    EXPECT_EQ(center.trackedKeyCount(), 50u);
    now += 61 * kSecond;
    center.post(make("late"));
    EXPECT_EQ(center.trackedKeyCount(), 1u);
    // A forgotten key starts afresh.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(center.post(make("plugin-1")), NotificationCenter::kQueued);
}

// Each thread has its own key, so 3 of its 100 posts are queued and 97 dropped: 12 and 388 in
// total. The sums assume that the whole run fits in one 60 s window.
TEST(NotificationCenterThreadsTest, ConcurrentPostsAreAllAccountedFor) {
    NotificationCenter center;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&center, t] {
            for (int i = 0; i < 100; ++i) {
                Notification n;
                n.key = "thread" + std::to_string(t);
                n.title = "x";
                center.post(n);
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(center.takePending().size(), 12u);
    int32_t dropped = 0;
    for (const auto& s : center.takeSuppressed()) dropped += s.count;
    EXPECT_EQ(dropped, 4 * 97);
}

TEST_F(NotificationCenterTest, PostsThatCapThemselvesPassTheKeyLimitWithoutUsingItUp) {
    for (int i = 0; i < 7; ++i) {
        auto n = make("swarm:cluster-1", "alert " + std::to_string(i));
        n.producerRateLimited = true;
        EXPECT_EQ(center.post(n), NotificationCenter::kQueued) << i;
    }
    EXPECT_EQ(center.takePending().size(), 7u);
    EXPECT_TRUE(center.takeSuppressed().empty());

    // Ordinary posts on the same key still get three per minute, as if the others had not been there.
    int queued = 0;
    // The comparison adds 1 for each queued post, so five posts give 3 here and leave 2
    // suppressed.
    for (int i = 0; i < 5; ++i) queued += center.post(make("swarm:cluster-1")) == NotificationCenter::kQueued;
    EXPECT_EQ(queued, 3);
    const auto suppressed = center.takeSuppressed();
    ASSERT_EQ(suppressed.size(), 1u);
    EXPECT_EQ(suppressed[0].count, 2);
}

} // namespace
} // namespace ovrin
