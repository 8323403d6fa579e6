// The terminal tab bar through a recording renderer: where a press lands, when a drag starts and what it reorders,
// how tabs shorten their titles, how the strip scrolls and reveals the active tab, and what one paint draws where.
#include "lumo/Theme.h"
#include "terminal/view/TerminalTabBar.h"
#include "tests/lumo/FakeRenderer.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace ovrin {
namespace {

using lumo::test::FakeRenderer;

constexpr float kScale = 1.3f;
constexpr float kLeft = 100;
// Ten bytes each, so every tab has the same width.
const char* const kTitles[] = {"first-tab0", "second-tab", "third-tab0", "fourth-tab"};

// A bar at x = 100 holding `count` tabs (ids 1..count, the first active), painted once so input can measure.
struct BarWorld {
    explicit BarWorld(size_t count, float width = 800) {
        for (size_t i = 0; i < count; ++i) {
            TerminalTabBar::Item item;
            item.id = static_cast<uint32_t>(i + 1);
            item.title = kTitles[i];
            item.active = i == 0;
            bar.items.push_back(item);
        }
        bar.bounds = {kLeft, 0, width, bar.measure(r, width, 0).h};
        bar.onSelect = [this](uint32_t id) { events.push_back("select " + std::to_string(id)); };
        bar.onClose = [this](uint32_t id) { events.push_back("close " + std::to_string(id)); };
        bar.onContextMenu = [this](uint32_t id, float x, float y) {
            events.push_back("menu " + std::to_string(id) + " at " + std::to_string(static_cast<int>(x)) + "," +
                             std::to_string(static_cast<int>(y)));
        };
        bar.onReorder = [this](uint32_t id, int index) {
            events.push_back("move " + std::to_string(id) + " to " + std::to_string(index));
        };
        paint();
    }
    void paint() {
        r.beginFrame(0);
        bar.paint(r, theme);
    }
    void activate(uint32_t id) {
        for (auto& item : bar.items) item.active = item.id == id;
        paint();
    }
    // Computed as the bar sums its tabs, so a boundary is the very float the bar compares against.
    float tabWidth() { return r.measureText(kScale, kTitles[0]).w + closeWidth() + 51; }
    // A tab whose title keeps only four letters and the ellipsis.
    float shrunkTabWidth() { return r.measureText(kScale, "Wxyz\u2026").w + closeWidth() + 51; }
    float closeWidth() { return r.measureText(kScale, "\u00d7").w; }
    float boundary(int i) { return kLeft + tabWidth() * static_cast<float>(i); }
    std::string joined() const {
        std::string out;
        for (const auto& e : events) out += (out.empty() ? "" : "; ") + e;
        return out;
    }

    FakeRenderer r;
    lumo::Theme theme;
    TerminalTabBar bar;
    std::vector<std::string> events;
};

TEST(TerminalTabBar, MeasuresTheOfferedWidthAndItsLineHeightEvenWhenEmpty) {
    BarWorld w(0);
    const lumo::Size s = w.bar.measure(w.r, 640, 0);
    EXPECT_FLOAT_EQ(s.w, 640);
    EXPECT_FLOAT_EQ(s.h, 39.9f);
    BarWorld two(2);
    EXPECT_FLOAT_EQ(two.bar.measure(two.r, 0, 0).w, 2 * two.tabWidth()) << "no offered width: the tabs' sum";

    EXPECT_TRUE(w.bar.onMouseDown(kLeft + 10, 10, 0, false, false));
    EXPECT_FALSE(w.bar.onWheel(0, 1));
    EXPECT_TRUE(w.events.empty());
}

struct PressCase {
    const char* name;
    // Where the press lands, from a tab boundary of the three-tab bar (0 = the first tab's left edge).
    int boundary;
    float offset;
    // Measured back from the next boundary's close glyph instead (the offset then counts from the glyph's edge).
    bool fromCloseGlyph;
    int button;
    const char* expected;
};

void PrintTo(const PressCase& c, std::ostream* os) { *os << c.name; }

class TerminalTabBarPress : public ::testing::TestWithParam<PressCase> {};

TEST_P(TerminalTabBarPress, GoesToTheTabUnderThePointer) {
    const auto& c = GetParam();
    BarWorld w(3);
    float x = w.boundary(c.boundary) + c.offset;
    if (c.fromCloseGlyph) x = w.boundary(c.boundary + 1) - 12 - w.closeWidth() + c.offset;
    EXPECT_TRUE(w.bar.onMouseDown(x, 5, c.button, false, false));
    EXPECT_EQ(w.joined(), c.expected) << c.name;
    w.bar.onMouseUp(x, 5, c.button);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TerminalTabBarPress,
    ::testing::Values(PressCase{"left edge of the first tab", 0, 0, false, 0, "select 1"},
                      PressCase{"exactly on a boundary goes right", 1, 0, false, 0, "select 2"},
                      PressCase{"just left of a boundary is the left tab's close zone", 1, -0.01f, false, 0,
                                "close 1"},
                      PressCase{"five past the close glyph's edge", 1, 5, true, 0, "close 2"},
                      PressCase{"just left of the close glyph", 1, -0.5f, true, 0, "select 2"},
                      PressCase{"the same place with the right button", 1, 5, true, 1, "menu 2 at 395,39"},
                      PressCase{"the middle button selects", 0, 20, false, 2, "select 1"},
                      PressCase{"right of every tab", 3, 5, false, 0, ""},
                      PressCase{"left of the bar", 0, -5, false, 0, ""}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(TerminalTabBar, InputBeforeTheFirstPaintIsHandledAndDoesNothing) {
    TerminalTabBar bar;
    bar.items.push_back({.id = 1, .title = "t", .active = true});
    bar.bounds = {0, 0, 400, 40};
    bool called = false;
    bar.onSelect = [&](uint32_t) { called = true; };
    EXPECT_TRUE(bar.onMouseDown(10, 10, 0, false, false));
    bar.onMouseDrag(200, 10);
    EXPECT_FALSE(bar.onWheel(0, 1));
    EXPECT_FALSE(called);
    EXPECT_EQ(bar.dragTabId(), 0u);
}

struct DragCase {
    const char* name;
    // The press, from the left edge of the pressed tab (index 0..3 of four tabs), with the button.
    int pressedTab;
    float pressOffset;
    int button;
    // The pointer's path, each x relative to the press.
    std::vector<float> moves;
    const char* expected;
    bool draggingAfter;
};

void PrintTo(const DragCase& c, std::ostream* os) { *os << c.name; }

class TerminalTabBarDrag : public ::testing::TestWithParam<DragCase> {};

TEST_P(TerminalTabBarDrag, ReordersOnlyAfterTheThreshold) {
    const auto& c = GetParam();
    BarWorld w(4);
    const float press = w.boundary(c.pressedTab) + c.pressOffset;
    w.bar.onMouseDown(press, 5, c.button, false, false);
    w.events.clear();
    for (float dx : c.moves) w.bar.onMouseDrag(press + dx, 5);
    EXPECT_EQ(w.joined(), c.expected) << c.name;
    EXPECT_EQ(w.bar.dragging(), c.draggingAfter) << c.name;
    w.bar.onMouseUp(press, 5, c.button);
    EXPECT_FALSE(w.bar.dragging());
    EXPECT_EQ(w.bar.dragTabId(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TerminalTabBarDrag,
    ::testing::Values(DragCase{"5.9 px is still a press", 0, 20, 0, {5.9f, -5.9f}, "", false},
                      DragCase{"6 px starts the drag, inside the tab it moves nothing", 0, 20, 0, {-6}, "", true},
                      DragCase{"crossing into the next tab moves it there", 0, 20, 0, {6, 200}, "move 1 to 1", true},
                      DragCase{"past the last tab moves it last", 1, 20, 0, {2000}, "move 2 to 3", true},
                      DragCase{"left of the first tab moves it first", 2, 20, 0, {-1000}, "move 3 to 0", true},
                      DragCase{"a press on the close zone never drags", 0, 155, 0, {300}, "", false},
                      DragCase{"a right-button press never drags", 0, 20, 1, {300}, "", false}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// Too narrow for four letters of each title, the tabs keep that much and the strip scrolls: four tabs of 132.9 px
// (the chrome and "Wxyz…") in 150.
TEST(TerminalTabBar, ScrollsWithTheWheelAndRevealsANewlyActiveTab) {
    BarWorld w(4, 150);
    const float tab = w.shrunkTabWidth();
    const float maxScroll = 4 * tab - 150;
    EXPECT_FLOAT_EQ(w.bar.scrollX(), 0);
    EXPECT_FALSE(w.bar.onWheel(0, 1)) << "already at the first tab";
    EXPECT_TRUE(w.bar.onWheel(0, -1));
    EXPECT_FLOAT_EQ(w.bar.scrollX(), 48);
    w.paint();
    EXPECT_FLOAT_EQ(w.bar.scrollX(), 48) << "the same active tab: the wheel's position stays";
    EXPECT_TRUE(w.bar.onWheel(-2, 5)) << "a sideways turn wins over the vertical one";
    EXPECT_FLOAT_EQ(w.bar.scrollX(), 144);

    w.activate(4);  // right of the visible range: its right edge meets the bar's
    EXPECT_NEAR(w.bar.scrollX(), 4 * tab - 150, 1e-3);
    const auto* close = w.r.texts().back().text == "\u00d7" ? &w.r.texts().back() : nullptr;
    ASSERT_NE(close, nullptr) << "the active tab's close glyph shows";
    EXPECT_NEAR(close->x, kLeft + 150 - 12 - w.closeWidth(), 1e-3);
    w.bar.onWheel(0, -100);
    EXPECT_NEAR(w.bar.scrollX(), maxScroll, 1e-3) << "clamped to the last tab";
    w.activate(2);  // left of it: its left edge meets the bar's
    EXPECT_NEAR(w.bar.scrollX(), tab, 1e-3);

    // Tabs closed: the offset comes back into range at the next paint, with the same tab still active; once
    // everything fits the wheel is left to the parents.
    w.bar.items.erase(w.bar.items.begin() + 2, w.bar.items.end());
    w.paint();
    EXPECT_NEAR(w.bar.scrollX(), 2 * tab - 150, 1e-3);
    w.bar.items.resize(1);
    EXPECT_FALSE(w.bar.onWheel(0, 1)) << "clamped to 0 before the turn, and the turn goes nowhere";
    EXPECT_FLOAT_EQ(w.bar.scrollX(), 0);
    EXPECT_FALSE(w.bar.onWheel(0, -1));
    EXPECT_FLOAT_EQ(w.bar.scrollX(), 0);
}

// Wider together than the bar, the tabs first give up title width, the longest first, and stay on the bar whole:
// nothing scrolls, every close glyph shows, and a shortened title's whole text is the tooltip over its tab.
TEST(TerminalTabBar, TabsTooWideForTheBarShortenTheirTitlesBeforeScrolling) {
    BarWorld w(0, 700);
    for (uint32_t id = 1; id <= 4; ++id)
        w.bar.items.push_back({.id = id, .title = id == 1 ? "short" : "a rather long title", .active = id == 4});
    w.paint();
    EXPECT_FLOAT_EQ(w.bar.scrollX(), 0);
    EXPECT_TRUE(w.r.cutTexts().empty());
    int closes = 0;
    for (const auto& t : w.r.texts()) {
        EXPECT_LE(t.x + t.text.size() * 7 * kScale, kLeft + 700 + 0.01f) << t.text;
        if (t.text == "\u00d7") ++closes;
    }
    EXPECT_EQ(closes, 4);
    ASSERT_NE(w.r.findText("short"), nullptr) << "the short title keeps all of it";
    const auto texts = w.r.texts();
    const FakeRenderer::Call* shortened = nullptr;
    for (const auto& t : texts)
        if (t.text.rfind("a rather", 0) == 0 && t.text.find("\u2026") != std::string::npos) shortened = &t;
    ASSERT_NE(shortened, nullptr);
    EXPECT_EQ(w.bar.tooltipAt(shortened->x + 3, 10), "a rather long title");
    EXPECT_EQ(w.bar.tooltipAt(w.r.findText("short")->x + 3, 10), "");
}

// Twelve tabs of one connection in the default window's tab area: each keeps a few letters and its number, the
// strip scrolls for the rest, and what the edge cuts through shows neither a cut title nor a cut glyph.
TEST(TerminalTabBar, TwelveTabsOfOneNameKeepTheirNumbersAndNothingIsCut) {
    BarWorld w(0, 900);
    w.r.width = 1280;
    for (uint32_t id = 1; id <= 12; ++id)
        w.bar.items.push_back({.id = id,
                               .title = id == 1 ? std::string("loopback") : "loopback (" + std::to_string(id) + ")",
                               .active = id == 12});
    for (float scroll : {0.0f, -3.0f, 5.0f}) {
        if (scroll != 0) w.bar.onWheel(0, scroll);
        w.paint();
        EXPECT_TRUE(w.r.cutTexts().empty()) << "after a wheel turn of " << scroll;
        for (const auto& t : w.r.texts()) {
            EXPECT_GE(t.x, kLeft - 0.01f) << t.text;
            EXPECT_LE(t.x + t.text.size() * 7 * kScale, kLeft + 900 + 0.01f) << t.text;
        }
    }
    w.activate(1);
    w.activate(12);
    bool lastNumber = false;
    for (const auto& t : w.r.texts()) lastNumber |= t.text.find("(12)") != std::string::npos;
    EXPECT_TRUE(lastNumber) << "the active tab, revealed, still shows its number";
    EXPECT_GT(w.bar.scrollX(), 0);
}

TEST(TerminalTabBar, PaintsEachTabInsideTheBarsClip) {
    BarWorld w(3);
    lumo::Theme& theme = w.theme;
    theme.colors = {{"text", 0xff000001}, {"textDim", 0xff000002}, {"accent", 0xff000003},
                    {"surfaceAlt", 0xff000004}, {"surface", 0xff000005}};
    w.bar.items[1].hasColor = true;
    w.bar.items[1].color = 0xff332211;
    w.bar.items[2].inBroadcastGroup = true;
    w.bar.onMouseDown(w.boundary(2) + 20, 5, 0, false, false);
    w.bar.onMouseDrag(w.boundary(2) + 30, 5);  // the third tab is being dragged
    w.paint();

    for (const auto& call : w.r.calls) EXPECT_TRUE(call.clipped);
    const float tab = w.tabWidth(), dotted = tab + 15, close = w.closeWidth();
    const float ty = (39.9f - w.r.measureText(kScale, "x").h) / 2;
    auto text = [&](const char* s) { return w.r.findText(s); };
    ASSERT_TRUE(text("first-tab0") && text("second-tab") && text("third-tab0"));
    EXPECT_FLOAT_EQ(text("first-tab0")->x, kLeft + 31);
    EXPECT_FLOAT_EQ(text("first-tab0")->y, ty);
    EXPECT_EQ(text("first-tab0")->color, 0xff000001u) << "the active title";
    EXPECT_FLOAT_EQ(text("second-tab")->x, kLeft + tab + 46) << "a colour dot moves the title";
    EXPECT_EQ(text("second-tab")->color, 0xff000002u);
    EXPECT_NEAR(text("third-tab0")->x, kLeft + tab + dotted + 31, 1e-3);

    std::vector<float> closeXs;
    for (const auto& t : w.r.texts())
        if (t.text == "\u00d7") {
            closeXs.push_back(t.x);
            EXPECT_EQ(t.color, 0xff000002u);
        }
    ASSERT_EQ(closeXs.size(), 3u);
    EXPECT_NEAR(closeXs[1], kLeft + tab + dotted - 12 - close, 1e-3);

    auto rounded = [&](lumo::Color c) {
        std::vector<FakeRenderer::Call> out;
        for (const auto& call : w.r.ofOp(FakeRenderer::Op::RoundedRect))
            if (call.color == c) out.push_back(call);
        return out;
    };
    ASSERT_EQ(rounded(0xff000004).size(), 1u) << "the active tab's chip";
    EXPECT_FLOAT_EQ(rounded(0xff000004)[0].w, tab - 2);
    ASSERT_EQ(rounded(0xff000005).size(), 1u) << "the dragged tab's chip";
    EXPECT_NEAR(rounded(0xff000005)[0].x - 1, kLeft + tab + dotted, 1e-3);
    ASSERT_EQ(rounded(0xff000003).size(), 1u) << "the active underline";
    EXPECT_FLOAT_EQ(rounded(0xff000003)[0].w, tab - 20);
    ASSERT_EQ(rounded(0xff332211).size(), 1u) << "the colour dot";
    EXPECT_NEAR(rounded(0xff332211)[0].x + 4, kLeft + tab + 35, 1e-3);
    ASSERT_EQ(rounded(0xff0c6cb0).size(), 1u) << "the broadcast mark on the member tab only";
    EXPECT_FLOAT_EQ(rounded(0xff0c6cb0)[0].y + 1.5f, 2);
}

} // namespace
} // namespace ovrin
