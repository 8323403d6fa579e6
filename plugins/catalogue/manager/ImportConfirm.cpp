#include "plugins/catalogue/manager/PluginManagerView.h"

namespace ovrin {

bool PluginManagerView::importPluginArchive() { return false; }
void PluginManagerView::showImportConfirmDialog() {}
void PluginManagerView::installPendingArchive() {}
void PluginManagerView::showImportErrorDialog(const std::string&) {}

void addScanSection(lumo::Box&, const std::string&, const std::vector<std::string>&, bool) {}

} // namespace ovrin
