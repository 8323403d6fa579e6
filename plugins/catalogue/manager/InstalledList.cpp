/*
 * Fills the manager's side list of plug-ins and screensavers, keeps the view's copies in step with
 * the engines, and carries out the actions on an installed plug-in. The search field, the rows and
 * the actions mostly just change state and set listDirty or detailDirty, leaving the rebuild for
 * later. Plug-ins are selected by index and screensavers by id, so each refresh has to repair the
 * selection: takeLandedRegistry finds the plug-in again by id after refreshPlugins has replaced
 * the list. Uninstalling checks the folder before deleting it and removes the plug-in from the
 * view's copy at once, ahead of the engine's next load.
 */
#include "plugins/catalogue/manager/PluginManagerView.h"

#include "app/platform/Launch.h"
#include "app/platform/LogEscape.h"
#include "app/platform/Paths.h"
#include "app/settings/SettingsManager.h"
#include "lumo/Box.h"
#include "lumo/controls/Label.h"
#include "lumo/controls/Menu.h"
#include "lumo/controls/ScrollView.h"
#include "lumo/text/TextField.h"
#include "plugins/catalogue/PluginUpdateChecker.h"
#include "plugins/catalogue/manager/ManagerIcons.h"
#include "plugins/catalogue/manager/ManagerParts.h"
#include "plugins/catalogue/manager/ManagerWidgets.h"
#include "plugins/runtime/PluginEngine.h"
#include "plugins/runtime/screensaver/ScreensaverEngine.h"

#include <spdlog/spdlog.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <system_error>

namespace ovrin {

using manager::cutToBytes;
using manager::lowerAscii;

namespace fs = std::filesystem;

namespace {

constexpr size_t kSearchMaxBytes = 127;
const char* const kEmDash = "\xE2\x80\x94";
const char* const kArrow = "\xE2\x86\x92";
const char* const kEllipsis = "\xE2\x80\xA6";

// The order of the tests is the priority: incompatible, then disabled, then the state of the
// running panes. Without an engine there is no state to ask for, so a compatible plug-in shows
// green.
lumo::Color dotColorFor(const PluginMetadata& plugin, PluginEngine* engine) {
    if (!plugin.compatible) return manager::kConfirmOrange;
    if (!engine) return manager::kGreen;
    if (engine->isDisabled(plugin.id)) return manager::kGrey;
    bool paused = false;
    for (const auto& pane : engine->pluginStatus(plugin.id)) {
        // One failed pane decides the colour, so the loop ends here. A paused one is merely noted,
        // since a later pane may have failed: Paused followed by Error gives red.
        if (pane.state == IPluginInstance::State::Error) return manager::kRed;
        if (pane.state == IPluginInstance::State::Paused) paused = true;
    }
    return paused ? manager::kAmber : manager::kGreen;
}

std::string updateTooltip(const std::string& installed, const std::string& available) {
    return std::string("Update available: v") + installed + " " + kArrow + " v" + available;
}

void addGroupHeading(lumo::Box& parent, const std::string& name, size_t count) {
    lumo::Label* heading = lumo::addLabel(parent, name + " (" + std::to_string(count) + ")", 1.05f);
    heading->colorKey = "textDim";
}

manager::PluginRow* addRow(lumo::Box& parent) {
    return static_cast<manager::PluginRow*>(parent.addChild(std::make_unique<manager::PluginRow>()));
}

} // namespace

// needle must already be lower case, as just the text is lowered here: "Git" would not be found
// even in "Git". Callers lower the query once and reuse it for several fields.
bool containsIgnoreCase(const std::string& needle, const std::string& text) {
    if (needle.empty()) return true;
    return lowerAscii(text).find(needle) != std::string::npos;
}

bool matchesSearch(const PluginMetadata& plugin, const char* query) {
    // No query, null or empty, matches every plug-in, so the full list shows until something is
    // typed.
    if (!query || !*query) return true;
    const std::string needle = lowerAscii(query);
    return containsIgnoreCase(needle, plugin.name) || containsIgnoreCase(needle, plugin.category) ||
           containsIgnoreCase(needle, plugin.id);
}

void PluginManagerView::buildPluginList(lumo::Box& parent) {
    lumo::TextField* field = lumo::addTextField(parent, searchText);
    field->placeholder = "Search plugins...";
    field->onChange = [this](const std::string& text) {
        // The query is cut before it is stored, so a very long paste does not make each rebuild
        // search for all of it.
        searchText = cutToBytes(text, kSearchMaxBytes);
        // Flags the list instead of rebuilding it on the spot. The text field lies outside
        // pluginListBox, so refilling the list leaves the field in place.
        listDirty = true;
    };
    searchField = field;

    lumo::ScrollView* scroll = lumo::addScrollView(parent);
    scroll->flex = 1;
    auto column = lumo::makeBox();
    column->gap = 2;
    // Taken before column is moved into the scroll view. From then on the scroll view owns the
    // box, and this pointer just lets populatePluginList refill it.
    pluginListBox = column.get();
    scroll->setContent(std::move(column));
    populatePluginList();
}

// Rebuilds the rows from the view's copies of the two lists. Does nothing until buildPluginList
// has made the box.
void PluginManagerView::populatePluginList() {
    if (!pluginListBox) return;
    context().clearChildren(*pluginListBox);
    lumo::Box& list = *pluginListBox;
    // Remembered so that takeLandedRegistry can tell when the loading line on screen no longer
    // matches the engine and the list needs rebuilding.
    listShowedLoading = engine && engine->isLoadingRegistry();
    if (listShowedLoading) lumo::addDimLabel(list, std::string("Loading plug-ins") + kEllipsis, 1.0f);

    // The map sorts the headings, while the indices under each keep the order of plugins. A group
    // is created by its first match, so a search leaves no empty headings and each count is of
    // matches.
    std::map<std::string, std::vector<size_t>> groups;
    for (size_t i = 0; i < plugins.size(); ++i) {
        if (!matchesSearch(plugins[i], searchText.c_str())) continue;
        groups[plugins[i].category.empty() ? "Uncategorized" : manager::categoryHeading(plugins[i].category)]
            .push_back(i);
    }
    for (const auto& [group, indices] : groups) {
        addGroupHeading(list, group, indices.size());
        for (size_t i : indices) {
            const PluginMetadata& plugin = plugins[i];
            manager::PluginRow* row = addRow(list);
            row->title = plugin.name;
            row->dotColor = dotColorFor(plugin, engine);
            // With a screensaver selected selectedPlugin is -1, which equals no index, so no
            // plug-in row is highlighted.
            row->selected = static_cast<int>(i) == selectedPlugin;
            row->dimmed = !plugin.compatible;
            std::optional<PluginUpdateInfo> update;
            if (updateChecker) update = updateChecker->pluginUpdate(plugin.id);
            row->updateBadge = update && update->status == PluginUpdateStatus::UpdateAvailable;
            // Incompatibility takes the tooltip even when an update is available; the badge still
            // shows in that case.
            if (!plugin.compatible)
                row->tooltip = std::string("Incompatible ") + kEmDash + " " + plugin.incompatible_reason;
            else if (row->updateBadge)
                row->tooltip = updateTooltip(update->installedVersion, update->availableVersion);
            const int index = static_cast<int>(i);
            // The index holds until plugins changes, and the code that changes the list also flags
            // it for rebuilding. The handler itself just sets flags: refilling the list here would
            // clear the row whose click is being handled.
            row->onClickAction = [this, index] {
                selectedPlugin = index;
                selectedScreensaverId.clear();
                listDirty = true;
                detailDirty = true;
            };
        }
    }

    std::vector<size_t> savers;
    const std::string needle = lowerAscii(searchText);
    for (size_t i = 0; i < installedScreensavers.size(); ++i) {
        const ScreensaverMetadata& saver = installedScreensavers[i];
        // Screensavers are searched by description as well as name and id, while plug-ins are
        // searched by category instead.
        if (needle.empty() || containsIgnoreCase(needle, saver.name) || containsIgnoreCase(needle, saver.id) ||
            containsIgnoreCase(needle, saver.description))
            savers.push_back(i);
    }
    // Without a match the heading is left out too.
    if (savers.empty()) return;
    addGroupHeading(list, "Screensavers", savers.size());
    for (size_t i : savers) {
        const ScreensaverMetadata& saver = installedScreensavers[i];
        manager::PluginRow* row = addRow(list);
        row->title = saver.name;
        row->showDot = false;
        row->selected = saver.id == selectedScreensaverId;
        std::optional<ScreensaverUpdateInfo> update;
        if (updateChecker) update = updateChecker->screensaverUpdate(saver.id);
        row->updateBadge = update && update->status == PluginUpdateStatus::UpdateAvailable;
        if (row->updateBadge) row->tooltip = updateTooltip(update->installedVersion, update->availableVersion);
        // Captures the id rather than an index, in line with how the selection is stored. Each
        // kind of row clears the other's selection, so one page at most is chosen.
        row->onClickAction = [this, id = saver.id] {
            selectedScreensaverId = id;
            selectedPlugin = -1;
            listDirty = true;
            detailDirty = true;
        };
    }
}

// Copies the engine's list, failures and load number together, so that registryLoad describes the
// copy held here. Without an engine the old copies stay.
void PluginManagerView::refreshPlugins() {
    if (engine) {
        plugins = engine->plugins();
        loadFailures = engine->loadFailures();
        registryLoad = engine->registryLoad();
    }
    // Keeps the index inside a list that has shrunk: index 5 with three plug-ins left becomes 2.
    // An empty list gives 0, and the -1 of a selected screensaver passes untouched.
    if (selectedPlugin >= static_cast<int>(plugins.size()))
        selectedPlugin = plugins.empty() ? 0 : static_cast<int>(plugins.size()) - 1;
}

// Brings the view up to date once the engine has finished a load, then opens the pages that were
// waiting for it. The load numbers are compared, so an unchanged registry costs no copy.
void PluginManagerView::takeLandedRegistry() {
    if (!engine) return;
    if (engine->isLoadingRegistry() != listShowedLoading) listDirty = true;
    if (engine->registryLoad() != registryLoad) {
        std::string selectedId;
        // The id is noted before the refresh, since the new list may have another order and the
        // old index could then point at a different plug-in.
        if (selectedPlugin >= 0 && selectedPlugin < static_cast<int>(plugins.size()))
            selectedId = plugins[static_cast<size_t>(selectedPlugin)].id;
        refreshPlugins();
        // If the plug-in is gone, the index as limited by refreshPlugins stays.
        if (const int index = findPluginIndex(selectedId); index >= 0) selectedPlugin = index;
        listDirty = true;
        detailDirty = true;
    }
    // Apart from the refresh above: opening the view takes the new copy too, and the plug-in is still owed its page.
    std::vector<AwaitedPlugin> landed;
    std::erase_if(awaitedPlugins, [&](AwaitedPlugin& awaited) {
        // A plug-in waits for the load numbered in its entry: with registryLoad at 5, an entry for
        // 5 is finished now and one for 6 stays.
        if (awaited.load > registryLoad) return false;
        landed.push_back(std::move(awaited));
        return true;
    });
    // Finished after erase_if has returned, so that nothing done for one entry can disturb the
    // vector while it is being walked.
    for (const AwaitedPlugin& awaited : landed) finishAwaitedPlugin(awaited);
}

void PluginManagerView::refreshScreensavers() {
    // The engine's last listing (its worker lists them again and says so when the list changed): no script runs here.
    if (screensavers) {
        installedScreensavers = screensavers->installed();
        screensaverGeneration = screensavers->installedGeneration();
    }
    // A screensaver that has disappeared loses the selection; no other takes its place.
    if (!selectedScreensaverId.empty() && findScreensaverIndex(selectedScreensaverId) < 0)
        selectedScreensaverId.clear();
}

// Returns the first match, or -1 when the id is unknown, so callers must test the result before
// using it as an index.
int PluginManagerView::findPluginIndex(const std::string& id) const {
    for (size_t i = 0; i < plugins.size(); ++i)
        if (plugins[i].id == id) return static_cast<int>(i);
    return -1;
}

int PluginManagerView::findScreensaverIndex(const std::string& id) const {
    for (size_t i = 0; i < installedScreensavers.size(); ++i)
        if (installedScreensavers[i].id == id) return static_cast<int>(i);
    return -1;
}

// Opens the menu just below the anchor. The handlers capture the id and the path by value, because
// they run after this call has returned and its references may be gone.
void PluginManagerView::openPluginActionsMenu(const lumo::Rect& anchor, const std::string& pluginId,
                                              const std::string& scriptPath) {
    auto menu = lumo::makeMenu();
    menu->anchorX = anchor.x;
    menu->anchorY = anchor.y + anchor.h + 4;
    menu->minWidth = 180;
    std::optional<PluginUpdateInfo> update;
    if (updateChecker) update = updateChecker->pluginUpdate(pluginId);
    // The update item comes first, and is there only when the checker has a newer version on
    // record.
    if (update && update->status == PluginUpdateStatus::UpdateAvailable)
        menu->addItem("Update to v" + update->availableVersion, [this, pluginId] { startPluginUpdate(pluginId); },
                      manager::drawUpdateIcon);
    menu->addItem("Edit Plugin", [this, scriptPath] {
        if (!scriptPath.empty()) openInExternalEditor(scriptPath);
    }, manager::drawEditIcon);
    menu->addItem("Duplicate", [this, pluginId] { showDuplicateDialog(pluginId); }, manager::drawCopyIcon);
    menu->addItem("Open Folder", [this, scriptPath] { openContainingFolder(scriptPath); }, manager::drawFolderIcon);
    menu->addItem("Clear Data", [this, pluginId] { confirmClearData(pluginId); }, manager::drawClearDataIcon);
    menu->addItem("Uninstall", [this, pluginId] { confirmUninstall(pluginId); }, manager::drawUninstallIcon);
    context().addLayer(std::move(menu));
}

void PluginManagerView::reloadPlugin(const std::string& pluginId, const std::string& name) {
    if (engine) engine->reloadPlugin(pluginId);
    postNotice("Reloaded " + name);
}

void PluginManagerView::confirmClearData(const std::string& pluginId) {
    const int index = findPluginIndex(pluginId);
    // The id stands in for the name when the plug-in has left the list in the meantime.
    const std::string name = index >= 0 ? plugins[static_cast<size_t>(index)].name : pluginId;
    showConfirmDialog("Delete stored data for \"" + name + "\"?",
                      "This permanently deletes the plugin's stored data. This action cannot be undone.", "", "Delete",
                      [this, pluginId](std::string&) {
                          if (engine) engine->clearData(pluginId);
                          detailDirty = true;
                          listDirty = true;
                          return true;
                      });
}

void PluginManagerView::confirmUninstall(const std::string& pluginId) {
    const int index = findPluginIndex(pluginId);
    if (index < 0) return;
    // A copy, not a reference: the confirmation runs later, and uninstallPlugin erases this very
    // entry from plugins.
    const PluginMetadata meta = plugins[static_cast<size_t>(index)];
    const std::string folder =
        meta.script_path.empty() ? "(unknown)" : fs::path(meta.script_path).parent_path().string();
    showConfirmDialog("Uninstall \"" + meta.name + "\"?",
                      "This permanently deletes the plugin's directory and clears its stored data. This action "
                      "cannot be undone.",
                      folder, "Uninstall", [this, meta](std::string& error) {
                          // On failure the message is in error and false goes back to the dialog;
                          // the page and the list stay as they are.
                          if (!uninstallPlugin(meta, error)) return false;
                          // The page the user scrolled is gone, even when the rescan finds a plug-in of the same
                          // id (another folder declaring it): what shows next starts at its top.
                          detailShowing.clear();
                          detailDirty = true;
                          listDirty = true;
                          return true;
                      });
}

// Returns an empty string when the folder may be deleted, otherwise the reason to show. It touches
// nothing on disk, so it can be asked before any step of an uninstall.
std::string PluginManagerView::uninstallRefusal(const std::string& folder, const std::string& pluginsFolder) {
    if (manager::isFolderDirectlyInside(folder, pluginsFolder)) return {};
    return "Refusing to delete " + folder + ": it is not a plugin folder inside " + pluginsFolder + ".";
}

// The order of steps matters: the refusals come before any change, the shipped plug-in is noted
// before the rescan, and the lists follow once the folder is gone. meta must not refer to an
// element of plugins, because that entry is erased while meta.id is still needed.
bool PluginManagerView::uninstallPlugin(const PluginMetadata& meta, std::string& error) {
    if (meta.script_path.empty()) {
        error = "Plugin has no on-disk path to uninstall.";
        return false;
    }
    const std::string folder = fs::path(meta.script_path).parent_path().string();
    // Only a plug-in's own folder directly under the plug-ins folder is ever removed: a script path from elsewhere
    // (a damaged record, a hand-made one) must never turn into a recursive delete of some other folder.
    std::string refusal = uninstallRefusal(folder, pluginsDir());
    if (!refusal.empty()) {
        spdlog::warn("Plugin uninstall failed for '{}': {}", escapeForLog(meta.id), escapeForLog(refusal));
        error = std::move(refusal);
        return false;
    }
    // A shipped plug-in is copied in again by the rescan below unless its name is noted first.
    const std::string shipped = engine ? engine->loader().shippedFolder() : PluginLoader().shippedFolder();
    if (!manager::noteShippedUninstall(folder, shipped, error)) {
        spdlog::warn("Plugin uninstall failed for '{}': {}", escapeForLog(meta.id), escapeForLog(error));
        return false;
    }
    if (engine) engine->clearData(meta.id);
    std::error_code ec;
    // The error_code form reports a failure in ec instead of throwing, so the note made above can
    // be taken back.
    fs::remove_all(folder, ec);
    if (ec) {
        // The plug-in was not fully removed, so it must not stay marked as uninstalled; otherwise
        // the note would keep its shipped copy from being restored.
        manager::undoShippedUninstall(folder);
        error = "Failed to delete plugin directory: " + ec.message();
        spdlog::warn("Plugin uninstall failed for '{}': {}", escapeForLog(meta.id), ec.message());
        return false;
    }
    if (updateChecker) updateChecker->clearPluginUpdate(meta.id);
    // The engine's list loses it when the load asked for here lands; the view's copy at once.
    if (engine) engine->discoverNewPlugins();
    // The view does not wait for the engine's load. Until that lands, the list would otherwise
    // offer a plug-in whose folder no longer exists.
    std::erase_if(plugins, [&](const PluginMetadata& p) { return p.id == meta.id; });
    // Erasing shortens the list, so the index is limited again: with the last of three removed, 2
    // becomes 1.
    if (selectedPlugin >= static_cast<int>(plugins.size()))
        selectedPlugin = plugins.empty() ? 0 : static_cast<int>(plugins.size()) - 1;
    spdlog::info("Plugin '{}' uninstalled", escapeForLog(meta.id));
    return true;
}

// A configured editor is the only one tried: if it fails to start, the user is told and the
// system's default app is not used instead. That app is for when no editor is set or there are no
// settings.
void PluginManagerView::openInExternalEditor(const std::string& path) {
    const std::string editor = settings ? settings->getString("general.external_editor") : std::string();
    if (!editor.empty()) {
        if (spawnProcess(editor, {path})) {
            postNotice(std::string("Opening in editor") + kEllipsis);
        } else {
            spdlog::error("Failed to launch external editor '{}'", escapeForLog(editor));
            postNotice("Couldn't launch editor '" + editor + "'");
        }
        return;
    }
    if (openPath(path))
        postNotice(std::string("Opening in the default app") + kEllipsis);
    else
        postNotice("No editor is set up to open plugin files. Configure one in Settings.");
}

// path names the script, and its parent folder is what opens. An empty path is ignored, since it
// has no folder to show.
void PluginManagerView::openContainingFolder(const std::string& path) {
    if (path.empty()) return;
    openPath(fs::path(path).parent_path().string());
}

} // namespace ovrin
