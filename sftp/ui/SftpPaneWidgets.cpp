/*
 * Draws the parts of the SFTP file list and turns input on them into callbacks: a sortable header,
 * file rows, the inline rename field, the scrolling area and a status line, together with menu
 * icon painters and small text helpers. Header and rows both place their columns with columnsFor,
 * each from its own width, so they line up only while they are equally wide. The rows don't own
 * the selection; each compares its index with a shared one. Callbacks are optional and are tested
 * before they are called.
 */
#include "sftp/ui/SftpPaneWidgets.h"

#include "lumo/InputEvent.h"
#include "lumo/Theme.h"
#include "sftp/widgets/FolderGlyph.h"

#include <ctime>

namespace ovrin {

using lumo::Color;
using lumo::rgba;

namespace {

const Color kAccentFallback = rgba(0x60, 0x7E, 0xCD);
const Color kTextFallback = rgba(0xE2, 0xE5, 0xF2);
const Color kDimFallback = rgba(0x8C, 0x90, 0xA0);
const Color kHeaderDimFallback = rgba(0x96, 0x9A, 0xAA);

// Column offsets from the right edge, shared by the header and the rows. A narrow pane (a split beside a
// terminal) drops Permissions, then Modified, then Size, so the name keeps room to be read; 0 is a dropped column.
struct Columns {
    // Distances from the right edge to each column's left edge. At a width of 600, Size starts at
    // 240, Modified at 330 and Permissions at 490.
    float size, date, mode;
};

// The result depends on width alone, so painting and hit testing agree when given the same one.
// The smaller sets also move the remaining columns right, as in 420 to 599, where Size goes from
// 360 to 250.
Columns columnsFor(float width) {
    if (width >= 600) return {360, 270, 110};
    if (width >= 420) return {250, 160, 0};
    if (width >= 260) return {90, 0, 0};
    return {0, 0, 0};
}

void fillTriangle(lumo::Renderer& r, float x1, float y1, float x2, float y2, float x3, float y3, Color c) {
    r.fillMesh({{x1, y1, c}, {x2, y2, c}, {x3, y3, c}}, {0, 1, 2});
}

} // namespace

// ---- SftpHeader

SftpHeader::SftpHeader(int sortColumn, bool ascending, std::function<void(int)> onSort)
    : sortColumn(sortColumn), ascending(ascending), onSort(std::move(onSort)) {}
SftpHeader::~SftpHeader() = default;

lumo::Size SftpHeader::measure(lumo::Renderer&, float availW, float) {
    return {availW > 0 ? availW : 300.0f, 31.3f};
}

void SftpHeader::paint(lumo::Renderer& r, const lumo::Theme& theme) {
    const Color dim = theme.colorOr("textDim", kHeaderDimFallback);
    const float right = bounds.x + bounds.w, top = bounds.y + 5;
    const Columns c = columnsFor(bounds.w);
    const struct {
        const char* label;
        float offset;
    } columns[] = {{"Name", 0}, {"Size", c.size}, {"Modified", c.date}, {"Permissions", c.mode}};
    for (int i = 0; i < 4; ++i) {
        // Name has offset 0 as well but is never dropped, hence the test on i.
        if (i > 0 && columns[i].offset == 0) continue;
        const float x = i == 0 ? bounds.x + 8 : right - columns[i].offset;
        r.drawText(x, top, 1.1f, dim, columns[i].label);
        if (i != sortColumn) continue;
        const float w = r.measureText(1.1f, columns[i].label).w;
        r.drawText(x + w + 5, top, 1.0f, dim, ascending ? "\u25B4" : "\u25BE");
    }
}

// The inverse of the layout in paint: a dropped column's space belongs to the last one still
// shown. With a width and right edge of 500, Size covers 250 to 339 and everything from 340 on is
// Modified, as Permissions is gone.
int SftpHeader::columnAt(float x, float right, float width) {
    const Columns c = columnsFor(width);
    if (c.size == 0 || x < right - c.size) return 0;
    if (c.date == 0 || x < right - c.date) return 1;
    if (c.mode == 0 || x < right - c.mode) return 2;
    return 3;
}

bool SftpHeader::onMouseDown(float x, float, int button, bool, bool) {
    if (button != 0 || !onSort) return false;
    onSort(columnAt(x, bounds.x + bounds.w, bounds.w));
    return true;
}

// ---- FileRow

FileRow::FileRow(std::string name, std::string sizeText, std::string dateText, std::string permissionsText,
                 std::string linkTarget, bool isDir, bool isSymlink, int index, const int* selectedIndex)
    : name(std::move(name)), sizeText(std::move(sizeText)), dateText(std::move(dateText)),
      permissionsText(std::move(permissionsText)), linkTarget(std::move(linkTarget)), isDir(isDir),
      isSymlink(isSymlink), index(index), selectedIndex(selectedIndex) {}
FileRow::~FileRow() = default;

lumo::Size FileRow::measure(lumo::Renderer&, float availW, float) { return {availW > 0 ? availW : 300.0f, 30.6f}; }

void FileRow::update(float dt) {
    clock += dt;
    Widget::update(dt);
}

void FileRow::paint(lumo::Renderer& r, const lumo::Theme& theme) {
    const lumo::Rect& b = bounds;
    const Color accent = theme.colorOr("accent", kAccentFallback);
    const Color textColor = theme.colorOr("text", kTextFallback);
    const Color dim = theme.colorOr("textDim", kDimFallback);
    // The index is read through the pointer at each paint, so a new selection shows without
    // touching the rows. The pointed-to value must outlive the row.
    const bool selected = selectedIndex && *selectedIndex == index;
    if (selected || hovered) {
        const Color bg = lumo::withAlpha(accent, selected ? 70 : 26);
        r.fillRoundedRect(b.x + b.w / 2, b.y + b.h / 2, b.w, b.h, 4, bg, bg);
    }
    drawFolderGlyph(r, b.x + 8, b.y + b.h / 2, isDir, isDir ? accent : dim);
    const float right = b.x + b.w;
    const Columns c = columnsFor(b.w);
    const float nameRight = c.size == 0 ? right - 8 : right - c.size - 8;
    // The 34 units on the left hold the glyph. The test keeps the clip's width positive in a very
    // narrow row, and the link target shares the clip, so a long name pushes it out of sight
    // instead of into Size.
    if (nameRight > b.x + 34) {
        r.pushClip(lumo::Rect{b.x + 34, b.y, nameRight - (b.x + 34), b.h});
        r.drawText(b.x + 34, b.y + 4, 1.2f, textColor, name.c_str());
        if (isSymlink && !linkTarget.empty()) {
            const float w = r.measureText(1.2f, name.c_str()).w;
            r.drawText(b.x + 34 + w + 6, b.y + 4, 1.1f, dim, ("\u2192 " + linkTarget).c_str());
        }
        r.popClip();
    }
    if (!isDir && c.size != 0) r.drawText(right - c.size, b.y + 4, 1.1f, dim, sizeText.c_str());
    if (c.date != 0) r.drawText(right - c.date, b.y + 4, 1.1f, dim, dateText.c_str());
    if (c.mode != 0) r.drawText(right - c.mode, b.y + 4, 1.1f, dim, permissionsText.c_str());
}

// The button is remembered because onClick isn't told which one was used. The right button opens
// the menu on the press itself.
bool FileRow::onMouseDown(float x, float y, int button, bool, bool) {
    lastButton = button;
    if (button == 1 && onContextMenu) onContextMenu(x, y);
    return true;
}

// Tells three cases apart after dropping clicks from other buttons. A click less than 0.4 seconds
// after the last one is a double click, a slower one on the selected row calls onClickSelected,
// and one on another row calls onRowClick. The double click is tested first, because the first
// click has usually selected the row by then.
void FileRow::onClick() {
    if (lastButton != 0) {
        lastButton = -1;
        return;
    }
    const float t = clock;
    if (t - lastClickTime < 0.4f) {
        if (onDoubleClick) onDoubleClick();
    } else if (selectedIndex && *selectedIndex == index) {
        if (onClickSelected) onClickSelected();
    } else if (onRowClick) {
        onRowClick();
    }
    lastClickTime = t;
}

int FileRow::role() { return lumo::RoleButton; }

std::string FileRow::text() { return name; }

// ---- RenameField

RenameField::RenameField(std::string value) : lumo::TextField(std::move(value)) { focusable = true; }
RenameField::~RenameField() = default;

bool RenameField::onKey(int key, bool shift, bool ctrl, bool alt) {
    if (key == lumo::KeyEscape) {
        if (onCancel) onCancel();
        return true;
    }
    return lumo::TextField::onKey(key, shift, ctrl, alt);
}

// Leaving the field counts as cancelling, like Escape. If the Escape handler itself takes the
// focus away, onCancel comes a second time, so it has to bear that.
void RenameField::onFocusChanged(bool nowFocused) {
    lumo::TextField::onFocusChanged(nowFocused);
    if (!nowFocused && onCancel) onCancel();
}

// ---- FileListScroll

FileListScroll::~FileListScroll() = default;

// Only a right press with a handler set is taken here; the rest keep the normal scrolling
// behaviour.
bool FileListScroll::onMouseDown(float x, float y, int button, bool shift, bool ctrl) {
    if (button == 1 && onEmptyAreaMenu) {
        onEmptyAreaMenu(x, y);
        return true;
    }
    return lumo::ScrollView::onMouseDown(x, y, button, shift, ctrl);
}

// ---- SftpStatus

SftpStatus::SftpStatus(std::function<std::string()> provider) : provider(std::move(provider)) {}
SftpStatus::~SftpStatus() = default;

lumo::Size SftpStatus::measure(lumo::Renderer&, float availW, float) { return {availW > 0 ? availW : 200.0f, 24}; }

// The provider is asked at every paint, so the line is always current, and it should stay cheap.
void SftpStatus::paint(lumo::Renderer& r, const lumo::Theme& theme) {
    if (!provider) return;
    r.drawText(bounds.x, bounds.y + 2, 1.0f, theme.colorOr("textDim", kDimFallback), provider().c_str());
}

std::string SftpStatus::text() { return provider ? provider() : std::string(); }

// ---- menu icons

namespace menuicon {

// The off state also returns a painter, one that draws nothing, so the caller needs no special
// case.
lumo::IconPainter check(bool on) {
    return [on](lumo::Renderer& r, float x, float y, Color c) {
        if (!on) return;
        r.drawLine(x - 5, y + 1, x - 1, y + 5, c, 3.2f, 1.0f);
        r.drawLine(x - 1, y + 5, x + 6, y - 4, c, 3.2f, 1.0f);
    };
}

lumo::IconPainter download() {
    return [](lumo::Renderer& r, float x, float y, Color c) {
        r.fillRect(x - 1, y - 7, 2, 8, c);
        fillTriangle(r, x - 4, y + 1, x + 4, y + 1, x, y + 6, c);
    };
}

lumo::IconPainter upload() {
    return [](lumo::Renderer& r, float x, float y, Color c) {
        fillTriangle(r, x - 4, y - 1, x + 4, y - 1, x, y - 6, c);
        r.fillRect(x - 1, y - 1, 2, 6, c);
        r.fillRect(x - 6, y + 5, 12, 2, c);
    };
}

lumo::IconPainter up() {
    return [](lumo::Renderer& r, float x, float y, Color c) {
        fillTriangle(r, x - 5, y + 3, x + 5, y + 3, x, y - 4, c);
    };
}

lumo::IconPainter editor() {
    return [](lumo::Renderer& r, float x, float y, Color c) {
        // Two triangles sharing corners 0 and 2 form one slanted bar.
        r.fillMesh({{x - 3.4f, y + 6.6f, c}, {x - 6.6f, y + 3.4f, c}, {x + 3.4f, y - 6.6f, c}, {x + 6.6f, y - 3.4f, c}},
                   {0, 1, 2, 0, 2, 3});
    };
}

lumo::IconPainter folder() {
    return [](lumo::Renderer& r, float x, float y, Color c) { drawFolderGlyph(r, x - 9, y, true, c); };
}

lumo::IconPainter newFolder() {
    return [](lumo::Renderer& r, float x, float y, Color c) {
        drawFolderGlyph(r, x - 10, y + 1, true, c);
        r.fillRect(x + 3, y - 3, 6, 1.8f, c);
        r.fillRect(x + 5.1f, y - 5, 1.8f, 6, c);
    };
}

lumo::IconPainter permissions() {
    return [](lumo::Renderer& r, float x, float y, Color c) {
        r.fillRoundedRect(x, y + 3, 12, 9, 2, c, c);
        r.fillRect(x - 3.6f, y - 4, 1.7f, 6, c);
        r.fillRect(x + 1.9f, y - 4, 1.7f, 6, c);
        r.fillRect(x - 3.6f, y - 4, 7.2f, 1.7f, c);
    };
}

lumo::IconPainter rename() {
    return [](lumo::Renderer& r, float x, float y, Color c) {
        r.fillRect(x - 0.75f, y - 6, 1.5f, 12, c);
        r.fillRect(x - 3, y - 6, 6, 1.5f, c);
        r.fillRect(x - 3, y + 4.5f, 6, 1.5f, c);
    };
}

lumo::IconPainter trash() {
    return [](lumo::Renderer& r, float x, float y, Color c) {
        r.fillRect(x - 6, y - 5, 12, 2, c);
        r.fillRect(x - 2, y - 7, 4, 2, c);
        r.fillRoundedRect(x, y + 2, 10, 11, 1.5f, c, c);
    };
}

lumo::IconPainter view() {
    return [](lumo::Renderer& r, float x, float y, Color c) {
        // The outer shape gets 45 percent of the colour's alpha, so 255 becomes 114, and the pupil
        // stands out in the full colour.
        const Color faint = lumo::withAlpha(c, static_cast<uint8_t>(lumo::alpha(c) * 45 / 100));
        r.fillRoundedRect(x, y, 17, 9, 4.5f, faint, faint);
        r.fillRoundedRect(x, y, 4.5f, 4.5f, 2.25f, c, c);
    };
}

} // namespace menuicon

// ---- texts

std::string sftpPermissionsText(uint32_t mode) {
    static const char kLetters[] = "rwxrwxrwx";
    std::string out(9, '-');
    // Walks from Owner r (0400) down to Other x (01): 0644 gives "rw-r--r--". Higher bits are
    // ignored, so 02775 reads "rwxrwxr-x".
    for (int i = 0; i < 9; ++i) {
        if (mode & (0400u >> i)) out[i] = kLetters[i];
    }
    return out;
}

std::string sftpDateText(int64_t mtime) {
    // 0 stands for no known time and gives an empty text, as does a time that can't be converted.
    if (mtime == 0) return {};
    const time_t t = static_cast<time_t>(mtime);
    struct tm local {};
    if (!localtime_r(&t, &local)) return {};
    char text[32];
    if (std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local) == 0) return {};
    return text;
}

// Returns a label and the full path for each step, starting with the root: "/home/a" gives "/",
// then "home" with "/home", then "a" with "/home/a". Empty parts are skipped, so doubled or
// trailing slashes add nothing, and an empty path gives the root alone.
std::vector<SftpCrumb> sftpCrumbs(const std::string& path) {
    std::vector<SftpCrumb> out{{"/", "/"}};
    std::string so_far;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (end > start) {
            const std::string part = path.substr(start, end - start);
            so_far += "/" + part;
            out.push_back({part, so_far});
        }
        start = end + 1;
    }
    return out;
}

// Accepts both separators. Unlike safeLocalName it has no fallback, so a path that ends in a
// separator gives an empty name.
std::string localFileName(const std::string& path) {
    const size_t cut = path.find_last_of("\\/");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

} // namespace ovrin
