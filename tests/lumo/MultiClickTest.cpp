/*
 * Feeds runs of timed presses to a new MultiClick and compares the count returned for the last
 * one. The times are plain numbers in the table, so no test has to wait.
 */
#include "lumo/MultiClick.h"

#include <gtest/gtest.h>

#include <vector>

namespace lumo {
namespace {

struct Press { uint64_t ms; float x, y; };
struct ClickCase { const char* name; std::vector<Press> presses; int expected; };
class MultiClickTest : public ::testing::TestWithParam<ClickCase> {};

TEST_P(MultiClickTest, CountsByTheEventsOwnTimes) {
    const auto& c = GetParam();
    MultiClick clicks;
    int count = 0;
    for (const Press& p : c.presses) count = clicks.press(p.ms, p.x, p.y);
    EXPECT_EQ(count, c.expected) << c.name;
}

// A gap of 250 ms continues a run and 400 ms ends it. In the last row the counts go 1, 2, 1, 2.
INSTANTIATE_TEST_SUITE_P(Toolkit, MultiClickTest, ::testing::Values(
    ClickCase{"single", {{1000, 5, 5}}, 1},
    ClickCase{"double", {{1000, 5, 5}, {1250, 5, 5}}, 2},
    ClickCase{"triple", {{1000, 5, 5}, {1250, 5, 5}, {1500, 6, 5}}, 3},
    ClickCase{"a second apart", {{1000, 5, 5}, {2000, 5, 5}}, 1},
    ClickCase{"just outside the window", {{1000, 5, 5}, {1400, 5, 5}}, 1},
    ClickCase{"moved away", {{1000, 5, 5}, {1100, 20, 5}}, 1},
    ClickCase{"clock going back", {{5000, 5, 5}, {4900, 5, 5}}, 1},
    ClickCase{"a new run after a slow click", {{1000, 5, 5}, {1200, 5, 5}, {2000, 5, 5}, {2100, 5, 5}}, 2}),
    [](const auto& info) {
        // GoogleTest accepts only letters, digits and underscores in these names, so "moved away"
        // becomes "moved_away"; names must still differ after that.
        std::string n = info.param.name;
        for (auto& ch : n) if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

} // namespace
} // namespace lumo
