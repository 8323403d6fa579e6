/*
 * Drives a secret prompt through a real Context with synthetic key, text and mouse events, and
 * checks what it reports, when it closes and how its handle behaves afterwards. SetUp fills a spec
 * whose callbacks record submits, cancels and closes; a test adjusts the spec first and then calls
 * open, which also runs frames so that the widgets have bounds to click. Closing takes further
 * frames, so tests step the context before they expect the layer to be gone.
 */
#include "lumo/controls/SecretPrompt.h"

#include "lumo/Box.h"
#include "lumo/Context.h"
#include "lumo/InputEvent.h"
#include "lumo/controls/Button.h"
#include "lumo/controls/Checkbox.h"
#include "lumo/controls/IconButton.h"
#include "lumo/controls/Label.h"
#include "lumo/controls/Modal.h"
#include "lumo/controls/Paragraph.h"
#include "lumo/text/Clipboard.h"
#include "lumo/text/TextField.h"
#include "tests/lumo/FakeRenderer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace ovrin {
namespace {

// Searches depth first, a widget before its children, and returns the first T that satisfies
// match; an empty match accepts any T. The root must not be null, so the prompt has to be open
// when layer() is passed in.
template <typename T>
T* findWidget(lumo::Widget* w, const std::function<bool(T&)>& match = {}) {
    if (auto* t = dynamic_cast<T*>(w); t && (!match || match(*t))) return t;
    for (auto& c : w->children)
        if (T* found = findWidget<T>(c.get(), match)) return found;
    return nullptr;
}

class SecretPromptTest : public ::testing::Test {
protected:
    void SetUp() override {
        ctx.setRoot(lumo::makeBox());
        spec.title = "Password for db1";
        spec.message = "root@db1";
        spec.placeholder = "Password";
        spec.submitLabel = "Connect";
        spec.onSubmit = [this](const std::string& s, bool save) { submits.emplace_back(s, save); };
        spec.onCancel = [this] { ++cancels; };
        spec.onClosed = [this] { ++closes; };
    }
    void open() {
        handle = openSecretPrompt(ctx, spec);
        frames(60);
    }
    // Sixty frames make one second of context time. The pointer is kept at (-1, -1), away from the
    // widgets.
    void frames(int n) {
        for (int i = 0; i < n; ++i) {
            r.beginFrame(0);
            ctx.frame(r, 1 / 60.0f, -1, -1);
        }
    }
    lumo::Widget* layer() { return ctx.layers().empty() ? nullptr : ctx.layers()[0].get(); }
    lumo::Button* button(const std::string& label) {
        return findWidget<lumo::Button>(layer(), [&](lumo::Button& b) { return b.label == label; });
    }
    void key(int k, bool ctrl = false) { ctx.handleEvent(lumo::InputEvent{.type = lumo::InputEvent::KeyPress, .key = k, .ctrl = ctrl}); }
    void type(const char* s) {
        // A click may have moved the focus, so the field takes it back before the text is sent.
        // With the prompt closed, handle.state is not touched.
        if (handle.isOpen()) ctx.setFocus(handle.state->input);
        ctx.handleEvent(lumo::InputEvent{.type = lumo::InputEvent::TextInput, .text = s});
    }
    void click(lumo::Widget* w) {
        // The centre comes from the last layout, so a frame must have run since the widget
        // appeared.
        const float x = w->bounds.x + w->bounds.w / 2, y = w->bounds.y + w->bounds.h / 2;
        ctx.handleEvent(lumo::InputEvent{.type = lumo::InputEvent::ButtonDown, .x = x, .y = y});
        ctx.handleEvent(lumo::InputEvent{.type = lumo::InputEvent::ButtonUp, .x = x, .y = y});
    }

    lumo::test::FakeRenderer r;
    lumo::Context ctx;
    SecretPromptSpec spec;
    SecretPromptHandle handle;
    std::vector<std::pair<std::string, bool>> submits;
    int cancels = 0, closes = 0;
};

TEST_F(SecretPromptTest, EnterAndSubmitButtonReportTheSecretButNotWhenEmpty) {
    open();
    ASSERT_TRUE(handle.isOpen());
    EXPECT_EQ(ctx.focused(), handle.state->input);
    EXPECT_TRUE(handle.state->input->password);
    EXPECT_FALSE(handle.state->error->visible);
    EXPECT_EQ(findWidget<lumo::Checkbox>(layer()), nullptr);
    // Neither Enter nor the button may submit while the field is empty.
    key(lumo::KeyEnter);
    click(button("Connect"));
    EXPECT_TRUE(submits.empty());
    type("s3cret");
    key(lumo::KeyEnter);  // the field has focus after typing
    click(button("Connect"));
    // Two entries, one from Enter and one from the button: submitting neither clears the field nor
    // closes the prompt.
    EXPECT_EQ(submits, (std::vector<std::pair<std::string, bool>>{{"s3cret", false}, {"s3cret", false}}));
    frames(30);
    EXPECT_TRUE(handle.isOpen());  // the caller decides when to close
}

// On the focused "Save this password" box Space ticks it and Enter connects, with the box as it stands.
TEST_F(SecretPromptTest, SpaceTicksTheSaveBoxAndEnterOnItSubmits) {
    spec.offerSave = true;
    open();
    type("pw");
    auto* box = findWidget<lumo::Checkbox>(layer());
    ASSERT_NE(box, nullptr);
    // Typing put the focus in the field, so the box has to be focused after it.
    ctx.setFocus(box);
    key(lumo::KeySpace);
    EXPECT_TRUE(box->checked);
    EXPECT_TRUE(submits.empty());
    key(lumo::KeyEnter);
    EXPECT_TRUE(box->checked) << "Enter is not a second Space";
    EXPECT_EQ(submits, (std::vector<std::pair<std::string, bool>>{{"pw", true}}));
}

struct SaveCase {
    bool offer, byDefault, clickBox;
    bool expect;
};

// Adds the parameter to the existing fixture, so the cases share its spec, helpers and records.
class SecretPromptSaveTest : public SecretPromptTest, public ::testing::WithParamInterface<SaveCase> {};

TEST_P(SecretPromptSaveTest, SaveFlagNeedsTheOffer) {
    const auto& c = GetParam();
    spec.offerSave = c.offer;
    spec.saveByDefault = c.byDefault;
    open();
    auto* box = findWidget<lumo::Checkbox>(layer());
    // The box exists just when saving is offered; the remaining checks on it apply to those cases
    // alone.
    ASSERT_EQ(box != nullptr, c.offer);
    if (box) {
        EXPECT_EQ(box->checked, c.byDefault);
        EXPECT_EQ(box->label, "Save this password");
        if (c.clickBox) click(box);
    }
    type("pw");
    click(button("Connect"));
    ASSERT_EQ(submits.size(), 1u);
    EXPECT_EQ(submits[0].second, c.expect);
}

// In the first case saving is on by default but not offered, so the flag must stay false. In the
// last, the click unticks a box that began ticked.
INSTANTIATE_TEST_SUITE_P(SecretPrompt, SecretPromptSaveTest, ::testing::Values(
    SaveCase{false, true, false, false},
    SaveCase{true, true, false, true},
    SaveCase{true, false, false, false},
    SaveCase{true, false, true, true},
    SaveCase{true, true, true, false}));

// Escape closes the prompt as Cancel does, at once and once; a click outside leaves a half-typed secret alone; a
// close the owner makes (the answer was taken) cancels nothing.
TEST_F(SecretPromptTest, EscapeAndCancelCancelOnceOutsideClicksAndTheOwnersCloseDoNot) {
    struct Case {
        const char* name;
        // Run after the prompt is open, so the Cancel button is looked up in the prompt of the
        // current round, not an earlier one.
        std::function<void()> end;
        int cancels;
    };
    const Case cases[] = {
        {"escape", [this] { key(lumo::KeyEscape); }, 1},
        {"cancel", [this] { click(button("Cancel")); }, 1},
        {"owner", [this] { handle.close(); }, 0},
    };
    for (const Case& c : cases) {
        // The fixture serves all three rounds, so the counts start again from zero in each.
        cancels = closes = 0;
        open();
        // (2, 2) is outside the panel; the frames that follow give a wrongly started close time to
        // finish before isOpen is checked.
        ctx.handleEvent(lumo::InputEvent{.type = lumo::InputEvent::ButtonDown, .x = 2, .y = 2});
        ctx.handleEvent(lumo::InputEvent{.type = lumo::InputEvent::ButtonUp, .x = 2, .y = 2});
        frames(30);
        ASSERT_TRUE(handle.isOpen()) << c.name << ": an outside click closed it";
        c.end();
        frames(1);
        EXPECT_EQ(cancels, c.cancels) << c.name << ": told as the close starts, not when its fade ends";
        frames(60);
        // Checked again once the close is over, so a second cancel at its end would be noticed.
        EXPECT_EQ(cancels, c.cancels) << c.name;
        EXPECT_FALSE(handle.isOpen()) << c.name;
        EXPECT_EQ(closes, 1) << c.name;
        EXPECT_TRUE(ctx.layers().empty()) << c.name;
        // A kept handle is inert.
        handle.setError("late");
        // The layer is already gone here, so these calls must cope with a handle whose prompt no
        // longer exists.
        handle.clearInput();
        handle.close();
    }
}

TEST_F(SecretPromptTest, ErrorLineAndClearInput) {
    spec.error = "Wrong password";
    open();
    EXPECT_TRUE(handle.state->error->visible);
    EXPECT_EQ(handle.state->error->label, "Wrong password");
    type("bad");
    // An empty message hides the line instead of showing a blank one.
    handle.setError("");
    EXPECT_FALSE(handle.state->error->visible);
    handle.setError("Authentication failed");
    EXPECT_TRUE(handle.state->error->visible);
    handle.clearInput();
    EXPECT_EQ(handle.state->input->buffer.text, "");
    // The caret has to go back to 0 with the text, or it would point past the end of the empty
    // buffer.
    EXPECT_EQ(handle.state->input->buffer.caret, 0u);
    EXPECT_TRUE(handle.state->input->buffer.undoStack.empty());  // undo cannot bring the old secret back
    handle.close();
    frames(60);
    EXPECT_EQ(closes, 1);
    EXPECT_FALSE(handle.isOpen());
}

TEST_F(SecretPromptTest, RevealTogglesWithoutTouchingTheTextAndTheSecretNeverReachesTheClipboard) {
    std::string clip = "before";
    lumo::setClipboardHandlers([&] { return clip; }, [&](const std::string& s) { clip = s; });
    open();
    type("hunter2");
    auto* eye = findWidget<IconButton>(layer());
    ASSERT_NE(eye, nullptr);
    EXPECT_EQ(eye->tooltip, "Show password");
    // Three clicks show, hide and show the text again, so the copy and cut attempts run in both
    // states.
    for (int i = 0; i < 3; ++i) {
        click(eye);
        const bool revealed = i % 2 == 0;
        EXPECT_EQ(handle.state->input->password, !revealed);
        EXPECT_EQ(eye->tooltip, revealed ? "Hide password" : "Show password");
        EXPECT_EQ(eye->icon, revealed ? Icon::EyeOff : Icon::Eye);
        // The click went to the eye button, so the field is focused again for the shortcuts to
        // reach it.
        ctx.setFocus(handle.state->input);
        key(lumo::KeySelectAll, true);
        key(lumo::KeyCopy, true);
        key(lumo::KeyCut, true);
        EXPECT_EQ(clip, "before");
        // Cut must leave the text alone as well, otherwise the secret would be lost without having
        // been copied.
        EXPECT_EQ(handle.state->input->buffer.text, "hunter2");
    }
    // The handlers refer to the local clip, so they must not outlive this test.
    lumo::setClipboardHandlers(nullptr, nullptr);
}

TEST_F(SecretPromptTest, HandleGoesInertWhenTheLayerIsDestroyedWithoutClosing) {
    open();
    // The layer is destroyed directly, without a close, and the handle has to notice that by
    // itself.
    ctx.clearLayers();
    EXPECT_FALSE(handle.isOpen());
    handle.setError("x");
    handle.clearInput();
    handle.close();
    open();
    // Replacing the root takes the open prompt down too, with the same effect on the handle.
    ctx.setRoot(lumo::makeBox());
    EXPECT_FALSE(handle.isOpen());
}

TEST_F(SecretPromptTest, LaysOutTitleMessageAndButtonsInOrder) {
    open();
    auto* modal = dynamic_cast<lumo::Modal*>(layer());
    ASSERT_NE(modal, nullptr);
    EXPECT_TRUE(modal->closeOnEscape);
    EXPECT_FALSE(modal->closeOnOutsideClick);
    EXPECT_FLOAT_EQ(modal->panel.w, 440);
    EXPECT_NE(r.findText("Password for db1"), nullptr);
    EXPECT_NE(r.findText("root@db1"), nullptr);
    EXPECT_LT(button("Cancel")->bounds.x, button("Connect")->bounds.x);
}

// A title or error wider than the prompt wraps at its spaces inside it: nothing is drawn past the panel's edge and
// no word is lost to an ellipsis.
TEST_F(SecretPromptTest, LongTitleAndErrorWrapInsideThePanel) {
    spec.title = "Enter password for ann@build-host-01.example.com";
    spec.error = "The password for ann@build-host-01.example.com was rejected by the server.";
    open();
    auto* modal = dynamic_cast<lumo::Modal*>(layer());
    ASSERT_NE(modal, nullptr);
    EXPECT_TRUE(r.cutTexts().empty());
    std::string drawn;
    for (const auto& call : r.texts()) {
        // The right edge of each drawn piece is its x plus its measured width at its own scale, so
        // a wrapped line is checked by itself.
        EXPECT_LE(call.x + r.measureText(call.scale, call.text.c_str()).w, modal->panel.x + modal->panel.w)
            << call.text;
        // Wrapping breaks the text at spaces, so joining the pieces with one space restores the
        // sentence and lets find match it whole.
        drawn += call.text + " ";
    }
    EXPECT_NE(drawn.find(spec.title), std::string::npos) << drawn;
    EXPECT_NE(drawn.find(spec.error), std::string::npos) << drawn;
    EXPECT_EQ(drawn.find("\u2026"), std::string::npos) << drawn;
}

} // namespace
} // namespace ovrin
