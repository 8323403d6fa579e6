/*
 * Covers what ConnectionDb keeps beside profiles: object storage connections, port forwards and
 * snippets, along with the conversions for snippet columns and parse modes. Tests write and read
 * through db(), and turn to test::queryOne or test::execSql where the stored form itself matters.
 * The round-trip tests call reopen() between writing and reading, so the values have to come from
 * the file and not from the old object.
 */
#include "connections/ConnectionDb.h"
#include "tests/connections/ConnectionDbTest.h"

#include "tests/connections/SqliteFixture.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <memory>

namespace ovrin {
namespace {

class ConnectionDbRecordsTest : public test::ConnectionDbTest {
protected:
    // Both defaults have a meaning: group 0 is "ungrouped", and sortOrder 0 asks the store to
    // append.
    int s3(const std::string& name, int group = 0, int sortOrder = 0) {
        S3ConnectionDef c;
        c.name = name;
        c.endpointUrl = "https://s3.example";
        c.groupId = group;
        c.sortOrder = sortOrder;
        return db().createS3Connection(c);
    }
    int groupId(const std::string& name) {
        ConnectionGroup g;
        g.name = name;
        return db().createGroup(g);
    }
    int snippet(const std::string& name) {
        Snippet s;
        s.name = name;
        s.command = "echo " + name;
        return db().createSnippet(s);
    }
    // Gives "a=0 b=1 " with a space after the last entry too, which the expected strings have to
    // include. Order and positions are thus checked in one comparison.
    std::string snippetOrder() {
        std::string out;
        for (const auto& s : db().allSnippets()) out += s.name + "=" + std::to_string(s.sortOrder) + " ";
        return out;
    }

};

TEST_F(ConnectionDbRecordsTest, ObjectStorageConnectionRoundTripsThroughReopen) {
    const int g = groupId("g");
    S3ConnectionDef c;
    c.groupId = g;
    c.name = "backups";
    c.endpointUrl = "https://s3.eu.example";
    c.region = "eu-central-1";
    c.addressingStyle = "path";
    c.accessKeyId = "AKIA1";
    c.credentialRef = "s3-connection:1";
    c.tlsVerify = false;
    c.caBundlePath = "/etc/ca.pem";
    c.defaultBucket = "logs";
    c.color = "#00ff00";
    const int id = db().createS3Connection(c);
    reopen();
    auto back = db().getS3Connection(id);
    ASSERT_TRUE(back);
    c.id = id;
    c.createdAt = back->createdAt;
    c.updatedAt = back->updatedAt;
    EXPECT_EQ(*back, c);
    EXPECT_FALSE(back->createdAt.empty());

    back->name = "renamed";
    // A negative group id counts as ungrouped, just like 0. It is stored as NULL, which keeps the
    // foreign key satisfied, and is read back as 0.
    back->groupId = -1;
    db().updateS3Connection(*back);
    EXPECT_EQ(db().getS3Connection(id)->name, "renamed");
    EXPECT_EQ(test::queryOne(path(), "SELECT group_id FROM s3_connections"), "NULL");
    EXPECT_EQ(db().getS3Connection(id)->groupId, 0);

    db().deleteS3Connection(id);
    EXPECT_FALSE(db().getS3Connection(id));
    EXPECT_EQ(s3("bad-group", 999), 0);  // failures answer 0, not an exception
}

TEST_F(ConnectionDbRecordsTest, ObjectStoragePositionsAppendUnlessGivenAndMovesGoToTheEnd) {
    const int g = groupId("g");
    const int empty = groupId("empty");
    s3("a", g);
    s3("b", g);
    const int c = s3("c", g);
    EXPECT_EQ(db().getS3Connection(c)->sortOrder, 2);
    // A position other than 0 is taken as given, even if it leaves a gap after 2.
    EXPECT_EQ(db().getS3Connection(s3("seven", g, 7))->sortOrder, 7);
    const int loose = s3("loose");
    EXPECT_EQ(db().getS3Connection(loose)->sortOrder, 0);

    // A move takes the next free position at the end of the target: 0 in the empty group, then 1
    // among the ungrouped, where loose already holds 0.
    db().moveS3ConnectionToGroup(c, empty);
    EXPECT_EQ(db().getS3Connection(c)->groupId, empty);
    EXPECT_EQ(db().getS3Connection(c)->sortOrder, 0);
    db().moveS3ConnectionToGroup(c, 0);
    EXPECT_EQ(db().getS3Connection(c)->groupId, 0);
    EXPECT_EQ(db().getS3Connection(c)->sortOrder, 1);
    // c is at 1 by now, so loose goes from 0 to 2 and position 0 is left vacant.
    db().moveS3ConnectionToGroup(loose, -3);  // already ungrouped: goes to the end
    EXPECT_EQ(db().getS3Connection(loose)->sortOrder, 2);
}

TEST_F(ConnectionDbRecordsTest, ObjectStorageListingOrdersByGroupPositionNameAndId) {
    const int g = groupId("g");
    s3("zeta", g, 1);
    s3("Beta", 0, 4);
    s3("alpha", 0, 4);
    s3("first", g, 0);  // 0 = append: position 2
    s3("ALPHA", 0, 4);
    std::string order;
    for (const auto& c : db().allS3Connections()) order += c.name + " ";
    // The ungrouped three come first and share position 4, so the name decides, ignoring case:
    // both alphas before Beta. The alphas tie on name as well, so the one created first leads.
    // Inside g, zeta at 1 precedes first at 2.
    EXPECT_EQ(order, "alpha ALPHA Beta zeta first ");
}

TEST_F(ConnectionDbRecordsTest, PortForwardsRoundTripAndKeepTheirKindAndOwner) {
    ConnectionProfile p;
    p.name = "p";
    p.hostname = "h";
    const int a = db().createProfile(p);
    const int b = db().createProfile(p);
    PortForwardDef f;
    f.connectionId = b;
    f.label = "db";
    f.type = PortForwardType::Remote;
    f.localHost = "0.0.0.0";
    f.localPort = 5432;
    f.remoteHost = "db.internal";
    f.remotePort = 5433;
    f.autoStart = true;
    const int first = db().createPortForward(f);
    // The cast yields a kind that the store writes as "local", which the query on the second row
    // confirms.
    f.type = static_cast<PortForwardType>(7);
    f.connectionId = a;
    const int second = db().createPortForward(f);
    reopen();

    auto forB = db().portForwardsFor(b);
    ASSERT_EQ(forB.size(), 1u);
    // f has been changed for the second forward since it was first stored, so its owner and kind
    // are put back to what the first one had.
    PortForwardDef expected = f;
    expected.id = first;
    expected.connectionId = b;
    expected.type = PortForwardType::Remote;
    expected.createdAt = forB[0].createdAt;
    expected.updatedAt = forB[0].updatedAt;
    EXPECT_EQ(forB[0], expected);
    EXPECT_EQ(test::queryOne(path(), "SELECT type FROM port_forwards WHERE id = " + std::to_string(second)), "local");

    auto all = db().allPortForwards();
    ASSERT_EQ(all.size(), 2u);
    // The second forward has the higher id but belongs to the profile with the lower one, so the
    // owner must count before the id.
    EXPECT_EQ(all[0].connectionId, a);  // by owner, then id

    // The text is written directly so that only the reading side of the conversion is tested.
    test::execSql(path(), "UPDATE port_forwards SET type = 'dynamic' WHERE id = " + std::to_string(second));
    EXPECT_EQ(db().portForwardsFor(a).at(0).type, PortForwardType::Dynamic);

    auto moved = forB[0];
    moved.connectionId = a;  // the owner never changes through an update
    moved.label = "renamed";
    db().updatePortForward(moved);
    EXPECT_EQ(db().portForwardsFor(b).at(0).label, "renamed");
    db().deletePortForward(first);
    EXPECT_TRUE(db().portForwardsFor(b).empty());
}

TEST_F(ConnectionDbRecordsTest, SnippetFieldsAndTheirStoredFormsRoundTrip) {
    Snippet s;
    s.name = "disk";
    s.command = "df -h\nfree -m";
    s.tableMode = 2;
    s.delimiter = ';';
    s.hasHeader = false;
    s.skipLines = 1;
    // The empty name in the middle has to survive, or "port" would move from the third column to
    // the second.
    s.columns = {"host", "", "port"};
    const int id = db().createSnippet(s);
    reopen();
    auto back = db().allSnippets().at(0);
    s.id = id;
    s.createdAt = back.createdAt;
    s.updatedAt = back.updatedAt;
    EXPECT_EQ(back, s);

    back.sortOrder = 40;  // not written by an update
    back.name = "disk2";
    db().updateSnippet(back);
    EXPECT_EQ(db().allSnippets().at(0).sortOrder, 0);
    EXPECT_EQ(db().allSnippets().at(0).name, "disk2");

    // Stored text that cannot be used falls back on reading: an empty delimiter becomes a comma,
    // and "Delimited" becomes mode 0, because mode names are matched with their case.
    test::execSql(path(), "UPDATE snippets SET delimiter = '', table_mode = 'Delimited'");
    EXPECT_EQ(db().allSnippets().at(0).delimiter, ',');
    EXPECT_EQ(db().allSnippets().at(0).tableMode, 0);
}

TEST(SnippetColumnsTest, StoredTextDropsOnlyLeadingAndOneTrailingEmptyName) {
    struct Case {
        std::vector<std::string> in;
        std::string stored;
        std::vector<std::string> out;
    };
    // Names are joined with newlines. An empty name at the front is lost when joining, and one at
    // the end when splitting: {"a", "", ""} is stored as "a\n\n" and comes back as {"a", ""}. A
    // name that contains a newline comes back as two names.
    const Case cases[] = {
        {{"host", "", "port"}, "host\n\nport", {"host", "", "port"}},
        {{"", "a"}, "a", {"a"}},
        {{"a", ""}, "a\n", {"a"}},
        {{"a", "", ""}, "a\n\n", {"a", ""}},
        {{}, "", {}},
        {{"two\nlines"}, "two\nlines", {"two", "lines"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(joinSnippetColumns(c.in), c.stored);
        EXPECT_EQ(splitSnippetColumns(c.stored), c.out) << c.stored;
    }
    // Unknown input does not fail in either direction: an unknown number gives "none", and a name
    // in the wrong case gives 0.
    EXPECT_EQ(snippetParseModeName(1), "whitespace");
    EXPECT_EQ(snippetParseModeName(9), "none");
    EXPECT_EQ(snippetParseModeFromName("delimited"), 2);
    EXPECT_EQ(snippetParseModeFromName("WHITESPACE"), 0);
}

// from is an index into the snippets in creation order, to is the target position, and order is
// the expected result in snippetOrder()'s format.
struct MoveCase {
    int from;
    int to;
    const char* order;
};
class SnippetMoveTest : public ConnectionDbRecordsTest, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(SnippetMoveTest, MovingShiftsTheSnippetsInBetween) {
    // A braced list is evaluated from left to right, so a to d are sure to get positions 0 to 3.
    const int ids[] = {snippet("a"), snippet("b"), snippet("c"), snippet("d")};
    db().moveSnippet(ids[GetParam().from], GetParam().to);
    EXPECT_EQ(snippetOrder(), GetParam().order);
}

// One move up, one move down and one to its own place. Moving d from 3 to 1 pushes b and c up by
// one; moving a from 0 to 2 pulls b and c down by one.
INSTANTIATE_TEST_SUITE_P(ConnectionDb, SnippetMoveTest,
                         ::testing::Values(MoveCase{3, 1, "a=0 d=1 b=2 c=3 "}, MoveCase{0, 2, "b=0 c=1 a=2 d=3 "},
                                           MoveCase{2, 2, "a=0 b=1 c=2 d=3 "}));

TEST_F(ConnectionDbRecordsTest, SnippetsAppendAndAFailedMoveChangesNothingAndLeavesNoTransactionOpen) {
    snippet("a");
    snippet("b");
    Snippet fixed;
    fixed.name = "fixed";
    fixed.command = "true";
    fixed.sortOrder = 9;
    db().createSnippet(fixed);
    EXPECT_EQ(snippetOrder(), "a=0 b=1 fixed=9 ");
    // Appending goes by the highest position and not by the number of rows: after 9 comes 10.
    snippet("c");
    EXPECT_EQ(snippetOrder(), "a=0 b=1 fixed=9 c=10 ");

    // An unknown id is ignored without an exception. The refused move further down does not throw
    // either, so the order is what tells whether anything changed.
    db().moveSnippet(9999, 0);
    // The final placement is refused half-way through the move: the shift already made must be undone.
    test::execSql(path(), "CREATE TRIGGER refuse BEFORE UPDATE OF sort_order ON snippets WHEN NEW.sort_order = 0"
                          " AND OLD.name = 'c' BEGIN SELECT RAISE(ABORT, 'refused'); END");
    db().moveSnippet(db().allSnippets().back().id, 0);
    EXPECT_EQ(snippetOrder(), "a=0 b=1 fixed=9 c=10 ");

    // Were a transaction still open, this write would be invisible to another connection.
    snippet("d");
    EXPECT_EQ(test::queryOne(path(), "SELECT count(*) FROM snippets"), "5");
    // Deleting does not close the gap: the list now starts at position 1.
    db().deleteSnippet(db().allSnippets().front().id);
    EXPECT_EQ(snippetOrder(), "b=1 fixed=9 c=10 d=11 ");
}

} // namespace
} // namespace ovrin
