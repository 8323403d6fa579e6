#include "plugins/catalogue/manager/PluginManagerView.h"

namespace ovrin {

void PluginManagerView::buildPluginList(lumo::Box&) {}
void PluginManagerView::populatePluginList() {}
void PluginManagerView::refreshPlugins() {}
void PluginManagerView::refreshScreensavers() {}
int PluginManagerView::findPluginIndex(const std::string&) const { return -1; }
int PluginManagerView::findScreensaverIndex(const std::string&) const { return -1; }
void PluginManagerView::openPluginActionsMenu(const lumo::Rect&, const std::string&, const std::string&) {}
void PluginManagerView::reloadPlugin(const std::string&, const std::string&) {}
void PluginManagerView::confirmClearData(const std::string&) {}
void PluginManagerView::confirmUninstall(const std::string&) {}
bool PluginManagerView::uninstallPlugin(const PluginMetadata&, std::string&) { return false; }
void PluginManagerView::openInExternalEditor(const std::string&) {}
void PluginManagerView::openContainingFolder(const std::string&) {}

bool matchesSearch(const PluginMetadata&, const char*) { return true; }
bool containsIgnoreCase(const std::string&, const std::string&) { return true; }

} // namespace ovrin
