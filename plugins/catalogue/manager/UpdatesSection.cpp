#include "plugins/catalogue/manager/PluginManagerView.h"

#include "app/platform/SigV4Signer.h"
#include "lumo/Box.h"
#include "lumo/controls/Button.h"
#include "lumo/controls/HRule.h"
#include "lumo/controls/Label.h"
#include "plugins/catalogue/PluginUpdateChecker.h"
#include "plugins/catalogue/manager/ManagerParts.h"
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

template <class Map>
int countRefused(const Map& updates) {
    int n = 0;
    for (const auto& [id, info] : updates) n += info.status == Status::Refused ? 1 : 0;
    return n;
}

// What a staging request for an update of either kind carries from the probe's entry: the staged archive belongs
// to the update checker, so the stager copies it and checks the copy against the digest the probe recorded.
template <class Request, class Entry>
void describeUpdate(Request& request, const Entry& entry, const std::string& id) {
    request.copyFrom = entry.stagedArchive;
    request.expectedSha256 = entry.sha256;
    request.sourceUrl = entry.sourceUrl;
    request.sha256 = entry.sha256;
    request.updateFrom = entry.installedVersion;
    request.updateId = id;
    request.name = entry.name;
}

// A row of the updates section that starts with the package's kind and name.
lumo::Box* addPackageRow(lumo::Box& parent, const std::string& kind, const std::string& name) {
    auto* row = lumo::addBox(parent);
    row->direction = lumo::Box::Row;
    row->gap = 8;
    row->crossAlign = lumo::Box::Center;
    auto* kindLabel = lumo::addLabel(*row, kind, 1.2f);
    kindLabel->colorKey = "textDim";
    lumo::addLabel(*row, name, 1.3f);
    return row;
}

// A refused update: the package, the version kept and why, in the section the user looks at for updates.
void addRefusedRow(lumo::Box& parent, const std::string& kind, const std::string& name, const std::string& installed,
                   const std::string& reason) {
    lumo::Box* row = addPackageRow(parent, kind, name);
    auto* kept = lumo::addLabel(*row, "v" + installed + " kept", 1.1f);
    kept->colorKey = "textDim";
    manager::addColouredParagraph(parent, "Update refused: " + reason, 1.1f, manager::kRed);
}

} // namespace

void PluginManagerView::buildUpdatesSection(lumo::Box& parent) {
    if (!updateChecker) return;
    const auto pluginMap = updateChecker->pluginUpdates();
    const auto screensaverMap = updateChecker->screensaverUpdates();
    const int count = countOffered(pluginMap) + countOffered(screensaverMap);
    const int refused = countRefused(pluginMap) + countRefused(screensaverMap);
    if (count == 0 && refused == 0) return;
    if (refused > 0) {
        auto* heading = lumo::addLabel(parent, "Updates Refused (" + std::to_string(refused) + ")", 1.3f);
        heading->colorOverride = manager::kRed;
        heading->hasColorOverride = true;
        for (const auto& [id, info] : pluginMap)
            if (info.status == Status::Refused)
                addRefusedRow(parent, "Plugin", info.name.empty() ? id : info.name, info.installedVersion, info.error);
        for (const auto& [id, info] : screensaverMap)
            if (info.status == Status::Refused)
                addRefusedRow(parent, "Screensaver", info.name.empty() ? id : info.name, info.installedVersion,
                              info.error);
        if (count == 0) {
            lumo::addHRule(parent);
            return;
        }
    }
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
    lumo::Box* row = addPackageRow(parent, kind, name);
    auto* versions = lumo::addLabel(*row, "v" + installedVersion + " → v" + availableVersion, 1.1f);
    versions->colorKey = "textDim";
    lumo::addWidget(*row)->flex = 1;
    lumo::addButton(*row, "Update", std::move(onUpdate));
}

int PluginManagerView::countAvailableUpdates() {
    if (!updateChecker) return 0;
    return countOffered(updateChecker->pluginUpdates()) + countOffered(updateChecker->screensaverUpdates());
}

int PluginManagerView::countRefusedUpdates() {
    if (!updateChecker) return 0;
    return countRefused(updateChecker->pluginUpdates()) + countRefused(updateChecker->screensaverUpdates());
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
    // The staged archive belongs to the update checker, whose next probe may delete or replace it while the
    // confirmation is open: the stager works on a private copy, checked against the digest the probe recorded,
    // and the confirmation shows (and Install moves) what that copy unpacked to.
    StageRequest request;
    describeUpdate(request, *entry, pluginId);
    stageUpdate(std::move(request));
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
    // Copied, checked against the probe's digest and unpacked on the staging worker; `finishScreensaverUpdate`
    // swaps the staged folder in. A failure leaves the old screensaver as it was, and the entry and its archive
    // stay for another try.
    StageRequest request;
    request.kind = PackageKind::Screensaver;
    describeUpdate(request, *entry, id);
    request.errorPrefix = "Failed to install screensaver update: ";
    stageUpdate(std::move(request));
}

void PluginManagerView::stageUpdate(StageRequest request) {
    request.archive = urlInstallTempZipPath();
    if (request.archive.empty()) {
        importError = "Could not find the temporary folder to stage the update in.";
        showImportErrorPending = true;
        return;
    }
    request.owned = true;
    requestStaging(std::move(request));
}

void PluginManagerView::finishScreensaverUpdate(const StageRequest& request, const StagedPackage& staged) {
    const std::string& id = request.updateId;
    const std::string version = staged.screensaver.version;
    const std::string error =
        installStagedPackage(staged, id, [&](const std::string& folder, std::string& sourceError) {
            const bool ok = writeSourceJson(folder, request.sourceUrl, request.sha256, version, sourceError);
            if (!ok) spdlog::warn("Screensaver update: source.json write failed: {}", sourceError);
            return ok;
        });
    manager::removeFileQuietly(request.archive);
    if (!error.empty()) {
        importError = request.errorPrefix + error;
        showImportErrorPending = true;
        return;
    }
    spdlog::info("Screensaver '{}' updated to v{}", id, version);
    if (updateChecker) updateChecker->clearScreensaverUpdate(id);
    refreshScreensavers();
    listDirty = true;
    detailDirty = true;
    dirty = true;
}

} // namespace ovrin
