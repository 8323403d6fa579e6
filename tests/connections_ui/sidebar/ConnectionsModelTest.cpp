/*
 * Checks the data side of the connections sidebar: what the model shows for the groups, profiles
 * and object storage stored in a real database file, and how clicks change the selection. The
 * model tests write rows straight to the database and then build the model or reload it, since it
 * shows what it last read; duplicating, moving and deleting through the model reload it by
 * themselves. The selection tests need no database: they replay clicks over a fixed row order,
 * then compare the selected rows and whether an anchor for range clicks remains.
 */
#include "connections_ui/sidebar/ConnectionsModel.h"

#include "connections/ConnectionDb.h"
#include "connections/InMemoryCredentialStore.h"
#include "connections_ui/sidebar/ConnectionSelection.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace ovrin {
namespace {

class ConnectionsModelTest : public ::testing::Test {
protected:
    int group(const std::string& name) {
        ConnectionGroup g;
        g.name = name;
        g.color = "#112233";
        return db.createGroup(g);
    }
    // An empty groupId means ungrouped here, while object storage below marks the same thing with
    // 0.
    int profile(const std::string& name, const std::string& host, std::optional<int> groupId = std::nullopt) {
        ConnectionProfile p;
        p.name = name;
        p.hostname = host;
        p.groupId = groupId;
        return db.createProfile(p);
    }
    int s3(const std::string& name, int groupId = 0) {
        S3ConnectionDef c;
        c.name = name;
        c.endpointUrl = "https://minio.lan:9000/path";
        c.groupId = groupId;
        return db.createS3Connection(c);
    }
    static std::vector<std::string> names(const std::vector<ConnectionProfile>& ps) {
        std::vector<std::string> out;
        for (const auto& p : ps) out.push_back(p.name);
        return out;
    }

    // Must stand before db: the database file lives in this directory, and members are destroyed
    // in reverse order, so the database goes first and the directory after it.
    test::TempDir dir;
    ConnectionDb db{(dir / "connections.db").string()};
};

TEST_F(ConnectionsModelTest, EmptyDatabaseShowsNothing) {
    ConnectionsModel m(db);
    EXPECT_TRUE(m.visibleGroups().empty());
    EXPECT_TRUE(m.visibleProfiles().empty());
    EXPECT_EQ(m.visibleConnectionCount(), 0);
    // Written past the model, so it stays unseen until reload().
    group("empty");
    m.reload();
    EXPECT_EQ(m.visibleGroups().size(), 1u);
    EXPECT_EQ(m.visibleConnectionCount(), 0) << "groups are not connections";
}

TEST_F(ConnectionsModelTest, GroupsHoldTheirProfilesAndObjectStorageInDatabaseOrder) {
    const int prod = group("prod");
    const int dev = group("dev");
    profile("db", "db.lan", prod);
    profile("web", "web.lan", prod);
    profile("loose", "loose.lan");
    s3("bucket-a", prod);
    // The group exists when the object storage is stored and is deleted before the model is built,
    // so the model has to find a place for a connection whose group is gone.
    const int gone = group("gone");
    s3("orphan", gone);
    db.deleteGroup(gone);
    s3("plain");
    ConnectionsModel m(db);
    ASSERT_EQ(m.visibleGroups().size(), 2u);
    EXPECT_EQ(m.visibleGroups()[0].id, prod);
    EXPECT_EQ(m.visibleGroups()[1].id, dev);
    EXPECT_EQ(names(m.visibleGroups()[0].profiles), (std::vector<std::string>{"db", "web"}));
    ASSERT_EQ(m.visibleGroups()[0].s3Connections.size(), 1u);
    EXPECT_EQ(m.visibleGroups()[0].s3Connections[0].name, "bucket-a");
    // This list holds just the ungrouped profiles; those of a group are found inside it.
    EXPECT_EQ(names(m.visibleProfiles()), (std::vector<std::string>{"loose"}));
    ASSERT_EQ(m.visibleS3().size(), 2u) << "a connection of a missing group shows as ungrouped";
    // Three profiles (db, web, loose) and three object storages (bucket-a, orphan, plain), grouped
    // or not; the two groups add nothing.
    EXPECT_EQ(m.visibleConnectionCount(), 6);
}

TEST_F(ConnectionsModelTest, FilterMatchesFieldsAndGroupNames) {
    const int web = group("Webservers");
    const int other = group("other");
    group("lonely");
    profile("alpha", "web-01", web);
    profile("beta", "db-01", web);
    ConnectionProfile noted;
    noted.name = "gamma";
    noted.hostname = "x";
    noted.notes = "has a space";
    noted.groupId = other;
    db.createProfile(noted);
    profile("ÉTÉ", "h");
    s3("Archive");
    ConnectionsModel m(db);

    // Case is ignored. Beta has no "web" in its name or host, so it is kept through the group name
    // "Webservers" alone.
    m.setFilter("WEB");
    EXPECT_TRUE(m.isFiltering());
    ASSERT_EQ(m.visibleGroups().size(), 1u);
    EXPECT_EQ(m.visibleGroups()[0].profiles.size(), 2u) << "a matching group name keeps every member";

    // No group name matches now, so each member has to match by itself: alpha drops out, and
    // groups left without a match are hidden.
    m.setFilter("db-01");
    ASSERT_EQ(m.visibleGroups().size(), 1u);
    EXPECT_EQ(names(m.visibleGroups()[0].profiles), (std::vector<std::string>{"beta"}));

    // A lone space is a real filter and is not trimmed away: it finds gamma by the spaces in its
    // notes, the one field here that has any.
    m.setFilter(" ");
    EXPECT_EQ(m.visibleConnectionCount(), 1);
    EXPECT_EQ(m.visibleGroups()[0].profiles[0].name, "gamma");

    m.setFilter("lonely");
    EXPECT_EQ(m.visibleGroups().size(), 1u);
    EXPECT_EQ(m.visibleConnectionCount(), 0) << "an empty group kept by its name counts nothing";

    m.setFilter("été");
    EXPECT_EQ(m.visibleConnectionCount(), 0) << "only ASCII letters fold";
    // The accented letter is typed just as it is stored, so it matches byte for byte; a plain T
    // would match in either case.
    m.setFilter("ÉT");
    EXPECT_EQ(m.visibleConnectionCount(), 1);

    m.setFilter("minio");
    EXPECT_EQ(m.visibleS3().size(), 1u) << "object storage matches on its endpoint";

    m.setFilter("nothing-like-this");
    // Stored after the filter was set, so the count of 1 needs both the new row and the old
    // filter.
    profile("nothing-like-this-one", "h");
    m.reload();
    EXPECT_EQ(m.visibleConnectionCount(), 1) << "the filter survives a reload";
}

TEST_F(ConnectionsModelTest, DuplicateCopiesTheProfileWithItsOwnPassword) {
    InMemoryCredentialStore store;
    const int g = group("g");
    ConnectionProfile p;
    p.name = "db";
    p.hostname = "db.lan";
    p.groupId = g;
    p.connectCount = 7;
    p.lastConnected = "2026-01-01T00:00:00Z";
    // The key under which the password is stored. The copy must get a key of its own, or both
    // profiles would share one password entry.
    p.credentialRef = "connection:1:db.lan";
    p.pluginConfig = R"({"x":{"enabled":true}})";
    const int id = db.createProfile(p);
    store.store(p.credentialRef, "secret");

    ConnectionsModel m(db);
    m.setCredentialStore(&store);
    const int a = m.duplicateProfile(id);
    // A second copy of the same profile gets the same name as the first: names need not be unique,
    // only ids.
    const int b = m.duplicateProfile(id);
    ASSERT_GT(a, 0);
    auto copy = *db.getProfile(a);
    EXPECT_EQ(copy.name, "db (copy)");
    EXPECT_EQ(db.getProfile(b)->name, "db (copy)");
    // The history starts anew in a copy, while the group and the plugin settings are carried over.
    EXPECT_EQ(copy.connectCount, 0);
    EXPECT_TRUE(copy.lastConnected.empty());
    EXPECT_EQ(copy.groupId, g);
    EXPECT_EQ(copy.pluginConfig, p.pluginConfig);
    EXPECT_NE(copy.credentialRef, p.credentialRef);
    EXPECT_EQ(store.load(copy.credentialRef), "secret");
    EXPECT_EQ(m.visibleGroups()[0].profiles.size(), 3u) << "the model reloaded";
    // An unknown id is answered with -1 rather than an exception.
    EXPECT_EQ(m.duplicateProfile(12345), -1);
}

TEST_F(ConnectionsModelTest, DeletesAndMovesReload) {
    const int g1 = group("one");
    const int g2 = group("two");
    const int p = profile("p", "h", g1);
    const int c = s3("bucket", g1);
    s3("other", g2);
    ConnectionsModel m(db);

    m.moveS3Connection(c, g2);
    ASSERT_EQ(m.visibleGroups()[1].s3Connections.size(), 2u);
    EXPECT_EQ(m.visibleGroups()[1].s3Connections[1].id, c) << "moved to the end of its new group";
    // Group 0 takes the connection out of its group.
    m.moveS3Connection(c, 0);
    EXPECT_EQ(m.visibleS3().size(), 1u);

    // Group "one" still holds p at this point, so the delete has a member to set free.
    m.deleteGroup(g1);
    EXPECT_EQ(m.visibleGroups().size(), 1u);
    EXPECT_EQ(names(m.visibleProfiles()), (std::vector<std::string>{"p"})) << "members become ungrouped";
    m.deleteProfile(p);
    m.deleteProfile(p);  // gone already: nothing happens
    EXPECT_TRUE(m.visibleProfiles().empty());
}

TEST_F(ConnectionsModelTest, FailedWriteKeepsTheShownState) {
    const int p = profile("p", "h");
    ConnectionsModel m(db);
    ConnectionProfile bad = *db.getProfile(p);
    bad.groupId = 4242;  // violates the foreign key
    // The write is refused before the model changes what it shows, so the row below still has no
    // group. A caller has to expect the exception.
    EXPECT_THROW(m.updateProfile(bad), std::runtime_error);
    EXPECT_FALSE(m.visibleProfiles()[0].groupId.has_value());
}

// ---- selection ----

struct SelectStep {
    // One click: the row it lands on, and whether it toggles that row or extends a range to it.
    ConnectionRef ref;
    bool toggle, range;
};
struct SelectCase {
    const char* name;
    std::vector<SelectStep> steps;
    std::vector<ConnectionRef> expected;
    // Whether an anchor is expected after the last step. It can outlive an empty selection.
    bool anchorKept;
};

class ConnectionSelectionTest : public ::testing::TestWithParam<SelectCase> {};

// Each is a kind and an id. C has another kind than the rest, so ranges are also tried across
// kinds; Hidden is left out of kOrder, like a row the tree does not show.
const ConnectionRef A{0, 1}, B{0, 2}, C{1, 3}, D{0, 4}, Hidden{0, 99};
const std::vector<ConnectionRef> kOrder{A, B, C, D};

// All steps of a case act on one selection that starts empty, so each click builds on the one
// before.
TEST_P(ConnectionSelectionTest, FollowsClickModifiers) {
    const auto& c = GetParam();
    ConnectionSelection s;
    for (const auto& step : c.steps) s.select(step.ref, step.toggle, step.range, kOrder);
    EXPECT_EQ(s.refs(), c.expected) << c.name;
    EXPECT_EQ(s.hasAnchor(), c.anchorKept) << c.name;
}

// A range replaces the earlier selection and leaves the anchor where it was: after B, shift+D
// gives B to D, and shift+A then gives A to B, not A to D. When toggle and range are both set,
// toggle wins, so A then ctrl+shift on C gives A and C without B.
INSTANTIATE_TEST_SUITE_P(Clicks, ConnectionSelectionTest, ::testing::Values(
    SelectCase{"plain click", {{A, false, false}, {C, false, false}}, {C}, true},
    SelectCase{"shift without anchor selects the row", {{C, false, true}}, {C}, true},
    SelectCase{"shift range in tree order", {{D, false, false}, {B, false, true}}, {B, C, D}, true},
    SelectCase{"shift pivots on the same anchor", {{B, false, false}, {D, false, true}, {A, false, true}}, {A, B}, true},
    SelectCase{"shift to a hidden row changes nothing", {{B, false, false}, {Hidden, false, true}}, {B}, true},
    SelectCase{"ctrl+shift toggles", {{A, false, false}, {C, true, true}}, {A, C}, true},
    SelectCase{"ctrl on the only row empties but keeps the anchor", {{A, false, false}, {A, true, false}}, {}, true}));

TEST(ConnectionSelectionOps, RemoveRetainAndProfileIds) {
    ConnectionSelection s;
    s.select(A, false, false, kOrder);
    s.select(C, true, false, kOrder);
    s.select(D, true, false, kOrder);
    // C is selected too, but it is not a profile, so its id 3 is left out.
    EXPECT_EQ(s.selectedProfileIds(), (std::vector<int32_t>{1, 4}));
    s.retainIf([](const ConnectionRef& r) { return r.kind == ConnectionRef::Profile; });
    EXPECT_EQ(s.refs(), (std::vector<ConnectionRef>{A, D}));
    EXPECT_TRUE(s.hasAnchor()) << "the anchor D was kept";
    s.remove(D);
    // D was the last row clicked and so the anchor. Removing it clears the anchor, although A is
    // still selected.
    EXPECT_FALSE(s.hasAnchor());
    EXPECT_TRUE(s.contains(A));
}

} // namespace
} // namespace ovrin
