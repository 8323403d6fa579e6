/*
 * Checks a number field made of a text entry and a stepper: which digits stay in the entry and
 * which values go out through onChange. Keys and text are sent straight to the entry and presses
 * to the stepper, except in the last test, where a Context delivers the press and holds the focus.
 * Text and report may differ, as the entry keeps what was typed while the reported value is
 * clamped.
 */
#include "lumo/controls/NumberField.h"

#include "lumo/Context.h"
#include "lumo/InputEvent.h"
#include "lumo/text/Clipboard.h"
#include "lumo/Theme.h"
#include "tests/lumo/FakeRenderer.h"

#include <gtest/gtest.h>

namespace lumo {
namespace {

// Records the reports in order. onChange is set after construction, so clamping the start value is
// not recorded, and the layout gives the stepper the bounds that presses need. The callback
// captures this, so a fixture must stay where it was built.
struct NumberFixture {
    NumberFixture(int value, int min, int max) : field(value, min, max) {
        field.onChange = [this](int v) { reports.push_back(v); };
        field.layout(r, Rect{0, 0, 98, 30});
    }
    const std::string& text() const { return field.entry->buffer.text; }
    test::FakeRenderer r;
    NumberField field;
    std::vector<int> reports;
};

TEST(NumberFieldTest, RangeIsRepairedAndTheStartValueClamped) {
    NumberField f(5, -3, 2);
    EXPECT_EQ(f.min, 0);
    EXPECT_EQ(f.max, 2);
    EXPECT_EQ(f.entry->buffer.text, "2");
    // A maximum below the minimum is raised to it: 10 to 4 becomes 10 to 10, and the start value 1
    // is lifted to 10.
    NumberField inverted(1, 10, 4);
    EXPECT_EQ(inverted.max, 10);
    EXPECT_EQ(inverted.entry->buffer.text, "10");
}

TEST(NumberFieldTest, TypingKeepsOnlyDigitsAndReportsTheClampedValue) {
    NumberFixture f(0, 0, 500);
    f.field.entry->buffer.setText("");
    // The letter leaves neither text nor report behind, hence three reports for four inputs.
    for (const char* s : {"1", "2", "a", "3"}) f.field.entry->onTextInput(s);
    EXPECT_EQ(f.text(), "123");
    EXPECT_EQ(f.reports, (std::vector<int>{1, 12, 123}));
    f.field.entry->onTextInput("9");
    EXPECT_EQ(f.text(), "1239");  // the typed text stays while the maximum is reported
    EXPECT_EQ(f.reports.back(), 500);
}

TEST(NumberFieldTest, StepsClampAndStillReportAtTheEnds) {
    NumberFixture f(9, 0, 10);
    EXPECT_TRUE(f.field.entry->onKey(KeyUp, false, false, false));
    EXPECT_TRUE(f.field.entry->onKey(KeyUp, false, false, false));
    EXPECT_EQ(f.text(), "10");
    EXPECT_EQ(f.reports, (std::vector<int>{10, 10}));
    f.field.step = 4;
    f.field.entry->onKey(KeyDown, true, true, false);
    EXPECT_EQ(f.text(), "6");
}

TEST(NumberFieldTest, ClearingReportsNothingAndUpStartsFromTheMinimum) {
    NumberFixture f(7, 3, 10);
    f.field.entry->buffer.selectAll();
    f.field.entry->onKey(KeyBackspace, false, false, false);
    EXPECT_TRUE(f.reports.empty());
    // An empty entry counts as the minimum, so one step up gives 3 + 1 = 4.
    f.field.entry->onKey(KeyUp, false, false, false);
    EXPECT_EQ(f.text(), "4");
    EXPECT_EQ(f.reports, std::vector<int>{4});
}

struct PasteCase {
    const char* name;
    const char* clipboard;
    int max;
    const char* expectText;
    std::vector<int> expectReports;
};

class NumberPasteTest : public ::testing::TestWithParam<PasteCase> {};

TEST_P(NumberPasteTest, PasteKeepsDigitsOnly) {
    const auto& c = GetParam();
    std::string clip = c.clipboard;
    // The handlers outlive this call and refer to the local clip, so they have to be reset before
    // it goes out of scope.
    setClipboardHandlers([&] { return clip; }, [&](const std::string& s) { clip = s; });
    NumberFixture f(0, 0, c.max);
    f.field.entry->buffer.selectAll();
    EXPECT_TRUE(f.field.entry->onKey(KeyPaste, false, true, false));
    EXPECT_EQ(f.text(), c.expectText) << c.name;
    EXPECT_EQ(f.reports, c.expectReports) << c.name;
    setClipboardHandlers(nullptr, nullptr);
}

INSTANTIATE_TEST_SUITE_P(NumberField, NumberPasteTest, ::testing::Values(
    PasteCase{"thousands separator", "1,500", 100000, "1500", {1500}},
    PasteCase{"clamped to the range", "1,500", 999, "1500", {999}},
    PasteCase{"lines and spaces", "2\r\n 5", 100, "25", {25}},
    PasteCase{"nothing usable", "abc", 100, "", {}}));

TEST(NumberFieldTest, StepperHalvesAndButtons) {
    NumberFixture f(5, 0, 10);
    NumberField::Stepper& s = *f.field.stepper;
    EXPECT_EQ(s.measure(f.r, 0, 0), (Size{20, 30}));
    // Button 1 is refused and reports nothing; button 0 steps up in the upper half and down in the
    // lower, from 5 to 6, 5 and 4.
    EXPECT_FALSE(s.onMouseDown(s.bounds.x + 5, s.bounds.y + 2, 1, false, false));
    EXPECT_TRUE(s.onMouseDown(s.bounds.x + 5, s.bounds.y + 2, 0, false, false));
    EXPECT_TRUE(s.onMouseDown(s.bounds.x + 5, s.bounds.bottom() - 2, 0, false, false));
    EXPECT_TRUE(s.onMouseDown(s.bounds.x + 5, s.bounds.bottom() - 2, 0, false, false));
    EXPECT_EQ(f.reports, (std::vector<int>{6, 5, 4}));
}

TEST(NumberFieldTest, SteppingMovesFocusToTheEntry) {
    Context ctx;
    auto root = std::make_unique<NumberField>(1, 0, 9);
    NumberField* field = root.get();
    ctx.setRoot(std::move(root));
    test::FakeRenderer r;
    r.beginFrame(0);
    // One frame lays the field out, which gives the stepper bounds to aim at.
    ctx.frame(r, 0.016f, -1, -1);
    const Rect b = field->stepper->bounds;
    ctx.handleEvent(InputEvent{.type = InputEvent::ButtonDown, .x = b.x + 5, .y = b.y + 2});
    EXPECT_EQ(ctx.focused(), field->entry);
    EXPECT_EQ(field->entry->buffer.text, "2");
}

} // namespace
} // namespace lumo
