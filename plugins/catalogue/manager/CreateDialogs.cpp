#include "plugins/catalogue/manager/PluginManagerView.h"

namespace ovrin {

void PluginManagerView::showCreateDialog() {}
bool PluginManagerView::createPluginFromTemplate(std::string&) { return false; }
void PluginManagerView::showDuplicateDialog(const std::string&) {}
bool PluginManagerView::duplicatePlugin(std::string&) { return false; }

bool writeTextFile(const std::string&, const std::string&) { return false; }
bool readWholeFile(const std::string&, std::string&) { return false; }
bool copyPluginFolder(const std::string&, const std::string&) { return false; }

} // namespace ovrin
