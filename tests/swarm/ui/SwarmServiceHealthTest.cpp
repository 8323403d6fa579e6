// The health class, its names and colours, and the order of the services list.
#include "swarm/ui/SwarmServiceHealth.h"

#include "lumo/Theme.h"
#include "swarm/ui/SwarmTheme.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <numeric>
#include <ostream>
#include <vector>

namespace ovrin::test {
namespace {

using swarm::UpdateState;

// Rows of the table below fill these fields by position, so a new field belongs at the end. With
// its default of 0, recentFailures can be left out by the cases that have no restarts.
struct HealthCase {
    const char* name;
    UpdateState update;
    int desired, running;
    ServiceHealth expected;
    int recentFailures = 0;
    // Test names and ctest entries show the case, not its bytes.
    friend void PrintTo(const HealthCase& c, std::ostream* os) { *os << c.name; }
};

class ServiceHealthClassTest : public ::testing::TestWithParam<HealthCase> {};

// The desired count goes into the ReplicaCounts, while the service's own replica number keeps its
// default: the class has to come from the counts and the update state alone.
TEST_P(ServiceHealthClassTest, ClassifiesTheServiceByUpdateStateThenReplicas) {
    const auto& c = GetParam();
    swarm::SwarmService service;
    service.updateState = c.update;
    swarm::ReplicaCounts counts;
    counts.desired = c.desired;
    counts.running = c.running;
    counts.recentFailures = c.recentFailures;
    EXPECT_EQ(serviceHealthClass(service, counts), c.expected) << c.name;
}

// Taken together the rows fix an order of precedence. A running or paused update wins over the
// replicas; then a desired count of zero or less is Ok even after 4 failures; then nothing running
// is Down; then too few replicas or a recent failure is Degraded. With 2 desired and 3 recent
// failures, 0 running therefore gives Down, not Degraded.
INSTANTIATE_TEST_SUITE_P(
    Boundaries, ServiceHealthClassTest,
    ::testing::Values(
        HealthCase{"updating outranks missing replicas", UpdateState::Updating, 3, 0, ServiceHealth::Updating},
        HealthCase{"rollback started is an update", UpdateState::RollbackStarted, 3, 3, ServiceHealth::Updating},
        HealthCase{"paused with every replica running", UpdateState::Paused, 3, 3, ServiceHealth::Paused},
        HealthCase{"rollback paused", UpdateState::RollbackPaused, 2, 1, ServiceHealth::Paused},
        HealthCase{"finished update counts replicas", UpdateState::Completed, 3, 2, ServiceHealth::Degraded},
        HealthCase{"finished rollback counts replicas", UpdateState::RollbackCompleted, 3, 0, ServiceHealth::Down},
        HealthCase{"global service wanting none", UpdateState::None, 0, 0, ServiceHealth::Ok},
        HealthCase{"negative desired", UpdateState::None, -1, 0, ServiceHealth::Ok},
        HealthCase{"one short", UpdateState::None, 3, 2, ServiceHealth::Degraded},
        HealthCase{"one of three", UpdateState::Unknown, 3, 1, ServiceHealth::Degraded},
        HealthCase{"none running", UpdateState::None, 3, 0, ServiceHealth::Down},
        HealthCase{"exactly desired", UpdateState::None, 3, 3, ServiceHealth::Ok},
        HealthCase{"more than desired", UpdateState::None, 1, 2, ServiceHealth::Ok},
        // A crash loop caught at the instant every replica runs.
        HealthCase{"all running but restarting", UpdateState::None, 2, 2, ServiceHealth::Degraded, 1},
        HealthCase{"restarting with none running", UpdateState::None, 2, 0, ServiceHealth::Down, 3},
        HealthCase{"restarting during an update", UpdateState::Updating, 2, 2, ServiceHealth::Updating, 2},
        HealthCase{"scaled to none after failures", UpdateState::None, 0, 0, ServiceHealth::Ok, 4}),
    [](const ::testing::TestParamInfo<HealthCase>& info) {
        // GoogleTest accepts only letters, digits and underscores in a parameter name, so "one
        // short" becomes "one_short". Case names must still differ after this replacement, because
        // duplicate test names are rejected.
        std::string name;
        for (const char ch : std::string(info.param.name))
            name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        return name;
    });

// The values 7 and -1 lie outside the named classes on either side; both must give "?" and the dim
// colour instead of reading past a table.
TEST(ServiceHealth, NamesAndColoursEveryClassAndAnUnknownValue) {
    const lumo::Theme theme;  // no keys: every colour is its fallback
    const lumo::Color accentFallback = lumo::rgba(0x60, 0x7e, 0xcd);
    struct Case {
        ServiceHealth health;
        const char* name;
        lumo::Color color;
    } cases[] = {
        {ServiceHealth::Ok, "OK", themeSuccessColor(theme)},
        {ServiceHealth::Updating, "UPDATING", accentFallback},
        {ServiceHealth::Paused, "PAUSED", themeErrorColor(theme)},
        {ServiceHealth::Degraded, "DEGRADED", themeWarningColor(theme)},
        {ServiceHealth::Down, "DOWN", themeErrorColor(theme)},
        {static_cast<ServiceHealth>(7), "?", themeTextDimColor(theme)},
        {static_cast<ServiceHealth>(-1), "?", themeTextDimColor(theme)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(serviceHealthName(c.health), c.name);
        EXPECT_EQ(serviceHealthColor(theme, c.health), c.color) << c.name;
    }
    // With the key present the colour must come from the theme, which shows that the fallback
    // above is used only when "accent" is absent.
    lumo::Theme themed;
    themed.colors["accent"] = lumo::rgba(1, 2, 3);
    EXPECT_EQ(serviceHealthColor(themed, ServiceHealth::Updating), lumo::rgba(1, 2, 3));
}

TEST(ServiceHealth, OrdersByStackThenNameBytewiseWithTiesInSnapshotOrder) {
    swarm::SwarmSnapshot snapshot;
    const std::pair<const char*, const char*> services[] = {
        {"web", "front"}, {"", "zeta"}, {"web", "api"}, {"Web", "z"}, {"", "alpha"}, {"web", "api"}, {"db", "pg"},
    };
    for (const auto& [stack, name] : services) {
        swarm::SwarmService s;
        s.stack = stack;
        s.name = name;
        snapshot.services.push_back(s);
    }
    std::vector<size_t> order(snapshot.services.size());
    std::iota(order.begin(), order.end(), 0);
    // std::sort does not keep equal elements in order, so the comparator itself has to break ties
    // by index. The two web/api entries, 2 and 5, come out in that order only because of this.
    std::sort(order.begin(), order.end(),
              [&](size_t a, size_t b) { return serviceOrderLess(snapshot, a, b); });
    // Services without a stack first (the empty text), upper case before lower case, equal ones by index.
    EXPECT_EQ(order, (std::vector<size_t>{4, 1, 3, 6, 2, 5, 0}));
    // Index 99 is past the seven services: it sorts after a valid index and never before one, so a
    // stale index cannot lead to a read outside the list.
    EXPECT_TRUE(serviceOrderLess(snapshot, 0, 99));
    EXPECT_FALSE(serviceOrderLess(snapshot, 99, 0));
    // This overload sees two services and no indices, so equal stack and name must compare as not
    // less, as a strict ordering requires.
    EXPECT_FALSE(serviceOrderLess(snapshot.services[2], snapshot.services[5]));
}

} // namespace
} // namespace ovrin::test
