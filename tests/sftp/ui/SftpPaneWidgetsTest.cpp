// The file list's texts and the click rules of its widgets, without a window or a server.
#include "sftp/ui/SftpPaneWidgets.h"

#include "lumo/InputEvent.h"
#include "sftp/ui/SftpPaneContent.h"
#include "tests/support/ScopedEnv.h"

#include <gtest/gtest.h>

#include <ctime>

namespace ovrin::test {
namespace {

TEST(SftpPaneTexts, PermissionsAndLocalNames) {
    // Only the low nine bits are drawn. 02775 therefore reads like 0775 with no sign of setgid,
    // and the directory bit in 040700 leaves no type letter in front.
    const struct {
        uint32_t mode;
        const char* text;
    } modes[] = {{0, "---------"}, {0755, "rwxr-xr-x"}, {0644, "rw-r--r--"}, {02775, "rwxrwxr-x"},
                 {040700, "rwx------"}, {01, "--------x"}};
    for (const auto& c : modes) EXPECT_EQ(sftpPermissionsText(c.mode), c.text) << std::oct << c.mode;

    EXPECT_EQ(localFileName("/home/me/report.pdf"), "report.pdf");
    EXPECT_EQ(localFileName("C:\\Temp\\a.txt"), "a.txt");
    EXPECT_EQ(localFileName("plain"), "plain");
    // A trailing separator gives an empty name, with no fallback such as safeLocalName has, so
    // callers must expect one.
    EXPECT_EQ(localFileName("/dir/"), "");
}

TEST(SftpPaneTexts, DatesAreLocalMinutesAndZeroIsEmpty) {
    // The texts are in local time, so the expected values hold only in a fixed zone. tzset makes
    // the C library take up the changed variable.
    ScopedEnv tz{"TZ", "UTC"};
    tzset();
    // Zero stands for no date, not for the start of 1970, while a negative time is still
    // formatted. 1700000000 falls at 22:13:20, and the seconds are cut, not rounded.
    EXPECT_EQ(sftpDateText(0), "");
    EXPECT_EQ(sftpDateText(1700000000), "2023-11-14 22:13");
    EXPECT_EQ(sftpDateText(-60), "1969-12-31 23:59");
}

TEST(SftpPaneTexts, CrumbsSkipEmptyComponents) {
    // Each crumb's path is joined from the components kept so far, not copied from the input, so
    // "/home//user/" leads to "/home/user". An empty path still gives the root crumb.
    const struct {
        const char* path;
        std::vector<std::pair<std::string, std::string>> crumbs;
    } cases[] = {
        {"/", {{"/", "/"}}},
        {"", {{"/", "/"}}},
        {"/srv/www", {{"/", "/"}, {"srv", "/srv"}, {"www", "/srv/www"}}},
        {"/home//user/", {{"/", "/"}, {"home", "/home"}, {"user", "/home/user"}}},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<std::string, std::string>> got;
        for (const SftpCrumb& crumb : sftpCrumbs(c.path)) got.emplace_back(crumb.label, crumb.path);
        EXPECT_EQ(got, c.crumbs) << c.path;
    }
}

// The columns after Name have fixed widths and Name takes the rest. At 800 these are 90, 160 and
// 110, so Name ends at 800 - 360 = 440; at 300 only the 90 for Size remains, and Name ends at 210.
// A press exactly on a border belongs to the column on its right.
TEST(SftpPaneWidgets, TheHeaderPicksTheColumnUnderThePress) {
    int sorted = -1;
    SftpHeader header(0, true, [&](int column) { sorted = column; });
    header.bounds = {0, 0, 800, 31};
    const struct {
        float x;
        int column;
    } cases[] = {{10, 0}, {439, 0}, {440, 1}, {529, 1}, {530, 2}, {689, 2}, {690, 3}, {799, 3}};
    for (const auto& c : cases) {
        EXPECT_TRUE(header.onMouseDown(c.x, 5, 0, false, false));
        EXPECT_EQ(sorted, c.column) << c.x;
    }
    // A narrow pane keeps Name and Size only: the rest of the width sorts by size.
    header.bounds = {0, 0, 300, 31};
    for (const auto& c : {std::pair{10.0f, 0}, {209.0f, 0}, {210.0f, 1}, {299.0f, 1}}) {
        EXPECT_TRUE(header.onMouseDown(c.first, 5, 0, false, false));
        EXPECT_EQ(sorted, c.second) << c.first;
    }
    header.bounds = {0, 0, 800, 31};
    // Reset to a value no column has, so a callback made by mistake would show.
    sorted = -1;
    EXPECT_FALSE(header.onMouseDown(10, 5, 1, false, false)) << "only the primary button sorts";
    EXPECT_EQ(sorted, -1);
    // With no sort handler even a primary press is reported as not taken.
    header.onSort = nullptr;
    EXPECT_FALSE(header.onMouseDown(10, 5, 0, false, false));
}

// Counts the calls of each row callback. The callbacks hold it by reference, so it must outlive
// the row.
struct RowClicks {
    int click = 0, doubleClick = 0, clickSelected = 0, menu = 0;
};

// The row keeps the pointer and compares its target with its own index, 3, so a test selects the
// row by changing the variable, without rebuilding it.
std::unique_ptr<FileRow> makeRow(RowClicks& seen, const int* selected) {
    auto row = std::make_unique<FileRow>("a.txt", "1.0 KiB", "", "rw-r--r--", "", false, false, 3, selected);
    row->onRowClick = [&] { ++seen.click; };
    row->onDoubleClick = [&] { ++seen.doubleClick; };
    row->onClickSelected = [&] { ++seen.clickSelected; };
    row->onContextMenu = [&](float, float) { ++seen.menu; };
    return row;
}

// A press followed by its release. onClick is not told the button, so the row has to remember it
// from the press.
void click(FileRow& row, int button = 0) {
    EXPECT_TRUE(row.onMouseDown(5, 5, button, false, false)) << "a press is always taken";
    row.onClick();
}

TEST(SftpPaneWidgets, RowClicksSelectArmARenameOrOpenByTheirTiming) {
    int selected = -1;
    RowClicks seen;
    auto row = makeRow(seen, &selected);
    // The row's clock moves only through update, so the test sets the gaps exactly: 0.3 s between
    // the first two clicks makes a pair, and the 0.5 s before the third is too long for one.
    row->update(1.0f);
    click(*row);
    EXPECT_EQ(seen.click, 1);
    row->update(0.3f);
    click(*row);
    EXPECT_EQ(seen.doubleClick, 1) << "a second click within 0.4 s";

    // Set by hand because the click callback here only counts and selects nothing.
    selected = 3;
    row->update(0.5f);
    click(*row);
    EXPECT_EQ(seen.clickSelected, 1) << "a slow click on the selected row arms a rename";
    EXPECT_EQ(seen.click, 1);

    row->update(1.0f);
    click(*row, 1);
    EXPECT_EQ(seen.menu, 1);
    EXPECT_EQ(seen.click + seen.doubleClick + seen.clickSelected, 3) << "the secondary release clicks nothing";

    // A rebuilt row starts a new clock: a click just before the rebuild does not pair with one after it.
    RowClicks fresh;
    selected = -1;
    // This row is clicked with its clock still at zero, so the first click must not be taken for
    // the second of a pair.
    auto rebuilt = makeRow(fresh, &selected);
    click(*rebuilt);
    EXPECT_EQ(fresh.click, 1);
    EXPECT_EQ(fresh.doubleClick, 0);
}

TEST(SftpPaneWidgets, TheRenameFieldGivesUpOnEscapeAndOnLosingFocus) {
    int cancelled = 0, submitted = 0;
    RenameField field("old.txt");
    field.onCancel = [&] { ++cancelled; };
    field.onSubmit = [&] { ++submitted; };
    EXPECT_TRUE(field.onKey(lumo::KeyEscape, false, false, false));
    EXPECT_EQ(cancelled, 1);
    field.onFocusChanged(true);
    EXPECT_EQ(cancelled, 1);
    field.onFocusChanged(false);
    // Escape has already cancelled once, yet losing focus cancels again: the field does not
    // remember it, so an onCancel handler must bear being called twice.
    EXPECT_EQ(cancelled, 2);
    EXPECT_EQ(field.value(), "old.txt");
}

TEST(SftpPaneWidgets, TheScrollAreaOpensTheEmptyAreaMenuOnASecondaryPress) {
    FileListScroll scroll;
    scroll.bounds = {0, 0, 400, 300};
    float seenX = -1;
    scroll.onEmptyAreaMenu = [&](float x, float) { seenX = x; };
    EXPECT_TRUE(scroll.onMouseDown(40, 250, 1, false, false));
    EXPECT_EQ(seenX, 40);
    // The area has no content to scroll here, so the press is left for others to handle.
    EXPECT_FALSE(scroll.onMouseDown(40, 250, 0, false, false)) << "a primary press on short content is not taken";
}

} // namespace
} // namespace ovrin::test
