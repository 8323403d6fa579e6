// The cluster tab's row menus: which rows each menu offers for a row's state and the cluster's control switch, what
// the control rows hand to the confirmation, and the hand-off and log-tail rows with the events they publish.
#include "swarm/ui/SwarmTabContent.h"

#include "app/EventBus.h"
#include "app/Events.h"
#include "app/platform/NotificationCenter.h"
#include "lumo/Box.h"
#include "lumo/Context.h"
#include "lumo/controls/Menu.h"
#include "lumo/controls/MenuItem.h"
#include "lumo/text/Clipboard.h"
#include "swarm/engine/SwarmAlertTypes.h"
#include "swarm/engine/SwarmControl.h"
#include "swarm/engine/SwarmManager.h"
#include "swarm/engine/SwarmStore.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace ovrin {
namespace {

using swarm::NodeAvailability;

swarm::SwarmNode makeNode(const std::string& id, const std::string& hostname, NodeAvailability availability,
                          bool manager, int tasks = 0) {
    swarm::SwarmNode n;
    n.id = id;
    n.hostname = hostname;
    n.availability = availability;
    n.isManager = manager;
    n.role = manager ? swarm::NodeRole::Manager : swarm::NodeRole::Worker;
    n.state = swarm::NodeState::Ready;
    n.addr = "10.0.0." + id.substr(1) + ":2377";
    n.runningTasks = tasks;
    return n;
}

// A task points to its service by ID but to its node by host name. The desired state is fixed at
// Running, so a task made with Failed is still one the cluster wants running.
swarm::SwarmTask makeTask(const std::string& id, const std::string& serviceId, const std::string& serviceName,
                          const std::string& node, swarm::TaskState state, const std::string& error = "") {
    swarm::SwarmTask t;
    t.id = id;
    t.serviceId = serviceId;
    t.serviceName = serviceName;
    t.nodeName = node;
    t.currentState = state;
    t.desiredState = swarm::TaskState::Running;
    t.error = error;
    return t;
}

// Three managers (m1 polled through) and a worker; a stack service, a plain one, a global one.
std::shared_ptr<const swarm::SwarmSnapshot> sampleSnapshot() {
    auto s = std::make_shared<swarm::SwarmSnapshot>();
    // Marks n1 as the node the cluster is polled through, which is what makes its demote row
    // unavailable.
    s->localNodeId = "n1";
    // The availabilities differ so that the menus have different rows to offer, and the worker's
    // host name holds a space and a semicolon so that a command built from it instead of from the
    // ID would show up in the tests.
    s->nodes = {makeNode("n1", "m1", NodeAvailability::Active, true, 2),
                makeNode("n2", "m2", NodeAvailability::Active, true),
                makeNode("n3", "m3", NodeAvailability::Drain, true),
                makeNode("n4", "w1;touch ovrin-pwned", NodeAvailability::Pause, false, 5)};
    // The service with everything set: the previous spec is what makes "Roll back…" available, the
    // image gives the "Copy image" row, and the stack gives the shown name "shop/shop_web".
    swarm::SwarmService web;
    web.id = "s-web";
    web.name = "shop_web";
    web.stack = "shop";
    web.mode = swarm::ServiceMode::Replicated;
    web.desiredReplicas = 3;
    web.image = "ovrin/busybox:1";
    web.hasPreviousSpec = true;
    // Has no stack, image or previous spec, so its menu lacks "Copy image" and its rollback row
    // reads as unavailable.
    swarm::SwarmService api;
    api.id = "s-api";
    api.name = "api";
    api.mode = swarm::ServiceMode::Replicated;
    api.desiredReplicas = 3;
    swarm::SwarmService agent;
    agent.id = "s-agent";
    agent.name = "agent";
    agent.mode = swarm::ServiceMode::Global;
    agent.image = "agent:2";
    s->services = {web, api, agent};
    // Two of the three wanted shop_web tasks run, which the scale explanation reports as 2/3; the
    // one api task has failed, so that service has no running replica.
    s->tasks = {makeTask("t1", "s-web", "shop_web", "m1", swarm::TaskState::Running),
                makeTask("t2", "s-web", "shop_web", "m2", swarm::TaskState::Running),
                makeTask("t3", "s-api", "api", "w1;touch ovrin-pwned", swarm::TaskState::Failed,
                         "task: non-zero exit (1)")};
    return s;
}

// Holds a tab wired to a real manager, controller and store, with no rendering. A test opens a
// menu on the tab, which pushes a layer on the context; the helpers read that layer's rows and run
// one of them. What the row asks for lands in the recording vectors, on the bus or in the store,
// where the test checks it.
class SwarmTabMenusTest : public ::testing::Test {
protected:
    SwarmTabMenusTest() {
        // The factory hands back an empty session pointer, so the manager gets no live session
        // from it.
        manager.setSessionFactory([](const swarm::SwarmManager::Candidate&, const std::string&) {
            return std::shared_ptr<swarm::ManagedSession>();
        });
        swarm::SwarmManager::Candidate via;
        // The profile ID is text here but a number in the published events: the log tail test
        // expects 5.
        via.profileId = "5";
        via.name = "m1";
        via.host = "m1";
        swarm::CollectorConfig config;
        // This prefix starts the docker commands the tests expect, so a change here must be made
        // in those strings too.
        config.dockerCommand = "sudo -n docker";
        manager.addCluster("c1", "prod", {via}, config, swarm::MonitorTiming{}, false);
        // Control starts switched on; tests that need a read-only cluster turn it off themselves.
        controller.setAllowControl("c1", true);
        tab = std::make_unique<SwarmTabContent>(&manager, "c1");
        tab->context = &context;
        tab->snapshot = sampleSnapshot();
        tab->eventBus = &bus;
        // The list is read when the tab asks for it, so a test may fill connections after the
        // fixture is built.
        tab->savedConnections = [this] { return connections; };
        // Control rows end here: the action is recorded, not run. Both vectors grow together, so
        // explanations[i] belongs to confirmed[i].
        tab->setControl(&controller, [this](const swarm::ControlAction& a, const std::string& e) {
            confirmed.push_back(a);
            explanations.push_back(e);
        }, [this](const std::string& title, const std::string& body) { explained.push_back(title + ": " + body); });
    }

    // The rows of the menu the last open pushed; empty when none was pushed.
    std::vector<lumo::MenuItem*> rows() {
        std::vector<lumo::MenuItem*> out;
        // A menu that was never opened leaves the layer count where it was, and the result is then
        // empty rather than the rows of some older layer.
        if (context.layers().size() <= layersBefore) return out;
        auto* menu = dynamic_cast<lumo::Menu*>(context.layers().back().get());
        if (menu == nullptr || menu->items == nullptr) return out;
        // Children of other types are skipped, so indexes into the result count menu items alone.
        // The pointers are not owned and die with the menu.
        for (auto& child : menu->items->children)
            if (auto* item = dynamic_cast<lumo::MenuItem*>(child.get())) out.push_back(item);
        return out;
    }
    std::vector<std::string> labels() {
        // Copies the texts, so the result may be used after the menu is closed. It leaves the menu
        // open; a test that only reads labels closes it itself.
        std::vector<std::string> out;
        for (lumo::MenuItem* item : rows()) out.push_back(item->label);
        return out;
    }
    // Runs the row's action, then takes the menus away; false when the menu has no such row. The row's action
    // belongs to its menu (it starts the menu's close first), so the menu must still exist while it runs.
    bool choose(const std::string& label) {
        // The whole label must match, including an ellipsis or an "unavailable" ending, so
        // choosing a row also proves its exact text.
        for (lumo::MenuItem* item : rows())
            if (item->label == label) {
                if (item->action) item->action();
                // This destroys the item being looped over, so the function must return straight
                // after it.
                closeMenus();
                return true;
            }
        // The menu stays open here, so a test can try another label on it without opening it
        // again.
        return false;
    }
    void closeMenus() { context.clearLayers(); }

    // The order of the members matters: the store needs the directory's path, the manager and
    // controller need the store, and the tab points at several of them. Destruction runs in
    // reverse, so the tab goes before what it points at.
    test::TempDir dir{"ovrin-swarm-menus"};
    EventBus bus;
    NotificationCenter notifications;
    swarm::SwarmStore store{(dir.path() / "swarm.db").string()};
    swarm::SwarmManager manager{bus, notifications, &store};
    swarm::SwarmController controller{&store};
    lumo::Context context;
    // The number of layers before a test opens its first menu; rows() treats the top layer as a
    // menu only above this count.
    size_t layersBefore = 0;
    std::vector<swarm::ProfileRef> connections;
    std::unique_ptr<SwarmTabContent> tab;
    std::vector<swarm::ControlAction> confirmed;
    std::vector<std::string> explanations;
    std::vector<std::string> explained;
};

TEST_F(SwarmTabMenusTest, NodeMenusFollowAvailabilityRoleAndTheControlSwitch) {
    layersBefore = context.layers().size();
    struct Case {
        std::string nodeId;
        bool allowed;
        std::vector<std::string> rows;
    };
    const std::string drain = "Drain\u2026";
    const std::string pause = "Pause (no new tasks)";
    const std::vector<Case> cases = {
        // The polled manager cannot be demoted; the hand-off rows come from the picker (no saved connections).
        {"n1", true, {"Copy hostname", "No saved connections yet", "Copy this node's address (10.0.0.1)", pause, drain,
                      "Demote to worker \u2014 unavailable"}},
        // Three managers: demoting another would leave two.
        {"n3", true, {"Copy hostname", "No saved connections yet", "Copy this node's address (10.0.0.3)", "Activate",
                      pause, "Demote to worker \u2014 unavailable"}},
        {"n4", true, {"Copy hostname", "No saved connections yet",
                                        "Copy this node's address (10.0.0.4)", "Activate", drain,
                                        "Promote to manager"}},
        // Read-only: only the copy and hand-off rows.
        {"n3", false, {"Copy hostname", "No saved connections yet", "Copy this node's address (10.0.0.3)"}},
    };
    for (const Case& c : cases) {
        // Set for each case, because the read-only one would otherwise carry over; the switch
        // takes effect on the next menu opened.
        controller.setAllowControl("c1", c.allowed);
        tab->openNodeMenu(c.nodeId, 10, 20);
        // Comparing whole lists checks the order and catches extra rows as well as missing ones.
        EXPECT_EQ(labels(), c.rows) << c.nodeId << (c.allowed ? "" : " read-only");
        closeMenus();
    }
    tab->openNodeMenu("gone", 10, 20);
    EXPECT_TRUE(labels().empty()) << "a node no longer in the snapshot gets no menu";
    tab->openNodeMenu("m1", 10, 20);
    EXPECT_TRUE(labels().empty()) << "a host name is not a node's key";

    // The last case left the cluster read-only, and a read-only menu has no demote row to choose.
    controller.setAllowControl("c1", true);
    tab->openNodeMenu("n1", 10, 20);
    // An unavailable row can still be chosen: it explains the reason and sends nothing to the
    // confirmation.
    ASSERT_TRUE(choose("Demote to worker \u2014 unavailable"));
    EXPECT_TRUE(confirmed.empty());
    ASSERT_EQ(explained.size(), 1u);
    // rfind with position 0 returns 0 just when the text starts with the given words, so the rest
    // of the explanation is free to change.
    EXPECT_EQ(explained[0].rfind("Demote is not available: Ovrin is talking to the cluster through this manager.", 0),
              0u);
}

TEST_F(SwarmTabMenusTest, ANodeActionKeepsTheHostNameAsTargetAndNamesTheNodeByItsQuotedId) {
    layersBefore = context.layers().size();
    tab->openNodeMenu("n4", 0, 0);
    ASSERT_TRUE(choose("Drain\u2026"));
    ASSERT_EQ(confirmed.size(), 1u);
    // This reference is good only until the next action is recorded, since growing the vector may
    // move its elements. The second half of the test therefore indexes confirmed again.
    const swarm::ControlAction& a = confirmed[0];
    EXPECT_EQ(a.kind, 3);
    // The host name is for people to read; the command below names the node by its ID, in quotes.
    EXPECT_EQ(a.target, "w1;touch ovrin-pwned");
    EXPECT_EQ(a.command, "sudo -n docker node update --availability drain 'n4'");
    EXPECT_TRUE(a.dangerous);
    EXPECT_EQ(a.clusterDefId, "c1");
    EXPECT_EQ(a.clusterName, "c1") << "no status record before the first tick: the cluster id stands in";
    EXPECT_EQ(a.timeoutMs, 30000);
    // The 5 comes from the node's own running count: the snapshot's task list holds a single task
    // on this node, and that one has failed.
    EXPECT_EQ(explanations[0], "This moves all 5 task(s) off this node and onto others. Use Pause instead if you "
                               "only want to stop new scheduling.");

    tab->openNodeMenu("n4", 0, 0);
    ASSERT_TRUE(choose("Promote to manager"));
    EXPECT_EQ(confirmed[1].command, "sudo -n docker node promote 'n4'");
    EXPECT_FALSE(confirmed[1].dangerous);
}

TEST_F(SwarmTabMenusTest, ServiceMenusByKindAndControlSwitch) {
    layersBefore = context.layers().size();
    connections = {{9, "elsewhere", "192.0.2.9"}};
    // One tail left is enough for the plain "Tail logs" label; at zero the row reads differently.
    tab->logTailsLeft = [] { return 1; };
    struct Case {
        std::string id;
        bool allowed;
        std::vector<std::string> rows;
    };
    // The first three services differ in image, previous spec and mode, and the rows follow: s-api
    // loses rollback and "Copy image", s-agent loses scaling. The read-only case keeps the rows
    // that change nothing in the cluster.
    const std::vector<Case> cases = {
        {"s-web", true, {"Show detail", "Scale to\u2026", "Force redeploy", "Roll back\u2026", "Record replica history",
                         "Tail logs", "Copy service name", "Copy service ID", "Copy image"}},
        {"s-api", true, {"Show detail", "Scale to\u2026", "Force redeploy", "Roll back \u2014 unavailable",
                         "Record replica history", "Tail logs", "Copy service name", "Copy service ID"}},
        {"s-agent", true, {"Show detail", "Scale \u2014 unavailable", "Force redeploy",
                           "Roll back \u2014 unavailable", "Record replica history", "Tail logs",
                           "Copy service name", "Copy service ID", "Copy image"}},
        {"s-web", false, {"Show detail", "Record replica history", "Tail logs", "Copy service name",
                          "Copy service ID", "Copy image"}},
    };
    for (const Case& c : cases) {
        controller.setAllowControl("c1", c.allowed);
        tab->openServiceMenu(c.id, 0, 0);
        EXPECT_EQ(labels(), c.rows) << c.id << (c.allowed ? "" : " read-only");
        closeMenus();
    }
    controller.setAllowControl("c1", true);
    tab->openServiceMenu("s-web", 0, 0);
    // This row works as a switch: it acts at once without a confirmation, and the next menu offers
    // the opposite under the same position.
    ASSERT_TRUE(choose("Record replica history"));
    tab->openServiceMenu("s-web", 0, 0);
    // Index 4 is the fifth row, after detail, scale, redeploy and rollback.
    EXPECT_EQ(labels()[4], "Stop recording replica history");
    closeMenus();
    tab->openServiceMenu("s-agent", 0, 0);
    ASSERT_TRUE(choose("Scale \u2014 unavailable"));
    EXPECT_TRUE(confirmed.empty());
    EXPECT_EQ(explained.back().rfind("Scaling is not available: Global services", 0), 0u);
}

// A stack service is shown "stack/name" in the confirmation, the log and the audit, one outside a stack by its name;
// the CLI and the pending intent get the service's own name.
TEST_F(SwarmTabMenusTest, AStackServiceScaleNamesTheServiceByItsDockerName) {
    layersBefore = context.layers().size();
    tab->openServiceMenu("s-web", 0, 0);
    ASSERT_TRUE(choose("Scale to\u2026"));
    ASSERT_EQ(confirmed.size(), 1u);
    EXPECT_EQ(confirmed[0].target, "shop/shop_web");
    // The action starts from the desired count of 3, not from the 2 that are running.
    EXPECT_EQ(confirmed[0].replicas, 3);
    EXPECT_EQ(confirmed[0].command, "sudo -n docker service scale 'shop_web'=3 --detach");
    EXPECT_FALSE(confirmed[0].dangerous);
    EXPECT_EQ(explanations[0], "Currently 2/3 running.");

    tab->openServiceMenu("s-web", 0, 0);
    ASSERT_TRUE(choose("Roll back\u2026"));
    EXPECT_EQ(confirmed[1].command, "sudo -n docker service rollback --detach 'shop_web'");
    EXPECT_TRUE(confirmed[1].dangerous);
    tab->openServiceMenu("s-api", 0, 0);
    ASSERT_TRUE(choose("Force redeploy"));
    EXPECT_EQ(confirmed[2].target, "api") << "a service outside any stack is shown by its name alone";
    EXPECT_EQ(confirmed[2].command, "sudo -n docker service update --force --detach 'api'");
    // The 3 is the desired replica count; the snapshot has just one task for this service.
    EXPECT_EQ(explanations[2], "This restarts all 3 task(s) of this service, one at a time.");
}

TEST_F(SwarmTabMenusTest, TailLogsOpensAQuotedFollowOverThePolledConnectionWithinTheLimit) {
    layersBefore = context.layers().size();
    // The saved list holds profile 9 alone, yet the request must carry 5, the profile of the
    // cluster's own candidate.
    connections = {{9, "elsewhere", "192.0.2.9"}};
    std::vector<Events::ConnectWithCommandRequest> requests;
    // The checks right after each choice rely on the bus calling its subscribers before publish
    // returns.
    bus.subscribe<Events::ConnectWithCommandRequest>(
        [&](const Events::ConnectWithCommandRequest& r) { requests.push_back(r); });
    int left = 1;
    // Captured by reference, so changing left later changes what the next menu sees.
    tab->logTailsLeft = [&] { return left; };
    tab->openServiceMenu("s-web", 0, 0);
    ASSERT_TRUE(choose("Tail logs"));
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].profileId, 5);
    EXPECT_EQ(requests[0].title, "logs: shop/shop_web");
    EXPECT_EQ(requests[0].command, "sudo -n docker service logs --follow --tail 200 --timestamps 'shop_web'");

    left = 0;
    tab->openServiceMenu("s-api", 0, 0);
    // With no tail left the label itself changes. This failed choice keeps the menu open, and the
    // next line picks from the same menu.
    EXPECT_FALSE(choose("Tail logs"));
    ASSERT_TRUE(choose("Tail logs (limit reached)"));
    // Still one request: the limit row explains itself and publishes nothing.
    EXPECT_EQ(requests.size(), 1u);
    EXPECT_EQ(explained.back(), "Log tail limit reached: Close an open log tab, or raise the limit in Settings \u2192 "
                                "Swarm.");
}

TEST_F(SwarmTabMenusTest, NodeHandOffsOpenShellAndSftpAndRememberTheChoice) {
    layersBefore = context.layers().size();
    // "M2" matches the host name m2 whatever the letter case, while "m2-old" must not count as a
    // match. The addresses match no node, so the match here rests on the name.
    connections = {{1, "db", "192.0.2.1"}, {2, "M2", "198.51.100.2"}, {3, "m2-old", ""}};
    std::vector<int> shells, sftps;
    bus.subscribe<Events::ConnectRequest>([&](const Events::ConnectRequest& r) { shells.push_back(r.profileId); });
    bus.subscribe<Events::ConnectSftpRequest>(
        [&](const Events::ConnectSftpRequest& r) { sftps.push_back(r.profileId); });
    // Read-only on purpose: the hand-off rows do not depend on the control switch.
    controller.setAllowControl("c1", false);

    tab->openNodeMenu("n2", 0, 0);
    // A connection found by name is used straight away but not stored, so the menu also offers to
    // make it permanent.
    EXPECT_EQ(labels(), (std::vector<std::string>{"Copy hostname", "Open shell on M2", "Open SFTP on M2",
                                                  "Always use M2 for this node"}));
    ASSERT_TRUE(choose("Open shell on M2"));
    tab->openNodeMenu("n2", 0, 0);
    ASSERT_TRUE(choose("Open SFTP on M2"));
    EXPECT_EQ(shells, std::vector<int>{2});
    EXPECT_EQ(sftps, std::vector<int>{2});

    // An unmatched node offers the ranked picker; a choice is remembered until forgotten.
    tab->openNodeMenu("n3", 0, 0);
    EXPECT_EQ(labels(), (std::vector<std::string>{"Copy hostname", "Use db for this node", "Use M2 for this node",
                                                  "Use m2-old for this node", "Copy this node's address (10.0.0.3)"}));
    ASSERT_TRUE(choose("Use m2-old for this node"));
    EXPECT_EQ(store.nodeProfile("c1", "n3"), 3) << "kept under the node's ID";
    tab->openNodeMenu("n3", 0, 0);
    // Once a choice is stored, the picker rows give way to the shell and SFTP rows, and the last
    // row becomes the one that forgets it.
    EXPECT_EQ(labels(), (std::vector<std::string>{"Copy hostname", "Open shell on m2-old", "Open SFTP on m2-old",
                                                  "Forget the connection for this node"}));
    ASSERT_TRUE(choose("Forget the connection for this node"));
    // The store answers 0 when no connection is remembered for the node.
    EXPECT_EQ(store.nodeProfile("c1", "n3"), 0);
}

// Two nodes share a host name (a rejoined node, a cloned machine): the row a menu is opened on is the node its
// actions, its demote check and its remembered connection belong to, whichever of them comes first.
TEST_F(SwarmTabMenusTest, NodesThatShareAHostNameEachKeepTheirOwnActionsAndConnection) {
    layersBefore = context.layers().size();
    // The sample is shared as const, so the test edits a copy and then gives that to the tab.
    auto snap = std::make_shared<swarm::SwarmSnapshot>(*sampleSnapshot());
    // The two additions sit at indexes 4 and 5, behind their namesakes n2 and n1. A lookup by host
    // name would stop at the earlier node.
    snap->nodes.push_back(makeNode("n5", "m2", NodeAvailability::Active, false, 1));
    snap->nodes.push_back(makeNode("n6", "m1", NodeAvailability::Active, true));
    tab->snapshot = snap;
    connections = {{1, "db", "192.0.2.1"}, {2, "M2", "198.51.100.2"}};

    // This call takes the row's position in the node list, where openNodeMenu takes an ID.
    tab->nodeContextMenu(4, 0, 0);
    EXPECT_EQ(labels().back(), "Promote to manager") << "the worker's menu, not the manager's";
    ASSERT_TRUE(choose("Drain\u2026"));
    ASSERT_EQ(confirmed.size(), 1u);
    EXPECT_EQ(confirmed[0].target, "m2");
    EXPECT_EQ(confirmed[0].dockerTarget, "n5");
    EXPECT_EQ(confirmed[0].command, "sudo -n docker node update --availability drain 'n5'");
    // The count of 1 is n5's; n2, which has the same host name, was made with 0.
    EXPECT_EQ(explanations[0].rfind("This moves all 1 task(s)", 0), 0u);

    // Four managers: only the one the cluster is polled through (n1) cannot be demoted; its namesake can.
    tab->nodeContextMenu(5, 0, 0);
    ASSERT_TRUE(choose("Demote to worker\u2026"));
    EXPECT_EQ(confirmed.back().command, "sudo -n docker node demote 'n6'");
    tab->nodeContextMenu(0, 0, 0);
    EXPECT_TRUE(choose("Demote to worker \u2014 unavailable"));

    // A connection chosen for one of them stays with it.
    tab->nodeContextMenu(4, 0, 0);
    // M2 matches both nodes called m2 by name, so storing the choice is what ties it to n5.
    ASSERT_TRUE(choose("Always use M2 for this node"));
    EXPECT_EQ(store.nodeProfile("c1", "n5"), 2);
    EXPECT_EQ(store.nodeProfile("c1", "m2"), 0) << "never under the shared host name";
    // A stored choice wins over the match by name: n2 would otherwise get M2, but now opens db.
    store.setNodeProfile("c1", "n2", 1);
    tab->nodeContextMenu(1, 0, 0);
    EXPECT_EQ(labels()[1], "Open shell on db");
    closeMenus();
    tab->nodeContextMenu(4, 0, 0);
    EXPECT_EQ(labels()[1], "Open shell on M2");
    closeMenus();

    // A choice stored under a host name before choices were kept by ID counts only while that name is unique.
    store.setNodeProfile("c1", "m3", 1);
    tab->openNodeMenu("n3", 0, 0);
    EXPECT_EQ(labels()[1], "Open shell on db");
    // Forgetting must also clear the entry kept under the host name, or it would be picked up
    // again on the next open.
    ASSERT_TRUE(choose("Forget the connection for this node"));
    EXPECT_EQ(store.nodeProfile("c1", "m3"), 0);
    // Both n1 and n6 are called m1, so this entry could mean either and must be ignored.
    store.setNodeProfile("c1", "m1", 2);
    tab->openNodeMenu("n6", 0, 0);
    EXPECT_NE(labels()[1], "Open shell on M2");
}

TEST_F(SwarmTabMenusTest, TaskMenusCopyAndExplainAMissingConnection) {
    layersBefore = context.layers().size();
    tab->openTaskMenu("t3", 0, 0);
    EXPECT_EQ(labels(), (std::vector<std::string>{"Copy task ID", "Copy error", "Open shell in container\u2026",
                                                  "Restart task\u2026"}));
    ASSERT_TRUE(choose("Copy error"));
    EXPECT_EQ(lumo::clipboardGetText(), "task: non-zero exit (1)");
    tab->openTaskMenu("t3", 0, 0);
    // No connections are saved in this test, so the row explains what is missing instead of
    // opening a shell.
    ASSERT_TRUE(choose("Open shell in container\u2026"));
    ASSERT_EQ(explained.size(), 1u);
    EXPECT_EQ(explained[0].rfind("No connection for w1;touch ovrin-pwned: This task runs on \"w1;touch ovrin-pwned\"",
                                 0),
              0u);
    // Without a bus there is nowhere to publish a hand-off. The task t1 also has no error to copy,
    // which leaves the ID row alone.
    tab->eventBus = nullptr;
    tab->openTaskMenu("t1", 0, 0);
    EXPECT_EQ(labels(), std::vector<std::string>{"Copy task ID"});
}

TEST_F(SwarmTabMenusTest, AlertMenusAcknowledgeSilenceAndGoToTheirObject) {
    auto snap = std::make_shared<swarm::SwarmSnapshot>(*sampleSnapshot());
    // Index 3 is n4, the worker; being down is what raises the node alert.
    snap->nodes[3].state = swarm::NodeState::Down;
    snap->status = swarm::SnapshotStatus::Ok;
    tab->snapshot = snap;
    swarm::AlertRule nodeDown;
    nodeDown.id = "node-down";
    nodeDown.name = "Node down";
    nodeDown.condition = static_cast<int32_t>(swarm::ConditionKind::NodeDown);
    // Starts as a copy of the first rule, so the ID, name and condition must all be replaced.
    swarm::AlertRule noReplicas = nodeDown;
    noReplicas.id = "no-replicas";
    noReplicas.name = "No replicas";
    noReplicas.condition = static_cast<int32_t>(swarm::ConditionKind::ServiceNoRunningReplicas);
    manager.alerts.setRules({nodeDown, noReplicas});
    // Runs the rules over the snapshot directly, with no polling. The node rule fires for n4, and
    // the replica rule for api, whose one task has failed.
    manager.alerts.applyTransitions("c1", "prod", *snap, nullptr, nowTicks());
    std::string nodeAlert, serviceAlert;
    for (const auto& [fingerprint, instance] : manager.alerts.instancesFor("c1")) {
        // A node alert is keyed by host name and a service alert by "stack/name", so api, which
        // has no stack, becomes "/api".
        if (instance.instanceKey == "w1;touch ovrin-pwned") nodeAlert = fingerprint;
        if (instance.instanceKey == "/api") serviceAlert = fingerprint;
    }
    ASSERT_FALSE(nodeAlert.empty());
    ASSERT_FALSE(serviceAlert.empty());

    tab->openAlertMenu(nodeAlert, 0, 0);
    EXPECT_EQ(labels(), (std::vector<std::string>{"Acknowledge", "Silence for 15 minutes", "Silence for 1 hour",
                                                  "Go to node"}));
    // Any non-empty key will do: a silence must clear it so that the cached alert rows are built
    // afresh.
    tab->alertRowsKey = "cached";
    ASSERT_TRUE(choose("Silence for 15 minutes"));
    EXPECT_TRUE(tab->alertRowsKey.empty());
    EXPECT_TRUE(manager.alerts.isTargetSilenced("c1", "w1;touch ovrin-pwned", nowTicks()));
    tab->openAlertMenu(nodeAlert, 0, 0);
    // While the silence holds, one row to lift it replaces the two that offer a duration.
    EXPECT_EQ(labels(), (std::vector<std::string>{"Acknowledge", "Lift silence", "Go to node"}));
    ASSERT_TRUE(choose("Lift silence"));
    EXPECT_FALSE(manager.alerts.isTargetSilenced("c1", "w1;touch ovrin-pwned", nowTicks()));
    tab->openAlertMenu(nodeAlert, 0, 0);
    ASSERT_TRUE(choose("Acknowledge"));
    tab->openAlertMenu(nodeAlert, 0, 0);
    EXPECT_EQ(labels().front(), "Silence for 15 minutes") << "an acknowledged alert has no Acknowledge row";
    ASSERT_TRUE(choose("Go to node"));
    // The node row switches to sub-tab 1; the service row below goes to sub-tab 0 and also selects
    // the service.
    EXPECT_EQ(tab->view.subTab, 1);

    tab->openAlertMenu(serviceAlert, 0, 0);
    ASSERT_TRUE(choose("Go to service"));
    EXPECT_EQ(tab->view.subTab, 0);
    EXPECT_EQ(tab->view.selectedServiceId, "s-api");

    // With the whole cluster silenced, the row to resume its alerts takes the place of the silence
    // rows for this one alert.
    tab->view.clusterSilenced = true;
    tab->openAlertMenu(serviceAlert, 0, 0);
    EXPECT_EQ(labels(), (std::vector<std::string>{"Acknowledge", "Resume alerts for this cluster", "Go to service"}));
}

} // namespace
} // namespace ovrin
