/*
 * Tests the import dialog by itself, hosted over a renderer that records its drawing, with a hook
 * that records commits in place of a database. A test hands over the table, rows, warnings and
 * groups, shows the dialog and runs frames so that the widgets exist; only then can it click or
 * press keys. The checks cover the selection with its header box and button label, the group that
 * is committed, failures, action buttons in rows and the widths of the columns.
 */
#include "import/ui/ImportDialog.h"

#include "lumo/InputEvent.h"
#include "lumo/controls/Button.h"
#include "lumo/controls/Combo.h"
#include "tests/shell/HostedViewHarness.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ovrin {
namespace {

// Fills three cells to match the three columns that show() sets. A duplicate is marked both by its
// flag and by its status text, and can still be selected.
ImportRow makeRow(const std::string& name, bool selected, bool duplicate = false) {
    ImportRow row;
    row.cells = {name, name + ".example.com", "22"};
    row.status = duplicate ? "Duplicate" : "Ready";
    row.duplicate = duplicate;
    row.selected = selected;
    return row;
}

ConnectionGroup makeGroup(int id, const std::string& name) {
    ConnectionGroup g;
    g.id = id;
    g.name = name;
    return g;
}

// What the hook was given: one flag for each row, selected or not, and the chosen group or
// nothing.
struct Commit {
    std::vector<bool> flags;
    std::optional<int32_t> group;
};

// The dialog hosted as the shell hosts it, its commits recorded.
class ImportDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ui.r.width = 1200;
        ui.r.height = 900;
        dialog.onCommit = [this](const std::vector<bool>& flags, std::optional<int32_t> group) {
            commits.push_back({flags, group});
        };
    }
    // Can be called again in one test to replace the whole content. The title and columns stay the
    // same; warnings and groups are empty unless given.
    void show(std::vector<ImportRow> rows, std::vector<std::string> warnings = {},
              std::vector<ConnectionGroup> groups = {}) {
        dialog.setTable("Import Things", {"Name", "Host", "Port"}, {150, 200, 60});
        dialog.setRows(std::move(rows));
        dialog.setWarnings(std::move(warnings));
        dialog.setGroups(std::move(groups));
        dialog.show();
        ui.frames(2);
    }
    lumo::Widget* header() { return ui.find("Select all"); }
    // Clicks at dx from the widget's left edge, halfway down. A null widget fails the test but
    // ends only this helper, so the caller goes on.
    void clickAt(lumo::Widget* w, float dx) {
        ASSERT_NE(w, nullptr);
        ui.press(w->bounds.x + dx, w->bounds.y + w->bounds.h / 2);
        ui.frames();
    }
    std::string importLabel() { return dialog.importButton ? dialog.importButton->label : std::string("<none>"); }

    // Declared before the harness, which works on it and so has to be destroyed first.
    ImportDialog dialog{"import-test"};
    test::HostedViewHarness ui{dialog};
    std::vector<Commit> commits;
};

TEST_F(ImportDialogTest, EmptyDialogsOfferOnlyClose) {
    show({});
    EXPECT_TRUE(ui.shows("Import Things"));
    EXPECT_TRUE(ui.shows("Nothing to import."));
    EXPECT_FALSE(ui.shows("Select all"));
    // The button is not merely disabled: with no rows it is not created at all.
    EXPECT_EQ(dialog.importButton, nullptr);

    // With warnings the closing sentence changes, so it does not sound as if the source had been
    // empty. Each warning gets a bullet, written here as its UTF-8 bytes.
    show({}, {"First problem.", "Second problem."});
    EXPECT_TRUE(ui.shows("\xE2\x80\xA2 First problem."));
    EXPECT_TRUE(ui.shows("\xE2\x80\xA2 Second problem."));
    EXPECT_TRUE(ui.shows("No importable entries found."));
    EXPECT_FALSE(ui.shows("Nothing to import."));
    ui.click("Close");
    EXPECT_FALSE(dialog.open);
    EXPECT_TRUE(commits.empty());
}

TEST_F(ImportDialogTest, SelectionFollowsRowsHeaderAndButton) {
    show({makeRow("a", true), makeRow("b", false), makeRow("c", true)});
    EXPECT_EQ(importLabel(), "Import 2 Selected");
    ASSERT_TRUE(dialog.importButton->enabled);

    // The header's partial mark while some rows are selected: a short bar, no "x".
    ui.r.calls.clear();
    ui.frames();
    const lumo::Widget* h = header();
    ASSERT_NE(h, nullptr);
    bool bar = false;
    for (const auto& call : ui.r.ofOp(lumo::test::FakeRenderer::Op::RoundedRect))
        if (call.w == 8 && call.h == 2.5f) bar = true;
    EXPECT_TRUE(bar);

    // Only a click on the box acts; one right of it does nothing.
    clickAt(header(), 200);
    EXPECT_EQ(dialog.selectedCount(), 2);
    // From a partial selection the box first selects all, 2 to 3; with all selected, the next
    // click clears them, 3 to 0.
    clickAt(header(), 14);
    EXPECT_EQ(dialog.selectedCount(), 3);
    EXPECT_EQ(importLabel(), "Import 3 Selected");
    clickAt(header(), 14);
    EXPECT_EQ(dialog.selectedCount(), 0);
    EXPECT_EQ(importLabel(), "Import 0 Selected");
    EXPECT_FALSE(dialog.importButton->enabled);
    EXPECT_FALSE(dialog.importButton->focusable);

    // Nothing selected: the import action does nothing and the dialog stays.
    dialog.runImport();
    EXPECT_TRUE(dialog.open);
    EXPECT_TRUE(commits.empty());

    // A click on a row's text toggles its box; Space does too.
    ui.click("b");
    EXPECT_TRUE(dialog.rows[1].selected);
    // The row takes the key only while it has the focus. Space undoes what the click did.
    ui.ctx.setFocus(ui.find("b"));
    ui.key(lumo::KeySpace);
    EXPECT_FALSE(dialog.rows[1].selected);
}

TEST_F(ImportDialogTest, DeselectDuplicatesTouchesOnlyDuplicates) {
    show({makeRow("a", true), makeRow("b", true)});
    // Without a duplicate among the rows the button is not offered.
    EXPECT_FALSE(ui.shows("Deselect Duplicates"));

    // Covers a row that is no duplicate, a selected duplicate and one already deselected, which
    // the button must not switch back on.
    show({makeRow("a", true), makeRow("b", true, true), makeRow("c", false, true)});
    ui.click("Deselect Duplicates");
    EXPECT_TRUE(dialog.rows[0].selected);
    EXPECT_FALSE(dialog.rows[1].selected);
    EXPECT_FALSE(dialog.rows[2].selected);
}

struct GroupCase {
    const char* name;
    // Position in the picker, where 0 is "None". Group i of the list therefore sits at i + 1:
    // index 1 commits id 7 and index 2 id 12.
    int pickerIndex;
    std::optional<int32_t> committed;
};

class ImportDialogGroupTest : public ImportDialogTest, public ::testing::WithParamInterface<GroupCase> {};

TEST_P(ImportDialogGroupTest, CommitsTheChosenGroupAndOneFlagPerRow) {
    const GroupCase& c = GetParam();
    show({makeRow("a", true), makeRow("b", false), makeRow("c", true)}, {},
         {makeGroup(7, "Prod"), makeGroup(12, "Staging")});
    auto* picker = ui.first<lumo::Combo>();
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->options, (std::vector<std::string>{"None", "Prod", "Staging"}));
    // Calls the handler directly, as picking an entry would. The text is left empty, so the index
    // alone decides.
    if (picker->onChange) picker->onChange(c.pickerIndex, "");
    ui.click("Import 2 Selected");
    ASSERT_EQ(commits.size(), 1u) << c.name;
    // The unselected row b still has its flag, so the hook can match flags to rows by position.
    EXPECT_EQ(commits[0].flags, (std::vector<bool>{true, false, true}));
    EXPECT_EQ(commits[0].group, c.committed) << c.name;
    EXPECT_FALSE(dialog.open);
    // The choice survives closing; only new groups reset it.
    EXPECT_EQ(dialog.selectedGroup, c.pickerIndex);
    dialog.setGroups({});
    EXPECT_EQ(dialog.selectedGroup, 0);
}

// The picker has three entries, so index 5 points past the end. It must commit no group instead of
// reading beyond the list.
INSTANTIATE_TEST_SUITE_P(Groups, ImportDialogGroupTest,
                         ::testing::Values(GroupCase{"none", 0, std::nullopt}, GroupCase{"first", 1, 7},
                                           GroupCase{"second", 2, 12}, GroupCase{"stale index", 5, std::nullopt}));

TEST_F(ImportDialogTest, AFailingCommitKeepsTheDialogOpenWithItsSentence) {
    // Replaces the recording hook from SetUp with one that always fails.
    dialog.onCommit = [](const std::vector<bool>&, std::optional<int32_t>) {
        throw std::runtime_error("Failed to create profile: refused by the test");
    };
    show({makeRow("a", true)});
    ui.click("Import 1 Selected");
    ui.frames();
    EXPECT_TRUE(dialog.open);
    EXPECT_TRUE(ui.shows("The import failed and nothing was saved: Failed to create profile: refused by the test"));
    // Showing anew forgets the old failure.
    dialog.show();
    ui.frames();
    EXPECT_TRUE(dialog.commitError.empty());

    // Without a hook the dialog still closes.
    dialog.onCommit = nullptr;
    dialog.runImport();
    EXPECT_FALSE(dialog.open);
}

TEST_F(ImportDialogTest, RowActionButtonRunsItsActionAndLeavesTheSelection) {
    int actions = 0;
    ImportRow row = makeRow("key", false);
    // A label together with a handler gives the row its own button.
    row.actionLabel = "Convert";
    row.onAction = [&] { ++actions; };
    show({row, makeRow("plain", true)});
    auto* widget = ui.find("key");
    ASSERT_NE(widget, nullptr);
    // The button stands after the three columns.
    const auto* label = ui.r.findText("Convert");
    ASSERT_NE(label, nullptr);
    // The label is drawn inside the button, so a little right of its start is sure to hit it. The
    // height comes from the row.
    ui.press(label->x + 10, widget->bounds.y + widget->bounds.h / 2);
    ui.frames();
    EXPECT_EQ(actions, 1);
    EXPECT_FALSE(dialog.rows[0].selected);
    // This spot lies over the row's text, left of the button, so the click selects the row and
    // runs no action.
    ui.press(widget->bounds.x + 60, widget->bounds.y + widget->bounds.h / 2);
    ui.frames();
    EXPECT_TRUE(dialog.rows[0].selected);

    ui.ctx.setFocus(widget);
    // On a row with an action, Enter runs it and leaves the box alone, while Space still toggles
    // the box.
    ui.key(lumo::KeyEnter);
    EXPECT_EQ(actions, 2);
    EXPECT_TRUE(dialog.rows[0].selected);
    ui.key(lumo::KeySpace);
    EXPECT_FALSE(dialog.rows[0].selected);
    // Return on a row without an action toggles it.
    ui.ctx.setFocus(ui.find("plain"));
    ui.key(lumo::KeyEnter);
    EXPECT_FALSE(dialog.rows[1].selected);
}

// Columns take the width of their widest text (title or cell) and a 12 px gap, whatever widths the importer
// gave: user names and ports show whole, and the status follows the last column.
TEST_F(ImportDialogTest, ColumnsTakeTheWidthOfTheirContent) {
    dialog.setTable("Hosts", {"Name", "User", "Port"}, {60, 60, 40});
    ImportRow first, second;
    first.cells = {"staging-web-01", "ovrintester", "39210"};
    first.status = "Ready";
    second.cells = {"db", "postgres-admin", "2222"};
    second.status = "Warning";
    dialog.setRows({first, second});
    dialog.show();
    ui.frames(2);
    // The positions are read from one fresh frame, after the layout has settled.
    ui.r.calls.clear();
    ui.frames();
    EXPECT_TRUE(ui.r.cutTexts().empty());
    const auto* name = ui.r.findText("staging-web-01");
    const auto* user = ui.r.findText("ovrintester");
    const auto* port = ui.r.findText("39210");
    const auto* status = ui.r.findText("Ready");
    const auto* userTitle = ui.r.findText("User");
    ASSERT_TRUE(name && user && port && status && userTitle && ui.r.findText("postgres-admin"));
    // The fake renderer draws each character 8.4 px wide. "staging-web-01" has 14, so the next
    // column starts 129.6 px further on, not after the 60 px that were given.
    EXPECT_FLOAT_EQ(user->x - name->x, 14 * 8.4f + 12) << "the widest name";
    EXPECT_FLOAT_EQ(port->x - user->x, 14 * 8.4f + 12) << "the widest user";
    // "39210" with 5 characters is wider than the title "Port" with 4, so the cell decides: 42 px
    // and the gap of 12 make 54.
    EXPECT_FLOAT_EQ(status->x - port->x, 5 * 8.4f + 12);
    EXPECT_FLOAT_EQ(userTitle->x, user->x) << "titles stand over their columns";
}

// Columns too wide together for the dialog give up width, the widest first; a shortened cell ends in "…" and
// the pointer over it is told its whole text.
TEST_F(ImportDialogTest, ColumnsTooWideForTheDialogShortenTheWidestCells) {
    // 69 characters, so about 580 px if it were drawn whole.
    const std::string longName = "a-host-name-that-goes-on-for-much-longer-than-the-dialog-has-room-for";
    dialog.setTable("Hosts", {"Name", "User"}, {100, 100});
    ImportRow row;
    row.cells = {longName, "ovrintester"};
    row.status = "Ready";
    row.detail = "from ~/.ssh/config";
    dialog.setRows({row});
    dialog.show();
    ui.frames(2);
    ui.r.calls.clear();
    ui.frames();
    EXPECT_TRUE(ui.r.cutTexts().empty());
    // The full name must not be drawn; the shortened one is looked for below by its beginning.
    EXPECT_EQ(ui.r.findText(longName), nullptr);
    ASSERT_NE(ui.r.findText("ovrintester"), nullptr) << "the narrow column keeps its text";
    // Kept in a local variable because shortened points into it.
    const auto texts = ui.r.texts();
    const lumo::test::FakeRenderer::Call* shortened = nullptr;
    for (const auto& t : texts)
        if (t.text.rfind("a-host-name", 0) == 0) shortened = &t;
    ASSERT_NE(shortened, nullptr);
    // The ellipsis takes three bytes in UTF-8, hence the last three of the text.
    EXPECT_EQ(shortened->text.substr(shortened->text.size() - 3), "\u2026");
    // The row is still found by its full name, although the screen shows only part of it.
    lumo::Widget* rowWidget = ui.find(longName);
    ASSERT_NE(rowWidget, nullptr);
    EXPECT_EQ(rowWidget->tooltipAt(shortened->x + 5, rowWidget->bounds.y + 5), longName);
    // Over a cell that is shown whole there is nothing to complete, so the row's detail is given
    // instead.
    EXPECT_EQ(rowWidget->tooltipAt(ui.r.findText("ovrintester")->x + 5, rowWidget->bounds.y + 5),
              "from ~/.ssh/config");
}

} // namespace
} // namespace ovrin
