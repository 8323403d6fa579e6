// Dialogs in windows of every size: the panel stays inside the window, its buttons stay in reach, and a body too
// tall for the window scrolls under them.
#include "lumo/controls/Modal.h"

#include "lumo/Box.h"
#include "lumo/Context.h"
#include "lumo/controls/Button.h"
#include "lumo/controls/Checkbox.h"
#include "lumo/controls/Label.h"
#include "lumo/controls/ScrollView.h"
#include "lumo/text/TextField.h"
#include "tests/lumo/FakeRenderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace lumo {
namespace {

// A plain column of widgets, or (as the hosted editors are built) a fixed-size scene of a title, a scroll view
// that takes what the title and the buttons leave, and the buttons.
enum class Shape { Column, ScrolledBody };

// Builds a dialog in a window of a chosen size and drives it with events. open() must come first:
// it sets the window size, fills the pointers below and runs a second of frames, so that the tests
// read settled bounds. The pointers own nothing; the widgets belong to the layer the Context
// holds. press() runs no frame, while wheel() and resize() run two, so the bounds read after those
// are up to date.
class ModalFitTest : public ::testing::Test {
protected:
    void SetUp() override { ctx.setRoot(makeBox()); }

    // Twelve fields and a check box above [Cancel] [Save]: 822 px high as a column; as a scene 720 px.
    void open(Shape shape, int w, int h) {
        r.width = w;
        r.height = h;
        auto root = makeBox();
        Box* body = root.get();
        // body is where the fields go: the root itself, or the content of the scroll view. The
        // buttons go to the root in both shapes, so in the second they lie outside the scrolled
        // part.
        if (shape == Shape::Column) {
            root->setPadding(20);
            root->gap = 10;
            root->width = 440;
            addLabel(*root, "New Thing", 1.7f);
        } else {
            root->gap = 10;
            root->paddingTop = root->paddingBottom = 18;
            root->width = 680;
            root->height = 720;
            addLabel(*root, "New Thing", 1.7f);
            scroll = addScrollView(*root);
            scroll->flex = 1;
            scroll->height = 0;
            auto content = makeBox();
            content->gap = 14;
            // Taken before the move; handing over the unique_ptr leaves the box where it is, so
            // the pointer stays good.
            body = content.get();
            scroll->setContent(std::move(content));
        }
        for (int i = 0; i < 12; ++i) fields.push_back(addTextField(*body, ""));
        box = static_cast<Checkbox*>(body->addChild(std::make_unique<Checkbox>("Remember", false)));
        Box* row = addRow(*root, 8);
        cancel = addButton(*row, "Cancel", [this] { ++cancels; });
        addWidget(*row)->flex = 1;
        save = addButton(*row, "Save", [this] { ++saves; });
        save->isDefault = true;
        auto modal = makeModal();
        modal->setContent(std::move(root));
        layer = ctx.addLayer(std::move(modal));
        frames(60);
    }
    void frames(int n) {
        for (int i = 0; i < n; ++i) {
            r.beginFrame(0);
            ctx.frame(r, 1 / 60.0f, -1, -1);
        }
    }
    void resize(int w, int h) {
        r.width = w;
        r.height = h;
        frames(2);
    }
    void press(float x, float y) {
        ctx.handleEvent(InputEvent{.type = InputEvent::ButtonDown, .x = x, .y = y});
        ctx.handleEvent(InputEvent{.type = InputEvent::ButtonUp, .x = x, .y = y});
    }
    void clickOn(const Widget* w) { press(w->bounds.x + w->bounds.w / 2, w->bounds.y + w->bounds.h / 2); }
    void wheel(float x, float y, float dy) {
        ctx.handleEvent(InputEvent{.type = InputEvent::Wheel, .x = x, .y = y, .dy = dy});
        frames(2);
    }
    Rect window() const { return Rect{0, 0, static_cast<float>(r.width), static_cast<float>(r.height)}; }
    static bool inside(const Rect& inner, const Rect& outer) {
        // Half a pixel of slack for rounding: a right edge of 480.4 passes in a 480 px window,
        // 480.6 does not.
        const float e = 0.5f;
        return inner.x >= outer.x - e && inner.y >= outer.y - e && inner.right() <= outer.right() + e &&
               inner.bottom() <= outer.bottom() + e;
    }
    // Where the buttons start: everything of the body must end above it to be seen.
    float buttonsTop() const { return std::min(save->bounds.y, cancel->bounds.y); }

    test::FakeRenderer r;
    Context ctx;
    Overlay* layer = nullptr;
    ScrollView* scroll = nullptr;
    std::vector<TextField*> fields;
    Checkbox* box = nullptr;
    Button* save = nullptr;
    Button* cancel = nullptr;
    int saves = 0, cancels = 0;
};

// bodyScrolls says whether the wheel has to move the fields. The column needs 822 px, so it rests
// at 900 and scrolls at 800. The editor scrolls even in a window taller than its 720 px, since its
// own scroll view holds more than it shows.
struct FitCase {
    const char* name;
    Shape shape;
    int w, h;
    bool bodyScrolls;
};

// WithParamInterface and not TestWithParam, because ModalFitTest already brings in testing::Test
// and a second copy of that base would be ambiguous.
class ModalFitCaseTest : public ModalFitTest, public ::testing::WithParamInterface<FitCase> {};

TEST_P(ModalFitCaseTest, ButtonsStayInTheWindowAndTheBodyScrollsUnderThem) {
    const FitCase& c = GetParam();
    open(c.shape, c.w, c.h);
    EXPECT_TRUE(inside(layer->panel, window())) << c.name;
    EXPECT_TRUE(inside(save->bounds, layer->panel)) << c.name;
    EXPECT_TRUE(inside(cancel->bounds, layer->panel)) << c.name;

    const float firstTop = fields.front()->bounds.y, saveTop = save->bounds.y;
    // A third of the way down the panel lies the body, not the buttons. The turn is large enough
    // to reach the body's end, which the check against buttonsTop() relies on.
    wheel(layer->panel.x + layer->panel.w / 2, layer->panel.y + layer->panel.h / 3, -100);
    if (c.bodyScrolls) EXPECT_LT(fields.front()->bounds.y, firstTop) << c.name;
    else EXPECT_FLOAT_EQ(fields.front()->bounds.y, firstTop) << c.name;
    EXPECT_NEAR(save->bounds.y, saveTop, 0.01f) << c.name << ": the buttons stay put";
    EXPECT_LE(box->bounds.bottom(), buttonsTop() + 0.5f) << c.name << ": scrolled to its end, the body shows it all";

    clickOn(save);
    EXPECT_EQ(saves, 1) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Modal, ModalFitCaseTest, ::testing::Values(
    FitCase{"form, room to spare", Shape::Column, 1280, 900, false},
    FitCase{"form at 1280x800", Shape::Column, 1280, 800, true},
    FitCase{"form at 800x600", Shape::Column, 800, 600, true},
    FitCase{"form at 480x320", Shape::Column, 480, 320, true},
    FitCase{"form at 320x200", Shape::Column, 320, 200, true},
    FitCase{"editor at 1280x800", Shape::ScrolledBody, 1280, 800, true},
    FitCase{"editor at 800x600", Shape::ScrolledBody, 800, 600, true},
    FitCase{"editor at 480x960", Shape::ScrolledBody, 480, 960, true}),
    [](const auto& info) {
        // Googletest wants names without spaces or punctuation, so "form at 800x600" becomes
        // form_at_800x600; they must still differ afterwards. The cast is needed because isalnum
        // is undefined for negative char values.
        std::string name = info.param.name;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

// The editor's own scroll view takes the cut: the dialog around it then fits and scrolls nothing itself.
TEST_F(ModalFitTest, AnEditorWithItsOwnScrollViewFitsByShrinkingIt) {
    open(Shape::ScrolledBody, 800, 600);
    // Zero means the dialog itself has nothing to scroll; the cut shows up in maxScroll() of the
    // inner view instead.
    EXPECT_EQ(layer->overflow(), 0.0f);
    EXPECT_LT(scroll->bounds.h, 720.0f - 100);
    EXPECT_GT(scroll->maxScroll(), 0.0f);
}

TEST_F(ModalFitTest, FollowsTheWindowWhenItIsResizedWhileOpen) {
    open(Shape::Column, 1280, 900);
    // Measured from the panel's top, since the panel itself moves when the window changes size.
    const float firstTop = fields.front()->bounds.y - layer->panel.y;
    EXPECT_EQ(layer->overflow(), 0.0f);
    resize(480, 320);
    EXPECT_GT(layer->overflow(), 0.0f);
    EXPECT_TRUE(inside(layer->panel, window()));
    EXPECT_TRUE(inside(save->bounds, window()));
    // Leaves a scroll offset behind in the small window, which has to be gone once everything fits
    // again.
    wheel(layer->panel.x + 40, layer->panel.y + 40, -100);
    resize(1280, 900);
    EXPECT_EQ(layer->overflow(), 0.0f);
    EXPECT_FLOAT_EQ(fields.front()->bounds.y - layer->panel.y, firstTop) << "back at its place, scrolled no more";
}

TEST_F(ModalFitTest, TabBringsTheFocusedFieldIntoSightAndTheWheelCanLeaveIt) {
    open(Shape::Column, 480, 320);
    ASSERT_EQ(ctx.focused(), fields.front()) << "a dialog opens with its first field focused";
    // The first field starts with the focus, so eleven presses reach the twelfth field and one
    // more the check box.
    for (size_t i = 0; i < fields.size(); ++i) ctx.handleEvent(InputEvent{.type = InputEvent::KeyPress, .key = KeyTab});
    ASSERT_EQ(ctx.focused(), box);
    frames(1);
    EXPECT_GE(box->bounds.y, layer->panel.y - 0.5f);
    EXPECT_LE(box->bounds.bottom(), buttonsTop() + 0.5f);
    // Two frames run after this turn. If each frame brought the focused widget back into sight,
    // the box would be pulled up again.
    wheel(layer->panel.x + 40, layer->panel.y + 40, 100);
    EXPECT_GT(box->bounds.y, buttonsTop()) << "the wheel moved away from the focused box and it stays away";
}

TEST_F(ModalFitTest, TheThumbDraggedToTheBottomShowsTheEndOfTheBody) {
    open(Shape::Column, 480, 320);
    ASSERT_GT(layer->overflow(), 0.0f);
    // The thumb runs 5 px inside the right edge and is at the top while nothing is scrolled. The
    // drag ends just above the buttons, and letting go there must not press one.
    const float x = layer->panel.right() - 5;
    ctx.handleEvent(InputEvent{.type = InputEvent::ButtonDown, .x = x, .y = layer->panel.y + 4});
    ctx.handleEvent(InputEvent{.type = InputEvent::Move, .x = x, .y = save->bounds.y - 2});
    ctx.handleEvent(InputEvent{.type = InputEvent::ButtonUp, .x = x, .y = save->bounds.y - 2});
    frames(1);
    EXPECT_FLOAT_EQ(layer->scrollY, layer->overflow());
    EXPECT_LE(box->bounds.bottom(), buttonsTop() + 0.5f);
    EXPECT_GE(box->bounds.y, layer->panel.y);
    EXPECT_EQ(saves + cancels, 0);
}

// Below the buttons, in the dialog's padding, lies a field of the scrolled body: a press there reaches nothing.
TEST_F(ModalFitTest, APressOnThePinnedRowReachesNoFieldScrolledUnderIt) {
    open(Shape::Column, 480, 320);
    ASSERT_GT(layer->overflow(), 0.0f);
    const float x = fields.front()->bounds.x + 20, y = save->bounds.bottom() + 8;
    ASSERT_LT(y, layer->panel.bottom());
    // Without a field under the point the checks below would pass even if presses fell through the
    // row. The point is 8 px under Save, inside the column's padding of 20.
    bool fieldThere = false;
    for (TextField* f : fields) fieldThere |= y >= f->bounds.y && y <= f->bounds.bottom();
    ASSERT_TRUE(fieldThere) << "the case needs a field under the press";
    press(x, y);
    // The first field had the focus since the dialog opened, so null shows that the press took it
    // away and gave it to no other.
    EXPECT_EQ(ctx.focused(), nullptr) << "a press on the dialog's own padding";
    EXPECT_EQ(saves + cancels, 0);
}

} // namespace
} // namespace lumo
