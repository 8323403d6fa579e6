// The cluster tab over the real test swarm, polled through the manager's daemon: a node action opened on one of two
// nodes that share a host name reaches that node, and the service that crash-loops never reads as healthy.
#include "swarm/ui/SwarmTabContent.h"

#include "app/EventBus.h"
#include "app/platform/NotificationCenter.h"
#include "lumo/Box.h"
#include "lumo/Context.h"
#include "lumo/controls/Menu.h"
#include "lumo/controls/MenuItem.h"
#include "swarm/engine/MetricSamples.h"
#include "swarm/engine/SwarmControl.h"
#include "swarm/engine/SwarmManager.h"
#include "swarm/ui/SwarmServiceHealth.h"
#include "terminal/tabs/TabHostContext.h"
#include "tests/support/DockerSwarm.h"
#include "tests/support/WaitUntil.h"
#include "tests/swarm/engine/LocalDockerExec.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace ovrin {
namespace {

using namespace std::chrono_literals;

constexpr const char* kCluster = "cluster-1";

class SwarmTabSwarmTest : public test::DockerSwarmTest {
protected:
    void SetUp() override {
        DockerSwarmTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        manager.setSessionFactory([this](const swarm::SwarmManager::Candidate&, const std::string&) {
            return swarm::test::localDockerSession(swarm->dockerHost());
        });
        swarm::SwarmManager::Candidate candidate;
        candidate.profileId = "1";
        candidate.name = "manager";
        candidate.host = "swarm-manager";
        swarm::MonitorTiming timing;
        timing.pollIntervalMs = 1000;
        timing.taskPollIntervalMs = 1000;
        manager.addCluster(kCluster, "prod", {candidate}, swarm::test::testCollectorConfig(), timing, true);
        controller.setExecFunction([this](const std::string& cluster, const std::string& command, int timeoutMs) {
            const swarm::CollectorExecResult ran = manager.exec(cluster, command, timeoutMs);
            return swarm::SwarmController::ExecResult{ran.ok, false, ran.exitCode, ran.stdoutText, ran.stderrText, 0};
        });
        controller.setAllowControl(kCluster, true);
        tab.context = &context;
        tab.setControl(&controller, [this](const swarm::ControlAction& a, const std::string&) { confirmed.push_back(a); },
                       {});
    }

    // Ticks the engine and updates the tab until the condition holds.
    bool framesUntil(const std::function<bool()>& condition, std::chrono::milliseconds deadline = 180s) {
        return test::waitUntil(
            [&] {
                manager.tick();
                tab.update(ctx);
                return condition();
            },
            deadline);
    }
    // Runs the row of the menu the last open pushed (while that menu still exists: the row's action is the
    // menu's), then takes the menus away; false when it has no such row.
    bool choose(const std::string& label) {
        if (context.layers().empty()) return false;
        auto* menu = dynamic_cast<lumo::Menu*>(context.layers().back().get());
        bool chosen = false;
        if (menu != nullptr && menu->items != nullptr)
            for (auto& child : menu->items->children)
                if (auto* item = dynamic_cast<lumo::MenuItem*>(child.get());
                    item != nullptr && item->label == label && item->action) {
                    item->action();
                    chosen = true;
                    break;
                }
        context.clearLayers();
        return chosen;
    }
    std::string availabilityOf(const std::string& nodeId) {
        return swarm->dockerOutput({"node", "inspect", "--format", "{{.Spec.Availability}}", nodeId});
    }

    EventBus bus;
    NotificationCenter notifications;
    swarm::SwarmManager manager{bus, notifications, nullptr};
    swarm::SwarmController controller{nullptr};
    lumo::Context context;
    TabHostContext ctx;
    SwarmTabContent tab{&manager, kCluster};
    std::vector<swarm::ControlAction> confirmed;
};

// A second machine that came up under the same host name (a clone): draining the second row drains that node, by
// its ID, and leaves its namesake scheduling.
TEST_F(SwarmTabSwarmTest, DrainOfTheSecondOfTwoNodesWithOneHostNameDrainsThatNode) {
    std::string error;
    test::DockerDaemon* first = swarm->addWorker("twin", error);
    ASSERT_NE(first, nullptr) << error;
    test::DockerDaemon* second = swarm->addWorker("twin", error);
    ASSERT_NE(second, nullptr) << error;
    const std::string firstId = first->dockerOutput({"info", "--format", "{{.Swarm.NodeID}}"});
    const std::string secondId = second->dockerOutput({"info", "--format", "{{.Swarm.NodeID}}"});
    ASSERT_FALSE(firstId.empty());
    ASSERT_FALSE(secondId.empty());

    std::vector<int> rows;
    ASSERT_TRUE(framesUntil([&] {
        rows.clear();
        if (!tab.snapshot) return false;
        for (size_t i = 0; i < tab.snapshot->nodes.size(); ++i)
            if (tab.snapshot->nodes[i].hostname == "twin") rows.push_back(static_cast<int>(i));
        return rows.size() == 2;
    })) << "the snapshot never showed both nodes named twin";
    const std::string secondRowId = tab.snapshot->nodes[static_cast<size_t>(rows[1])].id;
    const std::string firstRowId = tab.snapshot->nodes[static_cast<size_t>(rows[0])].id;

    tab.nodeContextMenu(rows[1], 0, 0);
    ASSERT_TRUE(choose("Drain\u2026"));
    ASSERT_EQ(confirmed.size(), 1u);
    EXPECT_EQ(confirmed[0].target, "twin");
    EXPECT_EQ(confirmed[0].dockerTarget, secondRowId);
    const swarm::ControlRunResult ran = swarm::runControlAction(controller, confirmed[0]);
    ASSERT_TRUE(ran.ok) << ran.message;
    EXPECT_EQ(availabilityOf(secondRowId), "drain");
    EXPECT_EQ(availabilityOf(firstRowId), "active");

    // Back as the other tests found it.
    for (const std::string& id : {firstId, secondId})
        swarm->docker({"node", "update", "--availability", "active", id});
}

// "api" runs `sleep 5; exit 1`: at some polls every replica happens to run. Once a listing has shown it failing,
// its recent failures keep it from ever reading as healthy again, poll after poll.
TEST_F(SwarmTabSwarmTest, ACrashLoopingServiceNeverShowsAsHealthyAcrossTenPolls) {
    const auto api = [&]() -> const swarm::SwarmService* {
        if (!tab.snapshot) return nullptr;
        for (const swarm::SwarmService& service : tab.snapshot->services)
            if (service.name == "api") return &service;
        return nullptr;
    };
    // Until its first failure is listed the service has not failed as far as anyone can tell: the polls from
    // then on are the ones that count. (A fresh swarm's first failure comes some seconds after the start.)
    ASSERT_TRUE(framesUntil([&] { return api() != nullptr && tab.replicaCountsFor(api()->id).recentFailures > 0; }))
        << "no task listing ever showed api failing";
    int64_t seen = tab.snapshot->sequence;
    for (int poll = 0; poll < 10; ++poll) {
        ASSERT_TRUE(framesUntil([&] { return tab.snapshot->sequence > seen; })) << "poll " << poll;
        seen = tab.snapshot->sequence;
        ASSERT_NE(api(), nullptr);
        const swarm::ReplicaCounts& counts = tab.replicaCountsFor(api()->id);
        EXPECT_NE(serviceHealthClass(*api(), counts), ServiceHealth::Ok)
            << "poll " << poll << ": " << counts.running << "/" << counts.desired << " running, "
            << counts.recentFailures << " recent failure(s)";
        EXPECT_GT(counts.recentFailures, 0) << "poll " << poll;
        EXPECT_GT(swarm::serviceHealthCounts(*tab.snapshot).servicesDegraded, 0) << "poll " << poll;
    }
}

} // namespace
} // namespace ovrin
