// A drag in the snippet list names list indexes; the store turns them into positions. Deletes leave gaps and a
// create may choose any position, so these cases start from lists whose positions are not 0..n-1.
#include "connections/ConnectionDb.h"
#include "tests/connections/ConnectionDbTest.h"
#include "tests/connections/SqliteFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ovrin {
namespace {

class SnippetOrderTest : public test::ConnectionDbTest {
protected:
    int add(const std::string& name, int sortOrder = 0) {
        Snippet s;
        s.name = name;
        s.command = "echo " + name;
        s.sortOrder = sortOrder;
        return db().createSnippet(s);
    }
    int idAt(size_t index) { return db().allSnippets().at(index).id; }
    // "name=position" for every snippet in list order.
    std::string order() {
        std::string out;
        for (const auto& s : db().allSnippets()) out += s.name + "=" + std::to_string(s.sortOrder) + " ";
        return out;
    }
};

TEST_F(SnippetOrderTest, AfterDeletingTheFirstOfThreeDraggingIndexZeroToOneSwapsThem) {
    const int a = add("A");
    add("B");
    add("C");
    db().deleteSnippet(a);
    ASSERT_EQ(order(), "B=1 C=2 ");
    ASSERT_TRUE(db().moveSnippetToIndex(idAt(0), 1));
    EXPECT_EQ(order(), "C=0 B=1 ");
}

TEST_F(SnippetOrderTest, WithPositionsZeroTwoThreeDraggingIndexZeroToTwoGivesBCA) {
    add("A", 0);
    add("B", 2);
    add("C", 3);
    ASSERT_EQ(order(), "A=0 B=2 C=3 ");
    ASSERT_TRUE(db().moveSnippetToIndex(idAt(0), 2));
    EXPECT_EQ(order(), "B=0 C=1 A=2 ");
    // Upwards too, and past either end: the index is clamped to the list.
    ASSERT_TRUE(db().moveSnippetToIndex(idAt(2), 0));
    EXPECT_EQ(order(), "A=0 B=1 C=2 ");
    ASSERT_TRUE(db().moveSnippetToIndex(idAt(0), 99));
    EXPECT_EQ(order(), "B=0 C=1 A=2 ");
    ASSERT_TRUE(db().moveSnippetToIndex(idAt(2), -5));
    EXPECT_EQ(order(), "A=0 B=1 C=2 ");
}

// Two snippets on one position (a create that named it) are told apart by id, as the list shows them.
TEST_F(SnippetOrderTest, EqualPositionsFollowTheListOrder) {
    add("A", 5);
    add("B", 5);
    add("C", 1);
    ASSERT_EQ(order(), "C=1 A=5 B=5 ");
    ASSERT_TRUE(db().moveSnippetToIndex(idAt(2), 1));
    EXPECT_EQ(order(), "C=0 B=1 A=2 ");
}

TEST_F(SnippetOrderTest, AnUnknownIdOrAFailedWriteChangesNothingAndLeavesNoTransactionOpen) {
    add("A", 0);
    add("B", 4);
    add("C", 7);
    EXPECT_FALSE(db().moveSnippetToIndex(9999, 0));
    EXPECT_EQ(order(), "A=0 B=4 C=7 ");

    // The last row's renumbering is refused after the first rows were written: all of it must be undone.
    test::execSql(path(), "CREATE TRIGGER refuse BEFORE UPDATE OF sort_order ON snippets WHEN OLD.name = 'A'"
                          " BEGIN SELECT RAISE(ABORT, 'refused'); END");
    EXPECT_FALSE(db().moveSnippetToIndex(idAt(0), 2));
    EXPECT_EQ(order(), "A=0 B=4 C=7 ");
    // Were the transaction still open, this write would be invisible to another connection.
    add("D");
    EXPECT_EQ(test::queryOne(path(), "SELECT count(*) FROM snippets"), "4");
}

} // namespace
} // namespace ovrin
