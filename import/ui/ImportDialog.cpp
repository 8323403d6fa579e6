/*
 * Shows importable entries as a table with check boxes and hands the user's choice to a commit
 * hook. The owner fills in columns, rows, groups and warnings and then calls show(), or
 * showReading() while the entries are still being read. buildScene() turns that state into
 * widgets; the row widgets point straight at the dialog's rows, so a toggle changes the data
 * itself and the header, the counts and the Import button read it back from there. The header and
 * the rows share one ColumnLayout, which keeps titles and cells aligned. update() refreshes the
 * labels that change without a rebuild.
 */
#include "import/ui/ImportDialog.h"

#include "app/platform/LogEscape.h"
#include "lumo/Box.h"
#include "lumo/Color.h"
#include "lumo/Context.h"
#include "lumo/InputEvent.h"
#include "lumo/Renderer.h"
#include "lumo/Theme.h"
#include "lumo/Widget.h"
#include "lumo/controls/Button.h"
#include "lumo/controls/Checkbox.h"
#include "lumo/controls/Combo.h"
#include "lumo/controls/Label.h"
#include "lumo/controls/Paragraph.h"
#include "lumo/controls/ScrollView.h"
#include "lumo/controls/TextFit.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <utility>

namespace ovrin {
namespace {

// Width kept free at the left of the header and of each row for the check box. Cells and titles
// start after it, the header takes a press as one on its box only inside it, and ColumnLayout
// subtracts it from the room for columns.
constexpr float kBoxInset = 30;
// Between a column's widest text and the next column, and the least a cut-back column keeps of that.
constexpr float kColumnGap = 12;
// Text must be measured and drawn at the same scale, or the fitted widths no longer match what is
// painted. RowWidget::paint writes the action scale as a literal 1.0f, so a change here has to be
// made there too.
constexpr float kTitleScale = 1.1f, kCellScale = 1.2f, kStatusScale = 1.1f, kActionScale = 1.0f;

// The table's column widths for the width of a row: each column as wide as its title and its widest cell plus a
// gap; when they do not all fit beside the check box and the status, the widest columns are cut back to a common
// width and their texts shortened with "…".
class ColumnLayout {
public:
    ColumnLayout(const std::vector<std::string>& titles, const std::vector<ImportRow>& rows)
        : titles_(titles), rows_(rows) {}

    // The width the rows were laid out with (they stand inside a scroll view, beside its scroll bar); the header
    // takes its columns from the same width so its titles stand over the cells.
    float rowsWidth = -1;

    // Measures each cell only when the row width differs from the last call; otherwise the cached
    // widths are returned. The cache does not notice changed titles or cells, which is why
    // buildScene() makes a new layout for each table scene. The returned reference is to the cache
    // itself, so a later call with another width changes its contents.
    const std::vector<float>& widths(lumo::Renderer& r, float rowWidth) {
        if (rowWidth == laidOutFor_ && !widths_.empty()) return widths_;
        laidOutFor_ = rowWidth;
        std::vector<float> content(columnCount(), 0.0f);
        for (size_t i = 0; i < titles_.size(); ++i) content[i] = r.measureText(kTitleScale, titles_[i].c_str()).w;
        float status = r.measureText(kStatusScale, "Status").w;
        for (const ImportRow& row : rows_) {
            for (size_t i = 0; i < row.cells.size(); ++i)
                content[i] = std::max(content[i], r.measureText(kCellScale, row.cells[i].c_str()).w);
            // The last column holds either a status word or a button, so its width is the widest
            // of both kinds. The extra 16 is the button's padding, 8 on each side, as drawn in
            // RowWidget::paint.
            status = std::max(status, row.actionLabel.empty()
                                          ? r.measureText(kStatusScale, row.status.c_str()).w
                                          : r.measureText(kActionScale, row.actionLabel.c_str()).w + 16);
        }
        // For a row 700 wide and a widest status of 60, the columns share 700 - 30 - 60 - 4 = 606.
        // A very narrow row can make this negative, so the call below raises it to at least 1.
        const float room = rowWidth - kBoxInset - status - 4;
        widths_ = lumo::fitTabs(content, kColumnGap, kColumnGap, std::max(room, 1.0f)).widths;
        return widths_;
    }

private:
    // A row may have more cells than there are titles; sizing by the larger count keeps the writes
    // to content in widths() within bounds.
    size_t columnCount() const {
        size_t n = titles_.size();
        for (const ImportRow& row : rows_) n = std::max(n, row.cells.size());
        return n;
    }

    // References to the dialog's own vectors, not copies: the dialog must outlive each layout made
    // from them.
    const std::vector<std::string>& titles_;
    const std::vector<ImportRow>& rows_;
    std::vector<float> widths_;
    float laidOutFor_ = -1;
};

// The words are compared exactly, including case; any other status gets the theme's dim text
// colour.
lumo::Color statusColor(const std::string& status, const lumo::Theme& theme) {
    if (status == "Duplicate") return 0xff4aa0e2;
    if (status == "Warning") return 0xff4a78e2;
    if (status == "Converted") return 0xff50c850;
    return theme.colorOr("textDim", 0xffa0908c);
}

// The check box shared by the header and the rows: the frame, its fill, and the mark inside.
void paintCheckBox(lumo::Renderer& r, const lumo::Theme& theme, float left, float cy, bool emphasised, bool filled) {
    // Draws only the frame and the fill. The callers add the mark afterwards, because the header
    // has a third, partly selected state that the rows lack.
    const lumo::Color accent = theme.colorOr("accent", 0xffcd7e60);
    const lumo::Color border = emphasised ? accent : theme.colorOr("textDim", 0xffa0908c);
    // Position arguments are the centre of the rectangle. A 16 square under a 14 square leaves a
    // border 1 wide, and the box spans left + 6 to left + 22, inside kBoxInset.
    r.fillRoundedRect(left + 14, cy, 16, 16, 5, border, border);
    const lumo::Color fill = filled ? accent : theme.colorOr("surface", 0xff3e2b28);
    r.fillRoundedRect(left + 14, cy, 14, 14, 4, fill, fill);
}

bool isToggleKey(int key) { return key == lumo::KeyEnter || key == lumo::KeySpace; }

// The header line: the select-all box and the column titles.
class HeaderRow final : public lumo::Widget {
public:
    std::vector<std::string> columns;
    std::shared_ptr<ColumnLayout> columnLayout;
    // Gives the selected count first and the total second. When unset, the header paints as 0 of
    // 0, an empty box.
    std::function<std::pair<int32_t, int32_t>()> counts;
    std::function<void()> onToggleAll;
    bool pressOnBox = false;

    HeaderRow() { focusable = true; }

    lumo::Size measure(lumo::Renderer&, float availW, float) override { return {availW > 0 ? availW : 400, 31.3f}; }

    void paint(lumo::Renderer& r, const lumo::Theme& theme) override {
        const auto [s, n] = counts ? counts() : std::pair<int32_t, int32_t>{0, 0};
        const float left = bounds.x;
        const float cy = bounds.y + bounds.h / 2;
        // Without the n > 0 test, an empty table would count as fully selected, since 0 equals 0.
        const bool all = n > 0 && s == n;
        paintCheckBox(r, theme, left, cy, hovered || focused, all);
        const lumo::Color accent = theme.colorOr("accent", 0xffcd7e60);
        if (all) {
            lumo::drawCheckMark(r, left + 14, cy, 14, theme.colorOr("accentText", 0xfff8eeeb));
        } else if (s > 0) {
            // A dash marks a partial selection, for example 3 of 10 rows.
            r.fillRoundedRect(left + 14, cy, 8, 2.5f, 1, accent, accent);
        }
        const lumo::Color dim = theme.colorOr("textDim", 0xffaa9a96);
        // Until a row has been laid out rowsWidth is -1, and the header falls back to its own
        // width. Using the rows' width also lets header and rows hit the same cached widths
        // instead of measuring again for each other.
        const float width = columnLayout->rowsWidth > 0 ? columnLayout->rowsWidth : bounds.w;
        const std::vector<float>& widths = columnLayout->widths(r, width);
        float x = left + kBoxInset;
        for (std::size_t i = 0; i < columns.size() && i < widths.size(); ++i) {
            const std::string title = lumo::elideText(r, kTitleScale, columns[i], widths[i] - kColumnGap);
            r.drawText(x, bounds.y + 5, kTitleScale, dim, title.c_str());
            x += widths[i];
        }
        r.drawText(x, bounds.y + 5, kStatusScale, dim, "Status");
    }

    bool onMouseDown(float x, float, int, bool, bool) override {
        // Remembers where the press began, because onClick() gets no position. A press on a title
        // is accepted but toggles nothing.
        pressOnBox = x < bounds.x + kBoxInset;
        return true;
    }

    void onClick() override {
        if (pressOnBox && onToggleAll) onToggleAll();
        // Cleared after each click so that one press on the box cannot count for a later click.
        pressOnBox = false;
    }

    bool onKey(int key, bool, bool, bool) override {
        if (!isToggleKey(key)) return false;
        if (onToggleAll) onToggleAll();
        return true;
    }

    std::string text() override { return "Select all"; }
    int role() override { return lumo::RoleToggle; }
};

// One table row: check box, cells, and the status word or the row's action button.
class RowWidget final : public lumo::Widget {
public:
    // Points into the dialog's rows and is not owned. It stays valid only while that vector is
    // neither replaced nor resized.
    ImportRow* row = nullptr;
    std::shared_ptr<ColumnLayout> columnLayout;
    // Written by paint() and read by onMouseDown(), so hit testing follows the button as last
    // drawn.
    lumo::Rect actionRect{};
    bool pressOnAction = false;
    // The renderer of the last paint, which measured the cells.
    lumo::Renderer* measuredWith = nullptr;

    RowWidget() { focusable = true; }

    lumo::Size measure(lumo::Renderer&, float availW, float) override { return {availW > 0 ? availW : 400, 32.6f}; }

    void paint(lumo::Renderer& r, const lumo::Theme& theme) override {
        if (!row) return;
        measuredWith = &r;
        const float left = bounds.x;
        const float cy = bounds.y + bounds.h / 2;
        const lumo::Color accent = theme.colorOr("accent", 0xffcd7e60);
        // The duplicate tint takes precedence over the hover tint; a hovered duplicate still shows
        // it through the border of its check box.
        if (row->duplicate) {
            r.fillRoundedRect(bounds.x + bounds.w / 2, cy, bounds.w, bounds.h, 4, 0x224aa0e2, 0x224aa0e2);
        } else if (hovered) {
            const lumo::Color tint = lumo::withAlpha(accent, 0x18);
            r.fillRoundedRect(bounds.x + bounds.w / 2, cy, bounds.w, bounds.h, 4, tint, tint);
        }
        paintCheckBox(r, theme, left, cy, hovered || focused, row->selected);
        if (row->selected) lumo::drawCheckMark(r, left + 14, cy, 14, theme.colorOr("accentText", 0xfff8eeeb));

        const lumo::Color textColor = theme.colorOr("text", 0xfff2e5e2);
        const std::vector<float>& widths = columnLayout->widths(r, bounds.w);
        float x = left + kBoxInset;
        for (std::size_t i = 0; i < row->cells.size() && i < widths.size(); ++i) {
            const std::string cell = lumo::elideText(r, kCellScale, row->cells[i], widths[i] - kColumnGap);
            if (!cell.empty()) r.drawText(x, bounds.y + 5, kCellScale, textColor, cell.c_str());
            x += widths[i];
        }
        if (!row->actionLabel.empty()) {
            const float w = r.measureText(1.0f, row->actionLabel.c_str()).w;
            // The button starts where the cells end, with 8 of padding on each side of its text
            // and 3 above and below.
            actionRect = lumo::Rect{x, bounds.y + 3, w + 16, bounds.h - 6};
            const lumo::Color top = lumo::lerpColor(theme.colorOr("surface", 0xff44312e), accent, 0.3f);
            const lumo::Color bottom = lumo::lerpColor(top, 0xff000000, 0.18f);
            r.fillRoundedRect(actionRect.x + actionRect.w / 2, actionRect.y + actionRect.h / 2, actionRect.w,
                              actionRect.h, 5, top, bottom);
            r.drawText(x + 8, bounds.y + (bounds.h - 20) / 2, 1.0f, textColor, row->actionLabel.c_str());
        } else {
            actionRect = lumo::Rect{};
            r.drawText(x, bounds.y + 5, kStatusScale, statusColor(row->status, theme), row->status.c_str());
        }
    }

    void layout(lumo::Renderer& r, const lumo::Rect& rect) override {
        Widget::layout(r, rect);
        // Passes the width the scroll view left for the rows to the header through the shared
        // layout.
        if (columnLayout) columnLayout->rowsWidth = rect.w;
    }

    // Over a shortened cell, its whole text; elsewhere the row's detail.
    std::string tooltipAt(float px, float py) const override {
        if (!row || !columnLayout || !measuredWith) return Widget::tooltipAt(px, py);
        // This method gets no renderer, so it measures with the one kept by paint(); before the
        // first paint the base class answers instead.
        const std::vector<float>& widths = columnLayout->widths(*measuredWith, bounds.w);
        float x = bounds.x + kBoxInset;
        for (std::size_t i = 0; i < row->cells.size() && i < widths.size(); ++i) {
            // The same limit as the shortening in paint(): a column 120 wide leaves 108 for text,
            // so a cell measuring 130 is shown whole here. The right edge is exclusive, so a point
            // on a boundary belongs to the next column.
            if (px >= x && px < x + widths[i] &&
                measuredWith->measureText(kCellScale, row->cells[i].c_str()).w > widths[i] - kColumnGap)
                return row->cells[i];
            x += widths[i];
        }
        return tooltip;
    }

    bool onMouseDown(float x, float y, int, bool, bool) override {
        if (!row) return false;
        // The label is tested as well because the edges are inclusive: the empty rectangle of a
        // row without a button would still contain the point (0, 0).
        pressOnAction = !row->actionLabel.empty() && x >= actionRect.x && x <= actionRect.x + actionRect.w &&
                        y >= actionRect.y && y <= actionRect.y + actionRect.h;
        return true;
    }

    void onClick() override {
        if (!row) return;
        // The place of the press decides: on the button it runs the action and leaves the
        // selection alone, anywhere else on the row it toggles the check box.
        if (pressOnAction) {
            pressOnAction = false;
            if (row->onAction) row->onAction();
            return;
        }
        row->selected = !row->selected;
    }

    bool onKey(int key, bool, bool, bool) override {
        if (!row || !isToggleKey(key)) return false;
        // Enter runs the action on a row that has one, while Space toggles, so both remain
        // reachable from the keyboard. On other rows both keys toggle.
        if (key == lumo::KeyEnter && !row->actionLabel.empty()) {
            if (row->onAction) row->onAction();
        } else {
            row->selected = !row->selected;
        }
        return true;
    }

    std::string text() override { return row && !row->cells.empty() ? row->cells.front() : std::string(); }
    int role() override { return lumo::RoleToggle; }
};

// The reading scene's progress line: it asks for a frame every so often, so the count moves while the worker
// reads although nothing else changes on the screen.
class ProgressLine final : public lumo::Label {
public:
    static constexpr uint64_t kRefreshMs = 200;
    ProgressLine() : lumo::Label("", 1.1f) { colorKey = "textDim"; }
    // Counted from the moment of asking, so the next frame is requested 200 ms ahead each time,
    // about five a second.
    uint64_t frameDueMs() override { return lumo::Context::now() + kRefreshMs; }
};

} // namespace

ImportDialog::ImportDialog(const std::string& id) : lumo::LumoHost(id, id, 0) {
    active = true;
    modalWidth = 760;
    modalHeight = 520;
}

ImportDialog::~ImportDialog() = default;

void ImportDialog::setTable(std::string newHeading, std::vector<std::string> newColumns, std::vector<float> newWidths) {
    heading = std::move(newHeading);
    columns = std::move(newColumns);
    columnWidths = std::move(newWidths);
}

// Frees the elements that the row widgets of an earlier scene point at. The call sets no dirty
// flag; show() does that.
void ImportDialog::setRows(std::vector<ImportRow> newRows) { rows = std::move(newRows); }
void ImportDialog::setWarnings(std::vector<std::string> newWarnings) { warnings = std::move(newWarnings); }

// Goes back to "None", because an index chosen in the old list could name a different group in the
// new one.
void ImportDialog::setGroups(std::vector<ConnectionGroup> newGroups) {
    groups = std::move(newGroups);
    selectedGroup = 0;
}

void ImportDialog::setNote(std::string newNote) { note = std::move(newNote); }

// Leaves the reading state and drops the message of an earlier failed import, so the table opens
// without it.
void ImportDialog::show() {
    reading = false;
    commitError.clear();
    dirty = true;
    open = true;
}

// The rows stay as they are: a scene still fading out may point into them, and the reading scene shows none.
void ImportDialog::showReading(std::string newHeading, std::string text) {
    heading = std::move(newHeading);
    readingText = std::move(text);
    // Must come before reading is set, since show() clears that flag.
    show();
    reading = true;
}

void ImportDialog::poll() {
    // The hook runs before the base class, so whatever it changes on the dialog is already in
    // place when the base poll runs.
    if (onPoll) onPoll();
    lumo::LumoHost::poll();
}

std::unique_ptr<lumo::Widget> ImportDialog::buildReadingScene() {
    auto root = lumo::makeBox();
    root->direction = lumo::Box::Column;
    root->setPadding(18);
    root->gap = 10;
    lumo::addLabel(*root, heading, 1.7f);
    lumo::addDimLabel(*root, readingText, 1.2f);
    auto line = std::make_unique<ProgressLine>();
    if (progress) line->label = progress();
    // Taken before the move, while line still holds the widget. The scene owns the label; update()
    // writes through this pointer, so buildScene() clears it before each rebuild.
    progressLabel_ = line.get();
    root->addChild(std::move(line));
    lumo::addWidget(*root)->flex = 1;
    lumo::addButton(*root, "Cancel", [this] {
        if (onCancelReading) onCancelReading();
        reading = false;
        open = false;
    });
    return root;
}

int ImportDialog::selectedCount() const {
    return static_cast<int>(std::count_if(rows.begin(), rows.end(), [](const ImportRow& r) { return r.selected; }));
}

std::optional<int32_t> ImportDialog::targetGroup() const {
    // Entry 0 of the picker is "None", so the group index is one lower: a selection of 3 means
    // groups[2]. An index past the end also gives no group.
    if (selectedGroup < 1) return std::nullopt;
    const auto index = static_cast<std::size_t>(selectedGroup - 1);
    if (index < groups.size()) return groups[index].id;
    return std::nullopt;
}

// A failing hook (a refused database write) must neither end the program nor close the dialog as if the import
// had happened: its sentence is shown and the user can retry or cancel.
void ImportDialog::runImport() {
    if (selectedCount() == 0) return;
    std::vector<bool> flags;
    flags.reserve(rows.size());
    // One flag per row, in row order, so the hook can match them to its entries by index.
    for (const ImportRow& row : rows) flags.push_back(row.selected);
    const std::optional<int32_t> group = targetGroup();
    commitError.clear();
    if (onCommit) {
        try {
            onCommit(flags, group);
        } catch (const std::exception& e) {
            spdlog::error("Import failed: {}", escapeForLog(e.what()));
            // This sentence tells the user that nothing was stored, so onCommit has to throw only
            // when that holds. Exceptions not derived from std::exception are not caught here.
            commitError = std::string("The import failed and nothing was saved: ") + e.what();
            dirty = true;
            return;
        }
    }
    open = false;
}

std::unique_ptr<lumo::Widget> ImportDialog::buildScene() {
    // Both pointers refer to widgets of the previous scene. They are cleared before the early
    // returns because the reading and empty scenes have no Import button, and update() relies on
    // null to skip it.
    importButton = nullptr;
    progressLabel_ = nullptr;
    if (reading) return buildReadingScene();
    auto root = lumo::makeBox();
    root->direction = lumo::Box::Column;
    root->setPadding(18);
    root->gap = 10;
    lumo::addLabel(*root, heading, 1.7f);
    for (const std::string& warning : warnings) {
        lumo::Paragraph* line = lumo::addParagraph(*root, "\xE2\x80\xA2 " + warning, 1.1f);
        line->colorKey = "textDim";
    }
    if (rows.empty()) {
        // With warnings listed above, the text says that nothing importable was found rather than
        // that there was nothing at all.
        lumo::addDimLabel(*root, warnings.empty() ? "Nothing to import." : "No importable entries found.", 1.2f);
        lumo::addButton(*root, "Close", [this] { open = false; });
        return root;
    }

    lumo::Box* groupRow = lumo::addRow(*root, 8);
    lumo::addDimLabel(*groupRow, "Import to group:", 1.1f);
    // "None" comes first and shifts the groups by one, which targetGroup() undoes.
    std::vector<std::string> options{"None"};
    for (const ConnectionGroup& group : groups) options.push_back(group.name);
    lumo::Combo* picker = lumo::addCombo(*groupRow, std::move(options), selectedGroup);
    picker->width = 220;
    picker->onChange = [this](int index, const std::string&) { selectedGroup = index; };
    const bool anyDuplicate = std::any_of(rows.begin(), rows.end(), [](const ImportRow& r) { return r.duplicate; });
    if (anyDuplicate) {
        lumo::addWidget(*groupRow)->flex = 1;
        // Changes only the data; the row widgets read the selected flag at each paint, so no
        // rebuild is needed.
        lumo::addButton(*groupRow, "Deselect Duplicates", [this] {
            for (ImportRow& row : rows)
                if (row.duplicate) row.selected = false;
        });
    }

    auto layout = std::make_shared<ColumnLayout>(columns, rows);
    auto header = std::make_unique<HeaderRow>();
    header->columns = columns;
    header->columnLayout = layout;
    header->counts = [this] { return std::pair<int32_t, int32_t>{selectedCount(), static_cast<int32_t>(rows.size())}; };
    header->onToggleAll = [this] {
        if (rows.empty()) return;
        // Anything short of a full selection selects all: with 4 of 10 chosen the box selects 10,
        // and the next press clears them.
        const bool selectAll = selectedCount() != static_cast<int>(rows.size());
        for (ImportRow& row : rows) row.selected = selectAll;
    };
    root->addChild(std::move(header));

    lumo::ScrollView* scroll = lumo::addScrollView(*root);
    scroll->flex = 1;
    auto list = lumo::makeBox();
    list->direction = lumo::Box::Column;
    list->gap = 1;
    // Iterates by reference because each widget keeps the address of its row; a copy would leave
    // it pointing at a dead local.
    for (ImportRow& row : rows) {
        auto widget = std::make_unique<RowWidget>();
        widget->row = &row;
        widget->columnLayout = layout;
        widget->tooltip = row.detail;
        list->addChild(std::move(widget));
    }
    scroll->setContent(std::move(list));

    if (!note.empty()) lumo::addDimLabel(*root, note, 1.1f);
    if (!commitError.empty()) lumo::addParagraph(*root, commitError, 1.1f)->colorKey = "error";

    lumo::Box* bottom = lumo::addRow(*root, 8);
    importButton = lumo::addButton(*bottom, "Import", [this] { runImport(); });
    lumo::addWidget(*bottom)->flex = 1;
    lumo::addButton(*bottom, "Cancel", [this] { open = false; });
    return root;
}

void ImportDialog::update() {
    // Only the reading scene sets this pointer, so in the table scene the progress hook is not
    // called from here.
    if (progressLabel_ && progress) progressLabel_->label = progress();
    if (!importButton) return;
    const int n = selectedCount();
    // Large enough for any int: the fixed text, up to 11 characters of number and the terminator
    // come to 28 bytes.
    char text[48];
    std::snprintf(text, sizeof text, "Import %d Selected", n);
    importButton->label = text;
    // With nothing selected the button is disabled and also taken out of focus; runImport()
    // repeats the check itself.
    importButton->enabled = n > 0;
    importButton->focusable = n > 0;
}

} // namespace ovrin
