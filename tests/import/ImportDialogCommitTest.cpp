/*
 * Follows an import into a real database to show that a batch is written whole or not at all. A
 * trigger makes the database refuse one chosen row; the tests then check the exception, the rows
 * on disk and the dialog, which has to stay open with the reason. The same batch of three profiles
 * serves all tests, with the refused row in the middle, so that one insert has already succeeded
 * when the failure comes.
 */
#include "connections/ConnectionDb.h"
#include "import/ui/ImportDialog.h"
#include "tests/connections/ConnectionDbTest.h"
#include "tests/connections/SqliteFixture.h"
#include "tests/shell/HostedViewHarness.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace ovrin {
namespace {

ConnectionProfile profileNamed(const std::string& name) {
    ConnectionProfile p;
    p.name = name;
    p.hostname = name + ".example.com";
    p.port = 22;
    p.username = "ops";
    return p;
}

class ImportCommitTest : public test::ConnectionDbTest {
protected:
    // The database refuses the second profile of any batch, as a full disk or a constraint would.
    void refuseSecondInsert() {
        // Added through the file's path as a trigger in the schema, so it meets every later insert
        // of a profile named "second". Its message, "disk is full", comes back at the end of the
        // exception's text.
        test::execSql(path(), "CREATE TRIGGER refuse BEFORE INSERT ON connection_profiles"
                              " WHEN NEW.name = 'second' BEGIN SELECT RAISE(ABORT, 'disk is full'); END");
    }
    std::vector<ConnectionProfile> batch() {
        return {profileNamed("first"), profileNamed("second"), profileNamed("third")};
    }
};

TEST_F(ImportCommitTest, ABatchIsWrittenWholeWithItsIdsInOrder) {
    ConnectionGroup group;
    group.name = "Imported";
    const int groupId = db().createGroup(group);
    std::vector<ConnectionProfile> profiles = batch();
    // The group is new and empty, so the sort order below counts from 0: first 0, second 1, third
    // 2.
    for (auto& p : profiles) p.groupId = groupId;
    const std::vector<int> ids = db().createProfiles(profiles);
    ASSERT_EQ(ids.size(), 3u);
    // Closes the database and opens it again, so the checks read what reached the file.
    reopen();
    for (std::size_t i = 0; i < ids.size(); ++i) {
        auto stored = db().getProfile(ids[i]);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->name, profiles[i].name);
        EXPECT_EQ(stored->sortOrder, static_cast<int>(i));
    }
    // An empty batch is no error and gives no ids.
    EXPECT_TRUE(db().createProfiles({}).empty());
}

TEST_F(ImportCommitTest, ARefusedRowLeavesNothingWrittenAndTheDatabaseUsable) {
    db().createProfile(profileNamed("existing"));
    refuseSecondInsert();
    try {
        // "first" goes in before "second" is refused, so it has to be rolled back along with it.
        db().createProfiles(batch());
        FAIL() << "the refused insert was not reported";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Failed to create profile: disk is full");
    }
    // Reads the file by its path; a leftover "first" would show up in the joined names.
    EXPECT_EQ(test::queryOne(path(), "SELECT group_concat(name) FROM connection_profiles"), "existing");
    // No transaction was left open to swallow later writes.
    db().createProfile(profileNamed("later"));
    reopen();
    // "existing" and "later": the write after the failure was kept through the reopen.
    EXPECT_EQ(db().allProfiles().size(), 2u);
}

TEST_F(ImportCommitTest, TheDialogShowsTheSentenceAndStaysOpen) {
    refuseSecondInsert();
    ImportDialog dialog("import-test");
    test::HostedViewHarness ui(dialog);
    ui.r.width = 1200;
    ui.r.height = 900;
    dialog.setTable("Import Hosts", {"Name"}, {150});
    std::vector<ImportRow> rows;
    for (const auto& p : batch()) {
        ImportRow row;
        row.cells = {p.name};
        row.status = "Ready";
        row.selected = true;
        rows.push_back(row);
    }
    dialog.setRows(std::move(rows));
    // Plays the part of an importer: it picks the flagged profiles and stores them as one batch.
    // An exception from createProfiles passes through to the dialog, which turns it into the
    // sentence checked below.
    dialog.onCommit = [this](const std::vector<bool>& flags, std::optional<int32_t>) {
        std::vector<ConnectionProfile> chosen;
        // Built in the same order as the rows, so flag i belongs to profile i.
        const auto all = batch();
        for (std::size_t i = 0; i < flags.size(); ++i)
            if (flags[i]) chosen.push_back(all[i]);
        db().createProfiles(chosen);
    };
    dialog.show();
    ui.frames(2);
    ui.click("Import 3 Selected");
    ui.frames();
    EXPECT_TRUE(dialog.open);
    EXPECT_TRUE(ui.shows("The import failed and nothing was saved: Failed to create profile: disk is full"));
    EXPECT_TRUE(db().allProfiles().empty());

    // Leaving out the refused row, the same dialog imports the rest.
    dialog.rows[1].selected = false;
    // A frame has to run before the click, because the button's label follows the selection: three
    // becomes two.
    ui.frames();
    ui.click("Import 2 Selected");
    EXPECT_FALSE(dialog.open);
    // The trigger is still in place, but first and third do not set it off.
    EXPECT_EQ(db().allProfiles().size(), 2u);
}

} // namespace
} // namespace ovrin
