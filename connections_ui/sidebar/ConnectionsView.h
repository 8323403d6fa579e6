#pragma once

#include "app/SidebarPane.h"
#include "connections/ConnectionGroup.h"
#include "connections/ConnectionProfile.h"
#include "connections/S3ConnectionDef.h"
#include "connections_ui/editor/ConnectionEditor.h"
#include "connections_ui/sidebar/ConnectionRef.h"
#include "connections_ui/sidebar/ConnectionSelection.h"
#include "connections_ui/sidebar/ConnectionsModel.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace lumo {
class Box;
class Context;
class Overlay;
class TextField;
} // namespace lumo

namespace ovrin {

class CommandRegistry;
class ConnRow;
class ConnectionDb;
class EventBus;
class ICredentialStore;

// What a finished object-storage import reports back to the pane.
struct PellixImportOutcome {
    int imported = 0;
    std::vector<std::string> withoutKeys;
};

// The import dialogs live with the connection import; the pane finds the files and hands over through these.
struct ConnectionImportHooks {
    std::function<void(const std::string& path)> openSshConfig;
    std::function<void(const std::string& path)> openMobaXterm;
    std::function<void()> openPellix;
    std::function<void()> openPutty;
};

// The "Connections" pane of the sidebar: toolbar, search field and the tree of groups, SSH profiles and
// object-storage connections, with its context menus and small dialogs. It owns the model, the selection and
// the connection editor, and talks to the rest of the program through the event bus and the command registry.
// UI thread only.
class ConnectionsView final : public SidebarPane {
public:
    enum class DeleteTarget : int { Group = 0, Connection = 1, ObjectStorage = 2 };

    ConnectionsView(ConnectionDb& db, EventBus& bus, CommandRegistry& commands, ICredentialStore* credentialStore,
                    ConnectionEditorServices editorServices = {});
    ~ConnectionsView() override;
    ConnectionsView(const ConnectionsView&) = delete;
    ConnectionsView& operator=(const ConnectionsView&) = delete;

    // Opens the object-storage connection editor on a new or an existing connection; either may stay empty.
    void setS3EditorHooks(std::function<void()> onNew, std::function<void(int)> onEdit);
    void setImportHooks(ConnectionImportHooks hooks) { imports_ = std::move(hooks); }
    // The loaded plug-ins, asked before each open of the editor.
    void setPluginSource(std::function<std::vector<PluginChoice>()> source) { pluginSource_ = std::move(source); }
    // The saved profiles that have a connected session now, asked every frame: their rows' dots light up.
    void setConnectedProfiles(std::function<std::set<int32_t>()> source) { connectedSource_ = std::move(source); }
    // The object-storage import calls this when it has written its connections.
    void onPellixImported(const PellixImportOutcome& outcome);
    // The import dialogs call this after writing profiles.
    void onImportDone();
    // The same for profiles written by a view over the pane (the welcome wizard): the list shows them at once,
    // beneath that view, unless a menu or dialog of the pane's own is open, whose rows must outlive it.
    void refreshBeneath();

    // The hosted view the shell registers.
    ConnectionEditor& editor() { return editor_; }
    ConnectionsModel& model() { return model_; }
    ConnectionSelection& selection() { return selection_; }

    std::string title() override;
    std::unique_ptr<lumo::Widget> buildContent(lumo::Context& context) override;
    void update(lumo::Context& context) override;
    bool takeDirty() override;
    void onActivated() override;

    // The rows now in the tree, top to bottom, for the shell's and tests' use.
    const std::vector<std::pair<ConnectionRef, ConnRow*>>& rows() const { return rows_; }
    bool isDirty() const { return dirty_; }

    // ---- menus (each pushed as the top layer of the pane's context) ----
    void openProfileMenu(const ConnectionProfile& profile, float x, float y);
    void openGroupMenu(const ConnectionGroup& group, float x, float y);
    void openS3Menu(const S3ConnectionDef& connection, float x, float y);
    void openS3GroupMenu(int connectionId, int currentGroupId, float x, float y);
    void openNewConnectionMenu(float x, float y);
    void openImportMenu(float x, float y);

    // ---- dialogs ----
    void openDeleteConfirm(DeleteTarget target, int id, const std::string& name);
    void openGroupEditor(const ConnectionGroup* group);
    void openRunCommandDialog(const std::vector<int>& profileIds);
    void openPellixImportResult(const PellixImportOutcome& outcome);
    void openSshConfigImport();
    void openMobaXtermImport();

    std::optional<ConnectionProfile> findProfile(int id) const;
    void notifyS3ConnectionsChanged();

private:
    void registerCommands();
    void populateTree();
    // Enter in the search field: connects to the first connection the filter shows, in the order the tree shows
    // them; nothing while nothing is typed or nothing matches.
    void openFirstMatch();
    void addProfileRow(const ConnectionProfile& p, bool indented);
    void addS3Row(const S3ConnectionDef& c, bool indented);
    void onRowSelect(const ConnectionRef& ref, bool ctrl, bool shift);
    // A right-click on a row outside the selection makes that row the selection, so the menu acts on what was
    // clicked and the highlight says so; inside a selection of several it keeps them all.
    void selectForMenu(const ConnectionRef& ref);
    void refreshConnectedDots();
    void openEditorForNew();
    bool safeToRebuild() const;
    void deleteTarget(DeleteTarget target, int id);
    void saveGroup(std::optional<int> editedId, const std::string& name, const std::string& color);
    lumo::Overlay* pushLayer(std::unique_ptr<lumo::Overlay> layer);
    // Whether a menu or dialog the pane pushed is still up (not yet closed).
    bool ownLayerOpen() const;
    std::string displayName(int profileId) const;
    // Runs a database write behind a menu or dialog; a failure is logged and the tree shows the stored state.
    void guarded(const char* what, const std::function<void()>& write);

    ConnectionsModel model_;
    ConnectionDb* db_;
    EventBus* bus_;
    CommandRegistry* commands_;
    ICredentialStore* credentialStore_;
    std::function<void()> onNewS3Connection_;
    std::function<void(int)> onEditS3Connection_;
    std::function<std::vector<PluginChoice>()> pluginSource_;
    std::function<std::set<int32_t>()> connectedSource_;
    std::set<int32_t> connected_;
    ConnectionImportHooks imports_;
    uint64_t s3Subscription_ = 0;
    uint64_t profileSubscription_ = 0;
    ConnectionEditor editor_;
    lumo::Context* context_ = nullptr;
    // The layers the pane pushed, compared by address only: one the context has dropped is never touched.
    std::vector<const lumo::Overlay*> ownLayers_;
    lumo::TextField* searchField_ = nullptr;
    lumo::Box* tree_ = nullptr;
    std::vector<std::pair<ConnectionRef, ConnRow*>> rows_;
    bool dirty_ = true;
    bool focusSearchPending_ = false;
    std::string filterText_;
    ConnectionSelection selection_;
    std::unordered_set<int32_t> collapsedGroups_;
};

} // namespace ovrin
