#pragma once

#include "lumo/Renderer.h"
#include "lumo/Widget.h"
#include "lumo/controls/ScrollView.h"
#include "lumo/text/TextField.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ovrin {

// The widgets of the SFTP pane's file list. They keep no pointer to the pane: what they do goes through callbacks,
// and the selection is read through a pointer at paint time so that a click repaints without a rebuild.

// The column titles over the list; a primary press on a title sorts by that column.
class SftpHeader : public lumo::Widget {
public:
    SftpHeader(int sortColumn, bool ascending, std::function<void(int)> onSort);
    ~SftpHeader() override;

    int sortColumn;
    bool ascending;
    std::function<void(int)> onSort;

    lumo::Size measure(lumo::Renderer& r, float availW, float availH) override;
    void paint(lumo::Renderer& r, const lumo::Theme& theme) override;
    bool onMouseDown(float x, float y, int button, bool shift, bool ctrl) override;
    // The column under x for a header of this width whose right edge is `right`: 0 Name, 1 Size, 2 Modified,
    // 3 Permissions; a narrow header shows fewer columns.
    static int columnAt(float x, float right, float width);
};

// One entry of the listing.
class FileRow : public lumo::Widget {
public:
    FileRow(std::string name, std::string sizeText, std::string dateText, std::string permissionsText,
            std::string linkTarget, bool isDir, bool isSymlink, int index, const int* selectedIndex);
    ~FileRow() override;

    std::string name, sizeText, dateText, permissionsText, linkTarget;
    bool isDir, isSymlink;
    int index;
    const int* selectedIndex;
    // onRowClick: a plain click (onClick() is the widget operation).
    std::function<void()> onRowClick, onDoubleClick, onClickSelected;
    std::function<void(float, float)> onContextMenu;
    // Seconds this row has existed, from the frame times it was given: a double click never spans a rebuild.
    float clock = 0;
    float lastClickTime = -10;
    int lastButton = -1;

    lumo::Size measure(lumo::Renderer& r, float availW, float availH) override;
    void update(float dt) override;
    void paint(lumo::Renderer& r, const lumo::Theme& theme) override;
    bool onMouseDown(float x, float y, int button, bool shift, bool ctrl) override;
    void onClick() override;
    int role() override;
    std::string text() override;
};

// The inline rename field: Escape or losing focus gives up.
class RenameField : public lumo::TextField {
public:
    explicit RenameField(std::string value);
    ~RenameField() override;

    std::function<void()> onCancel;

    bool onKey(int key, bool shift, bool ctrl, bool alt) override;
    void onFocusChanged(bool focused) override;
};

// The list's scroll area; a secondary press that reaches it (below the rows) opens the empty-area menu.
class FileListScroll : public lumo::ScrollView {
public:
    ~FileListScroll() override;
    std::function<void(float, float)> onEmptyAreaMenu;
    bool onMouseDown(float x, float y, int button, bool shift, bool ctrl) override;
};

// The line under the list; the text is asked for at every paint so that transfer progress moves without a rebuild.
class SftpStatus : public lumo::Widget {
public:
    explicit SftpStatus(std::function<std::string()> provider);
    ~SftpStatus() override;
    std::function<std::string()> provider;
    lumo::Size measure(lumo::Renderer& r, float availW, float availH) override;
    void paint(lumo::Renderer& r, const lumo::Theme& theme) override;
    std::string text() override;
};

// The icons of the pane's context menus.
namespace menuicon {
lumo::IconPainter check(bool on);
lumo::IconPainter download();
lumo::IconPainter editor();
lumo::IconPainter folder();
lumo::IconPainter newFolder();
lumo::IconPainter permissions();
lumo::IconPainter rename();
lumo::IconPainter trash();
lumo::IconPainter up();
lumo::IconPainter upload();
lumo::IconPainter view();
} // namespace menuicon

// The list's texts.
// Nine characters rwxrwxrwx for the low nine bits, "-" where a bit is clear.
std::string sftpPermissionsText(uint32_t mode);
// The local time as "%Y-%m-%d %H:%M"; empty for 0.
std::string sftpDateText(int64_t mtime);
// The breadcrumb: "/" and then one crumb per non-empty component, each with the path up to and including it.
struct SftpCrumb {
    std::string label;
    std::string path;
};
std::vector<SftpCrumb> sftpCrumbs(const std::string& path);
// The last component of a local path ("\" and "/" both separate).
std::string localFileName(const std::string& path);

} // namespace ovrin
