// The rule editor's preview over the services of a real swarm: the fixture runs "shop_web" (stack "shop") and
// "api" (no stack), read with the same inspect output the collector parses.
#include "swarm/engine/SwarmSnapshot.h"
#include "swarm/ui/SwarmRuleEditor.h"
#include "tests/shell/HostedViewHarness.h"
#include "tests/support/DockerSwarm.h"

#include <gtest/gtest.h>

#include <sstream>

namespace ovrin {
namespace {

class SwarmRulePreviewSwarmTest : public test::DockerSwarmTest {};

TEST_F(SwarmRulePreviewSwarmTest, AServiceRuleForEverythingButTheApiMatchesOneOfTwo) {
    std::vector<std::string> inspect{"service", "inspect", "--format", "{{json .}}"};
    std::istringstream ids(swarm->dockerOutput({"service", "ls", "-q"}));
    for (std::string id; ids >> id;) inspect.push_back(id);
    ASSERT_GT(inspect.size(), 4u);
    auto snapshot = std::make_shared<swarm::SwarmSnapshot>();
    ASSERT_TRUE(swarm::parseServices(swarm->dockerOutput(inspect), snapshot->services));
    ASSERT_EQ(snapshot->services.size(), 2u);

    swarm::AlertRule rule;
    rule.id = "r";
    rule.name = "All but the API";
    rule.condition = static_cast<int32_t>(swarm::ConditionKind::ServiceNoRunningReplicas);
    rule.targetGlob = "*";
    rule.excludeGlob = "/api";
    SwarmRuleEditor editor;
    test::HostedViewHarness ui{editor};
    editor.open({rule}, snapshot);
    ui.frames(2);
    EXPECT_TRUE(ui.shows("No running replicas \u00b7 * except /api \u00b7 1 match(es)"));
    editor.editRule(0);
    ui.frames();
    EXPECT_TRUE(ui.shows("1 of 2 (1 excluded)"));
    EXPECT_TRUE(ui.shows("  shop/shop_web"));
}

} // namespace
} // namespace ovrin
