// The cluster tab's sub-tab bodies built against a real engine and swarm database: what each body shows, and the
// tables and alert rows refreshed in place between rebuilds.
#include "swarm/ui/SwarmTabContent.h"

#include "terminal/tabs/TabHostContext.h"

#include "app/EventBus.h"
#include "app/platform/NotificationCenter.h"
#include "lumo/Box.h"
#include "lumo/controls/Button.h"
#include "lumo/controls/Label.h"
#include "lumo/controls/Paragraph.h"
#include "lumo/controls/Sparkline.h"
#include "lumo/text/Clipboard.h"
#include "swarm/engine/SwarmManager.h"
#include "swarm/engine/SwarmStore.h"
#include "swarm/ui/SwarmAlertList.h"
#include "swarm/ui/SwarmEventList.h"
#include "swarm/ui/SwarmStateTable.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace ovrin {
namespace {

using swarm::SwarmService;
using swarm::SwarmSnapshot;
using swarm::SwarmTask;
using swarm::TaskState;

// The texts a person would see: labels, paragraphs and buttons of visible widgets.
void collectTexts(lumo::Widget& widget, std::vector<std::string>& out) {
    // Leaving here skips the whole subtree, so a visible child of a hidden parent is not reported
    // either.
    if (!widget.visible) return;
    if (auto* label = dynamic_cast<lumo::Label*>(&widget)) {
        out.push_back(label->label);
    } else if (auto* paragraph = dynamic_cast<lumo::Paragraph*>(&widget)) {
        out.push_back(paragraph->label);
    } else if (auto* button = dynamic_cast<lumo::Button*>(&widget)) {
        out.push_back(button->label);
    }
    // A widget's own text comes before those of its children, so the list follows the tree order.
    // Tests that compare whole lists or look at the first text depend on this.
    for (auto& child : widget.children) collectTexts(*child, out);
}

std::vector<std::string> textsOf(lumo::Widget& widget) {
    std::vector<std::string> out;
    collectTexts(widget, out);
    return out;
}

// The text must equal a widget's whole text; a part of a longer label does not count.
bool shows(lumo::Widget& widget, const std::string& text) {
    const auto texts = textsOf(widget);
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// Depth first, and the widget itself is tested before its children, so the first match in tree
// order is returned. Unlike the text helpers, it also finds hidden widgets. The result belongs to
// the tree and must not outlive it.
template <class T>
T* findWidget(lumo::Widget& widget) {
    if (auto* found = dynamic_cast<T*>(&widget)) return found;
    for (auto& child : widget.children) {
        if (auto* found = findWidget<T>(*child)) return found;
    }
    return nullptr;
}

// Needs the exact label and ignores visibility. Callers that use the result directly rely on the
// button being there, since a miss returns null.
lumo::Button* findButton(lumo::Widget& widget, const std::string& label) {
    if (auto* button = dynamic_cast<lumo::Button*>(&widget); button && button->label == label) return button;
    for (auto& child : widget.children) {
        if (auto* found = findButton(*child, label)) return found;
    }
    return nullptr;
}

// Every task wants to run, whatever state it is in, and sits on m1, the host name of the single
// node in shopSnapshot.
SwarmTask task(const std::string& id, const std::string& serviceId, const std::string& serviceName, int slot,
               TaskState state, const std::string& error = {}) {
    SwarmTask t;
    t.id = id;
    t.serviceId = serviceId;
    t.serviceName = serviceName;
    t.nodeName = "m1";
    t.slot = slot;
    t.currentState = state;
    t.desiredState = TaskState::Running;
    t.error = error;
    return t;
}

// The test swarm's shape: stack shop with shop_web (2 of 2) and api failing (0 of 3 running, 2 failed).
std::shared_ptr<const SwarmSnapshot> shopSnapshot(int64_t sequence, int webRunning = 2) {
    auto s = std::make_shared<SwarmSnapshot>();
    s->sequence = sequence;
    s->status = swarm::SnapshotStatus::Ok;
    swarm::SwarmNode node;
    node.id = "n1";
    node.hostname = "m1";
    node.role = swarm::NodeRole::Manager;
    node.state = swarm::NodeState::Ready;
    s->nodes.push_back(node);
    SwarmService web;
    web.id = "s-web";
    web.name = "shop_web";
    web.stack = "shop";
    web.mode = swarm::ServiceMode::Replicated;
    web.desiredReplicas = 2;
    // The digest after the tag gives the image the long form that a manager reports.
    web.image = "nginx:1.25@sha256:0123";
    s->services.push_back(web);
    // No stack is set, so this service is grouped under the empty stack name and its key is
    // "/api".
    SwarmService api;
    api.id = "s-api";
    api.name = "api";
    api.mode = swarm::ServiceMode::Replicated;
    api.desiredReplicas = 3;
    api.image = "busybox";
    s->services.push_back(api);
    // A lower webRunning leaves tasks out instead of adding failed ones: with 1, the service still
    // wants 2 and one replica is simply absent. With the default, the snapshot holds five tasks,
    // two for web and three for api.
    for (int i = 1; i <= webRunning; ++i) {
        s->tasks.push_back(task("t-web" + std::to_string(i), "s-web", "shop_web", i, TaskState::Running));
    }
    s->tasks.push_back(task("t-api1", "s-api", "api", 1, TaskState::Failed, "task: non-zero exit (1)"));
    s->tasks.push_back(task("t-api2", "s-api", "api", 2, TaskState::Failed, "task: non-zero exit (1)"));
    s->tasks.push_back(task("t-api3", "s-api", "api", 3, TaskState::Starting));
    return s;
}

// Builds the tab on a real store and manager, so the tests can write to the database or the alert
// state and watch the widgets follow. The member order matters: the manager is made from the bus,
// the notifications and the store, and the tab from the manager. Members are destroyed in reverse,
// so the tab goes first and the directory that holds the database file goes last.
class SwarmTabBodiesTest : public ::testing::Test {
protected:
    test::TempDir dir;
    EventBus bus;
    NotificationCenter notifications;
    std::unique_ptr<swarm::SwarmStore> store = std::make_unique<swarm::SwarmStore>((dir / "swarm.db").string());
    std::unique_ptr<swarm::SwarmManager> manager =
        std::make_unique<swarm::SwarmManager>(bus, notifications, store.get());
    SwarmTabContent tab{manager.get(), "cluster-1"};
};

// Goes through the reasons for an empty list in turn. Without a snapshot the connection phase
// picks the text; with one, the text depends on whether there are no services at all, a filter
// that hides them, or a narrow view with nothing unhealthy to list.
TEST_F(SwarmTabBodiesTest, ServicesBodySaysWhyItListsNothing) {
    tab.view.connectionPhase = 1;
    EXPECT_TRUE(shows(*tab.buildServicesBody(), "Connecting to the manager…"));
    tab.view.connectionPhase = 2;
    EXPECT_TRUE(shows(*tab.buildServicesBody(), "Waiting for the first poll…"));
    EXPECT_TRUE(shows(*tab.buildNodesBody(), "Waiting for the first poll…"));
    EXPECT_TRUE(shows(*tab.buildTasksBody(), "Waiting for the first poll…"));

    tab.view.connectionPhase = 3;
    tab.snapshot = std::make_shared<SwarmSnapshot>();
    EXPECT_TRUE(shows(*tab.buildServicesBody(), "This cluster has no services."));
    // No tree is built when there is nothing to put in it, so the pointer has to be tested before
    // use.
    EXPECT_EQ(tab.serviceTree, nullptr);

    // shopSnapshot returns a const snapshot, so a copy is made to edit it.
    auto healthy = std::make_shared<SwarmSnapshot>(*shopSnapshot(1));
    // Only the service goes; its failed tasks stay in the snapshot, yet they do not make the
    // remaining service unhealthy.
    healthy->services.pop_back();  // api
    tab.snapshot = healthy;
    tab.view.healthFilter = swarm::HealthFilter::Unhealthy;
    EXPECT_TRUE(shows(*tab.buildServicesBody(), "No services match this filter."));
    tab.view.healthFilter = swarm::HealthFilter::None;
    // At this width a healthy service is not listed even with no filter set: shop_web is in the
    // snapshot, and the body only says that all is well.
    tab.view.widthClass = 2;
    auto narrow = tab.buildServicesBody();
    EXPECT_TRUE(shows(*narrow, "Every service is healthy."));
    EXPECT_FALSE(shows(*narrow, "Select a service to see its detail."));  // no detail pane when narrow
}

TEST_F(SwarmTabBodiesTest, WideServicesBodyHasTreeAndDetailSideBySide) {
    tab.view.connectionPhase = 3;
    tab.snapshot = shopSnapshot(1);
    auto body = tab.buildServicesBody();
    ASSERT_NE(tab.serviceTree, nullptr);
    EXPECT_TRUE(tab.serviceTree->visible);
    // Each stack has a heading row before its services, so two services in two stacks make four
    // rows, with the services at 1 and 3. This check must stop the test, as the next lines use
    // those indices.
    ASSERT_EQ(tab.serviceTree->rows.size(), 4u);  // "" {api}, shop {shop_web}
    EXPECT_EQ(tab.serviceTree->rows[1].name, "api");
    EXPECT_EQ(tab.serviceTree->rows[3].name, "shop_web");
    EXPECT_TRUE(shows(*body, "Select a service to see its detail."));
    EXPECT_EQ(tab.serviceTree->countsFor("s-api").failed, 2);
}

// At width class 1 the detail replaces the tree instead of standing beside it, so the body begins
// with a way back and no tree exists. Going to class 0 with showDetail off brings the tree back.
TEST_F(SwarmTabBodiesTest, MiddleDetailModeCountsReplicasFromTheSnapshot) {
    tab.view.connectionPhase = 3;
    tab.view.widthClass = 1;
    tab.view.showDetail = true;
    tab.view.selectedServiceId = "s-web";
    // One web task against two desired replicas, so the bar and the summary line have a gap to
    // show.
    tab.snapshot = shopSnapshot(1, 1);
    auto body = tab.buildServicesBody();
    const auto texts = textsOf(*body);
    EXPECT_EQ(texts.front(), "‹ Services");
    EXPECT_TRUE(shows(*body, "shop_web"));
    ASSERT_NE(tab.replicaBar, nullptr);
    EXPECT_EQ(tab.replicaBar->counts.desired, 2);
    EXPECT_EQ(tab.replicaBar->counts.running, 1);
    EXPECT_EQ(tab.serviceTree, nullptr);
    // The live line reads the snapshot's counts too, and follows a new one without a rebuild.
    EXPECT_EQ(tab.replicaSummaryText(), "1 / 2 running");
    // Only the snapshot is exchanged here. The summary text is worked out at each call, so it
    // changes from 1 to 2 while the body stays the one built before.
    tab.snapshot = shopSnapshot(2, 2);
    EXPECT_EQ(tab.replicaSummaryText(), "2 / 2 running");

    tab.view.widthClass = 0;
    tab.view.showDetail = false;
    body = tab.buildServicesBody();
    EXPECT_NE(textsOf(*body).front(), "‹ Services");
    ASSERT_NE(tab.serviceTree, nullptr);
}

TEST_F(SwarmTabBodiesTest, DetailPaneShowsTheServiceFacts) {
    auto s = std::make_shared<SwarmSnapshot>(*shopSnapshot(1));
    // A reference into the snapshot that the tab also holds, so later edits are seen by the next
    // buildDetail. It stays valid only while no service is added to or removed from the vector.
    auto& api = s->services[1];
    api.image = "registry.local/api:2@sha256:feed";
    // Shown as published:target/protocol, so target 80 published as 8080 becomes "8080:80/tcp".
    api.ports = {{"tcp", 80, 8080, "ingress"}, {"udp", 53, 53, "host"}};
    api.updateState = swarm::UpdateState::Paused;
    api.updateStartedAt = "2024-03-07T10:00:00Z";
    api.updatedAt = "2024-03-07T10:05:00Z";
    tab.snapshot = s;
    tab.view.connectionPhase = 3;
    tab.view.selectedServiceId = "s-api";
    auto body = tab.buildServicesBody();  // the tree the pane reads its counts from
    auto pane = tab.buildDetail();
    // A fixed width and no flex, so the pane keeps its 300 px and does not share in leftover
    // space.
    EXPECT_EQ(pane->width, 300);
    EXPECT_EQ(pane->flex, 0);
    // The whole list is compared, so an extra or missing row fails too. The image loses everything
    // from the "@" on, the empty stack reads "(none)", and no update message appears because it is
    // still empty.
    const std::vector<std::string> expected = {
        "api",     "IMAGE",          "registry.local/api:2", "STACK",   "(none)",
        "MODE",    "replicated",     "PORTS",                "8080:80/tcp, 53:53/udp",
        "UPDATE",  "PAUSED",         "UPDATE STARTED",       "2024-03-07T10:00:00Z",
        "UPDATED", "2024-03-07T10:05:00Z"};
    EXPECT_EQ(textsOf(*pane), expected);
    ASSERT_NE(tab.replicaBar, nullptr);
    EXPECT_EQ(tab.replicaBar->counts.desired, 3);
    EXPECT_EQ(tab.replicaBar->counts.failed, 2);

    api.updateMessage = "update paused due to failure";
    api.stack = "tools";
    api.mode = swarm::ServiceMode::Global;
    pane = tab.buildDetail();
    EXPECT_TRUE(shows(*pane, "update paused due to failure"));
    EXPECT_TRUE(shows(*pane, "tools"));
    EXPECT_TRUE(shows(*pane, "global"));

    // A selected service can vanish between polls; the pane then shows the same hint as with no
    // selection.
    tab.view.selectedServiceId = "gone";
    EXPECT_TRUE(shows(*tab.buildDetail(), "Select a service to see its detail."));
}

// History is tied to a service by its key, stack and name joined by a slash. The api service has
// no stack, so the pin and the metric points must both use "/api"; any other spelling would leave
// the pane without a graph.
TEST_F(SwarmTabBodiesTest, DetailPaneShowsReplicaHistoryOfPinnedServices) {
    store->replacePinnedServices("cluster-1", {"/api"});
    // Makes the cluster known to the manager. The test creates nothing at this path, so the data
    // comes from the snapshot set by hand and the points stored below.
    manager->addReplayCluster("cluster-1", "Test", (dir / "no-frames").string());
    tab.snapshot = shopSnapshot(1);
    tab.view.connectionPhase = 3;
    tab.view.selectedServiceId = "s-api";
    auto point = [](double value) {
        swarm::MetricPoint p;
        p.series = "running_replicas";
        p.instanceKey = "/api";
        p.value = value;
        return p;
    };
    // One point cannot form a line, so the pane shows a waiting text and no sparkline. The times
    // lie in the recent past, a minute and then half a minute ago.
    store->recordMetrics("cluster-1", {point(1)}, nowMillis() - 60'000);
    auto pane = tab.buildDetail();
    EXPECT_TRUE(shows(*pane, "Recording replica history…"));
    EXPECT_EQ(findWidget<lumo::Sparkline>(*pane), nullptr);

    store->recordMetrics("cluster-1", {point(3)}, nowMillis() - 30'000);
    pane = tab.buildDetail();
    EXPECT_TRUE(shows(*pane, "REPLICAS OVER TIME"));
    auto* sparkline = findWidget<lumo::Sparkline>(*pane);
    ASSERT_NE(sparkline, nullptr);
    // The values come out oldest first, so the graph runs from left to right in time.
    EXPECT_EQ(sparkline->values, (std::vector<double>{1, 3}));
    EXPECT_EQ(sparkline->height, 28);

    tab.view.selectedServiceId = "s-web";  // not pinned
    pane = tab.buildDetail();
    EXPECT_FALSE(shows(*pane, "REPLICAS OVER TIME"));
    EXPECT_FALSE(shows(*pane, "Recording replica history…"));
}

TEST_F(SwarmTabBodiesTest, TablesRefillOnlyWhenSnapshotOrFilterChanges) {
    tab.view.connectionPhase = 3;
    tab.snapshot = shopSnapshot(1);
    // One root holds both bodies, so the node table and the task table are alive together when
    // refreshTables fills them.
    auto root = lumo::makeBox();
    root->addChild(tab.buildNodesBody());
    root->addChild(tab.buildTasksBody());
    ASSERT_NE(tab.nodeTable, nullptr);
    ASSERT_NE(tab.taskTable, nullptr);
    ASSERT_EQ(tab.taskStateChips.size(), 4u);
    // With no filter set, the first of the four chips is the active one.
    EXPECT_TRUE(tab.taskStateChips[0].button->active);
    EXPECT_TRUE(shows(*root, "CPU and Mem show committed (task reservations) against capacity — not live usage."));

    tab.refreshTables();
    EXPECT_EQ(tab.taskTable->rows.size(), 5u);
    // taskRowIds runs parallel to the table's rows and links a row back to its task.
    EXPECT_EQ(tab.taskRowIds.front(), "t-web1");
    EXPECT_EQ(tab.nodeTable->rows.size(), 1u);
    EXPECT_TRUE(static_cast<bool>(tab.nodeTable->onContextMenu));

    // Same snapshot, same filter: the rows are left alone.
    tab.taskTable->rows.push_back({"marker"});
    tab.refreshTables();
    EXPECT_EQ(tab.taskTable->rows.size(), 6u);
    // A new poll result with the same tasks still refills them, and the user's sort is re-applied.
    tab.taskTable->order = {5, 4, 3, 2, 1, 0};
    tab.snapshot = shopSnapshot(2);
    tab.refreshTables();
    EXPECT_EQ(tab.taskTable->rows.size(), 5u);
    EXPECT_TRUE(tab.taskTable->order.empty());

    // A changed filter is enough to refill, though the snapshot is the same. Only the two failed
    // api tasks remain, named by service and slot, with the state in column 4 and the error in
    // column 5.
    tab.view.taskStateFilter = 2;
    tab.refreshTables();
    EXPECT_EQ(tab.taskRowIds, (std::vector<std::string>{"t-api1", "t-api2"}));
    ASSERT_EQ(tab.taskTable->rows.size(), 2u);
    EXPECT_EQ(tab.taskTable->rows[0][0], "api.1");
    EXPECT_EQ(tab.taskTable->rows[0][4], "Failed");
    EXPECT_EQ(tab.taskTable->rows[0][5], "task: non-zero exit (1)");
    EXPECT_FALSE(tab.taskErrorText->visible);

    tab.view.selectedTaskId = "t-api2";
    // Snapshot and filter have not changed, so the test empties the key to force a refill and have
    // the selection looked at again.
    tab.tablesKey.clear();
    tab.refreshTables();
    EXPECT_TRUE(tab.taskErrorText->visible);
    EXPECT_EQ(tab.taskErrorText->label, "task: non-zero exit (1)");
    // This task has no error, so the error text is hidden again instead of keeping the one from
    // before.
    tab.view.selectedTaskId = "t-web1";
    tab.tablesKey.clear();
    tab.refreshTables();
    EXPECT_FALSE(tab.taskErrorText->visible);
    tab.view.selectedTaskId = "vanished";
    tab.tablesKey.clear();
    tab.refreshTables();
    EXPECT_FALSE(tab.taskErrorText->visible);

    // Losing the snapshot also drops the key and the row ids, so the next snapshot is certain to
    // be seen as a change.
    tab.snapshot.reset();
    tab.refreshTables();
    EXPECT_TRUE(tab.tablesKey.empty());
    EXPECT_TRUE(tab.taskRowIds.empty());
}

// The time is scaled by 10000 on its way into phaseSince, so 1000 is stored as 10'000'000. The
// callers here only need its relative order: a larger value is a more recent change.
swarm::AlertInstance alert(const std::string& fingerprint, int phase, int severity, int64_t phaseSinceMs) {
    swarm::AlertInstance a;
    a.fingerprint = fingerprint;
    a.ruleId = "swarm.no_replicas";
    a.instanceKey = "/" + fingerprint;
    a.phase = phase;
    a.severity = severity;
    a.phaseSince = phaseSinceMs * 10000;
    a.summary = fingerprint + " has no running replicas";
    return a;
}

// A scene built between two poll results (the user picks the Tasks or Nodes sub-tab) shows its rows at once: no
// later frame need come before the next snapshot.
TEST_F(SwarmTabBodiesTest, ASceneBuiltBetweenSnapshotsHasItsTableRowsAtOnce) {
    tab.view.connectionPhase = 3;
    tab.snapshot = shopSnapshot(1);
    TabHostContext ctx;
    for (int subTab : {1, 2}) {
        tab.view.subTab = subTab;
        // Gives each scene its own generation, as a new build in the host would.
        ++ctx.generation;
        // refreshTables is not called by this test, so the rows checked below must have been
        // filled by build itself.
        auto scene = tab.build(ctx);
        if (subTab == 1) {
            ASSERT_NE(tab.nodeTable, nullptr);
            EXPECT_EQ(tab.nodeTable->rows.size(), 1u);
            EXPECT_TRUE(static_cast<bool>(tab.nodeTable->onContextMenu));
        } else {
            ASSERT_NE(tab.taskTable, nullptr);
            EXPECT_EQ(tab.taskTable->rows.size(), 5u);
            EXPECT_EQ(tab.taskRowIds.size(), 5u);
        }
    }
}

// The body is built once, and each later change is made in the engine or in the tab's filter and
// followed by refreshAlertList. The widgets checked at the end are therefore the ones created at
// the start.
TEST_F(SwarmTabBodiesTest, AlertRowsFollowTheEngineWithoutRebuild) {
    auto body = tab.buildAlertsBody();
    ASSERT_NE(tab.alertList, nullptr);
    ASSERT_NE(tab.alertAllChip, nullptr);
    ASSERT_EQ(tab.alertSeverityChips.size(), 3u);
    tab.refreshAlertList();
    EXPECT_TRUE(tab.alertsEmptyText->visible);
    EXPECT_EQ(tab.alertsEmptyText->label, "No alerts. Rules are evaluated on every poll.");
    EXPECT_FALSE(tab.alertList->visible);

    const int64_t now = swarm::SwarmAlerts::nowTicks();
    // A reference to the manager's own state, so alerts written here are what the next refresh
    // reads.
    auto& instances = manager->alerts.stateFor("cluster-1", now).instances;
    // This alert is in phase 4 and gets no row, but it does count as an alert. The text therefore
    // changes from "No alerts" to "No alerts match", even with no severity filter set.
    instances["resolved"] = alert("resolved", 4, 2, 100);
    tab.refreshAlertList();
    EXPECT_EQ(tab.alertsEmptyText->label, "No alerts match this filter.");
    EXPECT_TRUE(tab.alertsEmptyText->visible);

    instances["api"] = alert("api", 2, 1, 1000);
    instances["db"] = alert("db", 2, 2, 10);
    instances["web"] = alert("web", 1, 1, 2000);
    tab.refreshAlertList();
    EXPECT_FALSE(tab.alertsEmptyText->visible);
    EXPECT_TRUE(tab.alertList->visible);
    std::vector<std::string> order;
    for (const auto& row : tab.alertList->rows) order.push_back(row.fingerprint);
    // Severity decides first: db leads with 2 although its change is the oldest. The other two
    // share severity 1, so the more recent comes first, web at 2000 before api at 1000. Phase does
    // not lead the sort, or web would not stand between two alerts in phase 2.
    EXPECT_EQ(order, (std::vector<std::string>{"db", "web", "api"}));

    // Leaves web and api, both of severity 1, and the selection is handed on to the list. The
    // "all" chip goes off while the chip with the matching value goes on.
    tab.alertSeverityFilter = 1;
    tab.selectedAlertKey = "api";
    tab.refreshAlertList();
    EXPECT_EQ(tab.alertList->rows.size(), 2u);
    EXPECT_EQ(tab.alertList->selectedKey, "api");
    EXPECT_FALSE(tab.alertAllChip->active);
    for (const auto& chip : tab.alertSeverityChips) EXPECT_EQ(chip.button->active, chip.value == 1);

    manager->alerts.acknowledge("cluster-1", "api", now);
    tab.refreshAlertList();
    // Looked up by fingerprint, not by position, so the check does not depend on where an
    // acknowledged alert is sorted.
    const auto acked = std::find_if(tab.alertList->rows.begin(), tab.alertList->rows.end(),
                                    [](const AlertRow& row) { return row.fingerprint == "api"; });
    ASSERT_NE(acked, tab.alertList->rows.end());
    EXPECT_EQ(acked->note, "acked");

    tab.alertSeverityFilter.reset();
    tab.refreshAlertList();
    EXPECT_TRUE(tab.alertAllChip->active);
    // Four alerts exist, but the one in phase 4 is still left out. The acknowledged one keeps its
    // row.
    EXPECT_EQ(tab.alertList->rows.size(), 3u);
}

TEST_F(SwarmTabBodiesTest, EventsBodyShowsItsEmptyTextWithoutLog) {
    auto body = tab.buildEventsBody();
    // Comparing the full list also shows that the hint, which exists but is hidden, adds no text.
    EXPECT_EQ(textsOf(*body),
              (std::vector<std::string>{"No changes seen yet. Events are differences between polls — a service "
                                        "scaling, a node going down, a task failing — so this fills in as the "
                                        "cluster changes."}));
    ASSERT_NE(tab.eventList, nullptr);
    EXPECT_EQ(tab.eventList->log, nullptr);
    EXPECT_FALSE(tab.eventsHint->visible);
}

swarm::AuditEntry auditEntry(const std::string& cluster, int64_t at, const std::string& kind,
                             const std::string& target, const std::string& command, const std::string& result) {
    swarm::AuditEntry e;
    e.at = at;
    e.clusterDefId = cluster;
    e.actor = "admin";
    e.viaNode = "m1";
    e.kind = kind;
    e.target = target;
    e.command = command;
    e.result = result;
    return e;
}

// Follows the rows from the database through the tab's cached list into the table and the
// clipboard. Filtering works on the cached list without shrinking it, so auditRows keeps both rows
// while the copy buttons export only the matches.
TEST_F(SwarmTabBodiesTest, AuditBodyFiltersCopiesAndSignsItsState) {
    tab.view.subTab = 5;
    auto empty = tab.buildAuditBody();
    EXPECT_TRUE(shows(*empty, "Nothing has changed this cluster yet."));
    EXPECT_NE(findButton(*empty, "Copy CSV"), nullptr);
    EXPECT_NE(findButton(*empty, "Copy JSON"), nullptr);

    store->appendAudit(auditEntry("cluster-1", 1709820309000, "scale", "shop/shop_web",
                                  "docker service scale 'shop_web'=4 --detach", "ok"));
    store->appendAudit(auditEntry("cluster-1", 1709820400000, "drain", "w1", "docker node update 'n1'", "failed"));
    // Belongs to another cluster and must not turn up, which is why two rows are expected and not
    // three.
    store->appendAudit(auditEntry("cluster-2", 1709820500000, "scale", "other", "docker service scale x", "ok"));
    auto body = tab.buildAuditBody();  // the empty cache is read again
    ASSERT_EQ(tab.auditRows.size(), 2u);
    EXPECT_EQ(tab.auditRows[0].action, "drain");  // newest first
    // 1709820309000 ms is 14:05:09 UTC on that day. The table cell below leaves out the year; the
    // cached row keeps it.
    EXPECT_EQ(tab.auditRows[1].when, "2024-03-07 14:05:09");
    auto* table = findWidget<SwarmAuditTable>(*body);
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->rows.size(), 2u);
    EXPECT_EQ(table->rows[1][0], "03-07 14:05:09");
    EXPECT_EQ(table->columns.size(), 7u);

    tab.auditFilter.text = "shop_web";
    body = tab.buildAuditBody();
    // Runs the button's action directly, as a press would. Only the scale row matches "shop_web",
    // so the text equals an export of that single row.
    findButton(*body, "Copy CSV")->action();
    EXPECT_EQ(lumo::clipboardGetText(), auditRowsToCsv({tab.auditRows[1]}));
    EXPECT_EQ(tab.auditStatus, "Copied 1 row(s) as CSV.");
    // The signature carries the filter text, the number of cached rows and the last status.
    // Copying changes the status and so the signature, which lets a change be noticed by comparing
    // strings.
    EXPECT_EQ(tab.auditSignature(), "|audit://shop_web/2/Copied 1 row(s) as CSV.");
    body = tab.buildAuditBody();
    EXPECT_TRUE(shows(*body, "Copied 1 row(s) as CSV."));

    // The filter is case sensitive: the capital S matches neither row.
    tab.auditFilter.text = "Shop_web";
    body = tab.buildAuditBody();
    EXPECT_TRUE(shows(*body, "No rows match this filter."));
    findButton(*body, "Copy JSON")->action();
    // With no matches the export is still a complete JSON object, with an empty list and its
    // schema name.
    EXPECT_EQ(lumo::clipboardGetText(), "{\n  \"rows\": [],\n  \"schema\": \"ovrin.swarm.audit/v1\"\n}");
    EXPECT_EQ(tab.auditStatus, "Copied 0 row(s) as JSON.");

    // On another sub-tab the signature is empty, although the filter and the status are still set,
    // so audit changes do not count there.
    tab.view.subTab = 0;
    EXPECT_EQ(tab.auditSignature(), "");
}

// The manager gets a null store here. The message is the body's only text, so the copy buttons are
// absent too, unlike with an open but empty database.
TEST(SwarmTabAuditTest, WithoutDatabaseTheAuditBodySaysSo) {
    EventBus bus;
    NotificationCenter notifications;
    swarm::SwarmManager manager(bus, notifications, nullptr);
    SwarmTabContent tab(&manager, "cluster-1");
    EXPECT_EQ(textsOf(*tab.buildAuditBody()), (std::vector<std::string>{"No audit database is open."}));
}

} // namespace
} // namespace ovrin
