#include "plugins/catalogue/manager/PluginManagerView.h"

#include "app/platform/SigV4Signer.h"
#include "lumo/Box.h"
#include "lumo/controls/Button.h"
#include "lumo/controls/HRule.h"
#include "lumo/controls/Label.h"
#include "plugins/catalogue/PluginUpdateChecker.h"
#include "plugins/catalogue/manager/ManagerWidgets.h"
#include "plugins/runtime/SourceRecord.h"

#include <spdlog/spdlog.h>

#include <filesystem>

namespace ovrin {

namespace {

namespace fs = std::filesystem;
using Status = PluginUpdateChecker::Status;

template <class Map>
int countOffered(const Map& updates) {
    int n = 0;
    for (const auto& [id, info] : updates) n += info.status == Status::UpdateAvailable ? 1 : 0;
    return n;
}

// The staged archive belongs to the update checker, whose next probe may delete or replace it while the
// confirmation is open; the install works on a private copy, checked against the digest the probe recorded.
std::string copyStagedArchive(const PluginUpdateInfo& entry, std::string& error) {
    const std::string copy = urlInstallTempZipPath();
    if (copy.empty()) {
        error = "Could not find the temporary folder to stage the update in.";
        return {};
    }
    std::error_code ec;
    fs::copy_file(entry.stagedArchive, copy, fs::copy_options::none, ec);
    if (ec) {
        fs::remove(copy, ec);
        error = "The downloaded update of \"" + entry.name + "\" is no longer available; check for updates again.";
        return {};
    }
    if (http::sha256FileHex(copy) != entry.sha256) {
        fs::remove(copy, ec);
        error = "The downloaded update of \"" + entry.name + "\" changed since it was checked; check for updates again.";
        return {};
    }
    return copy;
}

} // namespace

void PluginManagerView::buildUpdatesSection(lumo::Box& parent) {
    if (!updateChecker) return;
    const auto pluginMap = updateChecker->pluginUpdates();
    const auto screensaverMap = updateChecker->screensaverUpdates();
    const int count = countOffered(pluginMap) + countOffered(screensaverMap);
    if (count == 0) return;
    auto* header = lumo::addLabel(parent, "Updates Available (" + std::to_string(count) + ")", 1.3f);
    header->colorOverride = manager::kAmber;
    header->hasColorOverride = true;
    for (const auto& [id, info] : pluginMap) {
        if (info.status != Status::UpdateAvailable) continue;
        addUpdateRow(parent, "Plugin", info.name.empty() ? id : info.name, info.installedVersion,
                     info.availableVersion, [this, id = id] { startPluginUpdate(id); });
    }
    for (const auto& [id, info] : screensaverMap) {
        if (info.status != Status::UpdateAvailable) continue;
        addUpdateRow(parent, "Screensaver", info.name.empty() ? id : info.name, info.installedVersion,
                     info.availableVersion, [this, id = id] {
                         installScreensaverUpdate(id);
                         listDirty = true;
                         detailDirty = true;
                     });
    }
    lumo::addHRule(parent);
}

void PluginManagerView::addUpdateRow(lumo::Box& parent, const std::string& kind, const std::string& name,
                                     const std::string& installedVersion, const std::string& availableVersion,
                                     std::function<void()> onUpdate) {
    auto* row = lumo::addBox(parent);
    row->direction = lumo::Box::Row;
    row->gap = 8;
    row->crossAlign = lumo::Box::Center;
    auto* kindLabel = lumo::addLabel(*row, kind, 1.2f);
    kindLabel->colorKey = "textDim";
    lumo::addLabel(*row, name, 1.3f);
    auto* versions = lumo::addLabel(*row, "v" + installedVersion + " → v" + availableVersion, 1.1f);
    versions->colorKey = "textDim";
    lumo::addWidget(*row)->flex = 1;
    lumo::addButton(*row, "Update", std::move(onUpdate));
}

int PluginManagerView::countAvailableUpdates() {
    if (!updateChecker) return 0;
    return countOffered(updateChecker->pluginUpdates()) + countOffered(updateChecker->screensaverUpdates());
}

void PluginManagerView::startPluginUpdate(const std::string& pluginId) {
    if (!updateChecker) return;
    const std::optional<PluginUpdateInfo> entry = updateChecker->pluginUpdate(pluginId);
    if (!entry || entry->status != Status::UpdateAvailable) return;
    // An update replaces the folder of this id and no other.
    if (!entry->validation.ok || entry->validation.metadata.id != pluginId) {
        importError = "The downloaded update does not carry the plugin id \"" + pluginId + "\"; refusing to install.";
        showImportErrorPending = true;
        return;
    }
    std::string error;
    const std::string copy = copyStagedArchive(*entry, error);
    if (copy.empty()) {
        importError = error;
        showImportErrorPending = true;
        return;
    }
    if (pendingArchiveOwned && pendingArchivePath != copy) {
        std::error_code ec;
        fs::remove(pendingArchivePath, ec);
    }
    pendingArchivePath = copy;
    pendingArchiveOwned = true;
    pendingValidation = entry->validation;
    pendingScan = entry->commands;
    alreadyInstalled = true;
    replaceExisting = true;
    pendingSourceUrl = entry->sourceUrl;
    pendingSourceSha256 = entry->sha256;
    updateFromVersion = entry->installedVersion;
    showImportConfirmPending = true;
}

void PluginManagerView::installScreensaverUpdate(const std::string& id) {
    if (!updateChecker) return;
    const std::optional<ScreensaverUpdateInfo> entry = updateChecker->screensaverUpdate(id);
    if (!entry || entry->status != Status::UpdateAvailable) return;
    if (!entry->validation.ok || entry->validation.metadata.id != id) {
        importError = "The downloaded update does not carry the screensaver id \"" + id + "\"; refusing to install.";
        showImportErrorPending = true;
        return;
    }
    // Staged beside the installed folder and swapped in: a failure leaves the old screensaver as it was, and the
    // entry and its staged archive stay for another try.
    const std::string error = installPackage(
        PackageKind::Screensaver, entry->stagedArchive, entry->validation.topFolder, id,
        [&](const std::string& folder, std::string& sourceError) {
            const bool ok =
                writeSourceJson(folder, entry->sourceUrl, entry->sha256, entry->availableVersion, sourceError);
            if (!ok) spdlog::warn("Screensaver update: source.json write failed: {}", sourceError);
            return ok;
        });
    if (!error.empty()) {
        importError = "Failed to install screensaver update: " + error;
        showImportErrorPending = true;
        return;
    }
    spdlog::info("Screensaver '{}' updated to v{}", id, entry->availableVersion);
    updateChecker->clearScreensaverUpdate(id);
    refreshScreensavers();
    dirty = true;
}

} // namespace ovrin
