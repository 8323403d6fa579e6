#include "s3/widgets/RemoteFileList.h"

#include "s3/browser/S3BrowserModel.h"

namespace ovrin {

RemoteFileList::RemoteFileList() {
    rowHeight = 30.6f;
    multiSelect = true;
}

RemoteFileList::~RemoteFileList() = default;

int RemoteFileList::rowCount() { return model ? static_cast<int>(model->entries.size()) : 0; }

void RemoteFileList::paintRow(lumo::Renderer&, const lumo::Theme&, int, const lumo::Rect&, bool, bool) {}

std::vector<int> RemoteFileList::selectedRows() const { return {selection.begin(), selection.end()}; }

} // namespace ovrin
