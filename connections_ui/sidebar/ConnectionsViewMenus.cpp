/*
 * Builds the sidebar's popup menus for profiles, groups, S3 connections, new connections and
 * imports. Each opener anchors a fresh menu at the given point, fills it and hands it to
 * pushLayer. Items run after the opener has returned, so they capture ids or copies instead of
 * references to the caller's data. From there an item publishes an event, changes stored data,
 * calls a handler, or opens a dialog or a further menu.
 */
#include "connections_ui/sidebar/ConnectionsView.h"

#include "app/EventBus.h"
#include "app/Events.h"
#include "connections/ConnectionDb.h"
#include "connections/ConnectionSecrets.h"
#include "lumo/controls/Menu.h"

namespace ovrin {

void ConnectionsView::openProfileMenu(const ConnectionProfile& profile, float x, float y) {
    const int id = profile.id;
    std::vector<int> targets;
    // A menu opened on a selected profile aims the command, snippet and broadcast items at the
    // whole selection. With 3 and 5 selected, a menu on 5 targets both, but one on 8 targets 8
    // alone. The other items use the clicked id in either case.
    if (selection_.contains({ConnectionRef::Profile, id})) {
        for (int32_t t : selection_.selectedProfileIds()) targets.push_back(t);
    } else {
        targets = {id};
    }
    std::string title;
    for (int t : targets) {
        const std::string n = displayName(t);
        // Skips the title only; the id stays in targets and so in the count shown by the labels.
        if (n.empty() && !findProfile(t)) continue;
        if (!title.empty()) title += ", ";
        title += n;
    }
    const size_t n = targets.size();
    auto menu = lumo::makeMenu();
    menu->anchorX = x;
    menu->anchorY = y;
    menu->addItem("SSH", [this, id] { bus_->publish(Events::ConnectRequest{id}); });
    menu->addItem("SFTP", [this, id] { bus_->publish(Events::ConnectSftpRequest{id}); });
    menu->addItem("Connect + SFTP", [this, id] {
        bus_->publish(Events::ConnectRequest{id});
        bus_->publish(Events::ConnectSftpRequest{id});
    });
    menu->addItem("Edit", [this, profile] {
        // The plugin list is renewed at click time and before openEdit, so the editor opens with
        // the current one.
        if (pluginSource_) editor_.setPlugins(pluginSource_());
        editor_.openEdit(profile);
    });
    menu->addItem("Duplicate", [this, id] {
        guarded("duplicating a connection", [&] { model_.duplicateProfile(id); });
        dirty_ = true;
    });
    menu->addItem("Delete", [this, id, name = profile.name] { openDeleteConfirm(DeleteTarget::Connection, id, name); });
    menu->addItem(n == 1 ? "Run Command\u2026" : "Run Command on " + std::to_string(n) + " Selected\u2026",
                  [this, targets] { openRunCommandDialog(targets); });
    menu->addItem("Run Snippet\u2026", [this, targets, title] {
        bus_->publish(Events::RunSnippetRequest{std::vector<int32_t>(targets.begin(), targets.end()), title});
    });
    menu->addItem(n == 1 ? "Add to Broadcast Group" : "Add " + std::to_string(n) + " Selected to Broadcast Group",
                  [this, targets] {
                      bus_->publish(Events::BroadcastGroupRequest{std::vector<int32_t>(targets.begin(), targets.end())});
                  });
    pushLayer(std::move(menu));
}

void ConnectionsView::openGroupMenu(const ConnectionGroup& group, float x, float y) {
    auto menu = lumo::makeMenu();
    menu->anchorX = x;
    menu->anchorY = y;
    // The address is that of the lambda's own copy of the group, which openGroupEditor reads
    // before it returns.
    menu->addItem("Edit", [this, group] { openGroupEditor(&group); });
    menu->addItem("Delete", [this, group] { openDeleteConfirm(DeleteTarget::Group, group.id, group.name); });
    pushLayer(std::move(menu));
}

void ConnectionsView::openS3Menu(const S3ConnectionDef& connection, float x, float y) {
    const int id = connection.id;
    auto menu = lumo::makeMenu();
    menu->anchorX = x;
    menu->anchorY = y;
    menu->addItem("Open", [this, id] { bus_->publish(Events::ConnectS3Request{id}); });
    // The item exists only when a handler is set, which is why its callback calls the handler
    // without a test.
    if (onEditS3Connection_) menu->addItem("Edit", [this, id] { onEditS3Connection_(id); });
    menu->addItem("Duplicate", [this, id] {
        duplicateS3Connection(*db_, credentialStore_, id);
        notifyS3ConnectionsChanged();
    });
    // Offered when there is a group to move to or one to leave. A connection with groupId 4 still
    // gets the item when the group list is empty, so "No Group" stays within reach.
    if (!db_->allGroups().empty() || connection.groupId != 0) {
        const int group = connection.groupId;
        menu->addItem("Move to Group\u2026", [this, id, group, x, y] { openS3GroupMenu(id, group, x, y); });
    }
    menu->addItem("Delete", [this, id, name = connection.name] { openDeleteConfirm(DeleteTarget::ObjectStorage, id, name); });
    pushLayer(std::move(menu));
}

void ConnectionsView::openS3GroupMenu(int connectionId, int currentGroupId, float x, float y) {
    auto menu = lumo::makeMenu();
    menu->anchorX = x;
    menu->anchorY = y;
    if (currentGroupId != 0) {
        menu->addItem("No Group", [this, connectionId] {
            guarded("moving a connection", [&] { model_.moveS3Connection(connectionId, 0); });
            notifyS3ConnectionsChanged();
        });
    }
    for (const auto& g : db_->allGroups()) {
        // The current group is no useful target. With groups 1, 2 and 3 and the connection in 2,
        // the menu shows "No Group", 1 and 3.
        if (g.id == currentGroupId) continue;
        // The id is copied because g ends with the loop, long before the item is clicked.
        const int target = g.id;
        menu->addItem(g.name, [this, connectionId, target] {
            guarded("moving a connection", [&] { model_.moveS3Connection(connectionId, target); });
            notifyS3ConnectionsChanged();
        });
    }
    pushLayer(std::move(menu));
}

void ConnectionsView::openNewConnectionMenu(float x, float y) {
    auto menu = lumo::makeMenu();
    menu->anchorX = x;
    menu->anchorY = y;
    menu->addItem("SSH", [this] { openEditorForNew(); });
    if (onNewS3Connection_) menu->addItem("S3 Object Storage", [this] { onNewS3Connection_(); });
    pushLayer(std::move(menu));
}

void ConnectionsView::openImportMenu(float x, float y) {
    auto menu = lumo::makeMenu();
    menu->anchorX = x;
    menu->anchorY = y;
    menu->addItem("SSH Config\u2026", [this] { openSshConfigImport(); });
    menu->addItem("MobaXterm Sessions\u2026", [this] { openMobaXtermImport(); });
    // This item and the PuTTY one are shown even without a handler; the test happens on click,
    // which then does nothing.
    menu->addItem("pellix Connections", [this] {
        if (imports_.openPellix) imports_.openPellix();
    });
    menu->addItem("PuTTY Sessions", [this] {
        if (imports_.openPutty) imports_.openPutty();
    });
    pushLayer(std::move(menu));
}

} // namespace ovrin
