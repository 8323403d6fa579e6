/*
 * Tests how ConnectionDb stores swarm clusters, their ordered managers and the alert commands.
 * Managers are rows of a table of their own that link a cluster to profiles, so several tests
 * count those rows directly to see that none are left over. Records are built in memory, stored
 * through db() and compared with what is read back.
 */
#include "connections/ConnectionDb.h"
#include "tests/connections/ConnectionDbTest.h"

#include "tests/connections/SqliteFixture.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <memory>

namespace ovrin {
namespace {

class ConnectionDbSwarmTest : public test::ConnectionDbTest {
protected:
    // The profiles share name and host and differ only by id, which is all the manager lists need.
    int profile() {
        ConnectionProfile p;
        p.name = "m";
        p.hostname = "h";
        return db().createProfile(p);
    }
    // Only fills the struct and stores nothing, so a test can change fields before creating the
    // cluster or use it for an update.
    SwarmClusterDef cluster(const std::string& name, std::vector<int> managers = {}) {
        SwarmClusterDef c;
        c.name = name;
        c.managerProfileIds = std::move(managers);
        return c;
    }

};

TEST_F(ConnectionDbSwarmTest, ClusterRoundTripsWithItsManagersInOrder) {
    const int p1 = profile(), p2 = profile(), p3 = profile();
    // The managers are listed out of id order, so the comparison fails if the list comes back
    // sorted by id.
    SwarmClusterDef c = cluster("prod", {p3, p1, p2});
    c.swarmClusterId = "abc";
    c.enabled = false;
    c.allowControl = true;
    // The empty command, the zero interval and the false flag are real values and must come back
    // as such, not be replaced by defaults.
    c.dockerCommand = "";
    c.pollIntervalSec = 15;
    c.taskPollIntervalSec = 0;
    c.lastGoodProfileId = p1;
    const int id = db().createSwarmCluster(c);
    reopen();
    auto all = db().allSwarmClusters();
    ASSERT_EQ(all.size(), 1u);
    c.id = id;
    c.createdAt = all[0].createdAt;
    c.updatedAt = all[0].updatedAt;
    EXPECT_EQ(all[0], c);

    c.managerProfileIds = {p2, p3, 9999, p2};  // unknown profile skipped, a repeat keeps its last place
    c.name = "prod-2";
    db().updateSwarmCluster(c);
    // The update replaces the whole list, which is why p1 is gone. p2 was named first and last,
    // and its last place wins, so it follows p3.
    EXPECT_EQ(db().allSwarmClusters().at(0).managerProfileIds, (std::vector<int>{p3, p2}));
    EXPECT_EQ(db().allSwarmClusters().at(0).name, "prod-2");

    db().deleteProfile(p3);
    EXPECT_EQ(db().allSwarmClusters().at(0).managerProfileIds, (std::vector<int>{p2}));
    db().deleteSwarmCluster(id);
    EXPECT_TRUE(db().allSwarmClusters().empty());
    // Deleting the cluster must take its manager rows along.
    EXPECT_EQ(test::queryOne(path(), "SELECT count(*) FROM swarm_cluster_managers"), "0");
}

TEST_F(ConnectionDbSwarmTest, DuplicateNamesAreRefusedWithoutTouchingManagers) {
    const int p = profile();
    const int first = db().createSwarmCluster(cluster("a", {p}));
    // A taken name makes create answer 0 without an exception, while the update further down
    // throws for the same conflict.
    EXPECT_EQ(db().createSwarmCluster(cluster("a", {p})), 0);
    const int second = db().createSwarmCluster(cluster("b"));
    // The one row belongs to the first cluster; the refused create would have added a second.
    EXPECT_EQ(test::queryOne(path(), "SELECT count(*) FROM swarm_cluster_managers"), "1");

    auto renamed = cluster("a");
    renamed.id = second;
    try {
        db().updateSwarmCluster(renamed);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Failed to update swarm cluster: UNIQUE constraint failed: swarm_clusters.name");
    }
    EXPECT_EQ(db().allSwarmClusters().at(0).id, first);
    EXPECT_EQ(db().allSwarmClusters().at(0).managerProfileIds, (std::vector<int>{p}));
}

TEST_F(ConnectionDbSwarmTest, ClustersAppendInCreationOrderUnlessGivenAPosition) {
    db().createSwarmCluster(cluster("a"));
    db().createSwarmCluster(cluster("b"));
    auto placed = cluster("early");
    placed.sortOrder = 1;
    db().createSwarmCluster(placed);
    db().createSwarmCluster(cluster("c"));
    std::string order;
    for (const auto& c : db().allSwarmClusters()) order += c.name + "=" + std::to_string(c.sortOrder) + " ";
    // b and early share position 1, and the test accepts them in either order. c goes behind the
    // highest position, so it gets 2 although three clusters exist.
    EXPECT_TRUE(order == "a=0 b=1 early=1 c=2 " || order == "a=0 early=1 b=1 c=2 ") << order;
}

TEST_F(ConnectionDbSwarmTest, AlertCommandsKeepTheirDefaultsAndIdOrder) {
    const int first = db().createAlertCommand(SwarmAlertCommandDef{});
    // Shows the defaults as stored, with the columns separated by "|": empty name and arguments,
    // disabled, 60 seconds between runs, no run on resolve, severity warning, 30 seconds of time.
    EXPECT_EQ(test::queryOne(path(), "SELECT name, argv_json, enabled, rate_limit_sec, on_resolved, min_severity,"
                                     " timeout_sec FROM swarm_alert_commands"),
              "||0|60|0|warning|30");
    SwarmAlertCommandDef page;
    page.name = "page";
    page.argvJson = R"(["notify-send","x"])";
    page.enabled = true;
    page.rateLimitSec = 5;
    page.onResolved = true;
    page.minSeverity = "critical";
    page.timeoutSec = 3;
    // The id is put into page so that it can be compared whole with the stored row and then name
    // that row in the update.
    page.id = db().createAlertCommand(page);
    reopen();
    auto all = db().allAlertCommands();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].id, first);
    EXPECT_EQ(all[1], page);

    page.name = "renamed";
    page.enabled = false;
    db().updateAlertCommand(page);
    EXPECT_EQ(db().allAlertCommands().at(1), page);
    db().deleteAlertCommand(first);
    EXPECT_EQ(db().allAlertCommands().size(), 1u);
}

} // namespace
} // namespace ovrin
