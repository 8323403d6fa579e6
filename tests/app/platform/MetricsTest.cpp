#include "app/platform/Metrics.h"

#include <gtest/gtest.h>

namespace ovrin {
namespace {

// The registry is process-wide, so each test uses names of its own.
const Metrics::Sample* find(const std::vector<Metrics::Sample>& samples, const std::string& name) {
    for (const auto& s : samples)
        if (s.name == name) return &s;
    return nullptr;
}

TEST(MetricsTest, SameNameSameAddressAndAddressesStayValid) {
    auto& m = Metrics::instance();
    auto* a = m.counter("test.addr.a");
    for (int i = 0; i < 200; ++i) m.counter("test.addr.filler." + std::to_string(i));
    EXPECT_EQ(m.counter("test.addr.a"), a);
    EXPECT_NE(m.counter("test.addr.b"), a);
    a->fetch_add(3);
    EXPECT_EQ(m.counter("test.addr.a")->load(), 3u);
}

TEST(MetricsTest, RatesCoverTheIntervalSinceThePreviousSnapshot) {
    auto& m = Metrics::instance();
    auto* c = m.counter("test.rate.c");
    m.snapshot(10'000);  // earlier snapshots of other tests don't matter: take our own base
    for (int i = 0; i < 60; ++i) c->fetch_add(1);
    auto s = m.snapshot(11'000);
    ASSERT_NE(find(s, "test.rate.c"), nullptr);
    EXPECT_DOUBLE_EQ(find(s, "test.rate.c")->ratePerSecond, 60.0);

    // Same or earlier time: every rate 0, but lastValue moves on.
    c->fetch_add(5);
    s = m.snapshot(11'000);
    EXPECT_DOUBLE_EQ(find(s, "test.rate.c")->ratePerSecond, 0.0);
    s = m.snapshot(12'000);
    EXPECT_DOUBLE_EQ(find(s, "test.rate.c")->ratePerSecond, 0.0);
}

TEST(MetricsTest, SamplesAreSortedByName) {
    auto& m = Metrics::instance();
    m.counter("test.sort.z");
    m.counter("test.sort.a");
    auto s = m.snapshot(1);
    for (size_t i = 1; i < s.size(); ++i) EXPECT_LT(s[i - 1].name, s[i].name);
}

} // namespace
} // namespace ovrin
