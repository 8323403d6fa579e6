#include "plugins/catalogue/manager/PluginManagerView.h"

namespace ovrin {

void PluginManagerView::buildScreensaverDetails(lumo::Box&) {}
void PluginManagerView::confirmUninstallScreensaver(const std::string&) {}
bool PluginManagerView::uninstallScreensaver(const ScreensaverMetadata&, std::string&) { return false; }

} // namespace ovrin
