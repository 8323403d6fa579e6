#pragma once

// Stand-in until the list widget lands: the interface the pane codes against, with no painting of its own.
#include "lumo/controls/VirtualList.h"

#include <functional>
#include <vector>

namespace ovrin {

class S3BrowserModel;

class RemoteFileList : public lumo::VirtualList {
public:
    RemoteFileList();
    ~RemoteFileList() override;

    S3BrowserModel* model = nullptr;
    std::function<void(int)> onSort;
    std::function<void(int)> onActivate;
    std::function<void(int, float, float)> onContextMenu;
    std::function<void(float, float)> onBackgroundMenu;
    std::function<void()> onNearEnd;

    int rowCount() override;
    void paintRow(lumo::Renderer& r, const lumo::Theme& theme, int index, const lumo::Rect& row, bool selected,
                  bool flag) override;
    std::vector<int> selectedRows() const;
};

} // namespace ovrin
