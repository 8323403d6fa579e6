// The power statistics card: rate formatting, snapshots at most every 500 ms on the model's clock, and the card's
// rows.
#include "shell/PowerStatsModel.h"

#include "lumo/controls/Label.h"
#include "shell/StatsOverlay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>

namespace ovrin {
namespace {

struct RateCase {
    double rate;
    const char* expected;
};
// googletest finds this by argument-dependent lookup. Without it a failing case would print the
// struct's raw bytes, which include a pointer and can differ from run to run.
void PrintTo(const RateCase& c, std::ostream* os) { *os << c.rate; }

class RateFormatTest : public ::testing::TestWithParam<RateCase> {};

TEST_P(RateFormatTest, OneDecimalBelowAHundredNoneFromThere) { EXPECT_EQ(formatRate(GetParam().rate), GetParam().expected); }

// The format is chosen by the rate before rounding: 99.96 is still below 100, so it keeps its
// decimal and rounds up to "100.0/s", while 100 itself has none. 1234.5 is an exact tie, and
// rounding half up would fail it.
INSTANTIATE_TEST_SUITE_P(PowerStats, RateFormatTest, ::testing::Values(
    RateCase{0, "0.0/s"},
    RateCase{59.94, "59.9/s"},
    RateCase{99.96, "100.0/s"},
    RateCase{100, "100/s"},
    RateCase{1234.5, "1234/s"}));

// Collects label texts depth first, a parent before its children, so the expected lists below also
// pin the order of the rows and of the labels within them.
std::vector<std::string> cardTexts(const PowerStatsModel& model) {
    std::vector<std::string> out;
    std::function<void(lumo::Widget&)> walk = [&](lumo::Widget& w) {
        if (auto* l = dynamic_cast<lumo::Label*>(&w)) out.push_back(l->label);
        for (auto& c : w.children) walk(*c);
    };
    walk(*buildStatsCard(model));
    return out;
}

TEST(PowerStatsTest, CollectingUntilACounterExistsThenOneRowPerCounter) {
    PowerStatsModel model;
    EXPECT_EQ(cardTexts(model), (std::vector<std::string>{"Power Stats", "collecting\xE2\x80\xA6"}));
    // Filled by hand, so the texts depend on neither the clock nor the process's real counters.
    // The middle number is the total shown after the sigma, the last is the rate: 59.96 becomes
    // "60.0/s".
    model.snapshot = {{"main.frames.presented", 1200, 59.96}, {"ssh.wakeups", 7, 0}};
    EXPECT_EQ(cardTexts(model), (std::vector<std::string>{"Power Stats", "main.frames.presented", "60.0/s",
                                                          "\xCE\xA3 1200", "ssh.wakeups", "0.0/s", "\xCE\xA3 7"}));
}

TEST(PowerStatsTest, SnapshotsComeAtLeastHalfASecondApartAndRatesFollowTheCounters) {
    uint64_t now = 50'000;
    PowerStatsModel model;
    model.clock = [&now] { return now; };
    auto* counter = Metrics::instance().counter("test.power.stats");
    ASSERT_TRUE(model.refreshSnapshot());
    EXPECT_EQ(model.lastRefreshMs, 50'000u);
    counter->fetch_add(250);
    // One millisecond short of the limit. The refused call must leave lastRefreshMs alone, or the
    // single millisecond added next would not reach 500.
    now += 499;
    EXPECT_FALSE(model.refreshSnapshot()) << "the previous values stay until the next refresh";
    EXPECT_EQ(model.lastRefreshMs, 50'000u);
    now += 1;
    ASSERT_TRUE(model.refreshSnapshot());
    // Looked up by name because the metrics are process-wide and the snapshot may hold other
    // counters.
    const auto it = std::find_if(model.snapshot.begin(), model.snapshot.end(),
                                 [](const Metrics::Sample& s) { return s.name == "test.power.stats"; });
    ASSERT_NE(it, model.snapshot.end());
    // 250 counts over the 500 ms between the two accepted refreshes: 250 / 0.5 s = 500 per second.
    EXPECT_DOUBLE_EQ(it->ratePerSecond, 500.0);
    EXPECT_TRUE(std::is_sorted(model.snapshot.begin(), model.snapshot.end(),
                               [](const auto& a, const auto& b) { return a.name < b.name; }));
}

} // namespace
} // namespace ovrin
