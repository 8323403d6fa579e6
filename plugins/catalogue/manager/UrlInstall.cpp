#include "plugins/catalogue/manager/PluginManagerView.h"

namespace ovrin {

bool PluginManagerView::tick() { return false; }
void PluginManagerView::showUrlInputDialog() {}
void PluginManagerView::startUrlInstall(const std::string&) {}
void PluginManagerView::showDownloadProgressDialog() {}
void PluginManagerView::finishUrlInstall() {}
void PluginManagerView::joinDownloadThread() {
    if (downloadThread.joinable()) downloadThread.join();
}

std::string urlInstallTempZipPath() { return {}; }

} // namespace ovrin
