// Swarm cluster tabs as the tab manager sees them, through the factory and hook the program sets: one tab per
// cluster, the hook run once on each new tab, and a swarm toast's alert shown on the tab it opens or focuses. The
// tabs are recording stand-ins; the dashboard itself is tested with the swarm library.
#include "terminal/tabs/ClusterTab.h"
#include "tests/terminal/tabs/TabManagerFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ovrin {
namespace {

class RecordingClusterTab final : public ClusterTab {
public:
    RecordingClusterTab(std::string clusterId, std::vector<std::string>& focused)
        : clusterId_(std::move(clusterId)), focused_(focused) {}

    std::string title() const override { return clusterId_; }
    std::string tabColor() const override { return {}; }
    bool hasActiveSession() const override { return false; }
    std::unique_ptr<lumo::Widget> build(TabHostContext&) override { return nullptr; }
    std::string sceneSignature() const override { return clusterId_; }
    void update(TabHostContext&) override {}
    void activate() override {}
    void deactivate() override {}
    const std::string& clusterDefId() const override { return clusterId_; }
    void focusAlerts(const std::string& fingerprint) override { focused_.push_back(clusterId_ + ":" + fingerprint); }

private:
    std::string clusterId_;
    std::vector<std::string>& focused_;
};

TEST(TabManagerClusterTabTest, OneTabPerClusterHookedOnceAndAToastFocusesItsAlert) {
    test::TabManagerWorld world;
    TabManager& tabs = *world.tabs;
    EXPECT_EQ(tabs.openSwarmTab("c1", "Edge"), 0u) << "no dashboard wired, no tab";

    std::vector<std::string> focused;
    int made = 0, hooked = 0;
    tabs.setSwarmTabFactory([&](const std::string& clusterId) {
        ++made;
        return std::make_unique<RecordingClusterTab>(clusterId, focused);
    });
    tabs.swarmTabHook = [&](ClusterTab&) { ++hooked; };

    const uint32_t edge = tabs.openSwarmTab("c1", "Edge");
    const uint32_t core = tabs.openSwarmTab("c2", "Core");
    ASSERT_NE(edge, 0u);
    ASSERT_NE(core, edge);
    EXPECT_EQ(tabs.activeTabId(), core);
    // Opening a cluster again focuses its tab; a toast opens or focuses the tab and shows its alert.
    EXPECT_EQ(tabs.openSwarmTab("c1", "Edge"), edge);
    EXPECT_EQ(tabs.activeTabId(), edge);
    EXPECT_TRUE(tabs.openSwarmTabAt("c2", "Core", "fp-1"));
    EXPECT_EQ(tabs.activeTabId(), core);
    EXPECT_TRUE(tabs.openSwarmTabAt("c3", "Lab", "fp-2"));
    EXPECT_EQ(tabs.tabCount(), 3u);
    EXPECT_EQ(made, 3);
    EXPECT_EQ(hooked, 3);
    EXPECT_EQ(focused, (std::vector<std::string>{"c2:fp-1", "c3:fp-2"}));
}

} // namespace
} // namespace ovrin
