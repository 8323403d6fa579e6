/*
 * Builds the sidebar's modal dialogs and handles the file choice for two of the imports. Each
 * dialog is assembled in a fresh modal, its button callbacks keep raw pointers to that modal and
 * its fields, and the finished modal is handed to pushLayer. The callbacks run later: they change
 * the model inside guarded, or publish a request on bus_, and then close the modal. The two import
 * openers build no dialog; they try a usual path first, fall back to a file picker, and pass the
 * result to a callback in imports_.
 */
#include "connections_ui/sidebar/ConnectionsView.h"

#include "app/EventBus.h"
#include "app/Events.h"
#include "app/platform/FileDialog.h"
#include "connections/ConnectionDb.h"
#include "connections/ConnectionSecrets.h"
#include "lumo/Box.h"
#include "lumo/ColorText.h"
#include "lumo/Context.h"
#include "lumo/controls/Button.h"
#include "lumo/controls/Label.h"
#include "lumo/controls/Modal.h"
#include "lumo/controls/Paragraph.h"
#include "lumo/controls/ColorField.h"
#include "lumo/text/TextArea.h"
#include "lumo/text/TextField.h"

#include <spdlog/spdlog.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace ovrin {

namespace {

// The dialog panel: a padded column of a fixed width inside a fresh modal.
std::pair<std::unique_ptr<lumo::Modal>, lumo::Box*> makeDialog(float width) {
    auto modal = lumo::makeModal();
    auto content = lumo::makeBox();
    content->setPadding(20);
    content->gap = 10;
    content->width = width;
    // Taken before the move, because content is null afterwards; callers go on filling the box
    // through this pointer while the modal holds it.
    lumo::Box* raw = content.get();
    modal->setContent(std::move(content));
    return {std::move(modal), raw};
}

lumo::Box* addButtonRow(lumo::Box* parent, float gap) {
    auto* row = lumo::addBox(*parent);
    row->direction = lumo::Box::Row;
    row->gap = gap;
    // An empty flexible widget takes the row's spare width, which pushes the buttons added after
    // it to the far end.
    lumo::addWidget(*row)->flex = 1;
    return row;
}

lumo::Paragraph* addDim(lumo::Box* parent, const std::string& text, float scale = 1.1f) {
    auto* p = lumo::addParagraph(*parent, text, scale);
    p->colorKey = "textDim";
    return p;
}

bool entryExists(const std::string& path) {
    // The error_code overload does not throw. A path that cannot be examined is logged and counts
    // as absent, which sends the import openers to the file picker.
    std::error_code ec;
    const bool exists = std::filesystem::exists(path, ec);
    if (ec) spdlog::warn("Connections: could not look at {}: {}", path, ec.message());
    return exists;
}

bool directoryExists(const std::string& path) {
    std::error_code ec;
    // A missing path or an error simply gives false; the answer only decides which folder the
    // picker starts in.
    return std::filesystem::is_directory(path, ec);
}

} // namespace

// The name goes into the text while the dialog is built and is not captured, so the reference need
// not outlive this call.
void ConnectionsView::openDeleteConfirm(DeleteTarget target, int id, const std::string& name) {
    auto [modal, box] = makeDialog(360);
    lumo::Modal* layer = modal.get();
    lumo::addParagraph(*box, std::string("Delete ") + (target == DeleteTarget::Group ? "group" : "connection") + " \"" +
                                 name + "\"?",
                       1.5f);
    if (target == DeleteTarget::Group) addDim(box, "Connections in this group will become ungrouped.");
    if (target == DeleteTarget::ObjectStorage)
        addDim(box, "Its saved secret key is removed too. Nothing in the object store is touched.");
    auto* buttons = addButtonRow(box, 8);
    lumo::addButton(*buttons, "Cancel", [layer] { layer->close(); });
    auto* del = lumo::addButton(*buttons, "Delete", [this, layer, target, id] {
        guarded("deleting", [&] { deleteTarget(target, id); });
        dirty_ = true;
        // Closing comes last: the captures belong to a button inside this same modal, so nothing
        // reads them after close().
        layer->close();
    });
    del->danger = true;
    pushLayer(std::move(modal));
}

// For a group or a profile the model call comes first; if it throws, the id stays in
// collapsedGroups_ or selection_, in step with the entry that was not deleted.
void ConnectionsView::deleteTarget(DeleteTarget target, int id) {
    switch (target) {
    case DeleteTarget::Group:
        model_.deleteGroup(id);
        collapsedGroups_.erase(id);
        break;
    case DeleteTarget::Connection:
        model_.deleteProfile(id);
        selection_.remove({ConnectionRef::Profile, id});
        break;
    case DeleteTarget::ObjectStorage:
        removeS3Secret(*db_, credentialStore_, id);
        selection_.remove({ConnectionRef::ObjectStorage, id});
        notifyS3ConnectionsChanged();
        break;
    }
}

// A null group means a new one. The pointer is read only while the dialog is built, so it may
// point to a short-lived copy.
void ConnectionsView::openGroupEditor(const ConnectionGroup* group) {
    auto [modal, box] = makeDialog(340);
    lumo::Modal* layer = modal.get();
    lumo::addLabel(*box, group ? "Edit Group" : "New Group", 1.7f);
    auto* nameField = lumo::addTextField(*box, group ? group->name : "");
    nameField->placeholder = "Group name";
    auto* colorRow = lumo::addBox(*box);
    colorRow->direction = lumo::Box::Row;
    colorRow->gap = 10;
    colorRow->crossAlign = lumo::Box::Center;
    lumo::addLabel(*colorRow, "Color", 1.3f);
    const lumo::Color initial = group ? lumo::parseHexColor(group->color) : lumo::Color(0xFF808080);
    auto* colorField = lumo::addColorField(*colorRow, initial);
    // Carries the choice to the Save callback: empty makes saveGroup create a group, a set id
    // makes it update that one.
    std::optional<int> editedId;
    if (group) editedId = group->id;
    auto* buttons = addButtonRow(box, 8);
    lumo::addButton(*buttons, "Cancel", [layer] { layer->close(); });
    lumo::addButton(*buttons, "Save", [this, layer, editedId, nameField, colorField] {
        guarded("saving a group", [&] { saveGroup(editedId, nameField->value(), lumo::colorToHex(colorField->color)); });
        layer->close();
    })->isDefault = true;
    pushLayer(std::move(modal));
}

// An edit keeps the group's parent and position: the dialog shows neither, so it must not reset them.
void ConnectionsView::saveGroup(std::optional<int> editedId, const std::string& name, const std::string& color) {
    ConnectionGroup g;
    g.name = name;
    g.color = color;
    if (editedId) {
        g.id = *editedId;
        // Read at save time rather than when the dialog opened, so a move or reorder made in
        // between is kept. When no stored row has the id, these three fields keep their defaults.
        for (const auto& stored : db_->allGroups()) {
            if (stored.id != *editedId) continue;
            g.parentId = stored.parentId;
            g.sortOrder = stored.sortOrder;
            g.createdAt = stored.createdAt;
        }
        model_.updateGroup(g);
    } else {
        model_.createGroup(g);
    }
    dirty_ = true;
}

void ConnectionsView::openRunCommandDialog(const std::vector<int>& profileIds) {
    if (profileIds.empty()) return;
    auto [modal, box] = makeDialog(460);
    lumo::Modal* layer = modal.get();
    lumo::addLabel(*box, "Run Command", 1.7f);
    std::string on;
    for (int id : profileIds) {
        // Leaves unknown ids out of the label only. With ids 3, 7 and 9 and no profile for 7, the
        // text names 3 and 9, while the published request still carries all three.
        if (!findProfile(id)) continue;
        if (!on.empty()) on += ", ";
        on += displayName(id);
    }
    addDim(box, "On: " + on);
    auto area = std::make_unique<lumo::TextArea>();
    area->placeholder = "uptime";
    area->height = 96;
    // The box takes ownership and the cast restores the type; it holds because the child is the
    // TextArea made just above.
    auto* command = static_cast<lumo::TextArea*>(box->addChild(std::move(area)));
    auto* buttons = addButtonRow(box, 8);
    lumo::addButton(*buttons, "Cancel", [layer] { layer->close(); });
    // A copy in the event's element type, captured by value because the caller's list may be gone
    // when Execute is pressed.
    const std::vector<int32_t> ids(profileIds.begin(), profileIds.end());
    lumo::addButton(*buttons, "Execute", [this, layer, ids, command] {
        bus_->publish(Events::RunCommandRequest{ids, command->value()});
        layer->close();
    });
    // The command field lives inside the modal, so it gets the focus only after pushLayer has
    // accepted the modal.
    if (pushLayer(std::move(modal)) && context_) context_->setFocus(command);
}

void ConnectionsView::openPellixImportResult(const PellixImportOutcome& outcome) {
    if (outcome.withoutKeys.empty() || !context_) return;
    auto [modal, box] = makeDialog(440);
    lumo::Modal* layer = modal.get();
    lumo::addLabel(*box, "Imported without keys", 1.7f);
    lumo::addParagraph(*box,
                       outcome.withoutKeys.size() == 1
                           ? "This connection was imported, but its access key or secret key could not be read or "
                             "saved:"
                           : "These connections were imported, but their access keys or secret keys could not be "
                             "read or saved:",
                       1.1f);
    std::string names;
    // The line break goes before each name except the first, so "a" and "b" give two lines with no
    // blank one at the end.
    for (const auto& n : outcome.withoutKeys) names += (names.empty() ? "" : "\n") + n;
    addDim(box, names);
    lumo::addParagraph(*box, "Right-click a connection and choose Edit to enter its keys.", 1.1f);
    auto* buttons = addButtonRow(box, 0);
    lumo::addButton(*buttons, "OK", [layer] { layer->close(); });
    pushLayer(std::move(modal));
}

void ConnectionsView::openSshConfigImport() {
    const char* home = std::getenv("HOME");
    const char* profileDir = std::getenv("USERPROFILE");
    std::string candidate;
    // HOME wins when both variables are set. With neither, candidate stays empty and the picker
    // opens.
    if (home) {
        candidate = std::string(home) + "/.ssh/config";
    } else if (profileDir) {
        candidate = std::string(profileDir) + "/.ssh/config";
    }
    std::string path;
    if (!candidate.empty() && entryExists(candidate)) {
        path = candidate;
    } else {
        const std::string folder = home && directoryExists(std::string(home) + "/.ssh") ? std::string(home) + "/.ssh" : "";
        auto picked = pickOpenFile({{"SSH Config", "config,conf,cfg"}, {"All Files", "*"}}, folder);
        // Leaving the picker without a file ends the import before the callback is reached.
        if (!picked) return;
        path = *picked;
    }
    if (imports_.openSshConfig) imports_.openSshConfig(path);
}

void ConnectionsView::openMobaXtermImport() {
    const char* profileDir = std::getenv("USERPROFILE");
    const std::string base = profileDir ? std::string(profileDir) + "/Documents/MobaXterm" : "";
    std::string path;
    // With USERPROFILE "C:/Users/x" this looks for "C:/Users/x/Documents/MobaXterm/MobaXterm.ini";
    // if only the folder exists, the picker starts there.
    if (!base.empty() && entryExists(base + "/MobaXterm.ini")) {
        path = base + "/MobaXterm.ini";
    } else {
        auto picked = pickOpenFile({{"MobaXterm Sessions", "mxtsessions,ini"}, {"All Files", "*"}},
                                   !base.empty() && directoryExists(base) ? base : "");
        if (!picked) return;
        path = *picked;
    }
    if (imports_.openMobaXterm) imports_.openMobaXterm(path);
}

} // namespace ovrin
