// Fitting text into a width: shortening with an ellipsis, breaking a word, sharing a strip among tabs, telling a
// text cut at an edge, and dropping chat-style marks. The fake renderer measures 7 px per byte at scale 1 ("…" is
// three bytes, 21 px).
#include "lumo/controls/TextFit.h"

#include "lumo/Box.h"
#include "lumo/Context.h"
#include "lumo/Renderer.h"
#include "lumo/Theme.h"
#include "lumo/controls/Checkbox.h"
#include "lumo/controls/Modal.h"
#include "lumo/controls/Label.h"
#include "lumo/controls/TabBar.h"
#include "lumo/controls/Tooltip.h"
#include "tests/lumo/FakeRenderer.h"

#include <gtest/gtest.h>

namespace lumo {
namespace {

struct ElideCase {
    const char* name;
    std::string text;
    float width;
    std::string shown;
};

class ElideTextTest : public ::testing::TestWithParam<ElideCase> {};

TEST_P(ElideTextTest, KeepsWhatFitsAndEndsWithAnEllipsis) {
    const auto& c = GetParam();
    test::FakeRenderer r;
    const std::string shown = elideText(r, 1.0f, c.text, c.width);
    EXPECT_EQ(shown, c.shown) << c.name;
    // The ellipsis counts towards the width as well, so the result must fit as a whole.
    EXPECT_LE(r.measureText(1.0f, shown.c_str()).w, c.width) << c.name;
}

// At 41 px the ellipsis takes 21 and leaves 20, enough for two letters of 7. The accented letters
// are two bytes, 14 px each: 50 - 21 leaves 29, so two of them stay, and no cut falls between the
// bytes of one.
INSTANTIATE_TEST_SUITE_P(TextFit, ElideTextTest, ::testing::Values(
    ElideCase{"fits exactly", "abcdef", 42, "abcdef"},
    ElideCase{"one pixel short", "abcdef", 41, "ab\u2026"},
    ElideCase{"a space before the cut is dropped", "ab cdefgh", 42, "ab\u2026"},
    ElideCase{"only the ellipsis fits", "abcdef", 21, "\u2026"},
    ElideCase{"nothing fits", "abcdef", 20, ""},
    ElideCase{"never half a character", "\u00e9\u00e9\u00e9\u00e9", 50, "\u00e9\u00e9\u2026"},
    ElideCase{"empty stays empty", "", 0, ""}));

// The result is a number of bytes, not of characters. At least one character is taken from a text
// that is not empty, so a loop cutting off prefixes moves on even at a width of 1.
TEST(TextFitTest, FittingPrefixTakesWholeCharactersAndAtLeastOne) {
    test::FakeRenderer r;
    EXPECT_EQ(fittingPrefix(r, 1.0f, "abcdef", 30), 4u);
    EXPECT_EQ(fittingPrefix(r, 1.0f, "\u00e9\u00e9\u00e9", 30), 4u) << "two characters of two bytes";
    EXPECT_EQ(fittingPrefix(r, 1.0f, "abcdef", 1), 1u) << "one even when it does not fit";
    EXPECT_EQ(fittingPrefix(r, 1.0f, "", 30), 0u);
}

struct TabFitCase {
    const char* name;
    std::vector<float> texts;
    float available;
    std::vector<float> widths;
    float padding;
};

class FitTabsTest : public ::testing::TestWithParam<TabFitCase> {};

TEST_P(FitTabsTest, ShrinksThePaddingThenTheWidestTexts) {
    const auto& c = GetParam();
    const TabFit fit = fitTabs(c.texts, 28, 12, c.available);
    EXPECT_EQ(fit.widths, c.widths) << c.name;
    EXPECT_FLOAT_EQ(fit.padding, c.padding) << c.name;
}

// Padding goes first: 120 - 80 px of text leaves 20 for each of two tabs. Once it is down to 12,
// the longest texts are cut to a common limit: 136 - 36 leaves 100, the short text keeps 10, and
// the two wide ones get 45 each, 57 with padding. An available width of 0 means no limit.
INSTANTIATE_TEST_SUITE_P(TextFit, FitTabsTest, ::testing::Values(
    TabFitCase{"room to spare", {50, 30}, 500, {78, 58}, 28},
    TabFitCase{"no width given", {50, 30}, 0, {78, 58}, 28},
    TabFitCase{"padding closes up", {50, 30}, 120, {70, 50}, 20},
    TabFitCase{"the widest text gives way", {100, 30, 40}, 150, {56, 42, 52}, 12},
    TabFitCase{"two wide texts meet at one limit", {100, 90, 10}, 136, {57, 57, 22}, 12},
    TabFitCase{"no tabs", {}, 100, {}, 28}));

struct CutCase {
    const char* name;
    Rect box;
    bool clipped;
    Rect clip;
    bool cut;
};

class TextCutTest : public ::testing::TestWithParam<CutCase> {};

TEST_P(TextCutTest, TellsATextCutAtASide) {
    // A null clip means the text is bounded by the 800 by 600 window alone.
    const auto& c = GetParam();
    EXPECT_EQ(isTextCut(c.box, c.clipped ? &c.clip : nullptr, 800, 600), c.cut) << c.name;
}

// Only the left and right sides count, and only for text that is partly in view. A box ending at
// 111 against a clip at 110.6 is 0.4 px over and passes; a row cut at the bottom or wholly out of
// sight is a matter of scrolling.
INSTANTIATE_TEST_SUITE_P(TextFit, TextCutTest, ::testing::Values(
    CutCase{"inside the window", {10, 10, 100, 20}, false, {}, false},
    CutCase{"past the window's right edge", {750, 10, 100, 20}, false, {}, true},
    CutCase{"cut by the clip's right side", {10, 10, 100, 20}, true, {0, 0, 60, 40}, true},
    CutCase{"starts left of the clip", {-20, 10, 100, 20}, true, {0, 0, 300, 40}, true},
    CutCase{"less than half a pixel over is rounding", {10, 10, 101, 20}, true, {0, 0, 110.6f, 40}, false},
    CutCase{"scrolled wholly out of sight", {400, 10, 100, 20}, true, {0, 0, 300, 40}, false},
    CutCase{"a row half scrolled out at the bottom", {10, 30, 100, 20}, true, {0, 0, 300, 45}, false},
    CutCase{"a line outside the clip vertically", {10, 100, 900, 20}, true, {0, 0, 300, 45}, false}));

TEST(TextFitTest, PlainTextDropsPairedMarksOnly) {
    EXPECT_EQ(plainText("when the change was *seen*; run `docker events`"),
              "when the change was seen; run docker events");
    // The backquotes form pairs and go, while the star inside them has no partner and stays.
    EXPECT_EQ(plainText("Only `*` and `?` are supported"), "Only * and ? are supported");
    EXPECT_EQ(plainText("2 * 3 * 4"), "2 * 3 * 4") << "marks that touch no word";
    EXPECT_EQ(plainText("a lone ` stays"), "a lone ` stays");
    EXPECT_EQ(plainText("**"), "**");
}

// The tick is drawn, not typed: two strokes inside the box, no text.
TEST(TextFitTest, ACheckedBoxDrawsATickInsideItsBox) {
    test::FakeRenderer r;
    Checkbox box("Auto", true);
    box.layout(r, Rect{0, 0, 200, 30});
    box.paint(r, Theme::makeDefault());
    ASSERT_EQ(r.texts().size(), 1u);
    EXPECT_EQ(r.texts()[0].text, "Auto");
    const auto strokes = r.ofOp(test::FakeRenderer::Op::Mesh);
    ASSERT_EQ(strokes.size(), 2u);
    box.checked = false;
    // The first paint's calls are removed, or its two strokes would still be found.
    r.calls.clear();
    box.paint(r, Theme::makeDefault());
    EXPECT_TRUE(r.ofOp(test::FakeRenderer::Op::Mesh).empty());
}

// A tab bar narrower than its tabs keeps every tab on the bar, shortens the widest title, and gives its whole text
// as the tooltip of that tab alone.
TEST(TextFitTest, ATabBarTooNarrowShortensTitlesAndTellsTheWholeOneOnHover) {
    test::FakeRenderer r;
    Context ctx;
    auto root = makeBox();
    root->direction = Box::Row;
    auto bar = std::make_unique<TabBar>();
    bar->scale = 1.0f;
    bar->tabs = {"Overview", "Configuration", "Logs"}; // 56, 91 and 28 px of text
    // The bar now belongs to the tree, so a plain pointer is kept to inspect it after root is
    // moved into the context.
    TabBar* tabs = static_cast<TabBar*>(root->addChild(std::move(bar)));
    auto* rest = addWidget(*root);
    rest->width = 800 - 200;
    ctx.setRoot(std::move(root));
    // Runs one whole frame with a time step of 0.1 and the pointer at height 10. Repeating it with
    // the same x lets a hover last long enough for a tooltip; -1 keeps the pointer off the bar.
    auto frame = [&](float x) {
        r.beginFrame(0);
        ctx.frame(r, 0.1f, x, 10);
        r.endFrame();
    };
    frame(-1);
    EXPECT_FLOAT_EQ(tabs->bounds.w, 200) << "the row shrinks the bar to what is left";
    EXPECT_TRUE(r.cutTexts().empty());
    EXPECT_NE(r.findText("Overview"), nullptr);
    EXPECT_NE(r.findText("Logs"), nullptr);
    EXPECT_EQ(r.findText("Configuration"), nullptr);
    // Width is 7 px per byte, which covers the three bytes of the ellipsis too; the half pixel
    // allows for rounding.
    for (const auto& t : r.texts()) EXPECT_LE(t.x + 7 * t.text.size(), 200.5f) << t.text;
    // Eight letters and the ellipsis take 56 + 21 = 77 px, against 91 for the whole title.
    const auto* shortened = r.findText("Configur\u2026");
    ASSERT_NE(shortened, nullptr);
    for (int i = 0; i < 8; ++i) frame(shortened->x + 5);
    ASSERT_NE(ctx.tooltip(), nullptr);
    EXPECT_EQ(ctx.tooltip()->content->children[0]->text(), "Configuration");
    // The pointer moves to the first tab, whose title is shown in full, so the earlier tooltip has
    // to go.
    for (int i = 0; i < 8; ++i) frame(5);
    EXPECT_EQ(ctx.tooltip(), nullptr) << "a whole title needs no tooltip";
}

// A dialog's content is painted inside its panel only, so nothing it holds can draw past its edge.
TEST(TextFitTest, AModalPaintsItsContentInsideItsPanel) {
    test::FakeRenderer r;
    Modal modal;
    auto content = makeBox();
    content->width = 300;
    content->height = 100;
    modal.setContent(std::move(content));
    // Sets the opening animation straight to its end, so no updates are needed before the layout.
    modal.open.value = 1;
    modal.layout(r, Rect{0, 0, 800, 600});
    addLabel(*modal.content, "inside", 1.0f);
    // The label was added after the modal's layout, so the content is laid out once more to give
    // it a place.
    modal.content->layout(r, modal.panel);
    r.beginFrame(0);
    modal.paintTree(r, Theme::makeDefault());
    const auto* text = r.findText("inside");
    ASSERT_NE(text, nullptr);
    ASSERT_TRUE(text->clipped);
    EXPECT_FLOAT_EQ(text->clip.x, modal.panel.x);
    EXPECT_FLOAT_EQ(text->clip.w, 300);
}

} // namespace
} // namespace lumo
