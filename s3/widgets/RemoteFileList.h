#pragma once

#include "lumo/controls/VirtualList.h"

#include <functional>
#include <vector>

namespace ovrin {

class S3BrowserModel;

// The object browser's rows: buckets, folders and objects of the pane's model under a sortable header (Name, Size,
// Modified, Storage class). Paging is the pane's: the list only says, frame after frame, that its end is near.
class RemoteFileList final : public lumo::VirtualList {
public:
    RemoteFileList();

    // Not owned; null shows no rows. The rows are read at every paint, so the pane changes the model, not the list.
    S3BrowserModel* model = nullptr;
    std::function<void(int column)> onSort;
    std::function<void(int row)> onActivate;
    std::function<void(int row, float x, float y)> onContextMenu;
    // A secondary press below the header that hits no row.
    std::function<void(float x, float y)> onBackgroundMenu;
    // Called on every frame while fewer than eight rows' height of content lies below the view.
    std::function<void()> onNearEnd;
    // Seconds of updates seen; double clicks are timed by it.
    float clock = 0;
    float lastClickTime = -10;
    int lastClickRow = -1;

    ~RemoteFileList() override;
    void update(float dt) override;
    bool onMouseDown(float x, float y, int button, bool shift, bool ctrl) override;
    bool onKey(int key, bool shift, bool ctrl, bool alt) override;
    int rowCount() override;
    void paintRow(lumo::Renderer& r, const lumo::Theme& theme, int index, const lumo::Rect& row, bool selected,
                  bool flag) override;
    float headerHeight() override;
    void paintHeader(lumo::Renderer& r, const lumo::Theme& theme, const lumo::Rect& header) override;
    void onHeaderClick(float localX) override;

    // The multi-selection in ascending order.
    std::vector<int> selectedRows() const;

private:
    // The row under a press, or -1 above the rows, below them, beside the list or in the scroll bar's strip.
    int rowAt(float x, float y);
};

} // namespace ovrin
