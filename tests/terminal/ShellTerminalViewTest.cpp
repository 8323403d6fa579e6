#include "app/settings/SettingsCatalogue.h"
#include "app/settings/SettingsManager.h"
#include "lumo/Theme.h"
#include "terminal/ColorScheme.h"
#include "terminal/Scrollback.h"
#include "terminal/TerminalEmulator.h"
#include "terminal/TerminalSearch.h"
#include "terminal/TerminalSelection.h"
#include "terminal/view/ShellTerminalView.h"
#include "terminal/view/TerminalViewHost.h"
#include "tests/lumo/FakeRenderer.h"

#include <gtest/gtest.h>

#include <vector>

namespace ovrin {
namespace {

// One pane behind a host, as the tab manager would hold it.
struct FakeHost final : TerminalViewHost {
    bool present = true;
    Scrollback scrollback{1000};
    TerminalEmulator emulator{5, 10};
    TerminalSelection selection;
    TerminalSearch search;
    int scrollOffset = 0;
    bool focused = true;
    int paneCount = 1;
    lumo::Color borderColor = 0;
    std::vector<std::pair<int, int>> resizes;
    int focusCalls = 0;
    std::vector<std::string> clipboard, links;

    FakeHost() { emulator.setScrollback(&scrollback); }
    bool findPane(uint32_t id, TerminalViewPane& out) override {
        if (!present || id != 7) return false;
        out.emulator = &emulator;
        out.scrollback = &scrollback;
        out.selection = &selection;
        out.search = &search;
        out.scrollOffset = &scrollOffset;
        out.colorScheme = defaultColorScheme();
        out.focused = focused;
        out.paneCount = paneCount;
        out.focusBorderColor = borderColor;
        out.requestResize = [this](int cols, int rows) { resizes.emplace_back(cols, rows); };
        return true;
    }
    void focusPane(uint32_t) override { ++focusCalls; }
    bool copyToClipboard(const std::string& text) override {
        clipboard.push_back(text);
        return true;
    }
    void openLink(const std::string& url) override { links.push_back(url); }
};

// Font size 13: the recording renderer measures "M" 7 wide, and a cell is 13 + 7 = 20 high.
struct ViewTest : ::testing::Test {
    FakeHost host;
    SettingsManager settings{"", nullptr};
    lumo::test::FakeRenderer renderer;
    lumo::Theme theme = lumo::Theme::makeDefault();
    ShellTerminalView view{7, nullptr, &host, &settings, nullptr};

    void SetUp() override {
        settings.addSection(makeTerminalSettings({"default-dark"}));
        settings.set("terminal.font_size", SettingValue(13));
        view.bounds = {0, 0, 70, 100};
    }
    void paint() {
        renderer.calls.clear();
        view.paint(renderer, theme);
    }
    // Centre of a cell on screen.
    float cx(int col) const { return col * 7 + 3.5f; }
    float cy(int row) const { return row * 20 + 10.0f; }
};

TEST_F(ViewTest, FirstPaintFitsTheGridAndResizesEmulatorAndRemoteOnce) {
    paint();
    EXPECT_EQ(view.cellWidth(), 7);
    EXPECT_EQ(view.cellHeight(), 20);
    EXPECT_EQ(host.emulator.cols(), 10);
    EXPECT_EQ(host.emulator.rows(), 5);
    ASSERT_EQ(host.resizes.size(), 1u);
    EXPECT_EQ(host.resizes[0], std::make_pair(10, 5));
    paint();
    EXPECT_EQ(host.resizes.size(), 1u);
    view.bounds = {0, 0, 140, 60};
    paint();
    ASSERT_EQ(host.resizes.size(), 2u);
    EXPECT_EQ(host.resizes[1], std::make_pair(20, 3));
}

TEST_F(ViewTest, GrowingWhileScrolledBackKeepsTheSameLinesInView) {
    paint();
    for (int i = 0; i < 12; ++i) host.emulator.write("line" + std::to_string(i) + "\r\n");
    ASSERT_EQ(host.scrollback.size(), 8);
    host.scrollOffset = 3;
    host.selection.begin(-2, 0, SelectionMode::Lines);
    const std::string selected = host.selection.selectionText(&host.scrollback, host.emulator);
    view.bounds = {0, 0, 70, 140};  // two rows taller: two lines come back out of the scrollback
    paint();
    EXPECT_EQ(host.scrollback.size(), 6);
    EXPECT_EQ(host.scrollOffset, 1);
    EXPECT_EQ(host.selection.selectionText(&host.scrollback, host.emulator), selected);
}

TEST_F(ViewTest, FocusBorderOnlyAroundTheFocusedPaneOfASplitTab) {
    paint();
    EXPECT_TRUE(renderer.ofOp(lumo::test::FakeRenderer::Op::Rect).empty() ||
                renderer.ofOp(lumo::test::FakeRenderer::Op::Rect).back().color != theme.colorOr("accent", 0));
    host.paneCount = 2;
    paint();
    auto rects = renderer.ofOp(lumo::test::FakeRenderer::Op::Rect);
    ASSERT_GE(rects.size(), 4u);
    const auto& right = rects.back();
    EXPECT_EQ(right.color, theme.colorOr("accent", 0xffcd7e60));
    EXPECT_EQ(right.x, 68);
    EXPECT_EQ(right.w, 2);
    host.borderColor = 0xff123456;
    paint();
    EXPECT_EQ(renderer.ofOp(lumo::test::FakeRenderer::Op::Rect).back().color, 0xff123456u);
    host.focused = false;
    paint();
    EXPECT_NE(renderer.ofOp(lumo::test::FakeRenderer::Op::Rect).back().color, 0xff123456u);
}

TEST_F(ViewTest, ClicksSelectCharactersWordsAndLines) {
    paint();
    host.emulator.write("one two\r\nthree");
    EXPECT_TRUE(view.onMouseDown(cx(5), cy(0), 0, false, false));
    EXPECT_EQ(host.focusCalls, 1);
    EXPECT_EQ(host.selection.mode, SelectionMode::Characters);
    view.onMouseDown(cx(5), cy(0), 0, false, false);
    EXPECT_EQ(host.selection.mode, SelectionMode::Word);
    view.onMouseDown(cx(5), cy(0), 0, false, false);
    EXPECT_EQ(host.selection.mode, SelectionMode::Lines);
    view.onMouseDown(cx(5), cy(0), 0, false, false);
    EXPECT_EQ(host.selection.mode, SelectionMode::Lines) << "a fourth quick click stays in line mode";
    view.update(0.4f);
    view.onMouseDown(cx(5), cy(0), 0, false, false);
    EXPECT_EQ(host.selection.mode, SelectionMode::Characters) << "0.4 s later a new run starts";
    view.onMouseDown(cx(6), cy(0), 0, false, false);
    EXPECT_EQ(host.selection.mode, SelectionMode::Characters) << "another cell starts a new run";
}

TEST_F(ViewTest, DragAndReleaseCopyTheSelectionWhenAutoCopyIsOn) {
    paint();
    host.emulator.write("one two\r\nthree");
    int copied = -1;
    view.onCopied = [&](int n) { copied = n; };
    view.onMouseDown(cx(4), cy(0), 0, false, false);
    view.onMouseDrag(cx(3), cy(1));
    EXPECT_TRUE(view.onMouseUp(cx(3), cy(1), 0));
    EXPECT_TRUE(host.selection.finished);
    ASSERT_EQ(host.clipboard.size(), 1u);
    EXPECT_EQ(host.clipboard[0], "two\nthr");
    EXPECT_EQ(copied, 7);
    EXPECT_FALSE(view.onMouseUp(cx(3), cy(1), 0)) << "no unfinished selection";
    // A double click copies the whole word on release.
    view.update(1);
    view.onMouseDown(cx(1), cy(1), 0, false, false);
    view.onMouseDown(cx(1), cy(1), 0, false, false);
    view.onMouseUp(cx(1), cy(1), 0);
    EXPECT_EQ(host.clipboard.back(), "three");

    settings.set("terminal.auto_copy_on_select", SettingValue(false));
    view.update(1);
    view.onMouseDown(cx(0), cy(0), 0, false, false);
    view.onMouseDrag(cx(3), cy(0));
    EXPECT_TRUE(view.onMouseUp(cx(3), cy(0), 0));
    EXPECT_TRUE(host.selection.finished);
    EXPECT_EQ(host.clipboard.size(), 2u);
}

TEST_F(ViewTest, CtrlClickOpensTheLinkUnderThePointer) {
    view.bounds = {0, 0, 280, 100};
    paint();
    host.emulator.write("go www.ex.org/x now");
    view.onMouseDown(cx(1), cy(0), 0, false, true);
    EXPECT_TRUE(host.links.empty());
    view.onMouseDown(cx(8), cy(0), 0, false, true);
    ASSERT_EQ(host.links.size(), 1u);
    EXPECT_EQ(host.links[0], "https://www.ex.org/x");
    EXPECT_FALSE(host.selection.active());
}

TEST_F(ViewTest, WheelScrollsThreeLinesWithinTheScrollback) {
    paint();
    for (int i = 0; i < 9; ++i) host.emulator.write("x\r\n");
    ASSERT_EQ(host.scrollback.size(), 5);
    EXPECT_TRUE(view.onWheel(0, 1));
    EXPECT_EQ(host.scrollOffset, 3);
    view.onWheel(0, 1);
    EXPECT_EQ(host.scrollOffset, 5);
    view.onWheel(0, 1);
    EXPECT_EQ(host.scrollOffset, 5);
    view.onWheel(0, -0.5f);
    EXPECT_EQ(host.scrollOffset, 4);
    view.onWheel(0, -10);
    EXPECT_EQ(host.scrollOffset, 0);
}

TEST_F(ViewTest, ContextMenuAndAClosedPane) {
    float mx = -1;
    view.onContextMenu = [&](float x, float) { mx = x; };
    EXPECT_TRUE(view.onMouseDown(12, 30, 1, false, false));
    EXPECT_EQ(mx, 12);
    EXPECT_EQ(host.focusCalls, 1);
    EXPECT_FALSE(host.selection.active());
    EXPECT_FALSE(view.onKey(1, false, false, false));
    EXPECT_TRUE(view.wantsTextInput());

    host.present = false;
    paint();
    EXPECT_TRUE(renderer.calls.empty());
    EXPECT_FALSE(view.onMouseDown(12, 30, 0, false, false));
    EXPECT_FALSE(view.onWheel(0, 1));
    EXPECT_FALSE(view.onMouseUp(12, 30, 0));
}

} // namespace
} // namespace ovrin
