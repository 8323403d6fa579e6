#include "plugins/catalogue/manager/PluginManagerView.h"

#include "lumo/Box.h"

namespace ovrin {

PluginManagerView::PluginManagerView(PluginEngine* engine, SettingsManager* settings, PluginUpdateChecker* updateChecker,
                                     MarketplaceIndex* marketplace, ScreensaverEngine* screensavers)
    : lumo::LumoHost("plugin-manager", "Plugin Manager", 0), engine(engine), settings(settings),
      updateChecker(updateChecker), marketplace(marketplace), screensavers(screensavers) {
    modalWidth = 820;
    modalHeight = 560;
}

PluginManagerView::~PluginManagerView() {
    downloadCancel = true;
    joinDownloadThread();
}

void PluginManagerView::openInstalled() {
    activeTab = 0;
    dirty = true;
    open = true;
}

void PluginManagerView::openBrowse(uint8_t kind) {
    activeTab = 1;
    browseKindFilter = kind;
    dirty = true;
    open = true;
}

std::unique_ptr<lumo::Widget> PluginManagerView::buildScene() { return std::make_unique<lumo::Box>(); }
void PluginManagerView::update() {}
void PluginManagerView::buildToolbar(lumo::Box&) {}
void PluginManagerView::showConfirmDialog(const std::string&, const std::string&, const std::string&,
                                          const std::string&, std::function<bool(std::string&)>) {}
void PluginManagerView::postNotice(const std::string&) {}
bool PluginManagerView::isSafeFrame() { return true; }

} // namespace ovrin
