#include "plugins/catalogue/manager/PluginManagerView.h"

namespace ovrin {

void PluginManagerView::buildUpdatesSection(lumo::Box&) {}
void PluginManagerView::addUpdateRow(lumo::Box&, const std::string&, const std::string&, const std::string&,
                                     const std::string&, std::function<void()>) {}
int PluginManagerView::countAvailableUpdates() { return 0; }
void PluginManagerView::startPluginUpdate(const std::string&) {}
void PluginManagerView::installScreensaverUpdate(const std::string&) {}

} // namespace ovrin
