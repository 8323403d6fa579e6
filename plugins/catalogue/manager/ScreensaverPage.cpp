/*
 * Builds the detail page of the selected screensaver and carries out its uninstall. The page's
 * Uninstall button leads to a confirmation dialog, whose confirm function runs the checks and the
 * deletion and passes a failure's text back to the dialog. A successful uninstall drops the record
 * from the view's list, clears the selection and raises the dirty flags. The Update button hands
 * over to the view's staging path instead.
 */
#include "plugins/catalogue/manager/PluginManagerView.h"

#include "app/platform/Launch.h"
#include "app/platform/Paths.h"
#include "lumo/Box.h"
#include "lumo/controls/Button.h"
#include "lumo/controls/HRule.h"
#include "lumo/controls/Label.h"
#include "lumo/controls/WrapBox.h"
#include "plugins/catalogue/PluginUpdateChecker.h"
#include "plugins/catalogue/manager/ManagerParts.h"
#include "plugins/catalogue/manager/ManagerWidgets.h"
#include "plugins/runtime/screensaver/ScreensaverEngine.h"

#include <spdlog/spdlog.h>

#include <exception>
#include <filesystem>
#include <system_error>

namespace ovrin {

namespace fs = std::filesystem;

namespace {

// Only a folder directly inside the user's screensavers folder may be deleted: a record naming anything else
// (the shipped screensavers, a path climbing out with "..", the screensavers folder itself) is refused.
bool isRemovableScreensaverFolder(const std::string& directory, std::string& error) {
    std::string root;
    try {
        // A throw here becomes a refusal: without a root there is nothing to compare `directory`
        // with.
        root = screensaversDir();
    } catch (const std::exception& e) {
        error = std::string("The screensavers folder is unavailable: ") + e.what();
        return false;
    }
    if (!manager::isFolderDirectlyInside(directory, root)) {
        error = "Refusing to delete '" + directory + "': it is not a folder of the screensavers folder.";
        return false;
    }
    return true;
}

} // namespace

void PluginManagerView::buildScreensaverDetails(lumo::Box& page) {
    const int index = findScreensaverIndex(selectedScreensaverId);
    if (index < 0) return;
    // Refers into the view's list, so it holds only while the page is being built. The button
    // callbacks run later, when the list may have changed, and therefore capture copies of the id
    // and folder.
    const ScreensaverMetadata& saver = installedScreensavers[static_cast<size_t>(index)];
    lumo::addLabel(page, saver.name, 1.6f);
    lumo::addHRule(page);
    addDetailRow(page, "Version", saver.version);
    addDetailRow(page, "Author", saver.author);
    addDetailRow(page, "Type", "Screensaver");
    if (!saver.description.empty()) addDetailBlock(page, "Description", saver.description);
    lumo::addHRule(page);

    auto* buttons = lumo::addWrapBox(page);
    buttons->gapX = 6;
    buttons->gapY = 6;
    if (updateChecker) {
        const auto update = updateChecker->screensaverUpdate(saver.id);
        // An update the probe refused gets no button here.
        if (update && update->status == PluginUpdateStatus::UpdateAvailable) {
            manager::addCompactButton(*buttons, "Update", [this, id = saver.id] {
                // Returns once staging is requested, before anything is replaced;
                // `finishScreensaverUpdate` raises the dirty flags again when the new folder is
                // in.
                installScreensaverUpdate(id);
                detailDirty = true;
                listDirty = true;
            });
        }
    }
    manager::addCompactButton(*buttons, "Open Folder", [folder = saver.directory] {
        if (!folder.empty() && !openPath(folder)) spdlog::warn("Plugin manager: could not open folder '{}'", folder);
    });
    auto* uninstall = manager::addCompactButton(*buttons, "Uninstall...",
                                                [this, id = saver.id] { confirmUninstallScreensaver(id); });
    uninstall->danger = true;
}

void PluginManagerView::confirmUninstallScreensaver(const std::string& id) {
    const int index = findScreensaverIndex(id);
    if (index < 0) return;
    // The dialog can outlive this list entry, so the confirm function owns a copy. Title and
    // folder text are made before that copy is moved into it.
    ScreensaverMetadata saver = installedScreensavers[static_cast<size_t>(index)];
    const std::string title = "Uninstall \"" + saver.name + "\"?";
    const std::string folder = saver.directory.empty() ? "(unknown)" : saver.directory;
    showConfirmDialog(title, "This permanently deletes the screensaver's directory. This action cannot be undone.",
                      folder, "Uninstall", [this, saver = std::move(saver)](std::string& error) {
                          if (!uninstallScreensaver(saver, error)) return false;
                          selectedScreensaverId.clear();
                          detailDirty = true;
                          listDirty = true;
                          return true;
                      });
}

// `meta` must not refer into `installedScreensavers`, because it is still read while entries are
// erased from that list; the confirm function passes its own copy.
bool PluginManagerView::uninstallScreensaver(const ScreensaverMetadata& meta, std::string& error) {
    if (meta.directory.empty()) {
        error = "Screensaver has no on-disk path to uninstall.";
        return false;
    }
    if (!isRemovableScreensaverFolder(meta.directory, error)) {
        spdlog::warn("Screensaver uninstall failed for '{}': {}", meta.id, error);
        return false;
    }
    // A shipped screensaver is copied in again at the next start unless its name is noted first.
    const std::string shipped = screensavers ? screensavers->builtinDir() : std::string();
    if (!manager::noteShippedUninstall(meta.directory, shipped, error)) {
        spdlog::warn("Screensaver uninstall failed for '{}': {}", meta.id, error);
        return false;
    }
    std::error_code ec;
    // With an error code this overload reports filesystem errors through `ec` instead of throwing,
    // and a folder already gone at this point is no error.
    fs::remove_all(meta.directory, ec);
    if (ec) {
        // The screensaver still counts as installed after a failed delete, so the note goes too.
        // Files removed before the error are not restored.
        manager::undoShippedUninstall(meta.directory);
        error = "Failed to delete screensaver directory: " + ec.message();
        spdlog::warn("Screensaver uninstall failed for '{}': {}", meta.id, error);
        return false;
    }
    // Otherwise the updates section would go on offering an update for a screensaver that is gone.
    if (updateChecker) updateChecker->clearScreensaverUpdate(meta.id);
    spdlog::info("Screensaver '{}' uninstalled", meta.id);
    refreshScreensavers();
    // The engine lists the folder again on its worker; until it reports, the list goes on without this one.
    std::erase_if(installedScreensavers,
                  [&](const ScreensaverMetadata& saver) { return saver.directory == meta.directory; });
    selectedScreensaverId.clear();
    return true;
}

} // namespace ovrin
