// The cluster tab against a real engine fed by a fake manager session: the phase it derives from the engine's
// record, and how often a host following its scene signature rebuilds while poll results stream in.
#include "swarm/ui/SwarmTabContent.h"

#include "app/EventBus.h"
#include "app/platform/NotificationCenter.h"
#include "lumo/Box.h"
#include "lumo/Widget.h"
#include "lumo/controls/Label.h"
#include "lumo/controls/Paragraph.h"
#include "swarm/engine/SwarmManager.h"
#include "swarm/engine/SwarmStore.h"
#include "terminal/tabs/TabHostContext.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"
#include "tests/swarm/engine/FakeManagedSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>

namespace ovrin {
namespace {

using namespace std::chrono_literals;
using swarm::SwarmService;
using swarm::SwarmSnapshot;
using swarm::SwarmTask;
using swarm::TaskState;

swarm::MonitorTiming quickTiming() {
    swarm::MonitorTiming t;
    t.pollIntervalMs = 5;
    t.taskPollIntervalMs = 5;
    t.fastIntervalMs = 5;
    t.backoff.initialMs = 1;
    t.backoff.maxMs = 2;
    t.backoff.jitter = 0.0;
    return t;
}

swarm::SwarmManager::Candidate candidate() {
    swarm::SwarmManager::Candidate c;
    c.profileId = "1";
    c.name = "mgr";
    c.host = "mgr.lan";
    HopConfig hop;
    hop.host = "mgr.lan";
    c.hops.push_back(hop);
    return c;
}

// What the fake manager reports; the test changes it while the monitor thread polls.
struct Cluster {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> services;  // stack, name
    int polls = 0;
    std::string failure;
    std::string partial;  // a usable poll that still reports what failed

    SwarmSnapshot poll() {
        std::lock_guard lock(mutex);
        SwarmSnapshot s;
        if (!failure.empty()) {
            s.status = swarm::SnapshotStatus::Failed;
            s.error = failure;
            return s;
        }
        ++polls;
        s.status = partial.empty() ? swarm::SnapshotStatus::Ok : swarm::SnapshotStatus::Partial;
        s.partial = !partial.empty();
        s.error = partial;
        s.clusterId = "swarm-1";
        s.controlAvailable = true;
        for (const auto& [stack, name] : services) {
            SwarmService service;
            service.id = "id-" + name;
            service.name = stack.empty() ? name : stack + "_" + name;
            service.stack = stack;
            service.mode = swarm::ServiceMode::Replicated;
            service.desiredReplicas = 3;
            s.services.push_back(service);
            // Replica counts and task states change with every poll.
            for (int slot = 1; slot <= 3; ++slot) {
                SwarmTask task;
                task.id = service.id + "." + std::to_string(slot) + "." + std::to_string(polls);
                task.serviceId = service.id;
                task.serviceName = service.name;
                task.slot = slot;
                task.desiredState = TaskState::Running;
                task.currentState = (slot + polls) % 3 == 0 ? TaskState::Failed : TaskState::Running;
                s.tasks.push_back(task);
            }
        }
        return s;
    }
};

// The shell's part: update, then a new scene whenever the signature differs from the one last built.
struct Host {
    SwarmTabContent& tab;
    TabHostContext ctx;
    std::string builtText;
    std::unique_ptr<lumo::Widget> scene;
    int builds = 0;

    void frame() {
        tab.update(ctx);
        if (tab.sceneSignature() == builtText) return;
        ++ctx.generation;
        scene = tab.build(ctx);
        builtText = tab.sceneSignature();
        ++builds;
    }
};

class SwarmTabContentTest : public ::testing::Test {
protected:
    void SetUp() override {
        store = std::make_unique<swarm::SwarmStore>((dir.path() / "swarm.db").string());
        manager = std::make_unique<swarm::SwarmManager>(bus, notifications, store.get());
        sessions.configure = [this](const swarm::SwarmManager::Candidate&, swarm::test::FakeManagedSession& s) {
            s.snapshot = [this] { return cluster.poll(); };
        };
        manager->setSessionFactory(sessions.factory());
    }

    void start() { manager->addCluster("cluster-1", "prod", {candidate()}, {}, quickTiming(), false); }

    // Ticks the engine and draws frames until the condition holds.
    bool framesUntil(Host& host, const std::function<bool()>& condition) {
        return test::waitUntil(
            [&] {
                manager->tick();
                host.frame();
                return condition();
            },
            30s);
    }

    int64_t sequence() const { return tab.snapshot ? tab.snapshot->sequence : 0; }

    // Draws frames until `count` poll results newer than the current one reached the tab.
    bool framesOverNewSnapshots(Host& host, int count) {
        const int64_t from = sequence();
        return framesUntil(host, [&] { return sequence() >= from + count; });
    }

    test::TempDir dir{"ovrin-swarm-tab"};
    EventBus bus;
    NotificationCenter notifications;
    std::unique_ptr<swarm::SwarmStore> store;
    Cluster cluster;
    swarm::test::FakeSessions sessions;
    std::unique_ptr<swarm::SwarmManager> manager;
    SwarmTabContent tab{nullptr, "cluster-1"};
};

TEST_F(SwarmTabContentTest, NewPollResultsRefreshInPlaceAndOnlyANewServiceOrStackRebuilds) {
    cluster.services = {{"shop", "web"}, {"", "api"}};
    tab.manager = manager.get();
    Host host{tab, {}};
    start();
    ASSERT_TRUE(framesUntil(host, [&] { return tab.view.connectionPhase == 3; }));
    host.frame();
    ASSERT_NE(tab.serviceTree, nullptr);
    EXPECT_EQ(tab.title(), "prod");

    // Counts and task states change with every one of them; the set of services does not.
    host.builds = 0;
    ASSERT_TRUE(framesOverNewSnapshots(host, 100));
    EXPECT_EQ(host.builds, 0);
    // The scene built before is the one refreshed: the tree holds the newest poll result.
    ASSERT_NE(tab.serviceTree, nullptr);
    EXPECT_EQ(tab.serviceTree->snapshot, tab.snapshot);

    {
        std::lock_guard lock(cluster.mutex);
        cluster.services.push_back({"shop", "db"});
    }
    ASSERT_TRUE(framesUntil(host, [&] { return tab.snapshot && tab.snapshot->services.size() == 3; }));
    ASSERT_TRUE(framesOverNewSnapshots(host, 20));
    EXPECT_EQ(host.builds, 1);

    // The same service moved to another stack.
    host.builds = 0;
    {
        std::lock_guard lock(cluster.mutex);
        cluster.services[1].first = "ops";
    }
    ASSERT_TRUE(framesUntil(host, [&] { return tab.snapshot && tab.snapshot->services[1].stack == "ops"; }));
    ASSERT_TRUE(framesOverNewSnapshots(host, 20));
    EXPECT_EQ(host.builds, 1);
}

TEST_F(SwarmTabContentTest, PhaseFollowsTheEngineAndAFailedFirstPollIsExplained) {
    tab.manager = manager.get();
    Host host{tab, {}};
    host.frame();
    EXPECT_EQ(tab.view.connectionPhase, 0) << "the engine does not know the cluster yet";
    EXPECT_EQ(tab.title(), "cluster-1");

    {
        std::lock_guard lock(cluster.mutex);
        cluster.failure = "ssh: connect to host mgr.lan port 22: Connection refused";
    }
    start();
    ASSERT_TRUE(framesUntil(host, [&] { return tab.view.connectionPhase == 1; }));
    EXPECT_EQ(tab.view.pollFailureClass, 1);
    EXPECT_EQ(tab.snapshotError, "ssh: connect to host mgr.lan port 22: Connection refused");
    auto notices = tab.buildNotices();
    ASSERT_NE(notices, nullptr);

    {
        std::lock_guard lock(cluster.mutex);
        cluster.failure.clear();
        cluster.services = {{"", "api"}};
    }
    ASSERT_TRUE(framesUntil(host, [&] { return tab.view.connectionPhase == 3; }));
    EXPECT_EQ(tab.view.pollFailureClass, 0);
    EXPECT_TRUE(tab.snapshotError.empty());

    // A poll failing over a snapshot on screen keeps the snapshot and says why.
    {
        std::lock_guard lock(cluster.mutex);
        cluster.failure = "Error response from daemon: rpc error: code = Unknown desc = The swarm does not have a leader";
    }
    ASSERT_TRUE(framesUntil(host, [&] { return tab.view.pollFailureClass == 4; }));
    EXPECT_NE(tab.snapshot, nullptr);
    EXPECT_TRUE(tab.view.connectionPhase == 3 || tab.view.connectionPhase == 5) << tab.view.connectionPhase;
}

// A partial poll is published, and the tab says what failed rather than passing it off as a whole one; a reason it
// recognises keeps its own class.
TEST_F(SwarmTabContentTest, APartialPollIsShownWithWhatFailed) {
    {
        std::lock_guard lock(cluster.mutex);
        cluster.services = {{"", "api"}};
        cluster.partial = "task poll failed";
    }
    tab.manager = manager.get();
    Host host{tab, {}};
    start();
    ASSERT_TRUE(framesUntil(host, [&] { return tab.view.connectionPhase == 3 && tab.view.pollFailureClass != 0; }));
    EXPECT_EQ(tab.view.pollFailureClass, 6);
    EXPECT_EQ(tab.snapshotError, "task poll failed");
    auto notices = tab.buildNotices();
    ASSERT_NE(notices, nullptr);
    std::vector<std::string> texts;
    std::function<void(lumo::Widget&)> collect = [&](lumo::Widget& w) {
        if (auto* label = dynamic_cast<lumo::Label*>(&w)) texts.push_back(label->label);
        if (auto* paragraph = dynamic_cast<lumo::Paragraph*>(&w)) texts.push_back(paragraph->label);
        for (auto& child : w.children) collect(*child);
    };
    collect(*notices);
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Part of the last poll failed"), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "task poll failed"), texts.end());

    {
        std::lock_guard lock(cluster.mutex);
        cluster.partial = "Error response from daemon: rpc error: code = DeadlineExceeded";
    }
    ASSERT_TRUE(framesUntil(host, [&] { return tab.view.pollFailureClass == 4; }));
    {
        std::lock_guard lock(cluster.mutex);
        cluster.partial.clear();
    }
    ASSERT_TRUE(framesUntil(host, [&] { return tab.view.pollFailureClass == 0; }));
    EXPECT_EQ(tab.buildNotices(), nullptr);
}

// The signature's rule on its own: each view change that needs another layout changes it, the rest do not.
TEST(SwarmViewSignatureTest, ChangesExactlyWithWhatNeedsAnotherLayout) {
    SwarmSnapshot snapshot;
    snapshot.services.resize(2);
    snapshot.services[0].id = "a";
    snapshot.services[0].name = "web";
    snapshot.services[0].stack = "shop";
    snapshot.services[0].desiredReplicas = 2;
    snapshot.services[1].id = "b";
    snapshot.services[1].name = "api";
    snapshot.services[1].desiredReplicas = 3;
    SwarmTabContent::ViewState base;
    base.clusterKey = "cluster-1";
    const std::string before = makeViewSignature(base, &snapshot);
    EXPECT_EQ(before, "c:cluster-1|p:0|f:0|t:svc|d:0|h:0|loud|rw|run|list|s:|n:0|/api|shop/web");

    using Change = std::function<void(SwarmTabContent::ViewState&)>;
    const std::vector<std::pair<const char*, Change>> changes = {
        {"phase", [](auto& v) { v.connectionPhase = 4; }},
        {"failure", [](auto& v) { v.pollFailureClass = 2; }},
        {"sub-tab", [](auto& v) { v.subTab = 3; }},
        {"width", [](auto& v) { v.widthClass = 1; }},
        {"filter", [](auto& v) { v.healthFilter = swarm::HealthFilter::FailedTasks; }},
        {"silence", [](auto& v) { v.clusterSilenced = true, v.silenceUntilMs = -1; }},
        {"managers", [](auto& v) { v.unlistedManagers = "m2"; }},
        {"read-only", [](auto& v) { v.readOnly = true; }},
        {"paused", [](auto& v) { v.paused = true; }},
        {"detail", [](auto& v) { v.showDetail = true; }},
        {"selection", [](auto& v) { v.selectedServiceId = "a"; }},
        {"collapsed", [](auto& v) { v.collapsedStacks.insert("shop"); }},
    };
    for (const auto& [name, change] : changes) {
        SwarmTabContent::ViewState view = base;
        change(view);
        EXPECT_NE(makeViewSignature(view, &snapshot), before) << name;
    }
    // Task filters, the task selection and the audit sub-tab's own state are not part of it.
    SwarmTabContent::ViewState view = base;
    view.taskFilterText = "api";
    view.taskStateFilter = 2;
    view.selectedTaskId = "t1";
    EXPECT_EQ(makeViewSignature(view, &snapshot), before);

    // Audit has no code of its own.
    view.subTab = 5;
    EXPECT_NE(makeViewSignature(view, &snapshot).find("|t:?|"), std::string::npos);

    // Without a snapshot the text ends early.
    EXPECT_EQ(makeViewSignature(base, nullptr), "c:cluster-1|p:0|f:0|t:svc|d:0|h:0|loud|rw|run|list|s:|nosnap");

    // Under a health filter, a service entering the visible rows changes it; counts alone elsewhere do not.
    SwarmTabContent::ViewState filtered = base;
    filtered.healthFilter = swarm::HealthFilter::Unhealthy;
    SwarmTask running;
    running.serviceId = "b";
    running.currentState = TaskState::Running;
    running.desiredState = TaskState::Running;
    snapshot.tasks = {running, running, running};
    const std::string healthy = makeViewSignature(filtered, &snapshot);
    const std::string unfilteredHealthy = makeViewSignature(base, &snapshot);
    snapshot.tasks.pop_back();
    EXPECT_NE(makeViewSignature(filtered, &snapshot), healthy) << "api became degraded and is listed";
    EXPECT_EQ(makeViewSignature(base, &snapshot), unfilteredHealthy);
}

} // namespace
} // namespace ovrin
