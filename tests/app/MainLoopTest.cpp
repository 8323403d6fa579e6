/*
 * Checks two decisions of the main loop without running it: how a failing action is contained, and
 * which key presses a text field keeps. The first part hands throwing lambdas to runGuarded and
 * compares its return value, the sentences shown and the captured log. The second builds one key
 * event per table row and compares the answer of textFieldKeepsKey.
 */
#include "app/MainLoop.h"
#include "app/platform/KeyCodes.h"
#include "lumo/InputEvent.h"

#include "tests/support/CapturedLog.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace ovrin {
namespace {

TEST(MainLoopGuardTest, AFailingActionIsLoggedAndShownAndEndsOnlyItself) {
    test::CapturedLog log;
    std::vector<std::string> shown;
    auto show = [&](const std::string& sentence) { shown.push_back(sentence); };

    EXPECT_FALSE(MainLoop::runGuarded("Handling input", [] { throw std::runtime_error("Unknown command: view.snippets"); },
                                      show));
    // An int carries no what(), so the sentence falls back to "an unknown error".
    EXPECT_FALSE(MainLoop::runGuarded("Running a command", [] { throw 42; }, show));
    bool ran = false;
    EXPECT_TRUE(MainLoop::runGuarded("Handling input", [&] { ran = true; }, show));
    EXPECT_TRUE(ran);
    // With an empty callback the failure goes to the log alone, hence three log entries against
    // two shown sentences.
    EXPECT_FALSE(MainLoop::runGuarded("Handling input", [] { throw std::logic_error("no one to tell"); }, {}));

    EXPECT_EQ(shown, (std::vector<std::string>{"Handling input failed: Unknown command: view.snippets",
                                               "Running a command failed: an unknown error"}));
    const auto entries = log.entries();
    // Stops the test on a wrong count, since indexing entries[2] below would otherwise run past
    // the end.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].text, "Handling input failed: Unknown command: view.snippets");
    EXPECT_EQ(entries[2].text, "Handling input failed: no one to tell");
}

// Carries both the raw key and the toolkit's reading of it: Ctrl+Shift+Z and Ctrl+Shift+P have the
// same modifiers and differ in KeyUndo against KeyNone.
struct FieldKeyCase {
    const char* name;
    int32_t modifiers;
    int32_t keyCode;
    int key;  // what the toolkit makes of it
    bool kept;
};

class TextFieldKeyTest : public ::testing::TestWithParam<FieldKeyCase> {};

// Chords that run anywhere still leave a text field what it types and edits with.
TEST_P(TextFieldKeyTest, KeepsWhatTypesAndEditsAndLetsTheRestRun) {
    const FieldKeyCase& c = GetParam();
    lumo::InputEvent ev;
    ev.type = lumo::InputEvent::KeyPress;
    ev.modifiers = c.modifiers;
    ev.keyCode = c.keyCode;
    ev.key = c.key;
    EXPECT_EQ(textFieldKeepsKey(ev), c.kept) << c.name;
}

// The toolkit key does not settle it alone: a plain letter has KeyNone and is kept, while Ctrl+Tab
// has KeyTab and is let through.
INSTANTIATE_TEST_SUITE_P(MainLoop, TextFieldKeyTest, ::testing::Values(
    FieldKeyCase{"a letter", 0, 'a', lumo::KeyNone, true},
    FieldKeyCase{"a capital", keys::kModShift, 'a', lumo::KeyNone, true},
    FieldKeyCase{"Backspace", 0, keys::Backspace, lumo::KeyBackspace, true},
    FieldKeyCase{"Ctrl+Left moves a word", keys::kModCtrl, keys::Left, lumo::KeyLeft, true},
    FieldKeyCase{"Ctrl+A selects all", keys::kModCtrl, 'a', lumo::KeySelectAll, true},
    FieldKeyCase{"Ctrl+Shift+Z redoes", keys::kModCtrl | keys::kModShift, 'z', lumo::KeyUndo, true},
    FieldKeyCase{"Alt+1 goes to a tab", keys::kModAlt, '1', lumo::KeyNone, false},
    FieldKeyCase{"Ctrl+Tab goes to the next tab", keys::kModCtrl, keys::Tab, lumo::KeyTab, false},
    FieldKeyCase{"Ctrl+Shift+P opens the palette", keys::kModCtrl | keys::kModShift, 'p', lumo::KeyNone, false},
    FieldKeyCase{"F10 opens the menu bar", 0, keys::function(10), lumo::KeyNone, false},
    FieldKeyCase{"F13 types nothing either", 0, keys::F13, lumo::KeyNone, false}));

} // namespace
} // namespace ovrin
