/*
 * Tests the terminal view without a window or a shell: a fake host hands it one pane and records
 * what the view asks for, and a recording renderer keeps the draw calls of the last frame. Most
 * tests change the host, the emulator or the view's bounds, run a frame as layout, update and
 * paint, and then check the calls, the recorded requests or the shared pane state. Layout fits the
 * grid to the bounds and tells emulator and remote, so a change of size shows after the next full
 * frame and not from painting alone. The later tests count repainted rows, which depend on what
 * earlier frames left in the view's cached canvas, so the order and number of frames in them
 * matter.
 */
#include "app/settings/SettingsCatalogue.h"
#include "app/settings/SettingsManager.h"
#include "lumo/Theme.h"
#include "terminal/ColorScheme.h"
#include "terminal/Scrollback.h"
#include "terminal/TerminalEmulator.h"
#include "terminal/TerminalSearch.h"
#include "terminal/TerminalSelection.h"
#include "terminal/view/ShellTerminalView.h"

#include "lumo/Context.h"
#include "lumo/controls/Button.h"
#include "terminal/view/TerminalViewHost.h"
#include "tests/lumo/FakeRenderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <string>
#include <vector>

namespace ovrin {
namespace {

// One pane behind a host, as the tab manager would hold it.
struct FakeHost final : TerminalViewHost {
    // When cleared, the lookup below fails for the view's own id too, as it does once a pane is
    // closed.
    bool present = true;
    Scrollback scrollback{1000};
    // Rows come first here: 5 rows of 10 columns, the grid that the fixture's 70 by 100 bounds
    // also give. Tests may therefore write before the first frame without the text being reflowed.
    TerminalEmulator emulator{5, 10};
    TerminalSelection selection;
    TerminalSearch search;
    int scrollOffset = 0;
    bool focused = true;
    int paneCount = 1;
    // Zero means no choice of the pane's own, here and for the font size and the cursor colour
    // below: the theme's accent, the setting's size and the scheme's colour are used. For the
    // cursor shape the same is said with -1.
    lumo::Color borderColor = 0;
    int fontSizeOverride = 0;
    int cursorShape = -1;
    lumo::Color cursorColor = 0;
    std::string statusLine;
    bool cancelable = false;
    int cancels = 0;
    std::vector<std::pair<int, int>> resizes;
    int focusCalls = 0;
    std::vector<std::string> clipboard, links;

    // Without this link, rows pushed off the top of the screen would not reach the scrollback, and
    // the tests that scroll back would find no history.
    FakeHost() { emulator.setScrollback(&scrollback); }
    // Fills the pane afresh from the fields at each call, so a test changes a field and the view
    // sees it at its next lookup. The pointers lead to the host's own objects, so what the view
    // scrolls or selects can be read back here. Any id but 7 is refused, which also checks that
    // the view asks for its own pane.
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
        out.fontSizeOverride = fontSizeOverride;
        out.cursorShape = cursorShape;
        out.cursorColor = cursorColor;
        out.statusLine = statusLine;
        out.cancelable = cancelable;
        // Columns come first in the recorded pair, the other way round from the emulator's
        // constructor: a grid of 10 columns and 5 rows is kept as (10, 5).
        out.requestResize = [this](int cols, int rows) { resizes.emplace_back(cols, rows); };
        return true;
    }
    void focusPane(uint32_t) override { ++focusCalls; }
    bool copyToClipboard(const std::string& text) override {
        clipboard.push_back(text);
        return true;
    }
    void openLink(const std::string& url) override { links.push_back(url); }
    // Counts a request for pane 7 and drops any other, so a count of 1 also shows that the view
    // passed on its own id.
    void cancelConnect(uint32_t id) override {
        if (id == 7) ++cancels;
    }
};

// Font size 13: the recording renderer measures "M" 7 wide, and a cell is 13 + 7 = 20 high.
struct ViewTest : ::testing::Test {
    // The view holds pointers to the host and the settings. It is declared after them and so
    // destroyed before them; keep that order when adding members.
    FakeHost host;
    SettingsManager settings{"", nullptr};
    lumo::test::FakeRenderer renderer;
    lumo::Theme theme = lumo::Theme::makeDefault();
    ShellTerminalView view{7, nullptr, &host, &settings, nullptr};

    void SetUp() override {
        settings.addSection(makeTerminalSettings({"default-dark"}));
        settings.set("terminal.font_size", SettingValue(13));
        // With 7 by 20 cells this area holds 70 / 7 = 10 columns and 100 / 20 = 5 rows. The
        // numbers expected below start from this grid.
        view.bounds = {0, 0, 70, 100};
    }
    // One frame as the toolkit runs it: layout in the view's bounds, update, paint.
    void paint() {
        // The recorded calls start empty with each frame, so after this helper they describe the
        // last frame alone. It paints the view itself and not its child widgets; a test that needs
        // those drawn calls paintTree.
        renderer.beginFrame(0);
        view.layout(renderer, view.bounds);
        view.update(0);
        view.paint(renderer, theme);
        renderer.endFrame();
    }
    // Centre of a cell on screen.
    float cx(int col) const { return col * 7 + 3.5f; }
    // The factors here and in cx are the cell size at font size 13, so they hold neither for a
    // pane with another font size nor, without an added offset, inside a focus border. For row 1
    // this gives 30, the middle of 20 to 40.
    float cy(int row) const { return row * 20 + 10.0f; }
};

TEST_F(ViewTest, LayoutFitsTheGridAndResizesEmulatorAndRemoteOnce) {
    paint();
    EXPECT_EQ(view.cellWidth(), 7);
    EXPECT_EQ(view.cellHeight(), 20);
    EXPECT_EQ(host.emulator.cols(), 10);
    EXPECT_EQ(host.emulator.rows(), 5);
    // The first layout reports the size to the remote even though the emulator already had this
    // grid, since the remote side has not been told yet. The second frame fits the same grid and
    // must send nothing more.
    ASSERT_EQ(host.resizes.size(), 1u);
    EXPECT_EQ(host.resizes[0], std::make_pair(10, 5));
    paint();
    EXPECT_EQ(host.resizes.size(), 1u);
    // 140 / 7 = 20 columns and 60 / 20 = 3 rows: both dimensions change, yet one request carries
    // them.
    view.bounds = {0, 0, 140, 60};
    paint();
    ASSERT_EQ(host.resizes.size(), 2u);
    EXPECT_EQ(host.resizes[1], std::make_pair(20, 3));
}

// A session that is not connected says so on a strip over the bottom of the pane, in front of the cells; the grid
// keeps its size when the strip comes and goes.
TEST_F(ViewTest, TheStatusLineShowsOnAStripAtThePanesBottomWhileItHasText) {
    // Picks the strip's text out by a word it contains, so the text of the cells, or an added
    // label, does not disturb the count.
    auto stripTexts = [this] {
        std::vector<std::string> out;
        for (const auto& call : renderer.texts())
            if (call.text.find("Reconnecting") != std::string::npos) out.push_back(call.text);
        return out;
    };
    paint();
    EXPECT_TRUE(stripTexts().empty());
    host.statusLine = "Reconnecting in 4s... (attempt 3/5)";
    renderer.calls.clear();
    paint();
    ASSERT_EQ(stripTexts(), std::vector<std::string>{host.statusLine});
    // The iterator is used without a check against the end; the assertion above has already shown
    // that one such call exists.
    const auto text = std::find_if(renderer.calls.begin(), renderer.calls.end(),
                                   [](const auto& c) { return c.text.find("Reconnecting") != std::string::npos; });
    EXPECT_GT(text->y, view.bounds.h / 2) << "at the bottom";
    EXPECT_LT(text->y, view.bounds.h);
    EXPECT_EQ(text->canvas, 0u) << "in front of the cells, not inside their cached picture";
    EXPECT_EQ(host.emulator.rows(), 5);
    EXPECT_EQ(host.resizes.size(), 1u);
    host.statusLine.clear();
    renderer.calls.clear();
    paint();
    EXPECT_TRUE(stripTexts().empty());
}

// While the pane's connect can be stopped, the strip carries a Cancel button at its right end; a click on it asks
// the host to stop, and keeps the keyboard with the terminal.
TEST_F(ViewTest, TheStripOffersCancelWhileTheConnectCanBeStopped) {
    view.bounds = {0, 0, 300, 100};
    host.statusLine = "Connecting... 12s";
    // Gives null both when the hit test finds nothing and when it finds a widget that is not a
    // button, such as the view itself.
    auto buttonAt = [this](float x, float y) { return dynamic_cast<lumo::Button*>(lumo::Widget::hitTest(&view, x, y)); };
    paint();
    EXPECT_EQ(buttonAt(290, 90), nullptr) << "nothing to stop: no button";

    host.cancelable = true;
    paint();
    // The button is looked up among the children and kept as a plain pointer to the end of the
    // test. That relies on the view hiding the button when it is no longer wanted, not removing
    // it: its visible flag is read again after the connect can no longer be stopped.
    lumo::Button* cancel = nullptr;
    for (auto& child : view.children)
        if (auto* b = dynamic_cast<lumo::Button*>(child.get()); b && b->visible) cancel = b;
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(cancel->text(), "Cancel");
    EXPECT_FALSE(cancel->focusable);
    // A copy, so that the last hit test can still aim at the place where the button was shown,
    // whatever happens to its bounds once it is hidden.
    const lumo::Rect b = cancel->bounds;
    EXPECT_GT(b.y, view.bounds.h / 2) << "on the strip at the bottom";
    EXPECT_LE(b.y + b.h, view.bounds.h);
    EXPECT_LE(b.x + b.w, view.bounds.w);
    EXPECT_GT(b.x, view.bounds.w / 2) << "at its right end";
    EXPECT_EQ(buttonAt(b.x + b.w / 2, b.y + b.h / 2), cancel);
    cancel->onClick();
    EXPECT_EQ(host.cancels, 1);
    // The strip's text stops short of the button.
    renderer.calls.clear();
    // This frame is run by hand because the button's label is drawn as part of the widget tree,
    // which the fixture's paint leaves out. It uses the layout made by the frame before it.
    renderer.beginFrame(0);
    view.paintTree(renderer, theme);
    renderer.endFrame();
    ASSERT_NE(renderer.findText("Cancel"), nullptr);
    const auto* line = renderer.findText(host.statusLine);
    ASSERT_NE(line, nullptr);
    ASSERT_TRUE(line->clipped);
    EXPECT_LE(line->clip.x + line->clip.w, b.x) << "the strip's text stops short of the button";

    host.cancelable = false;
    paint();
    EXPECT_FALSE(cancel->visible);
    EXPECT_EQ(buttonAt(b.x + b.w / 2, b.y + b.h / 2), nullptr);
}

TEST_F(ViewTest, PaintChangesNeitherTheEmulatorNorTheRemoteSize) {
    paint();
    ASSERT_EQ(host.resizes.size(), 1u);
    // Bounds that would fit another grid reach the view only through layout; painting alone keeps everything.
    view.bounds = {0, 0, 140, 60};
    // Paint is called here without layout or update. If it fitted the grid itself, it would resize
    // the emulator to 20 by 3 and send the remote a second request.
    for (int i = 0; i < 2; ++i) view.paint(renderer, theme);
    EXPECT_EQ(host.emulator.cols(), 10);
    EXPECT_EQ(host.emulator.rows(), 5);
    EXPECT_EQ(host.resizes.size(), 1u);
    // Nor does painting a view scrolled back past a history that was erased under it.
    host.emulator.write("x\r\nx\r\nx\r\nx\r\nx\r\nx\r\n");
    // Six line feeds on five rows leave two lines of history, so this offset shows the oldest one.
    // Erasing the history then leaves the offset pointing past its end. Painting must cope with
    // that and leave the value alone; a full frame is what brings it back to 0, as the wheel test
    // shows.
    host.scrollOffset = 2;
    host.emulator.write("\x1b[3J");
    view.paint(renderer, theme);
    EXPECT_EQ(host.scrollOffset, 2);
}

// Twelve line feeds on five rows push line0 to line7 into the history. With offset 3 the top row
// is line5, and the selection at row -2 is line6. Two more rows take line6 and line7 back onto the
// screen, so offset and selection both have to move by two: offset 1 still puts line5 on top, and
// line6 is now row 0.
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
    const auto accentRects = [&] {
        int n = 0;
        for (const auto& c : renderer.ofOp(lumo::test::FakeRenderer::Op::Rect))
            if (c.color == theme.colorOr("accent", 0xffcd7e60)) ++n;
        return n;
    };
    paint();
    EXPECT_EQ(accentRects(), 0) << "a single pane never shows the border";
    host.paneCount = 2;
    paint();
    EXPECT_EQ(accentRects(), 4);
    auto rects = renderer.ofOp(lumo::test::FakeRenderer::Op::Rect);
    // The test relies on the drawing order: the border comes after all other rectangles, and its
    // right side is the last of the four. That side is 2 wide and ends at the pane's edge, so it
    // starts at 70 - 2 = 68.
    const auto& right = rects.back();
    EXPECT_EQ(right.color, theme.colorOr("accent", 0xffcd7e60));
    EXPECT_EQ(right.x, 68);
    EXPECT_EQ(right.w, 2);
    host.borderColor = 0xff123456;
    paint();
    EXPECT_EQ(renderer.ofOp(lumo::test::FakeRenderer::Op::Rect).back().color, 0xff123456u);
    host.focused = false;
    paint();
    for (const auto& c : renderer.ofOp(lumo::test::FakeRenderer::Op::Rect)) EXPECT_NE(c.color, 0xff123456u);
}

// A pane's own font size changes its cells on the next frame, and the remote terminal learns the new grid.
TEST_F(ViewTest, APaneFontOverrideRefitsTheGridAndResizesTheRemote) {
    paint();
    ASSERT_EQ(host.resizes.size(), 1u);
    host.fontSizeOverride = 26;
    paint();
    EXPECT_EQ(view.cellWidth(), 14);
    // The width doubles with the font, but the 7 added to the height does not: 26 + 7 = 33. That
    // leaves 70 / 14 = 5 columns, and 100 / 33 gives 3 whole rows with the rest unused.
    EXPECT_EQ(view.cellHeight(), 33);
    EXPECT_EQ(host.emulator.cols(), 5);
    EXPECT_EQ(host.emulator.rows(), 3);
    ASSERT_EQ(host.resizes.size(), 2u);
    EXPECT_EQ(host.resizes[1], std::make_pair(5, 3));
    host.emulator.write("abc");
    paint();
    for (const auto& t : renderer.ofOp(lumo::test::FakeRenderer::Op::Text))
        if (t.text == "abc") EXPECT_EQ(t.scale, 2.0f) << "the text is drawn at the pane's size";
    host.fontSizeOverride = 0;
    paint();
    EXPECT_EQ(view.cellHeight(), 20) << "without the override the setting's size is back";
    EXPECT_EQ(host.resizes.back(), std::make_pair(10, 5));
}

// The user's cursor shape and colour win over what the remote program and the colour scheme ask for.
TEST_F(ViewTest, TheChosenCursorShapeAndColourAreDrawn) {
    host.emulator.write("ab");
    paint();
    const lumo::Color schemeCursor = defaultColorScheme()->cursor;
    // Selects rectangles by colour and by the left edge of column 2, where the cursor stands after
    // two characters: cx(2) - 3.5 = 14. Other rectangles of the same colour elsewhere are not
    // taken for the cursor.
    auto cursorRects = [&](lumo::Color color) {
        std::vector<lumo::test::FakeRenderer::Call> out;
        for (const auto& c : renderer.ofOp(lumo::test::FakeRenderer::Op::Rect))
            if (c.color == color && c.x == cx(2) - 3.5f) out.push_back(c);
        return out;
    };
    auto block = cursorRects(schemeCursor);
    ASSERT_EQ(block.size(), 1u);
    EXPECT_EQ(block[0].h, 20);
    host.cursorShape = cursorShapeFromName("underline");
    host.cursorColor = 0xff0000ffu;
    paint();
    EXPECT_TRUE(cursorRects(schemeCursor).empty());
    auto underline = cursorRects(0xff0000ffu);
    ASSERT_EQ(underline.size(), 1u);
    EXPECT_EQ(underline[0].h, 2);
    // Both the word for no choice and a name that is not known, here one with a capital letter,
    // give -1, so the pane falls back to the shape the emulator has.
    EXPECT_EQ(cursorShapeFromName("default"), -1);
    EXPECT_EQ(cursorShapeFromName("Bar"), -1);
}

// In a split tab the cells sit inside the focus border, focused or not: the border covers no text, and moving
// focus between the panes resizes nothing.
TEST_F(ViewTest, TheFocusBorderIsDrawnOutsideTheCells) {
    host.paneCount = 2;
    host.emulator.write("abc");
    paint();
    // The border takes 2 pixels on each side. That leaves 66 / 7, or 9 whole columns, and 96 / 20,
    // or 4 whole rows, against 10 and 5 without it.
    EXPECT_EQ(host.emulator.cols(), 9) << "66 of the 70 pixels hold cells";
    EXPECT_EQ(host.emulator.rows(), 4);
    const auto texts = renderer.ofOp(lumo::test::FakeRenderer::Op::Text);
    ASSERT_FALSE(texts.empty());
    for (const auto& t : texts) EXPECT_GE(t.x, 2) << t.text;
    host.focused = false;
    paint();
    EXPECT_EQ(host.resizes.size(), 1u);
    // The pointer finds the cell it is over inside the border.
    view.onMouseDown(2 + cx(1), 2 + cy(0), 0, false, false);
    EXPECT_EQ(host.selection.anchorCol, 1);
}

// Two presses on the same cell select the word around it, and the release copies it. Column 5 is
// the middle letter of a word that covers columns 4 to 6, so the highlight has to start at 28 and
// be 21 wide: the copied text and the drawn band must agree on both ends.
TEST_F(ViewTest, ADoubleClickHighlightsTheWordItCopies) {
    paint();
    host.emulator.write("one two\r\nthree");
    view.onMouseDown(cx(5), cy(0), 0, false, false);
    view.onMouseDown(cx(5), cy(0), 0, false, false);
    view.onMouseUp(cx(5), cy(0), 0);
    ASSERT_EQ(host.clipboard.size(), 1u);
    EXPECT_EQ(host.clipboard[0], "two");
    paint();
    std::vector<lumo::test::FakeRenderer::Call> bands;
    for (const auto& c : renderer.ofOp(lumo::test::FakeRenderer::Op::Rect))
        if (c.color == defaultColorScheme()->selection) bands.push_back(c);
    ASSERT_EQ(bands.size(), 1u);
    EXPECT_EQ(bands[0].x, 4 * 7);
    EXPECT_EQ(bands[0].w, 3 * 7) << "the three cells of the word";
    EXPECT_EQ(bands[0].y, 0);
}

TEST_F(ViewTest, ClicksSelectCharactersWordsAndLines) {
    paint();
    host.emulator.write("one two\r\nthree");
    lumo::Context ctx;
    // Runs a press at a given time in milliseconds, so that the click count depends on the times
    // written in the test and not on how fast it runs. Every press lands on row 0.
    auto pressAt = [&](uint64_t atMs, int col) {
        bool taken = false;
        ctx.runAt(atMs, [&] { taken = view.onMouseDown(cx(col), cy(0), 0, false, false); });
        return taken;
    };
    EXPECT_TRUE(pressAt(1000, 5));
    EXPECT_EQ(host.focusCalls, 1);
    EXPECT_EQ(host.selection.mode, SelectionMode::Characters);
    pressAt(1100, 5);
    EXPECT_EQ(host.selection.mode, SelectionMode::Word);
    pressAt(1200, 5);
    EXPECT_EQ(host.selection.mode, SelectionMode::Lines);
    pressAt(1300, 5);
    EXPECT_EQ(host.selection.mode, SelectionMode::Lines) << "a fourth quick click stays in line mode";
    pressAt(1700, 5);
    EXPECT_EQ(host.selection.mode, SelectionMode::Characters) << "0.4 s later a new run starts";
    // Only 50 ms after the last press, so time alone would make this a double click; the change of
    // column is what starts the count again.
    pressAt(1750, 6);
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
    // The selection runs from column 4 of the first row up to, but not including, the cell the
    // pointer was released on: column 3 of the second row is the fourth letter and is left out.
    // The count given to onCopied includes the line break, 3 + 1 + 3 = 7.
    EXPECT_EQ(host.clipboard[0], "two\nthr");
    EXPECT_EQ(copied, 7);
    EXPECT_FALSE(view.onMouseUp(cx(3), cy(1), 0)) << "no unfinished selection";
    // A double click copies the whole word on release.
    lumo::Context ctx;
    ctx.runAt(5000, [&] { view.onMouseDown(cx(1), cy(1), 0, false, false); });
    ctx.runAt(5100, [&] { view.onMouseDown(cx(1), cy(1), 0, false, false); });
    view.onMouseUp(cx(1), cy(1), 0);
    EXPECT_EQ(host.clipboard.back(), "three");

    settings.set("terminal.auto_copy_on_select", SettingValue(false));
    // Well after the press at 5100 and on another cell, so this is a single click that starts a
    // character selection. The release still finishes the selection and reports it as handled; it
    // just adds nothing to the two texts already copied.
    ctx.runAt(7000, [&] { view.onMouseDown(cx(0), cy(0), 0, false, false); });
    view.onMouseDrag(cx(3), cy(0));
    EXPECT_TRUE(view.onMouseUp(cx(3), cy(0), 0));
    EXPECT_TRUE(host.selection.finished);
    EXPECT_EQ(host.clipboard.size(), 2u);
}

TEST_F(ViewTest, CtrlClickOpensTheLinkUnderThePointer) {
    // 40 columns, so that the 19 characters written below stay on one row. At the fixture's 10
    // columns the link would be split over two.
    view.bounds = {0, 0, 280, 100};
    paint();
    host.emulator.write("go www.ex.org/x now");
    view.onMouseDown(cx(1), cy(0), 0, false, true);
    EXPECT_TRUE(host.links.empty());
    // Column 8 lies inside the link, which covers columns 3 to 14, while column 1 above is in the
    // plain word before it. The link is written without a scheme, so the view adds one before
    // handing it to the host.
    view.onMouseDown(cx(8), cy(0), 0, false, true);
    ASSERT_EQ(host.links.size(), 1u);
    EXPECT_EQ(host.links[0], "https://www.ex.org/x");
    EXPECT_FALSE(host.selection.active());
}

TEST_F(ViewTest, WheelScrollsThreeLinesWithinTheScrollback) {
    paint();
    // The first four line feeds bring the cursor to the bottom row and the other five each push a
    // line into the history. The offset can thus go from 0 to 5: the second notch would reach 6
    // and stops at 5.
    for (int i = 0; i < 9; ++i) host.emulator.write("x\r\n");
    ASSERT_EQ(host.scrollback.size(), 5);
    EXPECT_TRUE(view.onWheel(0, 1));
    EXPECT_EQ(host.scrollOffset, 3);
    view.onWheel(0, 1);
    EXPECT_EQ(host.scrollOffset, 5);
    view.onWheel(0, 1);
    EXPECT_EQ(host.scrollOffset, 5);
    // Half a notch is 1.5 lines, but the offset counts whole lines: it moves by one, from 5 to 4.
    view.onWheel(0, -0.5f);
    EXPECT_EQ(host.scrollOffset, 4);
    view.onWheel(0, -10);
    EXPECT_EQ(host.scrollOffset, 0);
    // Erasing the saved lines under a scrolled-back view brings it back to the live screen.
    view.onWheel(0, 1);
    host.emulator.write("\x1b[3J");
    paint();
    EXPECT_EQ(host.scrollOffset, 0);
}

// Declared ahead because the two types need each other: a case holds a function that takes the
// fixture, and the fixture has the case type as its parameter.
struct RepaintTest;

// After a first frame has drawn everything, one change before the next frame, and the rows that frame draws again
// (-1: all of them).
struct RepaintCase {
    const char* name;
    std::function<void(RepaintTest&)> change;
    int expectedRows;
};

struct RepaintTest : ViewTest, ::testing::WithParamInterface<RepaintCase> {
    // Calls that drew into the view's canvas in the last frame.
    std::vector<lumo::test::FakeRenderer::Call> canvasCalls() const {
        // Showing the canvas on the frame is recorded as a call of its own. It is left out because
        // it occurs in every frame and draws nothing into the canvas.
        std::vector<lumo::test::FakeRenderer::Call> out;
        for (const auto& c : renderer.calls)
            if (c.canvas != 0 && c.op != lumo::test::FakeRenderer::Op::Canvas) out.push_back(c);
        return out;
    }
};

// Two frames come before the change: the first fills the canvas, and the second proves that
// nothing is pending. Whatever the third one repaints is therefore due to the change alone.
TEST_P(RepaintTest, RedrawsOnlyTheRowsWhoseLookChanged) {
    const RepaintCase& c = GetParam();
    host.emulator.write("\x1b[31mred\x1b[0m\r\nline two\r\nthree");
    paint();
    EXPECT_EQ(view.lastRepaintedRows(), 5) << "the first frame draws every row";
    paint();
    EXPECT_EQ(view.lastRepaintedRows(), 0) << "nothing changed";
    c.change(*this);
    paint();
    // The row count is read after the frame, since the change may alter it: the resize case goes
    // from 5 rows to 80 / 20 = 4, and all 4 are drawn again.
    const int expected = c.expectedRows < 0 ? host.emulator.rows() : c.expectedRows;
    EXPECT_EQ(view.lastRepaintedRows(), expected) << c.name;
    // The canvas is shown in every frame, whatever was redrawn into it.
    EXPECT_EQ(renderer.ofOp(lumo::test::FakeRenderer::Op::Canvas).size(), 1u) << c.name;
    if (expected == 0) {
        EXPECT_TRUE(canvasCalls().empty()) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    ShellTerminalView, RepaintTest,
    ::testing::Values(
        RepaintCase{"nothing written", [](RepaintTest&) {}, 0},
        RepaintCase{"text on the cursor's row", [](RepaintTest& t) { t.host.emulator.write("!"); }, 1},
        RepaintCase{"a line feed at the bottom scrolls", [](RepaintTest& t) { t.host.emulator.write("\x1b[5;1H\n"); },
                    -1},
        RepaintCase{"a resize", [](RepaintTest& t) { t.view.bounds = {0, 0, 70, 80}; }, -1},
        RepaintCase{"scrolled back", [](RepaintTest& t) {
                        // Three line feeds on the bottom row give the wheel some history to scroll
                        // into. The extra frame then takes up the repaint caused by this output,
                        // so the counted one measures the scrolling only.
                        t.host.emulator.write("\x1b[5;1H\n\n\n");
                        t.paint();
                        t.view.onWheel(0, 1);
                    }, -1},
        RepaintCase{"another font size", [](RepaintTest& t) { t.settings.set("terminal.font_size", SettingValue(12)); },
                    -1},
        RepaintCase{"another colour scheme", [](RepaintTest& t) {
                        // Recolours the emulator only; the host goes on handing out the default
                        // scheme. The view thus has to notice the new colours in the emulator
                        // itself.
                        applyColorScheme(t.host.emulator, *findColorScheme("solarized-light"));
                    }, -1},
        RepaintCase{"the renderer lost its canvases", [](RepaintTest& t) { t.renderer.loseCanvases(); }, -1},
        // Selections and search matches are drawn over the cells on every frame: no row needs drawing again.
        RepaintCase{"a selection", [](RepaintTest& t) {
                        t.host.selection.begin(0, 0, SelectionMode::Characters);
                        t.host.selection.extendTo(1, 3);
                    }, 0}),
    [](const ::testing::TestParamInfo<RepaintCase>& info) {
        // GoogleTest accepts only letters, digits and underscores in these names, so each other
        // character becomes an underscore. Case names must stay different after that. The cast is
        // needed because isalnum is undefined for negative char values.
        std::string name = info.param.name;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

TEST_F(ViewTest, ARepaintOfOneRowIsClippedToItAndLeavesTheOverlaysToEveryFrame) {
    host.emulator.write("one\r\ntwo");
    paint();
    host.selection.begin(0, 0, SelectionMode::Characters);
    host.selection.extendTo(0, 2);
    host.emulator.write("!");
    paint();
    ASSERT_EQ(view.lastRepaintedRows(), 1);
    // This counter adds up over the life of the view: 5 rows for the first frame and 1 for the
    // second.
    EXPECT_EQ(view.repaintedRows(), 6);
    // Only row 1 (y 20..40) is drawn again into the canvas, clipped to it with a pixel to spare.
    bool sawRow = false;
    for (const auto& c : renderer.calls) {
        if (c.canvas == 0 || c.op == lumo::test::FakeRenderer::Op::Canvas) continue;
        ASSERT_TRUE(c.clipped);
        // The row's 20 to 40 widened by a pixel above and below: from 19 to 41, which is 22 high.
        EXPECT_EQ(c.clip.y, 19);
        EXPECT_EQ(c.clip.h, 22);
        if (c.op == lumo::test::FakeRenderer::Op::Text && c.text == "two!") sawRow = true;
    }
    // Without this the loop above would also pass if nothing at all had been drawn into the
    // canvas.
    EXPECT_TRUE(sawRow);
    // The cursor and the selection band are drawn on the frame, after the canvas.
    const auto canvasAt = std::find_if(renderer.calls.begin(), renderer.calls.end(), [](const auto& c) {
        return c.op == lumo::test::FakeRenderer::Op::Canvas;
    });
    ASSERT_NE(canvasAt, renderer.calls.end());
    // The search starts at the canvas call, so a band drawn before it, which the canvas would
    // cover, does not count.
    const auto selection = std::find_if(canvasAt, renderer.calls.end(), [&](const auto& c) {
        return c.canvas == 0 && c.color == defaultColorScheme()->selection;
    });
    EXPECT_NE(selection, renderer.calls.end());
}

TEST_F(ViewTest, OutputStreamingPastGoesStraightIntoTheFrameUntilItStops) {
    using Op = lumo::test::FakeRenderer::Op;
    paint();
    // A frame with nothing to repaint, so that the scroll below is not the second whole repaint in
    // a row and still goes through the canvas.
    paint();
    host.emulator.write("\x1b[5;1H\nfirst");  // every row moves: drawn whole into the canvas
    paint();
    EXPECT_EQ(view.lastRepaintedRows(), 5);
    EXPECT_EQ(renderer.ofOp(Op::Canvas).size(), 1u);
    host.emulator.write("\r\nsecond");  // and again: the canvas would only add a copy
    paint();
    // The count covers rows drawn straight into the frame as well, so it stays 5 though the canvas
    // is neither updated nor shown.
    EXPECT_EQ(view.lastRepaintedRows(), 5);
    EXPECT_TRUE(renderer.ofOp(Op::Canvas).empty());
    ASSERT_NE(renderer.findText("second"), nullptr);
    EXPECT_EQ(renderer.findText("second")->canvas, 0u);
    paint();  // the stream stopped: the canvas catches up once
    // Nothing was written since the last frame, but the canvas still holds the picture from before
    // the second line. All rows are drawn once more to bring it up to date, and after that an idle
    // frame costs no rows again.
    EXPECT_EQ(view.lastRepaintedRows(), 5);
    EXPECT_EQ(renderer.ofOp(Op::Canvas).size(), 1u);
    paint();
    EXPECT_EQ(view.lastRepaintedRows(), 0);
}

TEST_F(ViewTest, ContextMenuAndAClosedPane) {
    float mx = -1;
    view.onContextMenu = [&](float x, float) { mx = x; };
    // Button 1 asks for the context menu at the pointer. It moves the focus to the pane as a left
    // press does, but starts no selection.
    EXPECT_TRUE(view.onMouseDown(12, 30, 1, false, false));
    EXPECT_EQ(mx, 12);
    EXPECT_EQ(host.focusCalls, 1);
    EXPECT_FALSE(host.selection.active());
    EXPECT_FALSE(view.onKey(1, false, false, false));
    EXPECT_TRUE(view.wantsTextInput());

    paint();
    ASSERT_EQ(renderer.canvasCount(), 1u);
    host.present = false;
    paint();
    EXPECT_TRUE(renderer.calls.empty());
    // Starts at 1 because the frame just above was already the first one without the canvas;
    // together they make the full number of idle frames after which the renderer lets it go.
    for (int i = 1; i < lumo::Renderer::kCanvasIdleFrames; ++i) paint();
    EXPECT_EQ(renderer.canvasCount(), 0u) << "a canvas nobody draws is released";
    // With the pane gone, the view reports mouse input as not handled instead of working on a pane
    // it can no longer look up.
    EXPECT_FALSE(view.onMouseDown(12, 30, 0, false, false));
    EXPECT_FALSE(view.onWheel(0, 1));
    EXPECT_FALSE(view.onMouseUp(12, 30, 0));
}

} // namespace
} // namespace ovrin
