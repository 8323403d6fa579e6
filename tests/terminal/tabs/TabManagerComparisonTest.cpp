// A comparison needs at least one live session among the chosen connections.
#include "terminal/tabs/TabManager.h"
#include "tests/support/CapturedLog.h"
#include "tests/terminal/tabs/TabManagerFixture.h"

#include <gtest/gtest.h>

namespace ovrin {
namespace {

TEST(TabManagerComparisonTest, WithoutALiveSessionNothingOpensAndTheWarningSaysSo) {
    test::TabManagerWorld world;
    ConnectionProfile p;
    p.name = "web1";
    p.hostname = "127.0.0.1";
    p.port = 1;
    p.username = "nobody";
    const int id = world.connections.createProfile(p);
    test::CapturedLog log;
    Snippet snippet;
    snippet.name = "Disk";
    snippet.command = "df -h";
    snippet.tableMode = 1;
    // Neither id has a session: the profile was saved but never connected, and 4242 belongs to no
    // profile. Both still count as selected, hence the 2 in the warning. The result 0 stands for
    // no tab, the same value the other tests check against.
    EXPECT_EQ(world.tabs->openComparison(snippet, {id, 4242}), 0u);
    EXPECT_EQ(world.tabs->tabCount(), 0u);
    EXPECT_EQ(log.count(spdlog::level::warn, "Comparison: no live session among the 2 selected connection(s)"), 1)
        << log.text();
}

} // namespace
} // namespace ovrin
