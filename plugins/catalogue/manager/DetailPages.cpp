#include "plugins/catalogue/manager/PluginManagerView.h"

namespace ovrin {

void PluginManagerView::rebuildDetails() {}
void PluginManagerView::buildPluginDetails(lumo::Box&) {}
void PluginManagerView::buildPluginSettings(lumo::Box&, const PluginMetadata&) {}
void PluginManagerView::buildPluginStatus(lumo::Box&, const PluginMetadata&) {}
void PluginManagerView::buildPluginActions(lumo::Box&, const PluginMetadata&) {}
void PluginManagerView::buildLoadFailures(lumo::Box&) {}

void addDetailRow(lumo::Box&, const std::string&, const std::string&) {}
void addDetailBlock(lumo::Box&, const std::string&, const std::string&) {}
void revealInFolder(const std::string&) {}

} // namespace ovrin
