// The object list's hits, clicks, keys, paging signal and row painting, over a model filled by hand.
#include "s3/widgets/RemoteFileList.h"

#include "lumo/InputEvent.h"
#include "lumo/Theme.h"
#include "s3/browser/S3BrowserModel.h"
#include "tests/lumo/FakeRenderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace ovrin::test {
namespace {

using Op = lumo::test::FakeRenderer::Op;

// Left and top are not zero, so a position computed without the list's offset lands in the wrong
// place and fails.
constexpr float kLeft = 10, kTop = 20, kWidth = 600, kHeight = 400;
constexpr float kHeader = 31.3f, kRow = 30.6f;
// The row area's right edge: the last 12 pixels are the scroll bar's.
constexpr float kRowsRight = kLeft + kWidth - 12;

// The defaults fill every column. Passing 0 for the time or "" for the class is how a test gets a
// blank cell.
remotefs::RemoteEntry object(std::string name, uint64_t size = 10, int64_t modified = 1700000000,
                             std::string storageClass = "STANDARD") {
    remotefs::RemoteEntry e;
    e.name = std::move(name);
    e.size = size;
    e.modified = modified;
    e.storageClass = std::move(storageClass);
    return e;
}

remotefs::RemoteEntry folder(std::string name) {
    remotefs::RemoteEntry e;
    e.name = std::move(name);
    e.isDirectory = true;
    return e;
}

// A list at (10, 20) of 600 x 400 over `rows` objects, recording every callback.
struct ListFixture {
    // The list keeps a plain pointer to this model and its callbacks capture the fixture, so a
    // fixture must stay where it was built and not be copied.
    S3BrowserModel model;
    RemoteFileList list;
    std::vector<int> activated, sorted;
    std::vector<int> menuRows;
    int backgroundMenus = 0;
    int nearEnds = 0;

    explicit ListFixture(int rows = 5) {
        for (int i = 0; i < rows; ++i) model.entries.push_back(object("k" + std::to_string(i)));
        list.model = &model;
        list.bounds = {kLeft, kTop, kWidth, kHeight};
        list.onActivate = [this](int r) { activated.push_back(r); };
        list.onSort = [this](int c) { sorted.push_back(c); };
        list.onContextMenu = [this](int r, float, float) { menuRows.push_back(r); };
        list.onBackgroundMenu = [this](float, float) { ++backgroundMenus; };
        list.onNearEnd = [this] { ++nearEnds; };
    }
    // The vertical middle of a row in an unscrolled list: row 0 gives 20 + 31.3 + 15.3 = 66.6. It
    // also works for rows past the last one, which tests use to hit the empty area.
    static float rowY(int row) { return kTop + kHeader + kRow * static_cast<float>(row) + kRow / 2; }
    // A primary press that must be reported as handled. It does not advance time, so tests call
    // update between clicks to space them apart.
    void click(int row, bool shift = false, bool ctrl = false) {
        EXPECT_TRUE(list.onMouseDown(100, rowY(row), 0, shift, ctrl));
    }
};

struct HitCase {
    const char* name;
    float x, y;
    float scroll;
    int row;  // -1: no row
};

class RemoteFileListHitTest : public ::testing::TestWithParam<HitCase> {};

// A secondary press tells hits apart: a row opens the row menu, anything else below the header the background menu.
TEST_P(RemoteFileListHitTest, SecondaryPressFindsTheRowUnderThePointer) {
    const HitCase& c = GetParam();
    ListFixture f(30);
    f.list.scroll = c.scroll;
    // The press counts as handled even in the header or left of the rows. Only the callbacks show
    // what was hit.
    EXPECT_TRUE(f.list.onMouseDown(c.x, c.y, 1, false, false)) << c.name;
    if (c.row >= 0) {
        EXPECT_EQ(f.menuRows, std::vector<int>{c.row}) << c.name;
        EXPECT_EQ(f.backgroundMenus, 0) << c.name;
    } else {
        // The background count is left open here because misses differ: the scroll strip opens
        // that menu while the header opens nothing.
        EXPECT_TRUE(f.menuRows.empty()) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(RemoteFileList, RemoteFileListHitTest, ::testing::Values(
    HitCase{"top of the first row", kLeft, kTop + kHeader, 0, 0},
    HitCase{"last pixel left of the scroll strip", kRowsRight, kTop + kHeader + 1, 0, 0},
    HitCase{"inside the scroll strip", kRowsRight + 0.5f, kTop + kHeader + 1, 0, -1},
    HitCase{"left of the list", kLeft - 1, kTop + kHeader + 1, 0, -1},
    HitCase{"in the header", 100, kTop + kHeader - 1, 0, -1},
    HitCase{"top of the third row", 100, kTop + kHeader + kRow * 2, 0, 2},
    HitCase{"scrolled by two rows and a half", 100, kTop + kHeader + 1, kRow * 2.5f, 2},
    HitCase{"scrolled, just past the half row", 100, kTop + kHeader + kRow / 2 + 1, kRow * 2.5f, 3}));

TEST(RemoteFileListTest, BackgroundMenuOnlyBelowTheHeaderAndPastTheRows) {
    ListFixture f(3);
    // Three rows end at y 143.1 and this press is at 219.6, well inside the empty area.
    EXPECT_TRUE(f.list.onMouseDown(100, ListFixture::rowY(5), 1, false, false));
    EXPECT_EQ(f.backgroundMenus, 1) << "below the last row";
    EXPECT_TRUE(f.list.onMouseDown(kRowsRight + 4, ListFixture::rowY(0), 1, false, false));
    EXPECT_EQ(f.backgroundMenus, 2) << "the scroll strip is not a row";
    EXPECT_TRUE(f.list.onMouseDown(100, kTop + 5, 1, false, false));
    EXPECT_EQ(f.backgroundMenus, 2) << "the header opens nothing";
    EXPECT_TRUE(f.sorted.empty()) << "and a secondary press there does not sort";
    EXPECT_TRUE(f.menuRows.empty());

    f.list.onBackgroundMenu = nullptr;
    EXPECT_TRUE(f.list.onMouseDown(100, ListFixture::rowY(5), 1, false, false)) << "handled without a callback";
}

TEST(RemoteFileListTest, PrimaryPressInTheEmptyScrollStripSelectsNothing) {
    ListFixture f(3);  // the rows fit, so the strip holds no scroll bar
    EXPECT_TRUE(f.list.onMouseDown(kRowsRight + 4, ListFixture::rowY(1), 0, false, false));
    EXPECT_TRUE(f.list.selection.empty());
    EXPECT_EQ(f.list.selected, -1);
    // The same spot is pressed again with no time in between, so a first press wrongly taken as a
    // row click would now activate the row.
    EXPECT_TRUE(f.list.onMouseDown(kRowsRight + 4, ListFixture::rowY(1), 0, false, false));
    EXPECT_TRUE(f.activated.empty());
}

TEST(RemoteFileListTest, HeaderColumnsSplitAtTheirFixedOffsetsFromTheRight) {
    ListFixture f;
    // Width without the scroll strip, 588. The Size, Modified and Storage class columns then start
    // at local x 208, 308 and 458, and a boundary belongs to the column on its right: 207.5 is
    // column 0, 208 is column 1. The strip itself still counts as the last column.
    const float w = kWidth - 12;
    const struct {
        float localX;
        int column;
    } cases[] = {{0, 0},           {w - 380.5f, 0}, {w - 380, 1}, {w - 280.5f, 1}, {w - 280, 2},
                 {w - 130.5f, 2},  {w - 130, 3},    {w + 5, 3}};
    for (const auto& c : cases) {
        f.sorted.clear();
        EXPECT_TRUE(f.list.onMouseDown(kLeft + c.localX, kTop + 10, 0, false, false));
        EXPECT_EQ(f.sorted, std::vector<int>{c.column}) << c.localX;
    }
    f.list.onSort = nullptr;
    EXPECT_TRUE(f.list.onMouseDown(kLeft + 5, kTop + 10, 0, false, false));
}

TEST(RemoteFileListTest, TwoQuickPrimaryClicksOnOneRowActivateIt) {
    ListFixture f;
    // The time between clicks comes from update, in seconds, so the double-click interval is
    // tested without waiting.
    f.list.update(1.0f);
    f.click(2);
    f.list.update(0.3f);
    f.click(2);
    EXPECT_EQ(f.activated, std::vector<int>{2});
    EXPECT_EQ(f.list.selectedRows(), std::vector<int>{2});

    // This click comes only 0.1 s after the activation. It would activate again if the completed
    // pair had not been used up, and the fourth click then completes a second pair.
    f.list.update(0.1f);
    f.click(2);
    EXPECT_EQ(f.activated.size(), 1u) << "a third quick click starts a new pair";
    f.list.update(0.1f);
    f.click(2);
    EXPECT_EQ(f.activated.size(), 2u);

    f.list.update(1.0f);
    f.click(3);
    f.list.update(0.5f);
    f.click(3);
    EXPECT_EQ(f.activated.size(), 2u) << "0.5 s apart is two single clicks";

    f.list.update(1.0f);
    f.click(1);
    f.list.update(0.1f);
    f.click(4);
    EXPECT_EQ(f.activated.size(), 2u) << "two different rows";
}

TEST(RemoteFileListTest, ShiftOrCtrlClickIsNeverHalfOfADoubleClick) {
    const struct {
        const char* name;
        bool firstShift, firstCtrl, secondShift, secondCtrl;
    } cases[] = {{"shift then plain", true, false, false, false},
                 {"ctrl then plain", false, true, false, false},
                 {"plain then shift", false, false, true, false},
                 {"plain then ctrl", false, false, false, true}};
    for (const auto& c : cases) {
        // A fresh list for each case keeps one case's last click from pairing with the next one's
        // first.
        ListFixture f;
        f.list.update(1.0f);
        f.click(1, c.firstShift, c.firstCtrl);
        f.list.update(0.1f);
        f.click(1, c.secondShift, c.secondCtrl);
        EXPECT_TRUE(f.activated.empty()) << c.name;
    }
    // The base still extends and toggles the selection with the modifiers.
    ListFixture f;
    f.click(1);
    // Shift extends from the plain click on row 1 to row 3, and the Ctrl click on row 2 then takes
    // only that row out.
    f.click(3, true, false);
    EXPECT_EQ(f.list.selectedRows(), (std::vector<int>{1, 2, 3}));
    f.click(2, false, true);
    EXPECT_EQ(f.list.selectedRows(), (std::vector<int>{1, 3}));
}

TEST(RemoteFileListTest, WithoutAnActivateCallbackTheSecondClickStillPairsLater) {
    ListFixture f;
    f.list.onActivate = nullptr;
    f.click(1);
    f.list.update(0.1f);
    f.click(1);
    // With nobody to activate the row, the second click stays remembered, so a later click can
    // still pair with it.
    EXPECT_EQ(f.list.lastClickRow, 1);
}

TEST(RemoteFileListTest, SecondaryClickKeepsAMultiSelectionOnlyWhenItLandsInside) {
    ListFixture f(6);
    f.click(1);
    f.click(3, true, false);
    ASSERT_EQ(f.list.selectedRows(), (std::vector<int>{1, 2, 3}));

    // The menu acts on the selection, so a press inside it must not shrink it. A press outside has
    // to move the selection first, or the menu would act on rows the user did not point at.
    EXPECT_TRUE(f.list.onMouseDown(100, ListFixture::rowY(2), 1, false, false));
    EXPECT_EQ(f.menuRows, std::vector<int>{2});
    EXPECT_EQ(f.list.selectedRows(), (std::vector<int>{1, 2, 3})) << "inside: the three stay";

    EXPECT_TRUE(f.list.onMouseDown(100, ListFixture::rowY(5), 1, false, false));
    EXPECT_EQ(f.menuRows, (std::vector<int>{2, 5}));
    EXPECT_EQ(f.list.selectedRows(), std::vector<int>{5}) << "outside: only the clicked row";
    EXPECT_EQ(f.list.selected, 5);
    EXPECT_TRUE(f.activated.empty());
}

TEST(RemoteFileListTest, EnterActivatesTheSelectedRowWhileItExists) {
    ListFixture f;
    EXPECT_FALSE(f.list.onKey(lumo::KeyEnter, false, false, false)) << "no selection";
    // The first Down goes from no selection to row 0 and the second to row 1, which is the row
    // Enter activates.
    EXPECT_TRUE(f.list.onKey(lumo::KeyDown, false, false, false));
    EXPECT_TRUE(f.list.onKey(lumo::KeyDown, false, false, false));
    EXPECT_TRUE(f.list.onKey(lumo::KeyEnter, false, false, false));
    EXPECT_EQ(f.activated, std::vector<int>{1});

    f.list.selected = 7;  // the rows went away under the selection
    // Enter checks the index against the model: row 7 of 5 is left unhandled and the callback is
    // not called with an index out of range.
    EXPECT_FALSE(f.list.onKey(lumo::KeyEnter, false, false, false));
    EXPECT_EQ(f.activated.size(), 1u);

    f.list.selected = 0;
    f.list.onActivate = nullptr;
    // Row 0 exists here, so it is the missing callback alone that leaves the key unhandled.
    EXPECT_FALSE(f.list.onKey(lumo::KeyEnter, false, false, false));
    EXPECT_TRUE(f.list.onKey(lumo::KeySelectAll, false, true, false));
    EXPECT_EQ(f.list.selectedRows().size(), 5u);
}

TEST(RemoteFileListTest, NearEndFiresEveryFrameWithinEightRowsOfTheEnd) {
    // 400 high less the header leaves 368.7 of view: about 12 rows.
    const float view = kHeight - kHeader;
    // The signal fires once the bottom of the view reaches eight rows before the end. For 100 rows
    // that is 92 * 30.6 = 2815.2, so the scroll must reach 2815.2 - 368.7 = 2446.5. The extra 0.01
    // keeps float rounding from deciding the case.
    const struct {
        const char* name;
        int rows;
        float scroll;
        bool fires;
    } cases[] = {
        {"no rows", 0, 0, true},
        {"rows that fit", 10, 0, true},
        {"long list at the top", 100, 0, false},
        {"eight rows short", 100, kRow * 92 - view + 0.01f, true},
        {"a pixel more than eight rows short", 100, kRow * 92 - view - 1, false},
    };
    for (const auto& c : cases) {
        ListFixture f(c.rows);
        f.list.scroll = c.scroll;
        f.list.update(0.016f);
        // The second frame shows that the signal repeats as long as the condition holds, so
        // whoever receives it must cope with repeated calls.
        f.list.update(0.016f);
        EXPECT_EQ(f.nearEnds, c.fires ? 2 : 0) << c.name;
    }
    ListFixture none(0);
    none.list.model = nullptr;
    none.list.update(0.016f);
    EXPECT_EQ(none.nearEnds, 0) << "no model, no paging";
    ListFixture flat(0);
    // A list only as tall as its header has no view. Without this check an empty model would fire,
    // as the "no rows" case does.
    flat.list.bounds.h = kHeader;
    flat.list.update(0.016f);
    EXPECT_EQ(flat.nearEnds, 0) << "no view height";
}

// A list with a recording renderer and a theme whose three colours all differ, so a recorded
// colour tells which theme entry was used. The model starts empty and each test fills it before
// painting.
struct Painted {
    lumo::test::FakeRenderer r;
    lumo::Theme theme;
    ListFixture f{0};

    Painted() {
        theme.colors["accent"] = lumo::rgba(1, 2, 3);
        theme.colors["text"] = lumo::rgba(4, 5, 6);
        theme.colors["textDim"] = lumo::rgba(7, 8, 9);
    }
    void paint() {
        // Starts a new recording. Tests that paint twice look for arrows that should be gone,
        // which works only if the previous frame's drawing is dropped.
        r.beginFrame(0);
        f.list.paint(r, theme);
    }
    // Collects texts by their y position, top included and bottom excluded, so a text on a shared
    // edge counts for one row only. It assumes the list is not scrolled.
    std::vector<std::string> textsInRow(int row) const {
        const float top = kTop + kHeader + kRow * static_cast<float>(row);
        std::vector<std::string> out;
        for (const auto& c : r.texts())
            if (c.y >= top && c.y < top + kRow) out.push_back(c.text);
        return out;
    }
};

TEST(RemoteFileListTest, RowsShowSizeDateAndClassInTheirColumns) {
    Painted p;
    // Row 0 is a folder, row 1 has every column filled, and row 2 lacks the time and the class.
    p.f.model.entries = {folder("photos"), object("a.bin", 1536, 1700000000, "GLACIER"), object("b.txt", 3, 0, "")};
    p.f.list.selection = {1};
    p.paint();

    // Absolute positions of the columns: 218, 318 and 468.
    const float sizeX = kRowsRight - 380, dateX = kRowsRight - 280, classX = kRowsRight - 130;
    EXPECT_EQ(p.textsInRow(0), std::vector<std::string>{"photos"}) << "a folder has no size, date or class";
    EXPECT_EQ(p.textsInRow(2), (std::vector<std::string>{"b.txt", "3 B"})) << "no date for an unknown time";

    const auto* size = p.r.findText("1.5 KiB");
    ASSERT_NE(size, nullptr);
    EXPECT_FLOAT_EQ(size->x, sizeX);
    EXPECT_FLOAT_EQ(size->y, kTop + kHeader + kRow + 4);
    EXPECT_EQ(size->color, lumo::rgba(7, 8, 9));
    const auto* date = p.r.findText(S3BrowserModel::formatTime(1700000000));
    ASSERT_NE(date, nullptr);
    EXPECT_FLOAT_EQ(date->x, dateX);
    const auto* cls = p.r.findText("GLACIER");
    ASSERT_NE(cls, nullptr);
    EXPECT_FLOAT_EQ(cls->x, classX);

    // The name is clipped 8 short of the Size column so a long name never runs into it.
    const auto* name = p.r.findText("a.bin");
    ASSERT_NE(name, nullptr);
    EXPECT_FLOAT_EQ(name->x, kLeft + 34);
    EXPECT_EQ(name->color, lumo::rgba(4, 5, 6));
    ASSERT_TRUE(name->clipped);
    EXPECT_FLOAT_EQ(name->clip.x, kLeft + 34);
    // The name starts at 44 and must end at 218 - 8 = 210, which leaves a clip 166 wide.
    EXPECT_FLOAT_EQ(name->clip.w, sizeX - 8 - (kLeft + 34));
    EXPECT_FLOAT_EQ(cls->clip.w, kWidth - 12) << "the other columns only keep the rows' clip";

    // Only the selected row gets the translucent accent band; folders take the accent glyph.
    int bands = 0;
    for (const auto& c : p.r.ofOp(Op::RoundedRect)) {
        // Other rounded rectangles may be drawn too, so the band is recognised by the accent
        // colour at alpha 70.
        if (c.color != lumo::withAlpha(lumo::rgba(1, 2, 3), 70)) continue;
        ++bands;
        // The band is inset by half a pixel at the top and is one pixel shorter than the row, so
        // bands of neighbouring selected rows do not touch.
        EXPECT_FLOAT_EQ(c.y, kTop + kHeader + kRow + 0.5f);
        EXPECT_FLOAT_EQ(c.h, kRow - 1);
        EXPECT_FLOAT_EQ(c.w, kWidth - 12);
    }
    EXPECT_EQ(bands, 1);
    const auto rects = p.r.ofOp(Op::Rect);
    // Something in the accent colour has to start at x 18, 8 pixels into the row. The selection
    // band has the same left area but is a rounded rectangle, so it is not among these.
    const bool folderTab = std::any_of(rects.begin(), rects.end(), [](const auto& c) {
        return c.x == kLeft + 8 && c.color == lumo::rgba(1, 2, 3);
    });
    EXPECT_TRUE(folderTab) << "the folder glyph in the accent colour";
}

TEST(RemoteFileListTest, HeaderMarksTheSortColumnAndDirection) {
    Painted p;
    p.f.model.sortColumn = 1;
    p.f.model.sortAscending = false;
    p.paint();
    for (const char* title : {"Name", "Size", "Modified", "Storage class"}) {
        const auto* t = p.r.findText(title);
        ASSERT_NE(t, nullptr) << title;
        EXPECT_FLOAT_EQ(t->y, kTop + 5);
    }
    EXPECT_FLOAT_EQ(p.r.findText("Storage class")->x, kRowsRight - 130);
    EXPECT_EQ(p.r.findText("\u25B4"), nullptr);
    const auto* arrow = p.r.findText("\u25BE");
    ASSERT_NE(arrow, nullptr);
    // The recording renderer measures 7 px per byte: "Size" at 1.1 is 30.8 wide.
    EXPECT_FLOAT_EQ(arrow->x, kRowsRight - 380 + 4 * 7 * 1.1f + 5);
    EXPECT_FLOAT_EQ(arrow->scale, 1.0f);

    p.f.model.sortColumn = 0;
    p.f.model.sortAscending = true;
    p.paint();
    // The assertion comes first because the next line dereferences the result. For the Name column
    // the arrow sits at 10 + 8 + 30.8 + 5 = 53.8.
    ASSERT_NE(p.r.findText("\u25B4"), nullptr);
    EXPECT_FLOAT_EQ(p.r.findText("\u25B4")->x, kLeft + 8 + 4 * 7 * 1.1f + 5);

    // The sort order lives in the model, so without one the header still draws its titles but has
    // no direction to mark.
    p.f.list.model = nullptr;
    p.paint();
    EXPECT_NE(p.r.findText("Name"), nullptr);
    EXPECT_EQ(p.r.findText("\u25B4"), nullptr) << "no model, no order to show";
}

} // namespace
} // namespace ovrin::test
