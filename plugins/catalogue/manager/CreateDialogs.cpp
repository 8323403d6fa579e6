/*
 * Makes new plug-ins on disk, from a Lua template or by copying an installed one, and hands them
 * to the engine to load. Each dialog's confirm callback stores the typed text in members of the
 * view, and the create or duplicate step reads it from there, checks it and fills a folder named
 * after the new id. If plugin.lua cannot be written or rewritten, that folder is removed again.
 * Otherwise awaitPlugin starts a discovery and queues the entry. finishAwaitedPlugin belongs after
 * that load has ended: it selects the plug-in, or deletes its folder and shows the reason.
 */
#include "plugins/catalogue/manager/PluginManagerView.h"

#include "app/platform/Paths.h"
#include "lumo/Box.h"
#include "lumo/controls/Button.h"
#include "lumo/controls/Checkbox.h"
#include "lumo/controls/Combo.h"
#include "lumo/controls/Label.h"
#include "lumo/controls/Modal.h"
#include "lumo/controls/Paragraph.h"
#include "lumo/text/TextField.h"
#include "plugins/catalogue/PluginTemplates.h"
#include "plugins/catalogue/manager/ManagerParts.h"
#include "plugins/catalogue/manager/ManagerWidgets.h"
#include "plugins/runtime/PluginEngine.h"
#include "plugins/runtime/PluginId.h"
#include "plugins/runtime/PluginLoader.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <system_error>

namespace ovrin {

using manager::addConfirmButtons;
using manager::addErrorLine;
using manager::cutToBytes;
using manager::makeDialog;
namespace {

namespace fs = std::filesystem;

// Wider than the 64 characters named in kInvalidIdText on purpose of the check: an id of 70
// characters reaches isValidPluginId whole, where a cut at 64 would quietly turn it into a
// different id.
constexpr size_t kMaxIdBytes = 79;
constexpr size_t kMaxNameBytes = 79;
constexpr const char* kInvalidIdText = "Invalid id. Use letters, digits, '-', '_' (max 64 chars).";
// Files with this name are left out of a copy at whatever depth they sit, so a duplicate does not
// carry the marker of its source.
constexpr const char* kBundledMarker = ".bundled-sha256";

// The index is the position in the combo of showCreateDialog, so the two orders must change
// together. 0 and any value without a case give the snapshot template.
const char* templateFile(int index) {
    switch (index) {
    case 1: return "timeseries.lua";
    case 2: return "log.lua";
    case 3: return "table.lua";
    default: return "snapshot.lua";
    }
}

// Tabs and line breaks count as control bytes. The cast matters where char is signed: the UTF-8
// bytes of "é", 0xC3 0xA9, would otherwise be negative, compare below 0x20 and make the name look
// invalid.
bool hasControlByte(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return c < 0x20 || c == 0x7F;
    });
}

// Any kind of entry, a dangling link included.
bool entryExists(const fs::path& path) {
    // The status of the entry itself is read, not that of a link's target. A lookup that fails for
    // another reason than absence, such as denied access, does not give not_found and so counts as
    // an existing entry, which makes the callers refuse the folder.
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found;
}

// Used on paths that already have an error to report, so a failed removal is ignored rather than
// replacing that error. A link is removed as a link; its target stays.
void removeQuietly(const fs::path& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
}

// The engine's own list, which is current even when the view's copy has not been refreshed yet.
bool engineHasPlugin(PluginEngine* engine, const std::string& id) {
    if (!engine) return false;
    // Kept in a local so that begin and end belong to the same list.
    const auto loaded = engine->plugins();
    return std::any_of(loaded.begin(), loaded.end(), [&](const PluginMetadata& p) { return p.id == id; });
}

} // namespace

// Binary mode keeps line endings as they are in the text. The stream is closed before the test
// because buffered bytes may reach the disk only then, so a full disk can show up as late as the
// close. A failure can leave a partial file, which the callers remove with its folder.
bool writeTextFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    return !out.fail();
}

// An empty file is a success with an empty result. If the file cannot be opened, out keeps what it
// held.
bool readWholeFile(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// Only folders and regular files are copied; links are skipped, never followed, so a plug-in folder with a link to
// somewhere else cannot pull files from outside it into the copy.
bool copyPluginFolder(const std::string& source, const std::string& destination) {
    std::error_code ec;
    // The return value is not used, since it is also false when the folder already exists; ec
    // tells a real failure apart.
    fs::create_directories(destination, ec);
    if (ec) return false;
    fs::recursive_directory_iterator it(source, fs::directory_options::none, ec);
    if (ec) return false;
    for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return false;
        const fs::path from = it->path();
        // The path below the source, rebuilt under the destination: with source "/p/clock", the
        // entry "/p/clock/lib/a.lua" gives "lib/a.lua".
        const fs::path rel = from.lexically_relative(source);
        const fs::file_type type = it->symlink_status(ec).type();
        if (ec) return false;
        // The iterator gives a folder before its contents, so the target folder exists by the time
        // its files are copied. Empty folders are kept too.
        if (type == fs::file_type::directory) {
            fs::create_directories(fs::path(destination) / rel, ec);
            if (ec) return false;
        } else if (type == fs::file_type::regular) {
            if (from.filename() == kBundledMarker) continue;
            fs::copy_file(from, fs::path(destination) / rel, fs::copy_options::overwrite_existing, ec);
            if (ec) return false;
        }
    }
    // A failed increment turns the iterator into the end iterator, which stops the loop with ec
    // still set. This return is what reports that case; without it a half-walked tree would pass
    // as a full copy.
    return !ec;
}

// The template choice is tracked as it changes, while the text fields and the checkbox are read
// when the user confirms. The callbacks hold plain pointers to widgets owned by the dialog, so
// they must not outlive it.
void PluginManagerView::showCreateDialog() {
    // Matches the combo's initial selection; otherwise the choice from the last time the dialog
    // was open would apply until the user picks again.
    createTemplateIndex = 0;
    lumo::Box* content = nullptr;
    // 480 wide, so that "Open in external editor after creating" fits inside the padding.
    std::unique_ptr<lumo::Modal> dialog = makeDialog(480, 10, content);
    // Taken before the dialog is moved into the context, because the unique_ptr is empty after
    // that.
    lumo::Modal* modal = dialog.get();
    lumo::Box& column = *content;
    lumo::addParagraph(column, "Create New Plugin", 1.5f);
    lumo::addDimLabel(column, "Template", 1.05f);
    lumo::Combo* templates = lumo::addCombo(column, {"Snapshot", "Timeseries", "Log", "Table"}, 0);
    templates->onChange = [this](int index, const std::string&) { createTemplateIndex = index; };
    lumo::addDimLabel(column, "Plugin id", 1.05f);
    lumo::TextField* idField = lumo::addTextField(column, "");
    idField->placeholder = "my-plugin";
    lumo::addDimLabel(column, "Display name", 1.05f);
    lumo::TextField* nameField = lumo::addTextField(column, "");
    nameField->placeholder = "My Plugin";
    auto editor = std::make_unique<lumo::Checkbox>("Open in external editor after creating", true);
    lumo::Checkbox* openInEditor = editor.get();
    column.addChild(std::move(editor));
    lumo::Paragraph* errorLine = addErrorLine(column);
    addConfirmButtons(column, modal, errorLine, "Create", [this, idField, nameField, openInEditor](std::string& error) {
        createIdBuf = cutToBytes(idField->value(), kMaxIdBytes);
        createNameBuf = cutToBytes(nameField->value(), kMaxNameBytes);
        createOpenInEditor = openInEditor->checked;
        // On false the error text has been filled in and the dirty flags stay as they were, as
        // there is nothing new to show.
        if (!createPluginFromTemplate(error)) return false;
        listDirty = true;
        detailDirty = true;
        return true;
    });
    context().addLayer(std::move(dialog));
    context().setFocus(idField);
}

// Works on the values the dialog stored in the members. All checks and the reading of the template
// come before the first change on disk, so a refusal up to that point leaves nothing to clean up.
bool PluginManagerView::createPluginFromTemplate(std::string& error) {
    const std::string id = createIdBuf;
    const std::string name = createNameBuf;
    if (!isValidPluginId(id)) {
        error = kInvalidIdText;
        return false;
    }
    if (name.empty()) {
        error = "Display name is required.";
        return false;
    }
    if (hasControlByte(name)) {
        error = "Display name must be a single line.";
        return false;
    }
    // Both lists are asked, because a plug-in that is loaded but not yet in the view's list would
    // otherwise be missed.
    if (findPluginIndex(id) >= 0 || engineHasPlugin(engine, id)) {
        error = "A plugin with id '" + id + "' already exists.";
        return false;
    }
    const fs::path dest = fs::path(ovrin::pluginsDir()) / id;
    // Also catches folders that hold no loaded plug-in. The later removals of dest rely on this
    // test: what they delete is what this call has put there.
    if (entryExists(dest)) {
        error = "Destination directory already exists.";
        return false;
    }
    const std::string templatePath = resolveAssetPath(std::string("plugin-templates/") + templateFile(createTemplateIndex));
    std::string templateText;
    if (!readWholeFile(templatePath, templateText)) {
        error = "Could not read template: " + templatePath;
        return false;
    }
    const std::string text = fillPluginTemplate(templateText, id, name);
    std::error_code ec;
    fs::create_directories(dest, ec);
    if (ec) {
        error = "Failed to create plugin directory.";
        return false;
    }
    const fs::path script = dest / "plugin.lua";
    if (!writeTextFile(script.string(), text)) {
        removeQuietly(dest);
        error = "Failed to write plugin.lua.";
        return false;
    }
    AwaitedPlugin awaited;
    awaited.id = id;
    awaited.folder = dest.string();
    // Left empty when the box is not ticked, which finishAwaitedPlugin takes as a request to open
    // no editor.
    if (createOpenInEditor) awaited.editScript = script.string();
    // Lets finishAwaitedPlugin delete the folder and report the reason if the plug-in does not
    // turn up under this id.
    awaited.verify = true;
    awaitPlugin(std::move(awaited));
    return true;
}

void PluginManagerView::showDuplicateDialog(const std::string& pluginId) {
    // Kept in the view because duplicatePlugin looks the source up again at confirm time, when it
    // may already be gone.
    duplicateSourceId = pluginId;
    lumo::Box* content = nullptr;
    std::unique_ptr<lumo::Modal> dialog = makeDialog(420, 10, content);
    lumo::Modal* modal = dialog.get();
    lumo::Box& column = *content;
    lumo::addParagraph(column, "Duplicate \"" + pluginId + "\"", 1.5f);
    lumo::addDimLabel(column, "New plugin id", 1.05f);
    // For "clock" the field starts with "clock-copy". That id may be taken as well, which shows up
    // when the user confirms.
    lumo::TextField* idField = lumo::addTextField(column, pluginId + "-copy");
    idField->placeholder = "new-plugin-id";
    lumo::addDimLabel(column, "Letters, digits, '-', '_'. Must be unique.", 1.0f);
    lumo::Paragraph* errorLine = addErrorLine(column);
    addConfirmButtons(column, modal, errorLine, "Duplicate", [this, idField](std::string& error) {
        duplicateIdBuf = cutToBytes(idField->value(), kMaxIdBytes);
        if (!duplicatePlugin(error)) return false;
        listDirty = true;
        detailDirty = true;
        return true;
    });
    context().addLayer(std::move(dialog));
    context().setFocus(idField);
}

// Copies the whole folder first and then changes the id in the copy's plugin.lua, so the source
// files are read but not written. Each failure after the copy has begun removes the new folder.
bool PluginManagerView::duplicatePlugin(std::string& error) {
    const std::string newId = duplicateIdBuf;
    if (!isValidPluginId(newId)) {
        error = kInvalidIdText;
        return false;
    }
    if (findPluginIndex(newId) >= 0 || engineHasPlugin(engine, newId)) {
        error = "A plugin with id '" + newId + "' already exists.";
        return false;
    }
    // The source's folder comes from the engine's current list: the view's copy may be older than a reload.
    std::optional<PluginMetadata> source;
    if (const int index = findPluginIndex(duplicateSourceId); index >= 0) source = plugins[static_cast<size_t>(index)];
    if (engine) {
        bool stillLoaded = false;
        for (const PluginMetadata& p : engine->plugins()) {
            if (p.id != duplicateSourceId) continue;
            stillLoaded = true;
            if (!source) source = p;
        }
        // An engine that no longer lists the source overrules the view's entry. Without an engine
        // the view's list alone decides.
        if (!stillLoaded) source.reset();
    }
    if (!source) {
        error = "Source plugin no longer exists.";
        return false;
    }
    // The folder is taken from the script's path and not built from the id, as the folder name
    // need not match the id. The copy goes under the plug-ins directory whatever the source's
    // location.
    const fs::path src = fs::path(source->script_path).parent_path();
    const fs::path dest = fs::path(ovrin::pluginsDir()) / newId;
    if (entryExists(dest)) {
        error = "Destination directory already exists: " + dest.string();
        return false;
    }
    if (!copyPluginFolder(src.string(), dest.string())) {
        removeQuietly(dest);
        error = "Failed to copy plugin directory.";
        return false;
    }
    const fs::path script = dest / "plugin.lua";
    std::string text;
    if (!readWholeFile(script.string(), text)) {
        removeQuietly(dest);
        error = "Failed to read copied plugin.lua.";
        return false;
    }
    // A copy that still declared the source's id would clash with it, so a failed rewrite discards
    // the copy.
    if (!rewritePluginId(text, duplicateSourceId, newId)) {
        removeQuietly(dest);
        error = "Could not locate id field in source plugin.lua.";
        return false;
    }
    if (!writeTextFile(script.string(), text)) {
        removeQuietly(dest);
        error = "Failed to write rewritten plugin.lua.";
        return false;
    }
    AwaitedPlugin awaited;
    awaited.id = newId;
    awaited.folder = dest.string();
    awaited.verify = true;
    awaitPlugin(std::move(awaited));
    return true;
}

// With no engine there is no load to wait for, so the entry is finished at once. Otherwise the
// handle of the started discovery is stored with the entry.
void PluginManagerView::awaitPlugin(AwaitedPlugin awaited) {
    if (!engine) {
        finishAwaitedPlugin(awaited);
        return;
    }
    // The list says the load is on its way until it lands.
    awaited.load = engine->discoverNewPlugins();
    awaitedPlugins.push_back(std::move(awaited));
    listDirty = true;
}

void PluginManagerView::finishAwaitedPlugin(const AwaitedPlugin& awaited) {
    // Must come first: the lookup below and the failure list are read from the view's own copies.
    refreshPlugins();
    // With no engine a missing plug-in proves nothing, so the files are kept, the selection stays
    // and the editor still opens if it was asked for.
    if (const int index = findPluginIndex(awaited.id); index >= 0 || !engine) {
        if (index >= 0) selectedPlugin = index;
        // rebuildDetails looks at the screensaver selection first, so leaving it set would hide
        // the new plug-in's page.
        selectedScreensaverId.clear();
        listDirty = true;
        detailDirty = true;
        if (!awaited.editScript.empty()) openInExternalEditor(awaited.editScript);
        return;
    }
    if (!awaited.verify) return;
    // The reason used when no failure is recorded for the folder: the script may have loaded under
    // another id.
    std::string reason = "its plugin.lua does not declare the id '" + awaited.id + "'.";
    // Failures carry the folder's name rather than an id: "/plugins/my-plugin" is matched as
    // "my-plugin".
    const std::string dirName = fs::path(awaited.folder).filename().string();
    for (const PluginLoadFailure& failure : loadFailures) {
        if (failure.dirName == dirName) {
            reason = failure.error;
            break;
        }
    }
    // Has to happen before the next discovery, which would otherwise find the broken folder again.
    removeQuietly(awaited.folder);
    // Drops the failure the removed folder left in the engine's list.
    engine->discoverNewPlugins();
    listDirty = true;
    detailDirty = true;
    showErrorDialog("Plugin Not Loaded", "The new plugin did not load: " + reason);
}

} // namespace ovrin
