/*
 * Checks how paragraphs break, measure and paint text, how labels measure, shorten and colour
 * theirs, and how the add functions attach children to a box. The tests use the widgets without a
 * Context: layout() hands out bounds, paint() draws into a fake renderer, and the recorded texts
 * are compared. Expected pixels follow from 7 px per byte and 20 px per line at scale 1. Where a
 * position or a shortened text is checked, layout() has to come before paint().
 */
#include "lumo/controls/Label.h"

#include "lumo/Box.h"
#include "lumo/Theme.h"
#include "lumo/controls/Paragraph.h"
#include "tests/lumo/FakeRenderer.h"

#include <gtest/gtest.h>

namespace lumo {
namespace {

// At scale 1 the fake renderer measures 7 px per byte.
std::vector<std::string> linesOf(Paragraph& p, float width) {
    test::FakeRenderer r;
    std::vector<std::string> out;
    const int n = p.layoutLines(r, width, [&](const std::string& l) { out.push_back(l); });
    // Both ways of counting lines, the callback and the return value, have to agree.
    EXPECT_EQ(n, static_cast<int>(out.size()));
    return out;
}

struct LineCase {
    const char* name;
    std::string text;
    bool noWrap;
    float width;
    std::vector<std::string> lines;
};

class ParagraphLinesTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(ParagraphLinesTest, BreaksTextIntoLines) {
    const auto& c = GetParam();
    Paragraph p(c.text, 1.0f);
    p.noWrap = c.noWrap;
    EXPECT_EQ(linesOf(p, c.width), c.lines) << c.name;
}

// "ab cd" is 5 * 7 = 35 px, so it stays whole at 35 and splits at 34. At 30 px four bytes fit (28
// px), which cuts the long word into "abcd" and "efgh"; its rest "ij" then shares a line with "b".
// An é takes two bytes, 14 px, so two fit and the third moves down undivided.
INSTANTIATE_TEST_SUITE_P(Paragraph, ParagraphLinesTest, ::testing::Values(
    LineCase{"empty text is one empty line", "", false, 100, {""}},
    LineCase{"only spaces", "   ", false, 100, {""}},
    LineCase{"blank middle line, wrapping", "a\n\nb", false, 100, {"a", "", "b"}},
    LineCase{"blank middle line, no wrap", "a\n\nb", true, 100, {"a", "", "b"}},
    LineCase{"runs of spaces collapse when they fit", "ab  cd", false, 35, {"ab cd"}},
    LineCase{"pair wider than the width wraps", "ab  cd", false, 34, {"ab", "cd"}},
    LineCase{"tabs are spaces", "ab\tcd", false, 100, {"ab cd"}},
    LineCase{"a word wider than the width breaks between characters", "a abcdefghij b", false, 30,
             {"a", "abcd", "efgh", "ij b"}},
    LineCase{"a broken word keeps its characters whole", "\u00e9\u00e9\u00e9", false, 30,
             {"\u00e9\u00e9", "\u00e9"}},
    LineCase{"no wrap keeps spaces and long lines", " a  b ", true, 1, {" a  b "}}));

TEST(ParagraphTest, MeasuresAtTheOfferedOrFixedWidthElse200) {
    test::FakeRenderer r;
    Paragraph p(std::string(40, 'x') + " " + std::string(40, 'y'), 1.0f); // each word is 280 px
    // Both words and the space take 567 px, one line at 600. With nothing offered the width is
    // 200, where 28 letters fit, so each word splits into 28 and 12 and four lines of 20 px
    // result.
    EXPECT_EQ(p.measure(r, 600, 0), (Size{600, 20}));
    EXPECT_EQ(p.measure(r, 0, 0), (Size{200, 80})) << "each word broken in two";
    p.width = 1000;
    EXPECT_EQ(p.measure(r, -1, 0), (Size{1000, 20}));
    EXPECT_EQ(p.measure(r, 1200, 0), (Size{1000, 20}));
}

TEST(ParagraphTest, FixedWidthNarrowerThanTheOfferReservesEveryPaintedLine) {
    test::FakeRenderer r;
    Box column;
    // With Start the paragraph keeps its own 60 px although the column offers 600. At 600 it would
    // measure one line, at 60 it paints "one two", "three" and "four"; a height taken from the
    // offer would let the lines run over the widget below.
    column.crossAlign = Box::Start;
    Paragraph* p = addParagraph(column, "one two three four", 1.0f); // 126 px on one line
    p->width = 60;
    Widget* below = addWidget(column);
    column.layout(r, Rect{0, 0, 600, 400});
    int painted = 0;
    p->layoutLines(r, p->bounds.w, [&](const std::string&) { ++painted; });
    EXPECT_EQ(painted, 3);
    EXPECT_FLOAT_EQ(p->bounds.h, 3 * 20);
    EXPECT_GE(below->bounds.y, p->bounds.bottom());
}

TEST(ParagraphTest, CentredLinesNeverStartLeftOfTheBounds) {
    test::FakeRenderer r;
    Paragraph p("abcd\nabcdefghijklmnop", 1.0f);
    p.noWrap = true;
    p.centered = true;
    p.layout(r, Rect{10, 20, 100, 40});
    p.paint(r, Theme::makeDefault());
    ASSERT_EQ(r.texts().size(), 2u);
    EXPECT_FLOAT_EQ(r.texts()[0].x, 10 + (100 - 28) / 2.0f);
    // The second line is 112 px in bounds of 100, so plain centring would give 10 - 6 = 4; the
    // start is held at the left edge instead.
    EXPECT_FLOAT_EQ(r.texts()[1].x, 10);
    EXPECT_FLOAT_EQ(r.texts()[1].y, 40);
}

TEST(LabelTest, MeasuresTextPlusTwoAndCentresVertically) {
    test::FakeRenderer r;
    Label empty("", 1.4f);
    EXPECT_EQ(empty.measure(r, 500, 500), (Size{2, 1.4f * 13 + 7}));
    Label l("hey", 1.0f);
    EXPECT_EQ(l.measure(r, 0, 0), (Size{23, 20}));
    // The label is 20 px high in a slot of 40, which leaves 10 above it: y = 10 + 10 = 20. Across,
    // the text stays at the left edge.
    l.layout(r, Rect{5, 10, 300, 40});
    l.paint(r, Theme::makeDefault());
    ASSERT_NE(r.findText("hey"), nullptr);
    EXPECT_FLOAT_EQ(r.findText("hey")->x, 5);
    EXPECT_FLOAT_EQ(r.findText("hey")->y, 20);
}

// Too narrow, a label shows the beginning of its text and "…" inside its bounds, and offers the whole text as
// its tooltip; wide enough again, it shows everything and takes its tooltip back. A caller's own tooltip stays.
TEST(LabelTest, TooNarrowItShortensWithAnEllipsisAndOffersTheWholeText) {
    test::FakeRenderer r;
    const Theme theme = Theme::makeDefault();
    Label l("connections", 1.0f); // 77 px
    l.layout(r, Rect{0, 0, 50, 20});
    l.paint(r, theme);
    ASSERT_EQ(r.texts().size(), 1u);
    EXPECT_EQ(r.texts()[0].text, "conn\u2026"); // 28 + 21 px
    EXPECT_TRUE(r.cutTexts().empty());
    EXPECT_EQ(l.tooltip, "connections");
    EXPECT_EQ(l.text(), "connections");

    r.calls.clear();
    l.layout(r, Rect{0, 0, 77, 20});
    l.paint(r, theme);
    EXPECT_EQ(r.texts().at(0).text, "connections");
    EXPECT_EQ(l.tooltip, "");

    // A tooltip that differs from the label's text counts as the caller's, so the next shortening
    // must not replace it.
    l.tooltip = "Saved SSH connections";
    l.layout(r, Rect{0, 0, 50, 20});
    EXPECT_EQ(l.tooltip, "Saved SSH connections");
    l.layout(r, Rect{0, 0, 10, 20});
    r.calls.clear();
    l.paint(r, theme);
    EXPECT_TRUE(r.texts().empty()) << "not even the ellipsis fits";
}

// A row too narrow for its children takes the missing width from the labels in it, not from its buttons.
TEST(LabelTest, ARowTooNarrowShortensItsLabelsAndKeepsTheRest) {
    test::FakeRenderer r;
    Box row;
    row.direction = Box::Row;
    row.gap = 8;
    Widget* fixed = addWidget(row);
    fixed->width = 100;
    Label* label = addLabel(row, "(connect a session first)", 1.0f); // 175 + 2 px
    // The fixed child and the gap use 108 of 200 px, leaving the label 92 of the 177 it wants. Ten
    // bytes and the ellipsis are 70 + 21 = 91 px, so one more letter would not fit.
    row.layout(r, Rect{0, 0, 200, 30});
    EXPECT_FLOAT_EQ(fixed->bounds.w, 100);
    EXPECT_FLOAT_EQ(label->bounds.x, 108);
    EXPECT_FLOAT_EQ(label->bounds.right(), 200);
    label->paint(r, Theme::makeDefault());
    EXPECT_EQ(r.texts().at(0).text, "(connect a\u2026");
    EXPECT_TRUE(r.cutTexts().empty());
}

TEST(LabelTest, ColourOverrideWinsAndMissingKeysUseTheFallback) {
    test::FakeRenderer r;
    Theme theme = Theme::makeDefault();
    Label l("x", 1.0f);
    l.paint(r, theme);
    EXPECT_EQ(r.texts().back().color, theme.colors.at("text"));
    l.colorKey = "textDanger";
    l.paint(r, theme);
    EXPECT_EQ(r.texts().back().color, 0xFFEBE0DCu);
    // Back to a key the theme has, so the last check shows the override beating a colour that
    // would otherwise be found.
    l.colorKey = "text";
    l.colorOverride = 0xFF0000FF;
    l.hasColorOverride = true;
    l.paint(r, theme);
    EXPECT_EQ(r.texts().back().color, 0xFF0000FFu);
}

TEST(ChildConstructionTest, AddFunctionsAppendAndReturnTheTypedChild) {
    Box root;
    Label* l = addLabel(root, "title", 2.0f);
    Paragraph* p = addParagraph(root, std::string("body"), 1.0f);
    Box* b = addBox(root);
    ASSERT_EQ(root.children.size(), 3u);
    EXPECT_EQ(root.children[0].get(), l);
    EXPECT_EQ(p->parent, &root);
    EXPECT_EQ(b->direction, Box::Column);
    EXPECT_EQ(b->crossAlign, Box::Stretch);
    EXPECT_EQ(l->text(), "title");
    EXPECT_EQ(l->role(), RoleStaticText);
}

} // namespace
} // namespace lumo
