// Which button Enter presses in a dialog, what Enter and Space do on each kind of focused widget, and where the
// keyboard is when a dialog comes up.
#include "lumo/controls/DefaultButton.h"

#include "lumo/Box.h"
#include "lumo/Context.h"
#include "lumo/controls/Button.h"
#include "lumo/controls/Checkbox.h"
#include "lumo/controls/Combo.h"
#include "lumo/controls/Label.h"
#include "lumo/controls/Modal.h"
#include "lumo/text/TextArea.h"
#include "lumo/text/TextField.h"
#include "tests/lumo/FakeRenderer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace lumo {
namespace {

// A row of buttons; a label ending in "!" is destructive, one ending in "*" is marked as the default, one ending
// in "-" is hidden, one ending in "~" is disabled.
Box* buttonRow(Box& parent, const std::vector<std::string>& labels) {
    Box* row = addRow(parent, 8);
    // Taken by value because the marks are cut off the end of the label.
    for (std::string label : labels) {
        std::string marks;
        // Marks may be combined in any order: "Save*~" loses "~" and then "*", leaving "Save" as a
        // disabled default. The empty check comes first, since back() on an empty string is
        // undefined.
        while (!label.empty() && std::string("!*-~").find(label.back()) != std::string::npos) {
            marks += label.back();
            label.pop_back();
        }
        Button* b = addButton(*row, label, nullptr);
        b->danger = marks.find('!') != std::string::npos;
        b->isDefault = marks.find('*') != std::string::npos;
        // These two marks switch something off, so the flag is true when the mark is absent.
        b->visible = marks.find('-') == std::string::npos;
        b->enabled = marks.find('~') == std::string::npos;
    }
    return row;
}

// One dialog described by its button labels, with the marks that buttonRow understands. A null
// expect means that no default may be found.
struct DefaultCase {
    const char* name;
    std::vector<std::vector<std::string>> rows;  // the body's buttons first, the answer row last
    const char* expect;                          // the label of the default, or null
};

class FindDefaultTest : public ::testing::TestWithParam<DefaultCase> {};

TEST_P(FindDefaultTest, PicksTheMarkedButtonElseTheFormsOneAction) {
    const DefaultCase& c = GetParam();
    auto dialog = makeBox();
    for (const auto& labels : c.rows) buttonRow(*dialog, labels);
    Button* found = findDefaultButton(*dialog);
    // The message reads found->label, which is fine because it is evaluated only when the check
    // fails, that is, when found is not null.
    if (!c.expect) EXPECT_EQ(found, nullptr) << c.name << ": " << found->label;
    else if (!found) ADD_FAILURE() << c.name << ": none found";
    else EXPECT_EQ(found->label, c.expect) << c.name;
}

// Taken together, the cases say that a visible marked button wins from any row, even when
// disabled. Without one, the last row must pair Cancel with a single other button that is not
// destructive; in the remaining cases the answer is no default.
INSTANTIATE_TEST_SUITE_P(DefaultButton, FindDefaultTest, ::testing::Values(
    DefaultCase{"cancel beside one action", {{"Cancel", "Save"}}, "Save"},
    DefaultCase{"the action first", {{"Save", "Cancel"}}, "Save"},
    DefaultCase{"buttons of the body do not count", {{"Browse…"}, {"Cancel", "Save"}}, "Save"},
    DefaultCase{"a marked button wins", {{"Apply*"}, {"Cancel", "Save"}}, "Apply"},
    DefaultCase{"a marked button that cannot act yet still answers", {{"Cancel", "Save*~"}}, "Save"},
    DefaultCase{"a hidden marked button does not", {{"Old*-"}, {"Cancel", "Save"}}, "Save"},
    DefaultCase{"a destructive answer is never guessed", {{"Cancel", "Delete!"}}, nullptr},
    DefaultCase{"a viewer's close beside another action", {{"New Snippet", "Close"}}, nullptr},
    DefaultCase{"two actions", {{"Cancel", "Save", "Save As"}}, nullptr},
    DefaultCase{"no buttons", {}, nullptr}));

// A dialog of a field, a field with its own Enter, a check box, a text area and [Cancel] [Save*] over a window
// whose own field has the keyboard.
class DialogKeysTest : public ::testing::Test {
protected:
    // The field behind gets the focus before any dialog exists, so the tests can tell whether a
    // dialog takes the keyboard and whether it gives it back.
    void SetUp() override {
        auto root = makeBox();
        behind = addTextField(*root, "");
        rootBox = static_cast<Checkbox*>(root->addChild(std::make_unique<Checkbox>("In the window", false)));
        ctx.setRoot(std::move(root));
        ctx.setFocus(behind);
        frames(1);
    }
    // Builds the dialog on demand, so a test can look at the state before it. The order of the
    // children matters: field comes first and is the one expected to receive the focus. The
    // closing 30 frames give the dialog half a second to open.
    void openDialog() {
        auto column = makeBox();
        column->setPadding(20);
        column->gap = 10;
        column->width = 400;
        addLabel(*column, "New Group", 1.7f);
        field = addTextField(*column, "");
        submitting = addTextField(*column, "");
        // This field answers Enter itself; the separate counter shows that such an Enter does not
        // also press Save.
        submitting->onSubmit = [this] { ++submits; };
        box = static_cast<Checkbox*>(column->addChild(std::make_unique<Checkbox>("Pinned", false)));
        area = static_cast<TextArea*>(column->addChild(std::make_unique<TextArea>()));
        combo = addCombo(*column, {"Key", "Password"}, 0);
        Box* row = addRow(*column, 8);
        cancel = addButton(*row, "Cancel", [this] { ++cancels; });
        save = addButton(*row, "Save", [this] { ++saves; });
        // Marked explicitly, so the default does not depend on the guess made from the last row.
        save->isDefault = true;
        auto modal = makeModal();
        modal->setContent(std::move(column));
        dialog = ctx.addLayer(std::move(modal));
        frames(30);
    }
    // Time passes only through this helper: 60 frames are one second of animation.
    void frames(int n) {
        for (int i = 0; i < n; ++i) {
            r.beginFrame(0);
            ctx.frame(r, 1 / 60.0f, -1, -1);
        }
    }
    void key(int k) { ctx.handleEvent(InputEvent{.type = InputEvent::KeyPress, .key = k}); }
    // Typed text is an event of its own, separate from key presses, so key() alone sends no
    // characters.
    void type(const char* text) { ctx.handleEvent(InputEvent{.type = InputEvent::TextInput, .text = text}); }
    // The parameter tables are built before any fixture or widget exists, so they refer to widgets
    // by name and the name is looked up once the dialog is open. An unknown name gives null.
    Widget* named(const std::string& which) {
        if (which == "field") return field;
        if (which == "submitting") return submitting;
        if (which == "box") return box;
        if (which == "area") return area;
        if (which == "cancel") return cancel;
        return nullptr;
    }

    test::FakeRenderer r;
    Context ctx;
    // None of these pointers own anything: the widgets live in trees held by ctx. Those of the
    // dialog stay null until openDialog has run.
    TextField* behind = nullptr;
    Checkbox* rootBox = nullptr;
    Overlay* dialog = nullptr;
    TextField* field = nullptr;
    TextField* submitting = nullptr;
    Checkbox* box = nullptr;
    TextArea* area = nullptr;
    Combo* combo = nullptr;
    Button* cancel = nullptr;
    Button* save = nullptr;
    int saves = 0, cancels = 0, submits = 0;
};

TEST_F(DialogKeysTest, ADialogOpensWithItsFirstFieldFocusedAndGivesTheKeyboardBackAfter) {
    openDialog();
    EXPECT_EQ(ctx.focused(), field) << "the first letter typed must not go to the window behind";
    // One event per letter, as when typing, so a focus change after the first letter would show as
    // missing text.
    for (const char* letter : {"p", "r", "o", "d"}) type(letter);
    EXPECT_EQ(field->value(), "prod");
    EXPECT_EQ(behind->value(), "");
    dialog->close();
    // Closing gets a full second of frames before the focus is checked, so the test does not rely
    // on it happening at once.
    frames(60);
    EXPECT_EQ(ctx.focused(), behind);
}

TEST_F(DialogKeysTest, ADialogWithoutFieldsFocusesItsDefaultAndADestructiveOneNothing) {
    struct Case {
        const char* name;
        std::vector<std::string> row;
        const char* focused;
    };
    // The first row has a marked default to focus. The second has only Cancel and a destructive
    // button, so no default exists and the focus must stay on the field behind.
    for (const Case& c : {Case{"question", {"Quit*", "Cancel"}, "Quit"}, Case{"deletion", {"Cancel", "Delete!"}, nullptr}}) {
        auto column = makeBox();
        buttonRow(*column, c.row);
        auto modal = makeModal();
        modal->setContent(std::move(column));
        Overlay* layer = ctx.addLayer(std::move(modal));
        frames(2);
        // The cast gives null when nothing is focused or the focus is not on a button, which is
        // why b is tested before its label.
        const auto* b = dynamic_cast<Button*>(ctx.focused());
        if (c.focused) EXPECT_TRUE(b && b->label == c.focused) << c.name;
        else EXPECT_EQ(ctx.focused(), behind) << c.name << ": left where it was until a key comes";
        // Each dialog is closed and given time to go, so that the next case starts with the
        // keyboard in the window again.
        layer->close();
        frames(60);
    }
}

// One key press on one focused widget, with the full state expected afterwards. All counters are
// compared, so a key that does its job and also triggers a second action fails.
struct KeyCase {
    const char* name;
    const char* focus;
    int key;
    int saves, submits, cancels;
    bool boxTicked;
    const char* areaText;
};

class DialogKeyCaseTest : public DialogKeysTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(DialogKeyCaseTest, EnterAnswersTheDialogSpaceActsOnTheWidget) {
    const KeyCase& c = GetParam();
    openDialog();
    ctx.setFocus(named(c.focus));
    key(c.key);
    if (c.key == KeySpace && named(c.focus) == area) type(" ");
    EXPECT_EQ(saves, c.saves) << c.name;
    EXPECT_EQ(submits, c.submits) << c.name;
    EXPECT_EQ(cancels, c.cancels) << c.name;
    EXPECT_EQ(box->checked, c.boxTicked) << c.name;
    EXPECT_EQ(area->buffer.text, c.areaText) << c.name;
}

INSTANTIATE_TEST_SUITE_P(DefaultButton, DialogKeyCaseTest, ::testing::Values(
    KeyCase{"Enter in a field saves", "field", KeyEnter, 1, 0, 0, false, ""},
    KeyCase{"Enter in a field with its own submit", "submitting", KeyEnter, 0, 1, 0, false, ""},
    KeyCase{"Enter on a check box saves and leaves it", "box", KeyEnter, 1, 0, 0, false, ""},
    KeyCase{"Space ticks the check box", "box", KeySpace, 0, 0, 0, true, ""},
    KeyCase{"Enter on Cancel cancels", "cancel", KeyEnter, 0, 0, 1, false, ""},
    KeyCase{"Enter in a text area is a new line", "area", KeyEnter, 0, 0, 0, false, "\n"}),
    [](const auto& info) {
        // GoogleTest allows only letters, digits and underscores here, so "Enter on Cancel
        // cancels" becomes Enter_on_Cancel_cancels. The names must still differ after that. The
        // cast to unsigned char is needed because isalnum is undefined for negative values.
        std::string name = info.param.name;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

TEST_F(DialogKeysTest, EnterOnADropDownSavesAndSpaceOpensIt) {
    openDialog();
    ctx.setFocus(combo);
    key(KeyEnter);
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(ctx.layers().size(), 1u) << "no menu for Enter";
    // The first layer is the dialog itself, so a count of 2 means the list has opened on top of
    // it.
    key(KeySpace);
    EXPECT_EQ(ctx.layers().size(), 2u) << "Space opens the list";
    EXPECT_EQ(saves, 1);
}

TEST_F(DialogKeysTest, EnterDoesNothingWhileTheDefaultCannotActAndTogglesOutsideDialogs) {
    openDialog();
    // Save remains the marked default while disabled. Enter must then do nothing at all, neither
    // pressing Save nor falling back to ticking the focused box.
    save->enabled = false;
    ctx.setFocus(box);
    key(KeyEnter);
    EXPECT_EQ(saves, 0);
    EXPECT_FALSE(box->checked) << "a form that cannot be saved yet is no reason to press something else";
    dialog->close();
    frames(60);
    // The same kind of widget as before, but in the window: with the dialog gone, the same key now
    // toggles it.
    ctx.setFocus(rootBox);
    key(KeyEnter);
    EXPECT_TRUE(rootBox->checked) << "without a dialog there is no default: the box takes Enter as before";
}

} // namespace
} // namespace lumo
