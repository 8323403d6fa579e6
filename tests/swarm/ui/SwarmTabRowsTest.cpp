// The rows the cluster tab derives from a snapshot and from the alert engine: the services tree, the task filter and
// the alert rows.
#include "swarm/engine/SwarmAlerts.h"
#include "swarm/engine/SwarmMetrics.h"
#include "swarm/ui/SwarmAlertRows.h"
#include "swarm/ui/SwarmTabContent.h"

#include <gtest/gtest.h>

#include <ctime>

namespace ovrin {
namespace {

using swarm::SwarmService;
using swarm::SwarmSnapshot;
using swarm::SwarmTask;
using swarm::TaskState;

// Adds one service with its tasks. Running tasks take slots from 1 and failed ones follow, so 2
// running and 1 failed give slots 1, 2 and 3. The desired count is stored as given and creates no
// tasks, which lets a caller build a service that is short of replicas.
void addService(SwarmSnapshot& s, const std::string& id, const std::string& stack, const std::string& name,
                int desired, int running, int failed, swarm::UpdateState update = swarm::UpdateState::None) {
    SwarmService service;
    service.id = id;
    service.stack = stack;
    service.name = name;
    service.mode = swarm::ServiceMode::Replicated;
    service.desiredReplicas = desired;
    service.updateState = update;
    s.services.push_back(service);
    auto addTask = [&](TaskState state, int slot) {
        SwarmTask task;
        // The number is the count of tasks in the whole snapshot so far, so IDs stay unique across
        // services: the first task added after two others ends in "-t2".
        task.id = id + "-t" + std::to_string(s.tasks.size());
        task.serviceId = id;
        task.serviceName = name;
        task.slot = slot;
        task.currentState = state;
        task.desiredState = TaskState::Running;
        s.tasks.push_back(task);
    };
    for (int i = 0; i < running; ++i) addTask(TaskState::Running, i + 1);
    for (int i = 0; i < failed; ++i) addTask(TaskState::Failed, running + i + 1);
}

// Listed out of order on purpose: the tree sorts by stack, then name.
SwarmSnapshot mixedHealthSnapshot() {
    SwarmSnapshot s;
    s.sequence = 1;
    // The services differ in health: mon_prom runs 2 of 3 with no failure, shop_db runs 0 of 1
    // with a failed task, and mon_agent is fully running but its update is paused. That lets the
    // filters give different results.
    addService(s, "s-web", "shop", "shop_web", 2, 2, 0);
    addService(s, "s-db", "shop", "shop_db", 1, 0, 1);
    addService(s, "s-prom", "mon", "mon_prom", 3, 2, 0);
    addService(s, "s-agent", "mon", "mon_agent", 1, 1, 0, swarm::UpdateState::Paused);
    addService(s, "s-solo", "", "solo", 1, 1, 0);
    return s;
}

// "H:stack:count" (":c" when collapsed) for a header, the service name for a service row.
std::vector<std::string> describe(const std::vector<ServiceTreeRow>& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) {
        if (row.kind == 0) {
            // An open stack with two services reads "H:mon:2"; services without a stack sit under
            // an empty name, as in "H::1".
            out.push_back("H:" + row.stack + ":" + std::to_string(row.serviceCount) + (row.collapsed ? ":c" : ""));
        } else {
            out.push_back(row.name);
        }
    }
    return out;
}

// Filter 0 keeps everything, 1 keeps degraded or down services, 2 those with failed tasks and 3
// those updating or paused. Width class 2 is the narrow layout, which drops the headers and
// therefore ignores collapsing.
struct ServiceRowsCase {
    const char* name;
    std::set<std::string> collapsed;
    int filter;
    int widthClass;
    std::vector<std::string> expected;
};

class BuildServiceRowsTest : public ::testing::TestWithParam<ServiceRowsCase> {};

TEST_P(BuildServiceRowsTest, GroupsFiltersAndCollapses) {
    const auto& c = GetParam();
    const SwarmSnapshot s = mixedHealthSnapshot();
    // The replica counts must come from the same snapshot as the rows, since health is judged from
    // both.
    const auto rows = buildServiceRows(s, c.collapsed, c.filter, c.widthClass, swarm::countReplicasByService(s));
    EXPECT_EQ(describe(rows), c.expected) << c.name;
}

// The header counts follow the filter: mon has two services, but just mon_prom is degraded, so its
// header becomes "H:mon:1". A stack with nothing left gets no header, collapsed or not.
INSTANTIATE_TEST_SUITE_P(
    SwarmTab, BuildServiceRowsTest,
    ::testing::Values(
        ServiceRowsCase{"wide, everything",
                        {},
                        0,
                        0,
                        {"H::1", "solo", "H:mon:2", "mon_agent", "mon_prom", "H:shop:2", "shop_db", "shop_web"}},
        ServiceRowsCase{"collapsed stack keeps its header and count",
                        {"shop"},
                        0,
                        1,
                        {"H::1", "solo", "H:mon:2", "mon_agent", "mon_prom", "H:shop:2:c"}},
        ServiceRowsCase{"degraded or down", {}, 1, 0, {"H:mon:1", "mon_prom", "H:shop:1", "shop_db"}},
        ServiceRowsCase{"failed tasks", {}, 2, 0, {"H:shop:1", "shop_db"}},
        ServiceRowsCase{"updating or paused", {}, 3, 0, {"H:mon:1", "mon_agent"}},
        ServiceRowsCase{"collapsed stack with every service filtered out has no header", {"mon"}, 2, 0,
                        {"H:shop:1", "shop_db"}},
        ServiceRowsCase{"collapsed and filtered counts only kept services", {"shop"}, 1, 0,
                        {"H:mon:1", "mon_prom", "H:shop:1:c"}},
        ServiceRowsCase{"narrow lists only services needing attention, no headers", {"mon"}, 0, 2,
                        {"mon_agent", "mon_prom", "shop_db"}},
        ServiceRowsCase{"narrow with a filter", {}, 1, 2, {"mon_prom", "shop_db"}}),
    [](const auto& info) {
        // Test names may not hold spaces or commas, so "wide, everything" becomes
        // "wide__everything". Two cases must not end up with the same name after this.
        std::string name = info.param.name;
        for (char& ch : name) {
            // The cast is needed because isalnum is undefined for negative char values.
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        }
        return name;
    });

TEST(SwarmTabRowsTest, FilterTasksByStateChipAndCaseInsensitiveText) {
    SwarmSnapshot s;
    const std::vector<std::pair<TaskState, std::string>> tasks = {
        {TaskState::Running, "t-run"},     {TaskState::Failed, "t-fail"},   {TaskState::Rejected, "t-rej"},
        {TaskState::Orphaned, "t-orph"},   {TaskState::Remove, "t-rm"},     {TaskState::New, "t-new"},
        {TaskState::Starting, "t-start"},  {TaskState::Complete, "t-done"}, {TaskState::Shutdown, "t-shut"},
        {TaskState::Pending, "t-pend"},
    };
    for (const auto& [state, id] : tasks) {
        SwarmTask task;
        task.id = id;
        // Each searchable field has its odd value on one task alone, so a text match shows which
        // field was searched.
        task.serviceName = id == "t-fail" ? "Api" : "web";
        task.nodeName = id == "t-run" ? "Worker-2" : "m1";
        task.image = id == "t-new" ? "registry.local/Busybox:1" : "nginx";
        task.slot = 1;
        task.currentState = state;
        s.tasks.push_back(task);
    }
    auto ids = [&](const std::string& text, int chip) {
        std::vector<std::string> out;
        // The filter returns pointers into the snapshot, which must therefore outlive the result.
        for (const auto* task : filterTasks(s, text, chip)) out.push_back(task->id);
        return out;
    };
    EXPECT_EQ(ids("", 0).size(), tasks.size());
    // A chip number with no meaning, such as 7, filters nothing, just like 0.
    EXPECT_EQ(ids("", 7).size(), tasks.size());
    EXPECT_EQ(ids("", 1), (std::vector<std::string>{"t-run"}));
    // Results keep the snapshot's order. Rejected and orphaned tasks count as failed, while
    // Remove, Complete and Shutdown fall under none of the chips 1 to 3.
    EXPECT_EQ(ids("", 2), (std::vector<std::string>{"t-fail", "t-rej", "t-orph"}));
    EXPECT_EQ(ids("", 3), (std::vector<std::string>{"t-new", "t-start", "t-pend"}));
    // Label ("Api.1"), service, node and image all count, in any letter case.
    EXPECT_EQ(ids("API", 0), (std::vector<std::string>{"t-fail"}));
    EXPECT_EQ(ids("api.1", 2), (std::vector<std::string>{"t-fail"}));
    EXPECT_EQ(ids("worker-2", 0), (std::vector<std::string>{"t-run"}));
    EXPECT_EQ(ids("BUSYBOX", 3), (std::vector<std::string>{"t-new"}));
    // Text and chip must both match: the busybox task is New, so the running chip drops it.
    EXPECT_TRUE(ids("busybox", 1).empty());
}

swarm::AlertInstance instance(const std::string& fingerprint, const std::string& key, int phase, int severity,
                              int64_t phaseSinceMs) {
    swarm::AlertInstance a;
    a.fingerprint = fingerprint;
    a.ruleId = "rule." + fingerprint;
    a.instanceKey = key;
    a.phase = phase;
    a.severity = severity;
    // Milliseconds become ticks of 100 ns, so 10 ms is stored as 100000, and the row is expected
    // to turn it back into 10.
    a.phaseSince = phaseSinceMs * 10000;
    a.summary = "summary " + fingerprint;
    return a;
}

int64_t ticksOfUtc(int hour, int minute) {
    std::tm tm{};
    // Years count from 1900 and months from 0, so the date is 2 January 2030.
    tm.tm_year = 2030 - 1900;
    tm.tm_mon = 0;
    tm.tm_mday = 2;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    // timegm reads the fields as UTC, so the machine's time zone does not shift the result; the
    // seconds are then scaled to ticks.
    return static_cast<int64_t>(timegm(&tm)) * 10'000'000;
}

TEST(SwarmTabRowsTest, AlertNotePrefersAckThenSilenceThenSuppression) {
    auto a = instance("f", "/web", 2, 1, 1);
    // The reasons are added one at a time and never removed, so each later note proves that it
    // outranks the ones before it.
    a.suppressedBy = "node drain in progress";
    EXPECT_EQ(alertNote(a, false, 0), "node drain in progress");
    EXPECT_EQ(alertNote(a, true, ticksOfUtc(9, 30)), "silenced until 09:30");
    // A silence that lasts until lifted by hand has no end time to show.
    EXPECT_EQ(alertNote(a, true, swarm::kSilenceUntilResumed), "silenced until resumed");
    a.acked = true;
    EXPECT_EQ(alertNote(a, true, ticksOfUtc(9, 30)), "acked");
}

TEST(SwarmTabRowsTest, AlertRowsListActivePhasesBySeverityThenNewestPhase) {
    swarm::SwarmAlerts alerts(nullptr, nullptr);
    const int64_t now = swarm::SwarmAlerts::nowTicks();
    // The instances are put straight into the cluster's state, so no rule has to fire first.
    auto& state = alerts.stateFor("c1", now);
    state.instances["a-warn-old"] = instance("a-warn-old", "/web", 2, 1, 1000);
    state.instances["b-info"] = instance("b-info", "/web", 1, 0, 5000);
    state.instances["c-crit"] = instance("c-crit", "/db", 3, 2, 10);
    state.instances["d-warn-new"] = instance("d-warn-new", "/api", 1, 1, 2000);
    // Phases 4 and 0 are left out even at the highest severity; the rows below come from phases 1
    // to 3.
    state.instances["e-resolved"] = instance("e-resolved", "/api", 4, 2, 9000);
    state.instances["f-inactive"] = instance("f-inactive", "/api", 0, 2, 9000);
    // With an empty summary the row falls back to the rule's ID.
    state.instances["d-warn-new"].summary.clear();

    const auto rows = buildAlertRows(alerts, "c1", std::nullopt, now);
    std::vector<std::string> order;
    for (const auto& row : rows) order.push_back(row.fingerprint);
    // Severity 2 leads although its phase began at 10 ms, the oldest of all. Among the two of
    // severity 1, the phase from 2000 ms comes before the one from 1000 ms.
    EXPECT_EQ(order, (std::vector<std::string>{"c-crit", "d-warn-new", "a-warn-old", "b-info"}));
    EXPECT_EQ(rows[1].summary, "rule.d-warn-new");
    EXPECT_EQ(rows[0].phaseSinceMs, 10);
    EXPECT_EQ(rows[0].instanceKey, "/db");

    // The severity filter is exact: asking for 1 leaves out the critical alert as well as the info
    // one.
    const auto warnings = buildAlertRows(alerts, "c1", 1, now);
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0].fingerprint, "d-warn-new");
    EXPECT_TRUE(buildAlertRows(alerts, "unknown", std::nullopt, now).empty());

    // The silence names the target "/db", which is the key of c-crit, the one active alert of
    // severity 2.
    alerts.addSilence("c1", now, "/db", swarm::kSilenceUntilResumed, "maintenance", "", false);
    EXPECT_EQ(buildAlertRows(alerts, "c1", 2, now).front().note, "silenced until resumed");
}

} // namespace
} // namespace ovrin
