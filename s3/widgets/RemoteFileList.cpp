/*
 * Shows a remote listing on top of lumo::VirtualList and turns presses, keys and header clicks
 * into callbacks that the owner sets. A row index is an index into the model's entries, read
 * afresh on each call, so no row data is held here. Presses go through rowAt first; update
 * advances the clock by which onMouseDown tells a double click from two single ones. Header and
 * rows share one column layout, and onHeaderClick repeats its offsets for hit testing.
 */
#include "s3/widgets/RemoteFileList.h"

#include "lumo/InputEvent.h"
#include "lumo/Renderer.h"
#include "lumo/Theme.h"
#include "s3/browser/S3BrowserModel.h"
#include "sftp/widgets/FolderGlyph.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace ovrin {

namespace {

constexpr float kRowHeight = 30.6f;
constexpr float kHeaderHeight = 31.3f;
// The base list keeps this strip at the right edge for its scroll bar.
constexpr float kScrollStrip = 12;
constexpr float kDoubleClickSeconds = 0.4f;
// Paging starts while this many rows' height of content is still below the view.
constexpr float kNearEndRows = 8;
constexpr float kTextScale = 1.1f;

// Where each column starts in a row or header rectangle: the three right-hand columns keep fixed widths, the name
// takes the rest.
struct Columns {
    float name, size, modified, storageClass;
};

// The right-hand starts are measured from the right edge: at x 0 and width 800 the size begins at
// 420, the modified time at 520 and the storage class at 670. Changing an offset here means
// changing onHeaderClick too.
Columns columnsOf(float x, float w) { return {x + 8, x + w - 380, x + w - 280, x + w - 130}; }

const char* const kTitles[] = {"Name", "Size", "Modified", "Storage class"};

} // namespace

RemoteFileList::RemoteFileList() {
    rowHeight = kRowHeight;
    multiSelect = true;
}

RemoteFileList::~RemoteFileList() = default;

int RemoteFileList::rowCount() { return model ? static_cast<int>(model->entries.size()) : 0; }

float RemoteFileList::headerHeight() { return kHeaderHeight; }

std::vector<int> RemoteFileList::selectedRows() const { return {selection.begin(), selection.end()}; }

void RemoteFileList::update(float dt) {
    clock += dt;
    lumo::VirtualList::update(dt);
    if (!onNearEnd || !model) return;
    const float view = bounds.h - headerHeight();
    const float content = static_cast<float>(rowCount()) * rowHeight;
    // With 100 rows (content 3060) and a view of 600 this fires from scroll 2215.2 on. A list
    // shorter than the view fires on each update, so the callback has to cope with repeated calls.
    // The view > 0 test keeps a list with no room for rows from asking for pages.
    if (view > 0 && view + scroll >= content - kNearEndRows * rowHeight) onNearEnd();
}

int RemoteFileList::rowAt(float x, float y) {
    const float header = headerHeight();
    if (x < bounds.x || x > bounds.x + bounds.w - kScrollStrip) return -1;
    if (y < bounds.y + header || y > bounds.y + bounds.h) return -1;
    const float r = std::trunc((y - bounds.y - header + scroll) / rowHeight);
    // The range is checked as a float, before the cast, and the negated test also turns away a
    // NaN. Unscrolled, a press 70 below the top gives (70 - 31.3) / 30.6 = 1.26, so row 1.
    if (!(r >= 0) || r >= static_cast<float>(rowCount())) return -1;
    return static_cast<int>(r);
}

bool RemoteFileList::onMouseDown(float x, float y, int button, bool shift, bool ctrl) {
    const int row = rowAt(x, y);
    if (button == 1) {
        if (row >= 0) {
            // A row outside the selection is first handed to the base as a plain primary press; a
            // press on a selected row skips that, so the menu can act on the whole
            // multi-selection.
            if (!selection.count(row)) lumo::VirtualList::onMouseDown(x, y, 0, false, false);
            if (onContextMenu) onContextMenu(row, x, y);
        } else if (onBackgroundMenu && y >= bounds.y + headerHeight()) {
            onBackgroundMenu(x, y);
        }
        return true;
    }
    // Without a scroll bar the base would take a press in the empty strip for the row beside it.
    const bool inStrip = x > bounds.x + bounds.w - kScrollStrip && y >= bounds.y + headerHeight();
    if (inStrip && contentHeight() <= viewHeight()) return true;
    const bool handled = lumo::VirtualList::onMouseDown(x, y, button, shift, ctrl);
    // Presses with shift or ctrl, and presses off the rows, neither complete a double click nor
    // start one.
    if (button != 0 || row < 0 || shift || ctrl) return handled;
    // Presses on one row at clock 10.0 and 10.3 activate it; at 10.0 and 10.5 the second press
    // only starts a new pair.
    if (row == lastClickRow && clock - lastClickTime < kDoubleClickSeconds) {
        lastClickTime = clock;
        if (onActivate) {
            // A third quick click starts a new pair rather than activating again.
            lastClickRow = -1;
            onActivate(row);
        }
    } else {
        lastClickTime = clock;
        lastClickRow = row;
    }
    return handled;
}

bool RemoteFileList::onKey(int key, bool shift, bool ctrl, bool alt) {
    // Enter acts on the base's single current row, not on the selection set. The upper bound
    // matters because the model can shrink while that row number stays.
    if (key == lumo::KeyEnter && selected >= 0 && selected < rowCount() && onActivate) {
        onActivate(selected);
        return true;
    }
    return lumo::VirtualList::onKey(key, shift, ctrl, alt);
}

void RemoteFileList::paintHeader(lumo::Renderer& r, const lumo::Theme& theme, const lumo::Rect& header) {
    const lumo::Color dim = theme.colorOr("textDim", lumo::rgba(150, 154, 170));
    const Columns c = columnsOf(header.x, header.w);
    const float starts[] = {c.name, c.size, c.modified, c.storageClass};
    const float y = header.y + 5;
    for (int i = 0; i < 4; ++i) r.drawText(starts[i], y, kTextScale, dim, kTitles[i]);
    // A sort column outside the four titles draws no arrow; the check also keeps the array lookups
    // below in range.
    if (!model || model->sortColumn < 0 || model->sortColumn > 3) return;
    const int col = model->sortColumn;
    const float arrowX = starts[col] + r.measureText(kTextScale, kTitles[col]).w + 5;
    r.drawText(arrowX, y, 1.0f, dim, model->sortAscending ? "\u25B4" : "\u25BE");
}

void RemoteFileList::onHeaderClick(float localX) {
    const float w = bounds.w - kScrollStrip;
    // These are the column starts of columnsOf, taken over the width without the scroll strip.
    // With bounds 812 wide, 419 is the name, 420 the size, 520 the modified time and 670 the
    // storage class.
    const int column = localX < w - 380 ? 0 : localX < w - 280 ? 1 : localX < w - 130 ? 2 : 3;
    if (onSort) onSort(column);
}

void RemoteFileList::paintRow(lumo::Renderer& r, const lumo::Theme& theme, int index, const lumo::Rect& row,
                              bool selected, bool) {
    if (!model || index < 0 || static_cast<size_t>(index) >= model->entries.size()) return;
    const remotefs::RemoteEntry& e = model->entries[static_cast<size_t>(index)];
    const lumo::Color accent = theme.colorOr("accent", lumo::rgba(96, 126, 205));
    const lumo::Color text = theme.colorOr("text", lumo::rgba(226, 229, 242));
    const lumo::Color dim = theme.colorOr("textDim", lumo::rgba(140, 144, 160));
    const float x = row.x, y = row.y, w = row.w, h = row.h;
    const Columns c = columnsOf(x, w);

    if (selected) {
        const lumo::Color fill = lumo::withAlpha(accent, 70);
        r.fillRoundedRect(x + w / 2, y + h / 2, w, h - 1, 4, fill, fill);
    }
    drawFolderGlyph(r, x + 8, y + h / 2, e.isDirectory, e.isDirectory ? accent : dim);

    const float nameX = x + 34;
    // The clip stops a long name 8 short of the size column. In a row narrower than 422 the width
    // would turn negative, so it is held at zero and the name vanishes.
    r.pushClip(lumo::Rect{nameX, y, std::max(c.size - 8 - nameX, 0.0f), h});
    r.drawText(nameX, y + 4, 1.2f, text, e.name.c_str());
    r.popClip();

    if (!e.isDirectory) r.drawText(c.size, y + 4, kTextScale, dim, S3BrowserModel::formatSize(e.size).c_str());
    // A time below 1 counts as unknown and leaves the cell blank.
    if (e.modified >= 1)
        r.drawText(c.modified, y + 4, kTextScale, dim, S3BrowserModel::formatTime(e.modified).c_str());
    if (!e.storageClass.empty()) r.drawText(c.storageClass, y + 4, kTextScale, dim, e.storageClass.c_str());
}

} // namespace ovrin
