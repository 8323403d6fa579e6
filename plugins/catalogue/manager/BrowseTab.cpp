#include "plugins/catalogue/manager/PluginManagerView.h"

namespace ovrin {

void PluginManagerView::buildBrowseTab(lumo::Box&) {}
void PluginManagerView::buildBrowseList(lumo::Box&) {}
void PluginManagerView::populateBrowseList() {}
void PluginManagerView::rebuildBrowseDetail() {}

bool entryMatchesSearch(const MarketplaceEntry&, const std::string&) { return true; }

} // namespace ovrin
