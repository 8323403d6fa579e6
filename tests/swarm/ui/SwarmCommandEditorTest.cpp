// The alert-command editor shown as the shell shows a hosted view, drawn with the recording renderer and worked
// through its widgets as a pointer and keyboard would; its owner is a callback that records every list handed
// over and gives new commands their ids, as the connections database would.
#include <gtest/gtest.h>

#include "lumo/InputEvent.h"
#include "lumo/controls/Combo.h"
#include "lumo/controls/IconButton.h"
#include "lumo/controls/Label.h"
#include "lumo/controls/NumberField.h"
#include "lumo/controls/Paragraph.h"
#include "lumo/controls/ScrollView.h"
#include "lumo/controls/Toggle.h"
#include "swarm/ui/SwarmCommandEditor.h"
#include "tests/shell/HostedViewHarness.h"

#include <string>
#include <vector>

namespace ovrin {
namespace {

// The notices and findings below are matched against the drawn text, so they must change together
// with the editor's wording.
constexpr const char* kOffNotice =
    "Running local commands is switched off. These are saved, but nothing here will run until \"Allow Alerts to Run "
    "Local Commands\" is turned on in Settings \u2192 Swarm.";
constexpr const char* kNoCommands =
    "No commands yet. A command runs on this machine when an alert fires \u2014 a pager, a script, anything that "
    "takes the alert as environment variables.";
constexpr const char* kNothingToRun = "Give this command something to run \u2014 the program first, then each argument.";
constexpr const char* kBareName =
    "An absolute path is safer than a bare name: this runs with the environment Ovrin was launched from, not your "
    "shell's.";

// Builds a command as if already saved, with a nonzero id and switched on by default, unlike a new
// one from the form, which starts off.
SwarmAlertCommandDef stored(int id, const std::string& name, const std::string& argvJson, bool enabled = true) {
    SwarmAlertCommandDef c;
    c.id = id;
    c.name = name;
    c.argvJson = argvJson;
    c.enabled = enabled;
    return c;
}

// Hosts the editor and stands in for its owner. Every commit is kept as a full copy of the list,
// so the number of saves shows whether an action was committed at once, later or not at all.
class SwarmCommandEditorTest : public ::testing::Test {
protected:
    SwarmCommandEditorTest() {
        ui.r.width = 1600;
        ui.r.height = 1000;
        // Allowed by default, so the notice about switched-off commands appears just in the test
        // that clears this.
        editor.commandsAllowed = true;
        // The list is passed by reference: ids written here reach the editor's own commands, and
        // the copy is stored after that.
        editor.setOnSave([this](std::vector<SwarmAlertCommandDef>& list) {
            for (SwarmAlertCommandDef& c : list)
                if (c.id == 0) c.id = nextId++;
            saves.push_back(list);
        });
    }

    void openWith(std::vector<SwarmAlertCommandDef> list) {
        editor.open(std::move(list));
        ui.frames();
    }
    // Focuses the text field under a label and types into it, as a user would.
    void typeInto(lumo::Widget* field, const std::string& text) {
        ASSERT_NE(field, nullptr);
        // Presses near the left edge, at half height, to move the focus there first; the typed
        // text then goes to whichever widget has the focus.
        ui.press(field->bounds.x + 5, field->bounds.y + field->bounds.h / 2);
        ui.typeText(text);
    }
    // Finds a field by position: it must be the sibling right after its label. A missing label, a
    // label at the end of its row or a neighbour of another type gives null, which typeInto
    // reports as a failure.
    lumo::TextField* fieldAfter(const std::string& label) {
        lumo::Widget* l = ui.find(label);
        if (!l || !l->parent) return nullptr;
        auto& siblings = l->parent->children;
        for (size_t i = 0; i + 1 < siblings.size(); ++i)
            if (siblings[i].get() == l) return dynamic_cast<lumo::TextField*>(siblings[i + 1].get());
        return nullptr;
    }
    // In the form, the first is the timeout and the second the rate limit.
    std::vector<lumo::NumberField*> numberFields() {
        std::vector<lumo::NumberField*> out;
        collect(ui.layer(), out);
        return out;
    }
    template <class W>
    static void collect(lumo::Widget* w, std::vector<W*>& out) {
        // Unlike a search for visible widgets, this one also enters hidden ones. A null root gives
        // an empty result, so the layer needs no check by the caller.
        if (!w) return;
        if (auto* hit = dynamic_cast<W*>(w)) out.push_back(hit);
        for (auto& c : w->children) collect(c.get(), out);
    }
    // The form is taller than the view: its last rows are reached by scrolling.
    void scrollToEnd() {
        // Far beyond any real content height, so nothing has to be measured; the frames that
        // follow settle the position before any bounds are read.
        editor.scrollPlace.view->scrollY = 1e9f;
        ui.frames(2);
    }
    void clickWidget(lumo::Widget* w) {
        ASSERT_NE(w, nullptr);
        // The press lands at the widget's centre, so the widget has to be scrolled into view
        // beforehand. The frames afterwards may rebuild the form, so fetch the widget again before
        // using it further.
        ui.press(w->bounds.x + w->bounds.w / 2, w->bounds.y + w->bounds.h / 2);
        ui.frames();
    }

    // Declared before ui, which keeps a reference to it.
    SwarmAlertCommandEditor editor;
    test::HostedViewHarness ui{editor};
    std::vector<std::vector<SwarmAlertCommandDef>> saves;
    int nextId = 41;
};

TEST_F(SwarmCommandEditorTest, ANewCommandStartsSwitchedOffWithTheDefaults) {
    openWith({});
    EXPECT_TRUE(ui.shows("Alert Commands"));
    EXPECT_TRUE(ui.shows(kNoCommands));
    ui.click("New command\u2026");
    EXPECT_TRUE(ui.shows("Alert Command"));
    EXPECT_EQ(ui.first<lumo::Combo>()->text(), "warning");
    const auto numbers = numberFields();
    ASSERT_EQ(numbers.size(), 2u);
    EXPECT_EQ(numbers[0]->entry->value(), "30");
    EXPECT_EQ(numbers[1]->entry->value(), "60");
    std::vector<lumo::Toggle*> toggles;
    collect(ui.layer(), toggles);
    // The order is that of the form: clearing first, enabled second. Both start off, so a new
    // command cannot run before the user switches it on.
    ASSERT_EQ(toggles.size(), 2u);
    EXPECT_EQ(toggles[0]->label, "Also run when the alert clears");
    EXPECT_FALSE(toggles[0]->on);
    EXPECT_EQ(toggles[1]->label, "Enabled");
    EXPECT_FALSE(toggles[1]->on);
    ASSERT_NE(fieldAfter("Name"), nullptr);
    EXPECT_EQ(fieldAfter("Name")->placeholder, "page on-call");
    EXPECT_EQ(fieldAfter("Program")->placeholder, "/usr/local/bin/page-oncall");
}

TEST_F(SwarmCommandEditorTest, AnArgumentWithBlanksStaysOneElementAndTheListQuotesIt) {
    // One stored command is there first, so that appending can be told from replacing.
    openWith({stored(7, "first", R"(["/bin/true"])")});
    ui.click("New command\u2026");
    typeInto(fieldAfter("Name"), "page");
    typeInto(fieldAfter("Program"), "/usr/bin/env");
    ui.click("Add this argument");
    EXPECT_TRUE(editor.argumentRows.empty()) << "an empty field adds no row";
    ASSERT_NE(ui.findOf<IconButton>("Add this argument"), nullptr);
    // The argument input has no label of its own; it is the first child of the row that also holds
    // the button.
    typeInto(ui.findOf<IconButton>("Add this argument")->parent->children.front().get(), "a b");
    // Return must not commit the text; the button does that.
    ui.key(lumo::KeyEnter);
    EXPECT_TRUE(editor.argumentRows.empty()) << "Return adds nothing";
    ui.click("Add this argument");
    ASSERT_EQ(editor.argumentRows, std::vector<std::string>{"a b"});
    EXPECT_TRUE(ui.shows("a b"));
    ui.click("Save");

    ASSERT_EQ(saves.size(), 1u);
    ASSERT_EQ(saves[0].size(), 2u) << "a new command is appended";
    EXPECT_EQ(saves[0][0].name, "first");
    // The program comes first and each argument row is one JSON string, so the blank in "a b" does
    // not split it.
    EXPECT_EQ(saves[0][1].argvJson, R"(["/usr/bin/env","a b"])");
    EXPECT_EQ(saves[0][1].minSeverity, "warning");
    EXPECT_EQ(editor.commands[1].id, 41) << "the owner's id is written back into the editor's list";
    EXPECT_TRUE(ui.shows("Alert Commands"));
    // The list shows the element in quotes so that its blank is not read as a separator.
    EXPECT_TRUE(ui.shows("/usr/bin/env \"a b\" \u00b7 warning and above"));
    EXPECT_EQ(ui.findOf<lumo::Label>("page")->colorKey, "textDim") << "a new command is off";

    // Saved again, it updates the same element in its place.
    editor.editCommand(1);
    ui.frames();
    // Opening a saved command splits its argument list again: the first element goes to the
    // program field, the rest to the rows.
    EXPECT_EQ(editor.programText, "/usr/bin/env");
    EXPECT_EQ(editor.argumentRows, std::vector<std::string>{"a b"});
    ui.click("Remove this argument");
    EXPECT_TRUE(editor.argumentRows.empty());
    ui.first<lumo::Combo>()->onChange(1, "critical");
    ui.click("Save");
    ASSERT_EQ(saves.size(), 2u);
    ASSERT_EQ(saves[1].size(), 2u);
    // The id 41 is kept, so the owner sees an update and hands out no second id.
    EXPECT_EQ(saves[1][1].id, 41);
    EXPECT_EQ(saves[1][1].argvJson, R"(["/usr/bin/env"])");
    EXPECT_TRUE(ui.shows("/usr/bin/env \u00b7 critical and above"));
}

TEST_F(SwarmCommandEditorTest, ARefusedSaveKeepsTheFormAndCancelForgetsTheErrors) {
    openWith({stored(3, "Pager", R"(["/bin/page"])")});
    ui.click("New command\u2026");
    // Sets the state directly, leaving the program empty. Arguments alone do not count as
    // something to run.
    editor.argumentRows = {"--service", "web"};
    // Collides with the stored Pager once blanks are trimmed and case is ignored. The message
    // quotes the trimmed new name, not the stored one.
    editor.form.name = " pager ";
    editor.dirty = true;
    ui.frames();
    ui.click("Save");
    EXPECT_TRUE(saves.empty());
    EXPECT_EQ(editor.commands.size(), 1u);
    EXPECT_TRUE(editor.formOpen);
    EXPECT_EQ(editor.argumentRows.size(), 2u) << "the rows stay in the form";
    EXPECT_TRUE(ui.shows(kNothingToRun));
    EXPECT_TRUE(ui.shows("Another command is already called \"pager\"."));
    EXPECT_EQ(ui.findOf<lumo::Paragraph>(kNothingToRun)->colorKey, "error");

    // Cancel drops the findings with the form, so the next form opens without them and with the
    // stored name.
    ui.click("Cancel");
    EXPECT_EQ(editor.commands.size(), 1u);
    ui.click("Edit this command");
    EXPECT_FALSE(ui.shows(kNothingToRun));
    EXPECT_TRUE(editor.issues.empty());
    EXPECT_EQ(editor.form.name, "Pager");
}

TEST_F(SwarmCommandEditorTest, TheEnabledSwitchRevalidatesAndWarningsShowWithoutASave) {
    openWith({});
    ui.click("New command\u2026");
    typeInto(fieldAfter("Program"), "page-oncall");
    // The switch is low in the form, and clickWidget needs it inside the view.
    scrollToEnd();
    lumo::Toggle* enabled = ui.findOf<lumo::Toggle>("Enabled");
    clickWidget(enabled);
    EXPECT_TRUE(editor.form.enabled);
    // Flipping the switch runs the checks again. Warnings such as this one show right away, while
    // findings that block saving appear after a refused Save.
    EXPECT_TRUE(ui.shows(kBareName)) << "the bare-name warning shows at once";
    EXPECT_FALSE(ui.shows("Give this command a name \u2014 the alert rules refer to it by name."))
        << "blocking findings wait for a refused save";
    EXPECT_EQ(editor.form.argvJson, "") << "only Save writes the form's argument list";
    EXPECT_EQ(fieldAfter("Program")->value(), "page-oncall") << "what was typed survives the rebuild";
}

TEST_F(SwarmCommandEditorTest, NumberFieldsClampWhatIsTyped) {
    openWith({});
    ui.click("New command\u2026");
    auto numbers = numberFields();
    ASSERT_EQ(numbers.size(), 2u);
    // Emptied first, or the typed digits would join the default 30.
    numbers[0]->entry->buffer.setText("");
    ui.ctx.setFocus(numbers[0]->entry);
    ui.typeText("0");
    // The form takes the clamped value while typing, without a Save: 0 is raised to the minimum of
    // 1.
    EXPECT_EQ(editor.form.timeoutSec, 1);
    numbers[1]->entry->buffer.setText("");
    ui.ctx.setFocus(numbers[1]->entry);
    ui.typeText("999999");
    // 999999 is lowered to the maximum of 86400 seconds, which is one day.
    EXPECT_EQ(editor.form.rateLimitSec, 86400);
}

TEST_F(SwarmCommandEditorTest, TheListCommitsTogglesAndDeletesAtOnce) {
    editor.commandsAllowed = false;
    openWith({});
    EXPECT_TRUE(ui.shows(kOffNotice));
    EXPECT_TRUE(ui.shows(kNoCommands)) << "both paragraphs show for an empty list";

    // Opening again replaces the empty list. The first command's text is no JSON, so its row reads
    // "nothing to run" in the error colour; the second also runs on resolve, which its summary
    // adds at the end.
    SwarmAlertCommandDef hook = stored(5, "hook", R"(["/usr/bin/logger","x"])");
    hook.onResolved = true;
    openWith({stored(4, "broken", "not json", false), hook});
    EXPECT_TRUE(ui.shows(kOffNotice));
    EXPECT_EQ(ui.findOf<lumo::Label>("nothing to run \u00b7 warning and above")->colorKey, "error");
    EXPECT_EQ(ui.findOf<lumo::Label>("/usr/bin/logger x \u00b7 warning and above \u00b7 also on resolve")->colorKey,
              "textDim");

    std::vector<lumo::Toggle*> toggles;
    collect(ui.layer(), toggles);
    ASSERT_EQ(toggles.size(), 2u);
    // The second switch is hook's. The row can be changed although running commands is not
    // allowed, and the change is saved at once.
    clickWidget(toggles[1]);
    ASSERT_EQ(saves.size(), 1u);
    EXPECT_FALSE(saves[0][1].enabled);
    EXPECT_EQ(ui.findOf<lumo::Label>("hook")->colorKey, "textDim");

    // The press reaches the first row's button, which is broken's.
    ui.click("Delete this command");
    ASSERT_EQ(saves.size(), 2u) << "no confirmation";
    ASSERT_EQ(saves[1].size(), 1u);
    EXPECT_EQ(saves[1][0].name, "hook");
    EXPECT_FALSE(ui.shows("broken"));

    // A stale index does nothing.
    editor.editCommand(5);
    EXPECT_FALSE(editor.formOpen);
}

TEST_F(SwarmCommandEditorTest, TheScrollPositionSurvivesRebuildsWithinAModeOnly) {
    std::vector<SwarmAlertCommandDef> many;
    // Forty rows make the list taller than the view, so that a scroll position of 200 can hold.
    for (int i = 1; i <= 40; ++i) many.push_back(stored(i, "command " + std::to_string(i), R"(["/bin/true"])"));
    openWith(many);
    ASSERT_NE(editor.scrollPlace.view, nullptr);
    editor.scrollPlace.view->scrollY = 200;
    ui.frames();
    // Forces a rebuild of the same list. The view is read through scrollPlace each time, since the
    // rebuild may put another one there.
    editor.dirty = true;
    ui.frames();
    EXPECT_FLOAT_EQ(editor.scrollPlace.view->scrollY, 200);
    // Going from the list to the form is a change of mode, so the kept position is not carried
    // over.
    editor.editCommand(0);
    ui.frames();
    EXPECT_FLOAT_EQ(editor.scrollPlace.view->scrollY, 0) << "the form starts at the top";
}

TEST_F(SwarmCommandEditorTest, WithoutAnOwnerChangesStayInMemory) {
    // Has neither a host nor a save callback, so the methods must work without both.
    SwarmAlertCommandEditor bare;
    bare.open({stored(1, "one", R"(["/bin/true"])")});
    bare.resetForm();
    bare.form.name = "two";
    bare.programText = "/bin/false";
    bare.saveForm();
    ASSERT_EQ(bare.commands.size(), 2u);
    // The new command is appended, but with no owner to give it an id it keeps 0.
    EXPECT_EQ(bare.commands[1].id, 0);
}

struct PreviewCase {
    const char* argvJson;
    const char* preview;
};

// Runs the preview once for each row of the table below.
class CommandLinePreviewTest : public ::testing::TestWithParam<PreviewCase> {};

TEST_P(CommandLinePreviewTest, JoinsTheArgumentsAsAUserReadsThem) {
    EXPECT_EQ(SwarmAlertCommandEditor::commandLinePreview(GetParam().argvJson), GetParam().preview);
}

INSTANTIATE_TEST_SUITE_P(
    SwarmCommandEditor, CommandLinePreviewTest,
    ::testing::Values(PreviewCase{"[]", "nothing to run"}, PreviewCase{"", "nothing to run"},
                      PreviewCase{"[\"/bin/x\", 3]", "nothing to run"},
                      PreviewCase{R"(["/bin/x","two words","z"])", "/bin/x \"two words\" z"},
                      PreviewCase{R"(["/bin/x","","y"])", "/bin/x  y"},
                      PreviewCase{"[\"/bin/x\",\"a\\tb\"]", "/bin/x a\tb"},
                      PreviewCase{R"(["/usr/bin/caf\u00e9"])", "/usr/bin/caf\u00e9"}));

} // namespace
} // namespace ovrin
