// The application's dialogs as the shell shows them from its callback record: built once while asked for, their
// answers reaching the application exactly once, drawn through the recording renderer.
#include "shell/AppShell.h"
#include "shell/BroadcastText.h"
#include "shell/ShellCallbacks.h"

#include "lumo/Context.h"
#include "lumo/InputEvent.h"
#include "lumo/controls/Button.h"
#include "lumo/controls/Overlay.h"
#include "lumo/controls/SplitLayout.h"
#include "tests/lumo/FakeRenderer.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace ovrin {
namespace {

// Checks the wording of the shell's questions, then the dialogs themselves by polling. The
// fixture's flags say which dialog is wanted, and the callbacks report them to the shell as frames
// run. A simulated key or press reaches the open layer, whose answer comes back through a callback
// that counts it and clears the flag. Frames must therefore run after each change of a flag and
// after each answer before layers or counters are read, and the callback record has to be filled
// before it is handed to the shell.
struct QuitTextCase {
    int tabs, transfers;
    const char* expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type; a failing case then prints its numbers instead of raw bytes.
void PrintTo(const QuitTextCase& c, std::ostream* os) { *os << c.tabs << " tab(s), " << c.transfers << " transfer(s)"; }

class QuitQuestionTextTest : public ::testing::TestWithParam<QuitTextCase> {};

TEST_P(QuitQuestionTextTest, NamesTheOpenTabsAndOnlyTransfersInProgress) {
    EXPECT_EQ(quitQuestionText(GetParam().tabs, GetParam().transfers), GetParam().expected);
}

// With 0 transfers the transfer clause is left out altogether, while 0 tabs is still spelled out.
INSTANTIATE_TEST_SUITE_P(ShellDialogs, QuitQuestionTextTest, ::testing::Values(
    QuitTextCase{0, 0, "You have 0 open tab(s). Quit anyway?"},
    QuitTextCase{2, 0, "You have 2 open tab(s). Quit anyway?"},
    QuitTextCase{2, 3, "You have 2 open tab(s) and 3 transfer(s) in progress. Quit anyway?"}));

// The log line of a question reads as the dialog does, without the escapes its line breaks would become.
TEST(QuestionLogText, JoinsTheLinesAsTheyRead) {
    struct Case {
        const char* text;
        const char* logged;
    };
    // The rows cover a list, whose lines join with commas except right after the colon; a plain
    // sentence, left alone; a Windows line break between sentences, which becomes one space; and
    // empty text. Trailing breaks leave nothing behind.
    const Case cases[] = {
        {"Everything you type will be sent to 9 other sessions:\n\n  a\n  b\n  and 7 more\n",
         "Everything you type will be sent to 9 other sessions: a, b, and 7 more"},
        {"You have 2 open tab(s). Quit anyway?", "You have 2 open tab(s). Quit anyway?"},
        {"First sentence.\r\nSecond one?\n", "First sentence. Second one?"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(questionLogText(c.text), c.logged) << c.text;
    // Feeds in the real broadcast message, so a change to its layout that the joining cannot
    // follow fails here.
    EXPECT_EQ(questionLogText(broadcastConfirmMessage({"web", "db"})),
              "Everything you type will be sent to 2 other sessions: web, db");
}

// Depth-first search for a button whose label matches exactly, so "Quit" does not match a longer
// label. Gives null when there is none.
lumo::Widget* findButton(lumo::Widget* w, const std::string& label) {
    if (auto* b = dynamic_cast<lumo::Button*>(w); b && b->label == label) return b;
    for (auto& c : w->children)
        if (lumo::Widget* found = findButton(c.get(), label)) return found;
    return nullptr;
}

// The members are public because the answer lambdas of AnswerCase call key() and click() from
// outside the class.
class ShellDialogsTest : public ::testing::Test {
public:
    void SetUp() override {
        // The lambdas read the flags through this at each call, so a test can flip a flag after
        // setCallbacks and the shell sees it on a later frame.
        callbacks.quitConfirmOpen = [this] { return quitWanted; };
        callbacks.openTabCount = [] { return 2; };
        // The program ends its loop here; the request then ends with it.
        callbacks.quit = [this] {
            ++quits;
            quitWanted = false;
        };
        callbacks.cancelQuit = [this] {
            ++cancels;
            quitWanted = false;
        };
        callbacks.resetLayoutOpen = [this] { return resetWanted; };
        callbacks.confirmResetLayout = [this] {
            ++resets;
            resetWanted = false;
        };
        callbacks.cancelResetLayout = [this] { resetWanted = false; };
        callbacks.aboutOpen = [this] { return aboutWanted; };
        callbacks.closeAbout = [this] {
            ++aboutClosed;
            aboutWanted = false;
        };
        callbacks.versionText = "0.30";
    }
    // Each pass advances the clock by a sixtieth of a second: 30 frames are half a second of
    // interface time, 60 a full one. The shell goes first, so the context draws what the shell has
    // just set up.
    void frames(int n) {
        for (int i = 0; i < n; ++i) {
            shell.frame(nullptr, 1 / 60.0f);
            r.beginFrame(0);
            ctx.frame(r, 1 / 60.0f, -1, -1);
        }
    }
    // Leaves out layers already closed but still listed. Tests that need a layer gone entirely
    // check ctx.layers() instead.
    size_t openLayers() const {
        size_t n = 0;
        for (const auto& layer : ctx.layers())
            if (!layer->isClosed()) ++n;
        return n;
    }
    void press(float x, float y) {
        ctx.handleEvent(lumo::InputEvent{.type = lumo::InputEvent::ButtonDown, .x = x, .y = y});
        ctx.handleEvent(lumo::InputEvent{.type = lumo::InputEvent::ButtonUp, .x = x, .y = y});
    }
    // Searches the last layer only, and presses the middle of the button: one at x 100 and 80 wide
    // is pressed at x 140. The bounds come from layout, so frames must have run since the dialog
    // opened. A failed ASSERT returns from this helper, not from the calling test.
    void click(const std::string& label) {
        ASSERT_FALSE(ctx.layers().empty());
        lumo::Widget* b = findButton(ctx.layers().back().get(), label);
        ASSERT_NE(b, nullptr) << label;
        press(b->bounds.x + b->bounds.w / 2, b->bounds.y + b->bounds.h / 2);
    }
    void key(int k) { ctx.handleEvent(lumo::InputEvent{.type = lumo::InputEvent::KeyPress, .key = k}); }

    lumo::test::FakeRenderer r;
    lumo::Context ctx;
    AppShell shell{ctx};
    ShellCallbacks callbacks;
    bool quitWanted = false, resetWanted = false, aboutWanted = false;
    int quits = 0, cancels = 0, resets = 0, aboutClosed = 0;
};

// The answer takes the fixture as an argument because the cases are created before any fixture
// exists. The two numbers are the expected totals of each counter.
struct AnswerCase {
    const char* name;
    std::function<void(ShellDialogsTest&)> answer;
    int quits, cancels;
};

void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class QuitAnswerTest : public ShellDialogsTest, public ::testing::WithParamInterface<AnswerCase> {};

// Whatever ends the question, the application hears one answer; a click beside it is no answer.
TEST_P(QuitAnswerTest, EachWayOfAnsweringReachesTheApplicationOnce) {
    shell.setCallbacks(callbacks);
    quitWanted = true;
    frames(30);
    ASSERT_EQ(openLayers(), 1u);
    EXPECT_NE(r.findText("Quit Ovrin?"), nullptr);
    EXPECT_NE(r.findText("You have 2 open tab(s). Quit anyway?"), nullptr);
    press(3, 3);
    frames(30);
    ASSERT_EQ(openLayers(), 1u) << "a click outside neither closes nor answers";
    GetParam().answer(*this);
    // Running on well past the answer gives a repeated one time to show up in the counters.
    frames(60);
    EXPECT_EQ(quits, GetParam().quits);
    EXPECT_EQ(cancels, GetParam().cancels);
    EXPECT_TRUE(ctx.layers().empty());
}

INSTANTIATE_TEST_SUITE_P(ShellDialogs, QuitAnswerTest, ::testing::Values(
    AnswerCase{"Escape", [](ShellDialogsTest& t) { t.key(lumo::KeyEscape); }, 0, 1},
    AnswerCase{"Cancel", [](ShellDialogsTest& t) { t.click("Cancel"); }, 0, 1},
    AnswerCase{"Enter on the first button", [](ShellDialogsTest& t) { t.key(lumo::KeyEnter); }, 1, 0},
    AnswerCase{"Quit", [](ShellDialogsTest& t) { t.click("Quit"); }, 1, 0}),
    [](const auto& info) {
        // GoogleTest accepts only letters, digits and underscores here, so "Cancel" stays as it is
        // and "Enter on the first button" becomes "Enter_on_the_first_button". The names must also
        // stay distinct after this replacement.
        std::string name = info.param.name;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

// A question whose answer starts something that cannot be taken back answers Enter with "Cancel".
TEST_F(ShellDialogsTest, EnterOnADestructiveQuestionCancelsIt) {
    shell.setCallbacks(callbacks);
    frames(2);
    int started = 0;
    // This question is opened by a direct call, not by a polled flag. The lambda holds started by
    // reference, so the frames that may run it must stay within this test.
    shell.confirmBroadcast({"db1", "db2"}, [&started] { ++started; });
    frames(30);
    ASSERT_EQ(openLayers(), 1u);
    key(lumo::KeyEnter);
    frames(60);
    EXPECT_EQ(started, 0);
    EXPECT_EQ(openLayers(), 0u);
}

TEST_F(ShellDialogsTest, AQuestionWhoseRequestEndsElsewhereClosesWithoutAnAnswer) {
    shell.setCallbacks(callbacks);
    quitWanted = true;
    frames(30);
    ASSERT_EQ(openLayers(), 1u);
    // Clears the flag without going through a callback. Closing for this reason must not count as
    // a cancel, unlike Escape.
    quitWanted = false;
    frames(60);
    EXPECT_TRUE(ctx.layers().empty());
    EXPECT_EQ(cancels, 0);
    EXPECT_EQ(quits, 0);
}

TEST_F(ShellDialogsTest, NoDialogBeforeTheCallbacksOrWithAnAnswerMissing) {
    // All three requests stay on through both halves, so only the absent callbacks can keep the
    // dialogs shut.
    quitWanted = resetWanted = aboutWanted = true;
    frames(10);
    EXPECT_EQ(openLayers(), 0u);
    // Quit and reset keep their confirming callbacks; lacking just the cancelling one is enough to
    // hold the dialog back.
    callbacks.cancelQuit = nullptr;
    callbacks.cancelResetLayout = nullptr;
    callbacks.closeAbout = nullptr;
    shell.setCallbacks(callbacks);
    frames(10);
    EXPECT_EQ(openLayers(), 0u);
}

TEST_F(ShellDialogsTest, AboutShowsTheVersionAndOpensAgainWhenAskedAgain) {
    shell.setCallbacks(callbacks);
    // The second round shows that closing leaves nothing behind that would block a new request.
    for (int round = 0; round < 2; ++round) {
        aboutWanted = true;
        frames(30);
        ASSERT_EQ(openLayers(), 1u) << "round " << round;
        EXPECT_NE(r.findText("Version 0.30"), nullptr);
        if (round == 0) click("Close");
        else press(3, 3);  // a click outside closes it as well
        frames(60);
        EXPECT_EQ(aboutClosed, round + 1);
        EXPECT_TRUE(ctx.layers().empty());
    }
}

// Appends to the list without clearing it, each split ahead of those nested inside it.
void findSplits(lumo::Widget* w, std::vector<SplitLayout*>& out) {
    if (auto* split = dynamic_cast<SplitLayout*>(w)) out.push_back(split);
    for (auto& c : w->children) findSplits(c.get(), out);
}

TEST_F(ShellDialogsTest, ConfirmingTheLayoutResetPutsEverySplitBack) {
    shell.setCallbacks(callbacks);
    frames(2);
    std::vector<SplitLayout*> splits;
    findSplits(ctx.root(), splits);
    // The pointers are kept across the reset, so the shares must be restored in the same widgets,
    // and before[i] belongs to splits[i].
    ASSERT_EQ(splits.size(), 2u);
    std::vector<std::vector<float>> before;
    for (auto* split : splits) {
        before.push_back(split->shares);
        split->shares = {0.9f, 0.1f};  // as a divider drag leaves them
    }
    resetWanted = true;
    frames(30);
    EXPECT_NE(r.findText("Reset Layout?"), nullptr);
    click("Reset");
    frames(60);
    EXPECT_EQ(resets, 1);
    EXPECT_TRUE(ctx.layers().empty());
    // Sizes are compared first because the inner loop indexes both lists; the shares themselves
    // may differ by rounding.
    for (size_t i = 0; i < splits.size(); ++i) {
        ASSERT_EQ(splits[i]->shares.size(), before[i].size());
        for (size_t k = 0; k < before[i].size(); ++k) EXPECT_NEAR(splits[i]->shares[k], before[i][k], 1e-4) << i;
    }

    // Cancelling leaves a changed layout as it is.
    splits[0]->shares = {0.9f, 0.1f};
    resetWanted = true;
    frames(30);
    click("Cancel");
    frames(60);
    // Still 1 from the first round: cancelling must not reach the confirming callback.
    EXPECT_EQ(resets, 1);
    EXPECT_NEAR(splits[0]->shares[0], 0.9f, 1e-4);
}

} // namespace
} // namespace ovrin
