// The swarm cluster editor shown as the shell shows it, drawn with the recording renderer and worked through its
// widgets; its owner is a callback that stores the list as the program does: new clusters get ids written back.
#include <gtest/gtest.h>

#include "lumo/controls/Combo.h"
#include "lumo/controls/IconButton.h"
#include "lumo/controls/ReorderableList.h"
#include "lumo/controls/Toggle.h"
#include "lumo/text/TextField.h"
#include "swarm/ui/SwarmClusterEditor.h"
#include "tests/shell/HostedViewHarness.h"

namespace ovrin {
namespace {

// These texts are compared with what the editor draws, so a change of wording there has to be made
// here too.
const std::string kNoManagers = "Add at least one connection to reach a manager through.";
const std::string kSingleManager =
    "Only one manager. Monitoring stops if that node goes down — which is when you would most want it.";

// Plays both the shell and the owner of the editor. Each save is recorded as a full copy of the
// list, so a test can look at every commit by its index.
class SwarmClusterEditorTest : public ::testing::Test {
protected:
    SwarmClusterEditorTest() {
        ui.r.width = 1600;
        ui.r.height = 1000;
        // The list comes by reference, so an id written here lands in the editor's own list. Ids
        // are given out before the copy is stored, which is why saves holds the final ids.
        editor.onSave = [this](std::vector<SwarmClusterDef>& list) {
            for (SwarmClusterDef& c : list)
                if (c.id == 0) c.id = nextId++;
            saves.push_back(list);
        };
    }

    void openWith(std::vector<SwarmClusterDef> stored) {
        // The frames after opening build the widgets that the lookups below search for.
        editor.open(std::move(stored), profiles);
        ui.frames();
    }
    // The form's text fields in order: name, docker command, poll interval, task poll interval.
    std::vector<lumo::TextField*> fields() const { return all<lumo::TextField>(); }
    // Calls the field's change handler directly, without focus or key presses. The fields are
    // looked up anew on each call, so no pointer is kept across a rebuild. A failed ASSERT in a
    // helper like this leaves the helper, not the test.
    void type(size_t field, const std::string& text) {
        auto f = fields();
        ASSERT_LT(field, f.size());
        f[field]->onChange(text);
    }
    void addManager(const std::string& label) {
        lumo::Combo* combo = ui.first<lumo::Combo>();
        ASSERT_NE(combo, nullptr);
        const auto it = std::find(combo->options.begin(), combo->options.end(), label);
        ASSERT_NE(it, combo->options.end()) << label;
        combo->selected = static_cast<int>(it - combo->options.begin());
        combo->onChange(combo->selected, label);
        ui.frames();
    }
    // Gives the buttons in tree order, so with one button per row the index is the row number.
    std::vector<IconButton*> iconButtons(const std::string& tooltip) const {
        std::vector<IconButton*> out;
        for (IconButton* b : all<IconButton>())
            if (b->tooltip == tooltip) out.push_back(b);
        return out;
    }
    template <class W>
    std::vector<W*> all() const {
        std::vector<W*> out;
        // With no layer on screen the result is an empty list, not a failure.
        if (lumo::Widget* layer = ui.layer()) collect(layer, out);
        return out;
    }
    template <class W>
    static void collect(lumo::Widget* w, std::vector<W*>& out) {
        // A hidden widget is skipped with its whole subtree, so tests count what is visible.
        // Parents come before their children.
        if (!w->visible) return;
        if (auto* hit = dynamic_cast<W*>(w)) out.push_back(hit);
        for (auto& c : w->children) collect(c.get(), out);
    }

    // bastion has an empty third value, so its label is the bare name without parentheses.
    std::vector<swarm::ProfileRef> profiles{{11, "web", "10.0.0.1"}, {12, "db", "10.0.0.2"}, {13, "bastion", ""}};
    SwarmClusterEditor editor;
    // Holds a reference to the editor, so it must be declared after it: members are built in this
    // order and destroyed in reverse.
    test::HostedViewHarness ui{editor};
    std::vector<std::vector<SwarmClusterDef>> saves;
    // The first new cluster in a test gets id 40.
    int nextId = 40;
};

TEST_F(SwarmClusterEditorTest, ANewClusterIsSavedTrimmedAndItsNewIdServesTheNextSave) {
    openWith({});
    EXPECT_TRUE(ui.shows("Swarm Clusters"));
    EXPECT_TRUE(ui.shows("No clusters yet. Add one and point it at a connection that can reach a Swarm manager — the "
                         "SSH user needs to be in the docker group, or able to run `sudo -n docker`."));
    ui.click("New cluster…");
    ASSERT_TRUE(ui.shows("Cluster"));
    ASSERT_EQ(fields().size(), 4u);
    // Blanks and a tab around the name show that trimming happens on Save, not while typing.
    type(0, " \tEdge  ");
    type(1, "   ");
    addManager("web (10.0.0.1)");
    EXPECT_TRUE(ui.shows("1.")) << "the manager's row is numbered";
    EXPECT_TRUE(ui.shows(kSingleManager)) << "the warning shows at once, before any save";
    EXPECT_EQ(fields()[0]->text(), " \tEdge  ") << "the rebuild kept what was typed";
    ui.click("Save");

    // One click on Save makes one commit that carries the whole list.
    ASSERT_EQ(saves.size(), 1u);
    ASSERT_EQ(saves[0].size(), 1u);
    EXPECT_EQ(saves[0][0].name, "Edge");
    EXPECT_EQ(saves[0][0].dockerCommand, "") << "a command of blanks follows the global setting";
    EXPECT_EQ(saves[0][0].managerProfileIds, std::vector<int>{11});
    EXPECT_EQ(editor.clusters[0].id, 40) << "the owner's id reached the editor's list";
    EXPECT_FALSE(editor.formOpen);
    EXPECT_TRUE(ui.shows("Edge"));
    EXPECT_TRUE(ui.shows("1 manager · web (10.0.0.1) · ")) << "an empty docker command is not the plain one";

    // Editing it again updates the same record: no second new id.
    ui.click("Edit this cluster");
    // The form was opened from the stored record, whose id is now 40. The owner's callback
    // therefore leaves it alone and nextId stays at 41.
    type(0, "Edge EU");
    ui.click("Save");
    ASSERT_EQ(saves.size(), 2u);
    ASSERT_EQ(saves[1].size(), 1u);
    EXPECT_EQ(saves[1][0].id, 40);
    EXPECT_EQ(saves[1][0].name, "Edge EU");
    EXPECT_EQ(nextId, 41);
}

TEST_F(SwarmClusterEditorTest, ARefusedSaveShowsErrorsUnderTheirFieldsAndStaysInTheForm) {
    openWith({});
    ui.click("New cluster…");
    type(0, "Edge");
    // Neither text is a whole number, so both are stored as -1. That value is outside the allowed
    // range and is not the 0 for inherit, so the check on Save refuses it.
    type(2, "abc");
    type(3, "10s");
    EXPECT_EQ(editor.form.pollIntervalSec, -1);
    EXPECT_EQ(editor.form.taskPollIntervalSec, -1);
    EXPECT_FALSE(ui.shows(kNoManagers)) << "nothing is checked before Save";
    ui.click("Save");
    EXPECT_TRUE(saves.empty());
    EXPECT_TRUE(editor.formOpen);
    EXPECT_TRUE(ui.shows(kNoManagers));
    EXPECT_TRUE(ui.shows("Poll interval must be between 3 and 300 seconds, or 0 to inherit."));
    EXPECT_TRUE(ui.shows("Task poll interval must be between 5 and 600 seconds, or 0 to inherit."));

    // Mending the fields and adding two managers: the errors go, and the single-manager warning comes and goes.
    type(2, "");
    type(3, " 30 ");
    ui.frames();
    EXPECT_TRUE(ui.shows("Task poll interval must be between 5 and 600 seconds, or 0 to inherit."))
        << "typing neither re-checks nor rebuilds";
    // Adding a manager re-checks and rebuilds the form, which is what finally clears the old
    // messages.
    addManager("db (10.0.0.2)");
    EXPECT_FALSE(ui.shows(kNoManagers));
    EXPECT_FALSE(ui.shows("Task poll interval must be between 5 and 600 seconds, or 0 to inherit."));
    EXPECT_TRUE(ui.shows(kSingleManager));
    // With a second manager the single-manager warning no longer applies.
    addManager("bastion");
    EXPECT_FALSE(ui.shows(kSingleManager));
    ui.click("Save");
    ASSERT_EQ(saves.size(), 1u);
    EXPECT_EQ(saves[0][0].pollIntervalSec, 0);
    EXPECT_EQ(saves[0][0].taskPollIntervalSec, 30);
    // The command field was not touched here, so the summary has no command part. In the test
    // above it was blanked, which leaves a trailing separator.
    EXPECT_TRUE(ui.shows("2 managers · db (10.0.0.2) first"));

    // Cancel leaves the list as it was.
    ui.click("New cluster…");
    // Names are compared without regard to case: edge collides with the stored Edge, and the
    // message quotes the stored spelling.
    type(0, "edge");
    ui.click("Save");
    EXPECT_TRUE(ui.shows("Another cluster is already called Edge."));
    ui.click("Cancel");
    EXPECT_EQ(saves.size(), 1u);
    EXPECT_EQ(editor.clusters.size(), 1u);
}

TEST_F(SwarmClusterEditorTest, DraggingTheLastManagerToTheTopMakesItFirst) {
    SwarmClusterDef stored;
    stored.id = 7;
    stored.name = "Production";
    stored.dockerCommand = "sudo -n docker";
    // 99 matches no profile. The editor must keep such an id and not drop it, because the stored
    // order is the user's.
    stored.managerProfileIds = {11, 12, 99};
    openWith({stored});
    EXPECT_TRUE(ui.shows("3 managers · web (10.0.0.1) first · sudo -n docker"));
    ui.click("Edit this cluster");
    EXPECT_TRUE(ui.shows("missing connection #99")) << "a deleted profile still shows in its row";
    // bastion, id 13, is not listed yet, so there is still something to add.
    EXPECT_TRUE(ui.shows("Every saved connection is already a candidate for this cluster.") == false);

    auto* list = ui.first<lumo::ReorderableList>();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->children.size(), 3u);
    // Takes the entry at index 2 out and puts it at index 0; the others move down in their order,
    // so 11, 12, 99 becomes 99, 11, 12.
    list->onReorder(2, 0);
    ui.frames();
    EXPECT_EQ(editor.form.managerProfileIds, (std::vector<int>{99, 11, 12}));
    // Fetched again, because the reorder was followed by a rebuild.
    list = ui.first<lumo::ReorderableList>();
    list->onReorder(0, 3);  // past the end: nothing
    list->onReorder(1, 1);
    EXPECT_EQ(editor.form.managerProfileIds, (std::vector<int>{99, 11, 12}));

    ui.click("Save");
    ASSERT_EQ(saves.size(), 1u);
    EXPECT_EQ(saves[0][0].managerProfileIds, (std::vector<int>{99, 11, 12}));
    // The first manager is named in the summary even when its connection is missing.
    EXPECT_TRUE(ui.shows("3 managers · missing connection #99 first · sudo -n docker"));
}

TEST_F(SwarmClusterEditorTest, AManagerIsRemovedAndTheAddControlOffersOnlyUnlistedConnections) {
    SwarmClusterDef stored;
    stored.id = 3;
    stored.name = "Lab";
    // All three profiles are listed, so a sentence takes the place of the combo.
    stored.managerProfileIds = {11, 12, 13};
    openWith({stored});
    ui.click("Edit this cluster");
    EXPECT_EQ(ui.first<lumo::Combo>(), nullptr);
    EXPECT_TRUE(ui.shows("Every saved connection is already a candidate for this cluster."));

    auto removers = iconButtons("Remove this manager");
    ASSERT_EQ(removers.size(), 3u);
    // Index 1 is the row of id 12, which leaves 11 and 13.
    removers[1]->action();
    ui.frames();
    EXPECT_EQ(editor.form.managerProfileIds, (std::vector<int>{11, 13}));
    lumo::Combo* combo = ui.first<lumo::Combo>();
    ASSERT_NE(combo, nullptr);
    // The prompt takes index 0, so real connections start at 1. The removed db is on offer again.
    EXPECT_EQ(combo->options, (std::vector<std::string>{"Add a connection…", "db (10.0.0.2)"}));
    combo->onChange(0, "Add a connection…");
    EXPECT_EQ(editor.form.managerProfileIds, (std::vector<int>{11, 13})) << "the prompt adds nothing";

    // Changes the editor's state behind its widgets, so dirty has to be set for the next frame to
    // rebuild them. With no profiles at all, the text differs from the one for a fully used list.
    editor.profiles.clear();
    editor.form.managerProfileIds.clear();
    editor.dirty = true;
    ui.frames();
    EXPECT_TRUE(ui.shows("No saved connections yet. Add one in the connections list first."));
}

TEST_F(SwarmClusterEditorTest, ListSwitchesAndDeletionsAreCommittedAtOnce) {
    SwarmClusterDef a;
    a.id = 1;
    a.name = "A";
    a.managerProfileIds = {11};
    // A copy of a, so the two clusters differ just in the fields set below.
    SwarmClusterDef b = a;
    b.id = 2;
    b.name = "B";
    b.allowControl = true;
    b.managerProfileIds.clear();
    openWith({a, b});
    EXPECT_TRUE(ui.shows("control allowed"));
    EXPECT_TRUE(ui.shows("no managers — this cluster will not be monitored"));

    auto toggles = all<lumo::Toggle>();
    ASSERT_EQ(toggles.size(), 2u);
    // In the list, each row has one switch, for enabled. Turning it off saves without a form or a
    // Save button, and the other cluster is handed over unchanged.
    toggles[0]->onChange(false);
    ui.frames();
    ASSERT_EQ(saves.size(), 1u);
    EXPECT_FALSE(saves[0][0].enabled);
    EXPECT_TRUE(saves[0][1].enabled);

    // Button 0 belongs to cluster A, so the saved list holds B alone.
    iconButtons("Delete this cluster")[0]->action();
    ui.frames();
    ASSERT_EQ(saves.size(), 2u);
    ASSERT_EQ(saves[1].size(), 1u);
    EXPECT_EQ(saves[1][0].name, "B");
    EXPECT_FALSE(ui.shows("A"));

    // The control switch re-checks at once and shows its warning.
    ui.click("Edit this cluster");
    EXPECT_TRUE(ui.shows("Control actions are allowed on this cluster. They still require the global read-only "
                         "setting to be off, and every action is confirmed and recorded."));
    // The form has a single switch, the one for control actions. It changes the form's copy, and
    // its warning follows in the next frames.
    auto formToggles = all<lumo::Toggle>();
    ASSERT_EQ(formToggles.size(), 1u);
    formToggles[0]->onChange(false);
    ui.frames();
    EXPECT_FALSE(editor.form.allowControl);
    EXPECT_FALSE(ui.shows("Control actions are allowed on this cluster. They still require the global read-only "
                          "setting to be off, and every action is confirmed and recorded."));

    // Cancel leads back to the list, and Close there ends the view.
    ui.click("Cancel");
    ui.click("Close");
    EXPECT_FALSE(editor.isOpen());
}

TEST_F(SwarmClusterEditorTest, EveryRowPaintsItsSixDotGrip) {
    SwarmClusterDef stored;
    stored.id = 1;
    stored.name = "A";
    stored.managerProfileIds = {11, 12};
    openWith({stored});
    ui.click("Edit this cluster");
    auto rows = all<ManagerRow>();
    ASSERT_EQ(rows.size(), 2u);
    // A renderer of its own records just this row's drawing, not that of the whole view.
    lumo::test::FakeRenderer r;
    lumo::Theme theme;
    rows[0]->paint(r, theme);
    const auto dots = r.ofOp(lumo::test::FakeRenderer::Op::RoundedRect);
    ASSERT_EQ(dots.size(), 6u);
    // The dots form two columns, 4 apart. Dot 0 is in the left one, dot 1 at half the row's height
    // and dot 5 in the right one, so the checks depend on the order of painting.
    EXPECT_FLOAT_EQ(dots[0].x, rows[0]->bounds.x + 9);
    EXPECT_FLOAT_EQ(dots[0].w, 2.4f);
    EXPECT_FLOAT_EQ(dots[5].x, rows[0]->bounds.x + 13);
    EXPECT_FLOAT_EQ(dots[1].y, rows[0]->bounds.y + rows[0]->bounds.h / 2);
    // Shifting by 24 leaves the top byte of the packed colour, expected to be 120.
    EXPECT_EQ(dots[0].color >> 24, 120u);
}

TEST(SwarmClusterEditorTexts, IntervalTextParsesAsTheFormStoresIt) {
    struct Case {
        const char* text;
        int value;
    };
    // One sign is accepted, and blanks and tabs at the ends are trimmed, but not a line feed. Text
    // that is no number gives -1, as does a value past the largest int, 2147483647. -4 is parsed
    // as it stands and left for the range check to refuse.
    const Case cases[] = {{"", 0},          {" \t ", 0},        {"0", 0},         {"15", 15},      {" 15\t", 15},
                          {"+15", 15},      {"-4", -4},         {"abc", -1},      {"15s", -1},     {"1 5", -1},
                          {"+", -1},        {"-", -1},          {"+-3", -1},      {"2147483647", 2147483647},
                          {"2147483648", -1}, {"99999999999", -1}, {"\n15", -1}};
    for (const Case& c : cases) EXPECT_EQ(parseClusterInterval(c.text), c.value) << '"' << c.text << '"';
    // Zero is shown as an empty field, which parses back to 0, so a form opened and saved
    // untouched keeps its inherit setting.
    EXPECT_EQ(clusterIntervalText(0), "");
    EXPECT_EQ(clusterIntervalText(20), "20");

    const std::vector<swarm::ProfileRef> profiles{{1, "web", "10.0.0.1"}, {2, "bastion", ""}};
    EXPECT_EQ(clusterManagerLabel(1, profiles), "web (10.0.0.1)");
    EXPECT_EQ(clusterManagerLabel(2, profiles), "bastion");
    EXPECT_EQ(clusterManagerLabel(3, profiles), "missing connection #3");
}

} // namespace
} // namespace ovrin
