/*
 * Drives ConnectionDb's profile and group calls against a real SQLite file: round trips,
 * positions, listing order, search, deletes that reach other tables, and refused foreign keys. The
 * fixture's helpers store a minimal record and hand back its new id, which the tests then read
 * again through db(). Where a state cannot be had through that interface, such as an old
 * timestamp, test::execSql writes it straight into the same file. A test gets its own fixture and
 * so its own database, which is why expected positions can start at 0.
 */
#include "connections/ConnectionDb.h"
#include "tests/connections/ConnectionDbTest.h"

#include "tests/connections/SqliteFixture.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace ovrin {
namespace {

class ConnectionDbProfilesTest : public test::ConnectionDbTest {
protected:

    // An empty host is replaced by one made from the name, so profile("a") is stored with hostname
    // "a.example". Search looks at hosts too, so a search test should pass its own host to keep
    // the name from matching twice.
    int profile(const std::string& name, std::optional<int> group = std::nullopt, const std::string& host = "",
                const std::string& user = "") {
        ConnectionProfile p;
        p.name = name;
        p.hostname = host.empty() ? name + ".example" : host;
        p.username = user;
        p.groupId = group;
        return db().createProfile(p);
    }
    int group(const std::string& name, std::optional<int> parent = std::nullopt) {
        ConnectionGroup g;
        g.name = name;
        g.parentId = parent;
        return db().createGroup(g);
    }
    // Keeps the order of the list, so one comparison checks both which profiles came back and in
    // what sequence.
    std::vector<std::string> names(const std::vector<ConnectionProfile>& list) {
        std::vector<std::string> out;
        for (const auto& p : list) out.push_back(p.name);
        return out;
    }

};

TEST_F(ConnectionDbProfilesTest, EveryProfileFieldRoundTripsThroughReopen) {
    // The jump host and the group have to be stored first: both are foreign keys, and inserting p
    // with an id that has no row would be refused.
    const int jump = profile("bastion");
    const int g = group("Prod");
    ConnectionProfile p;
    p.groupId = g;
    p.name = "web — ü";
    p.hostname = "web.example";
    p.port = 2200;
    p.username = "ops";
    p.authMethod = "key_passphrase";
    p.keyPath = "~/.ssh/id";
    p.credentialRef = "connection:9:web.example";
    p.agentSocket = "/run/agent.sock";
    p.agentIdentityFingerprint = "SHA256:abc";
    p.defaultDir = "/srv";
    p.startupCmd = "tmux a";
    p.notes = "line1\nline2";
    p.jumpHostId = jump;
    p.jumpHostRaw = "me@gw:2222";
    p.colorOverride = "#123456";
    p.cursorShape = "bar";
    p.cursorColor = "#ffffff";
    p.terminalColorScheme = "default-dark";
    p.hideCursorWhenUnfocused = "TRUE";
    p.requireVpn = true;
    p.pluginConfig = R"({"a":1})";
    p.lastConnected = "2024-05-01T10:00:00Z";
    p.connectCount = 4;
    p.sortOrder = 99;  // ignored on create
    const int id = db().createProfile(p);
    reopen();

    auto back = db().getProfile(id);
    ASSERT_TRUE(back);
    // Starts from what was sent and takes over only what the store decides: the id, the two
    // timestamps, and position 0, since the profile is the first in its group whatever sortOrder
    // it carried.
    ConnectionProfile expected = p;
    expected.id = id;
    expected.sortOrder = 0;
    expected.createdAt = back->createdAt;
    expected.updatedAt = back->updatedAt;
    EXPECT_EQ(*back, expected);
    EXPECT_EQ(back->createdAt, back->updatedAt);
    // Twenty characters is the length of a UTC stamp to the whole second, such as
    // 2024-05-01T10:00:00Z.
    EXPECT_EQ(back->createdAt.size(), 20u);
    EXPECT_FALSE(db().getProfile(id + 100));
    EXPECT_FALSE(db().getProfile(0));
}

TEST_F(ConnectionDbProfilesTest, CreatedProfilesAndGroupsAreAppendedToTheirContainer) {
    const int g = group("G");
    ConnectionProfile first;
    first.name = "a";
    first.hostname = "a";
    first.groupId = g;
    first.sortOrder = 40;
    // The same struct is stored twice with sortOrder 40, and the rows land at 0 and 1: create
    // works out the position from the rows already in the group.
    EXPECT_EQ(db().getProfile(db().createProfile(first))->sortOrder, 0);
    EXPECT_EQ(db().getProfile(db().createProfile(first))->sortOrder, 1);

    // Ungrouped profiles at 0, 1 and 5: the next goes to 6; gaps are not repaired.
    profile("x");
    EXPECT_EQ(db().getProfile(profile("y"))->sortOrder, 1);
    // z is created at 2 and then moved to 5. Unlike create, updateProfile writes the sortOrder it
    // is given, which is how a gap can arise here.
    auto z = *db().getProfile(profile("z"));
    z.sortOrder = 5;
    db().updateProfile(z);
    EXPECT_EQ(db().getProfile(profile("w"))->sortOrder, 6);

    // Groups are numbered among the groups with the same parent, apart from profiles: s1 gets 0
    // although g already holds profiles at 0 and 1.
    const int sub1 = group("s1", g);
    const int sub2 = group("s2", g);
    EXPECT_EQ(db().allGroups().size(), 3u);
    auto groups = db().allGroups();
    // Only for ids known to be in groups, because the iterator is dereferenced directly. The group
    // is returned as a copy.
    auto find = [&](int id) { return *std::find_if(groups.begin(), groups.end(), [&](auto& gr) { return gr.id == id; }); };
    EXPECT_EQ(find(sub1).sortOrder, 0);
    EXPECT_EQ(find(sub2).sortOrder, 1);
    EXPECT_EQ(find(g).sortOrder, 0);
}

TEST_F(ConnectionDbProfilesTest, ListingsAreOrderedByContainerThenPosition) {
    const int g1 = group("g1");
    const int g2 = group("g2");
    profile("in-g2", g2);
    profile("loose-1");
    profile("in-g1", g1);
    profile("loose-2");
    // The inserts are mixed on purpose: in-g2 is stored first but listed last, so neither
    // insertion order nor id order would give this result. Ungrouped profiles lead, then the
    // groups in turn.
    EXPECT_EQ(names(db().allProfiles()), (std::vector<std::string>{"loose-1", "loose-2", "in-g1", "in-g2"}));
    // nullopt selects the profiles without a group, not the profiles of all groups.
    EXPECT_EQ(names(db().profilesInGroup(std::nullopt)), (std::vector<std::string>{"loose-1", "loose-2"}));
    EXPECT_EQ(names(db().profilesInGroup(g2)), (std::vector<std::string>{"in-g2"}));

    group("child", g1);
    auto groups = db().allGroups();
    ASSERT_EQ(groups.size(), 3u);
    // Top-level groups come before nested ones. child has position 0 under g1, yet it follows g2,
    // which has position 1 at the top level.
    EXPECT_EQ(groups[0].name, "g1");
    EXPECT_EQ(groups[1].name, "g2");
    EXPECT_EQ(groups[2].name, "child");
}

TEST_F(ConnectionDbProfilesTest, SearchMatchesNameHostOrUserWithoutCaseAndSortsByName) {
    profile("prod-web", std::nullopt, "10.0.0.1");
    profile("Web-1", std::nullopt, "10.0.0.2");
    profile("db", std::nullopt, "10.0.0.3", "webadmin");
    profile("cache", std::nullopt, "10.0.0.4", "root");
    profile("archive", std::nullopt, "WEB.internal");

    // The hits come from different columns: archive by its host, db by its user, the other two by
    // name. Sorting ignores case as well, otherwise the capital in "Web-1" would put it in front
    // of "archive".
    EXPECT_EQ(names(db().searchProfiles("web")),
              (std::vector<std::string>{"archive", "db", "prod-web", "Web-1"}));
    EXPECT_EQ(names(db().searchProfiles("")).size(), 5u);
    EXPECT_EQ(names(db().searchProfiles("_")).size(), 5u);  // the user's '_' is a wildcard
    EXPECT_TRUE(db().searchProfiles("nothing-like-it").empty());
    // Bound, not spliced: quotes in the query are only text.
    EXPECT_TRUE(db().searchProfiles("' OR 1=1 --").empty());
}

TEST_F(ConnectionDbProfilesTest, DeletingAProfileReachesEverythingThatPointsAtIt) {
    const int jump = profile("jump");
    ConnectionProfile target;
    target.name = "target";
    target.hostname = "t";
    target.jumpHostId = jump;
    const int targetId = db().createProfile(target);
    PortForwardDef forward;
    forward.connectionId = jump;
    forward.localPort = 8080;
    db().createPortForward(forward);
    SwarmClusterDef cluster;
    cluster.name = "c";
    cluster.lastGoodProfileId = jump;
    cluster.managerProfileIds = {jump, targetId};
    db().createSwarmCluster(cluster);

    // The profile is now referenced from four places: a jump host, a port forward, a cluster's
    // last good profile and its manager list. The forward belongs to the profile and goes with it;
    // the other owners stay and only lose the reference.
    db().deleteProfile(jump);

    EXPECT_FALSE(db().getProfile(jump));
    EXPECT_EQ(db().getProfile(targetId)->jumpHostId, std::nullopt);
    EXPECT_TRUE(db().allPortForwards().empty());
    auto clusters = db().allSwarmClusters();
    // A cluster says "no profile" with 0, where a profile's jumpHostId uses nullopt.
    EXPECT_EQ(clusters.at(0).lastGoodProfileId, 0);
    EXPECT_EQ(clusters.at(0).managerProfileIds, (std::vector<int>{targetId}));
    // Ids are never handed out again, so a secret keyed by the old id cannot pass to a new profile.
    EXPECT_GT(profile("new"), targetId);
}

TEST_F(ConnectionDbProfilesTest, DeletingAGroupRemovesItsSubtreeAndUngroupsItsMembers) {
    // A chain of three levels, with a profile at the top, another at the bottom and an object
    // storage connection in the middle, so members of nested groups are checked as well as direct
    // ones.
    const int top = group("top");
    const int mid = group("mid", top);
    const int leaf = group("leaf", mid);
    const int keep = group("other");
    const int a = profile("a", top);
    const int b = profile("b", leaf);
    auto bBefore = *db().getProfile(b);
    S3ConnectionDef s3;
    s3.name = "bucket";
    s3.endpointUrl = "https://s3.example";
    s3.groupId = mid;
    const int s3Id = db().createS3Connection(s3);

    db().deleteGroup(top);

    auto groups = db().allGroups();
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].id, keep);
    EXPECT_EQ(db().getProfile(a)->groupId, std::nullopt);
    EXPECT_EQ(db().getProfile(b)->groupId, std::nullopt);
    // Losing the group does not renumber the profile: b keeps the position it had in leaf, even if
    // another ungrouped profile holds the same one.
    EXPECT_EQ(db().getProfile(b)->sortOrder, bBefore.sortOrder);
    EXPECT_EQ(db().getS3Connection(s3Id)->groupId, 0);
    db().deleteGroup(12345);  // nothing to delete: no error
}

TEST_F(ConnectionDbProfilesTest, UpdatesWriteEveryFieldAndStampOnlyUpdatedAt) {
    const int id = profile("a");
    // Timestamps have one-second steps, so an update made right after the create could produce the
    // same text. Moving both stamps to 2001 makes a changed updatedAt certain to show.
    test::execSql(path(), "UPDATE connection_profiles SET created_at = '2001-01-01T00:00:00Z',"
                          " updated_at = '2001-01-01T00:00:00Z'");
    auto p = *db().getProfile(id);
    p.name = "renamed";
    p.port = 2022;
    p.connectCount = 9;
    p.sortOrder = 12;
    db().updateProfile(p);
    auto back = *db().getProfile(id);
    EXPECT_EQ(back.name, "renamed");
    EXPECT_EQ(back.connectCount, 9);
    EXPECT_EQ(back.sortOrder, 12);
    EXPECT_EQ(back.createdAt, "2001-01-01T00:00:00Z");
    EXPECT_NE(back.updatedAt, "2001-01-01T00:00:00Z");

    p.id = 999;
    db().updateProfile(p);  // no such row: nothing changes, nothing thrown
    EXPECT_EQ(db().allProfiles().size(), 1u);

    // Counting goes on from the 9 written by the update, so two connects give 11. Each call also
    // sets lastConnected and updatedAt to the same time.
    db().recordConnect(id);
    db().recordConnect(id);
    back = *db().getProfile(id);
    EXPECT_EQ(back.connectCount, 11);
    EXPECT_EQ(back.lastConnected, back.updatedAt);
    EXPECT_FALSE(back.lastConnected.empty());
}

TEST_F(ConnectionDbProfilesTest, ConstraintFailuresCarryTheOperationsPrefix) {
    const int id = profile("a");
    const int g = group("g");
    ConnectionProfile badGroup;
    badGroup.name = "x";
    badGroup.hostname = "x";
    badGroup.groupId = 777;
    ConnectionGroup badParent;
    badParent.name = "y";
    badParent.parentId = 777;
    // The update cases start from stored rows and spoil one reference. With an unknown id the
    // update would match no row, and nothing would be thrown.
    auto withBadParent = db().allGroups().at(0);
    withBadParent.parentId = 888;
    auto withBadJump = *db().getProfile(id);
    withBadJump.jumpHostId = 555;
    PortForwardDef orphan;
    orphan.connectionId = 4242;

    struct Case {
        const char* what;
        // The call is wrapped in a function so that it runs inside the loop's try block and not
        // while the table is being built.
        std::function<void()> run;
        const char* message;
    };
    const Case cases[] = {
        {"create profile", [&] { db().createProfile(badGroup); }, "Failed to create profile: FOREIGN KEY constraint failed"},
        {"update profile", [&] { db().updateProfile(withBadJump); }, "Failed to update profile: FOREIGN KEY constraint failed"},
        {"create group", [&] { db().createGroup(badParent); }, "Failed to create group: FOREIGN KEY constraint failed"},
        {"update group", [&] { db().updateGroup(withBadParent); }, "Failed to update group: FOREIGN KEY constraint failed"},
        {"create forward", [&] { db().createPortForward(orphan); },
         "Failed to create port forward: FOREIGN KEY constraint failed"},
    };
    for (const auto& c : cases) {
        try {
            c.run();
            // ADD_FAILURE records the miss and carries on, so the remaining cases still run.
            ADD_FAILURE() << c.what << " did not throw";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.message) << c.what;
        }
    }
    // A refused write must leave the old row as it was: the profile still has no jump host, and g
    // is still the only group.
    EXPECT_EQ(db().getProfile(id)->jumpHostId, std::nullopt);
    EXPECT_EQ(db().allGroups().size(), 1u);
    EXPECT_EQ(db().allGroups().at(0).id, g);
}

} // namespace
} // namespace ovrin
