/*
 * Builds the connections pane and keeps its rows in step with the database, the search text and
 * the live sessions. Changes arrive through bus events, the editor's save callback or the search
 * field; they update the model at once but mostly just set dirty_, and update() refills the tree
 * later, when no menu or dialog depends on its rows. Rows hold ids and copies, not references into
 * the model, and opening a connection means publishing a request on the bus. The widget pointers
 * are borrowed: onActivated() drops them and buildContent() sets them anew.
 */
#include "connections_ui/sidebar/ConnectionsView.h"

#include "app/EventBus.h"
#include "app/Events.h"
#include "app/commands/CommandRegistry.h"
#include "connections/ConnectionDb.h"
#include "connections_ui/sidebar/ConnRow.h"
#include "connections_ui/sidebar/S3ConnectionText.h"
#include "lumo/Box.h"
#include "lumo/Context.h"
#include "lumo/controls/Icon.h"
#include "lumo/controls/IconButton.h"
#include "lumo/controls/Label.h"
#include "lumo/controls/Overlay.h"
#include "lumo/controls/ScrollView.h"
#include "lumo/controls/WrapBox.h"
#include "lumo/text/TextField.h"

#include <spdlog/spdlog.h>

#include <algorithm>

namespace ovrin {

namespace {

// User "admin" on host "db1" gives "admin@db1"; without a user name just "db1" is shown, with no
// stray "@".
std::string userAtHost(const ConnectionProfile& p) {
    return p.username.empty() ? p.hostname : p.username + "@" + p.hostname;
}

} // namespace

ConnectionsView::ConnectionsView(ConnectionDb& db, EventBus& bus, CommandRegistry& commands,
                                 ICredentialStore* credentialStore, ConnectionEditorServices editorServices)
    : model_(db), db_(&db), bus_(&bus), commands_(&commands), credentialStore_(credentialStore),
      editor_(&db, credentialStore, std::move(editorServices)) {
    model_.setCredentialStore(credentialStore);
    s3Subscription_ = bus.subscribe<Events::S3ConnectionsChanged>([this](const Events::S3ConnectionsChanged&) {
        model_.reload();
        const auto connections = db_->allS3Connections();
        // The check runs against the database's full list, not the visible one, so a connection
        // that the search merely hides stays selected. Profiles are kept unchecked because this
        // event concerns storage connections alone.
        selection_.retainIf([&](const ConnectionRef& r) {
            if (r.kind == ConnectionRef::Profile) return true;
            return std::any_of(connections.begin(), connections.end(),
                               [&](const S3ConnectionDef& c) { return c.id == r.id; });
        });
        dirty_ = true;
    });
    // A profile saved elsewhere (quick connect's "Save as connection profile") joins the list at once, and one
    // changed elsewhere (a password kept from a prompt switches its method) is read again: "Edit" opens what is
    // stored, and saving the form must not put back the method it had before.
    profileSubscription_ =
        bus.subscribe<Events::ConnectionProfileChanged>([this](const Events::ConnectionProfileChanged&) {
            model_.reload();
            dirty_ = true;
        });
    editor_.setSaveCallback([this](const ConnectionProfile& profile, bool isNew) {
        // A new profile gets its id from the database, and the event below must carry that id
        // rather than the one in the form. Publishing comes after the write, so a subscriber that
        // reads the database finds the stored profile; if the write throws, nothing is published.
        int id = profile.id;
        if (isNew) {
            id = model_.createProfile(profile);
        } else {
            model_.updateProfile(profile);
        }
        bus_->publish(Events::ConnectionProfileChanged{id, profile.pluginConfig});
        dirty_ = true;
    });
    registerCommands();
}

// Both handlers capture this, so the bus must drop them before the pane is gone.
ConnectionsView::~ConnectionsView() {
    bus_->unsubscribe(s3Subscription_);
    bus_->unsubscribe(profileSubscription_);
}

void ConnectionsView::setS3EditorHooks(std::function<void()> onNew, std::function<void(int)> onEdit) {
    onNewS3Connection_ = std::move(onNew);
    onEditS3Connection_ = std::move(onEdit);
}

void ConnectionsView::onPellixImported(const PellixImportOutcome& outcome) {
    // An import that wrote nothing leaves the lists as they are, so no event is sent, but the
    // result dialog opens either way.
    if (outcome.imported > 0) notifyS3ConnectionsChanged();
    openPellixImportResult(outcome);
}

void ConnectionsView::onImportDone() {
    model_.reload();
    dirty_ = true;
}

void ConnectionsView::refreshBeneath() {
    onImportDone();
    // Returning here leaves dirty_ set by onImportDone(), so update() does the refill once the
    // tree is free. Otherwise the rows are replaced right now and the flag is cleared, which saves
    // a second refill.
    if (!tree_ || ownLayerOpen() || (context_ && context_->captured())) return;
    populateTree();
    dirty_ = false;
}

void ConnectionsView::openEditorForNew() {
    // The plug-in list is fetched before the form opens, so the form starts with the plug-ins
    // loaded at this moment.
    if (pluginSource_) editor_.setPlugins(pluginSource_());
    editor_.openNew(std::nullopt);
}

void ConnectionsView::registerCommands() {
    auto add = [this](const char* id, const char* category, const char* title, const char* description,
                      std::function<void()> action) {
        commands_->add(id, category, title, description, std::move(action));
    };
    add("connections.new", "Connections", "New Connection", "Create a new connection profile",
        [this] { openEditorForNew(); });
    add("connections.newGroup", "Connections", "New Group", "Create a new connection group",
        [this] { openGroupEditor(nullptr); });
    add("connections.search", "Connections", "Search Connections", "Focus the connection search bar", [this] {
        if (requestShow) requestShow();
        // The search field may not exist yet if the pane was not showing, so the command resets
        // just the stored text and the model. update() empties the field itself and gives it the
        // focus as soon as there is one.
        filterText_.clear();
        model_.setFilter("");
        focusSearchPending_ = true;
        dirty_ = true;
    });
    add("connections.importSshConfig", "Connections", "Import SSH Config", "Import hosts from ~/.ssh/config",
        [this] { openSshConfigImport(); });
    add("connections.importMobaXterm", "Connections", "Import MobaXterm Sessions",
        "Import sessions from a MobaXterm export (.mxtsessions or .ini)", [this] { openMobaXtermImport(); });
    add("connections.importPellix", "Object Storage", "Import pellix Connections",
        "Import the object storage connections saved by pellix", [this] {
            // The hook is optional, and calling an empty std::function would throw, so without one
            // the command does nothing.
            if (imports_.openPellix) imports_.openPellix();
        });
    add("connections.importPutty", "Connections", "Import PuTTY Sessions", "Import sessions from PuTTY registry",
        [this] {
            if (imports_.openPutty) imports_.openPutty();
        });
}

std::string ConnectionsView::title() { return "Connections"; }

// dirty_ is not reported here, because update() uses it up itself by refilling the tree alone,
// which leaves the search field and its typed text in place.
bool ConnectionsView::takeDirty() { return false; }

// The old widgets must not be reached from here on. With the pointers null, update() and
// populateTree() leave the tree alone until buildContent() has made a new one.
void ConnectionsView::onActivated() {
    dirty_ = true;
    searchField_ = nullptr;
    tree_ = nullptr;
    rows_.clear();
}

std::unique_ptr<lumo::Widget> ConnectionsView::buildContent(lumo::Context& context) {
    context_ = &context;
    // Cleared up front because populateTree() below fills the new tree from the current model.
    dirty_ = false;
    auto root = lumo::makeBox();
    root->gap = 8;
    auto* toolbar = lumo::addWrapBox(*root);
    toolbar->gapX = 6;
    toolbar->gapY = 6;
    auto button = [&](Icon icon, const char* tip, std::function<void(IconButton*)> action) {
        auto b = std::make_unique<IconButton>(icon, tip, nullptr, 36, 30);
        IconButton* raw = b.get();
        // The button's own pointer is passed to its action so that a menu can be placed by its
        // bounds. A button at x 40, y 10 with height 30 opens its menu at (40, 40), right below
        // its left edge.
        raw->action = [raw, action = std::move(action)] { action(raw); };
        toolbar->addChild(std::move(b));
    };
    // A button for a command nothing has registered yet would only fail: it is not shown until one is.
    auto commandButton = [&](Icon icon, const char* tip, const char* id) {
        if (commands_->find(id)) button(icon, tip, [this, id](IconButton*) { commands_->execute(id); });
    };
    commandButton(Icon::Play, "Quick Connect", "app.quick_connect");
    button(Icon::Plus, "New Connection",
           [this](IconButton* b) { openNewConnectionMenu(b->bounds.x, b->bounds.y + b->bounds.h); });
    button(Icon::Folder, "New Group", [this](IconButton*) { openGroupEditor(nullptr); });
    commandButton(Icon::Document, "Snippets", "view.snippets");
    button(Icon::Import, "Import", [this](IconButton* b) { openImportMenu(b->bounds.x, b->bounds.y + b->bounds.h); });

    auto* search = lumo::addTextField(*root, filterText_);
    search->placeholder = "Search connections...";
    // The model filters at once, but the rows follow in update(). filterText_ keeps the text so
    // that a rebuilt pane starts with it in the field.
    search->onChange = [this](const std::string& text) {
        filterText_ = text;
        model_.setFilter(text);
        dirty_ = true;
    };
    search->onSubmit = [this] { openFirstMatch(); };
    searchField_ = search;

    auto* scroll = lumo::addScrollView(*root);
    scroll->flex = 1;
    scroll->height = 0;  // the rest of the pane, however many rows there are
    auto tree = lumo::makeBox();
    tree->gap = 2;
    tree_ = tree.get();
    scroll->setContent(std::move(tree));
    populateTree();
    return root;
}

void ConnectionsView::populateTree() {
    if (!tree_) return;
    // The context is told to forget the tree before its rows are destroyed. rows_ is emptied as
    // well, since its raw pointers would dangle after clearChildren().
    if (context_) context_->forgetWidget(tree_);
    tree_->clearChildren();
    rows_.clear();
    if (model_.visibleConnectionCount() == 0) {
        auto* empty = lumo::addLabel(*tree_, model_.isFiltering() ? "No matching connections." : "No connections yet.", 1.3f);
        empty->colorKey = "textDim";
        if (!model_.isFiltering()) lumo::addLabel(*tree_, "Click '+ Connection' to add one.", 1.1f)->colorKey = "textDim";
        return;
    }
    for (const GroupNode& g : model_.visibleGroups()) {
        auto header = std::make_unique<ConnRow>();
        header->name = g.name;
        header->colorText = g.color;
        header->isGroupHeader = true;
        header->count = static_cast<int>(g.profiles.size() + g.s3Connections.size());
        // The set holds the collapsed groups, so a group not seen before starts expanded, and the
        // state outlives a refill because it is kept by id.
        const bool expanded = !collapsedGroups_.count(g.id);
        header->expanded = expanded;
        const int id = g.id;
        header->onSelect = [this, id](bool, bool) {
            // erase() returns 0 when the id was absent, which makes this a toggle: for group 7 the
            // first click inserts it and the next one removes it. The refill waits for update(),
            // because doing it here would destroy the header whose callback is running.
            if (!collapsedGroups_.erase(id)) collapsedGroups_.insert(id);
            dirty_ = true;
        };
        // The menu gets its own copy of the group, as g refers into a model vector that the next
        // reload or filter change replaces.
        ConnectionGroup group{g.id, g.name, g.color, g.parentId, g.sortOrder, g.createdAt, g.updatedAt};
        header->onContextMenu = [this, group](float x, float y) { openGroupMenu(group, x, y); };
        tree_->addChild(std::move(header));
        if (!expanded) continue;
        for (const auto& p : g.profiles) addProfileRow(p, true);
        for (const auto& c : g.s3Connections) addS3Row(c, true);
    }
    for (const auto& p : model_.visibleProfiles()) addProfileRow(p, false);
    for (const auto& c : model_.visibleS3()) addS3Row(c, false);
}

void ConnectionsView::openFirstMatch() {
    if (!model_.isFiltering()) return;
    // The filter's own lists, not the rows: the tree is rebuilt a frame after typing, Enter may come before that.
    auto openProfile = [this](const ConnectionProfile& p) { bus_->publish(Events::ConnectRequest{p.id}); };
    auto openStorage = [this](const S3ConnectionDef& c) { bus_->publish(Events::ConnectS3Request{c.id}); };
    for (const GroupNode& g : model_.visibleGroups()) {
        // Connections in a collapsed group have no row, so Enter passes over them to the first one
        // the user can see. Within a group profiles come before storage connections, and ungrouped
        // ones come last, as in populateTree().
        if (collapsedGroups_.count(g.id)) continue;
        if (!g.profiles.empty()) {
            openProfile(g.profiles.front());
            return;
        }
        if (!g.s3Connections.empty()) {
            openStorage(g.s3Connections.front());
            return;
        }
    }
    if (!model_.visibleProfiles().empty()) {
        openProfile(model_.visibleProfiles().front());
    } else if (!model_.visibleS3().empty()) {
        openStorage(model_.visibleS3().front());
    }
}

void ConnectionsView::addProfileRow(const ConnectionProfile& p, bool indented) {
    auto row = std::make_unique<ConnRow>();
    row->name = p.name;
    row->colorText = p.colorOverride.empty() ? "#808080" : p.colorOverride;
    const bool viaJump = p.jumpHostId.has_value() || !p.jumpHostRaw.empty();
    row->subtitle = userAtHost(p) + (viaJump ? "  \u2192 via jump host" : "");
    // For "admin" on "db1", port 22 and method "password" the tip reads "admin@db1:22  ·
    // Password". A jump host given as text is named in it; one given by id just adds "via jump
    // host", and the text wins when both are set.
    std::string tip = userAtHost(p) + ":" + std::to_string(p.port) + "  \u00B7  " + authMethodLabel(p.authMethod);
    if (!p.jumpHostRaw.empty()) {
        tip += "  \u00B7  via " + p.jumpHostRaw;
    } else if (p.jumpHostId) {
        tip += "  \u00B7  via jump host";
    }
    row->tooltip = tip;
    const ConnectionRef ref{ConnectionRef::Profile, p.id};
    row->selected = selection_.contains(ref);
    if (indented) row->marginLeft = 16;
    row->onSelect = [this, ref](bool ctrl, bool shift) { onRowSelect(ref, ctrl, shift); };
    const int id = p.id;
    row->onActivate = [this, id] { bus_->publish(Events::ConnectRequest{id}); };
    row->connected = connected_.contains(p.id);
    // The profile is captured by value, so the menu can still use it after a reload has replaced
    // the model's lists. The selection is settled first, so the menu opens with the right rows
    // highlighted.
    row->onContextMenu = [this, p, ref](float x, float y) {
        selectForMenu(ref);
        openProfileMenu(p, x, y);
    };
    // The tree owns the row and rows_ borrows it. Entries are added in display order, which
    // onRowSelect() relies on for ranges.
    rows_.emplace_back(ref, static_cast<ConnRow*>(tree_->addChild(std::move(row))));
}

void ConnectionsView::addS3Row(const S3ConnectionDef& c, bool indented) {
    auto row = std::make_unique<ConnRow>();
    row->name = c.name;
    row->colorText = c.color.empty() ? "#808080" : c.color;
    // The row shows the host alone to stay short, and the tooltip carries the full endpoint and
    // the region.
    row->subtitle = urlHostPart(c.endpointUrl);
    row->tooltip = c.endpointUrl + "  \u00B7  " + c.region;
    row->isObjectStorage = true;
    const ConnectionRef ref{ConnectionRef::ObjectStorage, c.id};
    row->selected = selection_.contains(ref);
    if (indented) row->marginLeft = 16;
    row->onSelect = [this, ref](bool ctrl, bool shift) { onRowSelect(ref, ctrl, shift); };
    const int id = c.id;
    row->onActivate = [this, id] { bus_->publish(Events::ConnectS3Request{id}); };
    row->onContextMenu = [this, c, ref](float x, float y) {
        selectForMenu(ref);
        openS3Menu(c, x, y);
    };
    rows_.emplace_back(ref, static_cast<ConnRow*>(tree_->addChild(std::move(row))));
}

void ConnectionsView::onRowSelect(const ConnectionRef& ref, bool ctrl, bool shift) {
    // The order comes from the rows present, so a Shift range does not take in connections hidden
    // by the search or inside a collapsed group. Group headers are not in rows_ and cannot be
    // selected.
    std::vector<ConnectionRef> order;
    for (const auto& entry : rows_) order.push_back(entry.first);
    selection_.select(ref, ctrl, shift, order);
    // No rebuild: the rows and their click clocks must survive for a second click to be a double click.
    for (auto& [r, row] : rows_) row->selected = selection_.contains(r);
}

void ConnectionsView::selectForMenu(const ConnectionRef& ref) {
    if (!selection_.contains(ref)) onRowSelect(ref, false, false);
}

void ConnectionsView::refreshConnectedDots() {
    if (!connectedSource_) return;
    std::set<int32_t> now = connectedSource_();
    // This runs on every update, so an unchanged set ends it early. A changed one is written into
    // the existing rows without a refill, and rows made later read connected_ when they are built.
    if (now == connected_) return;
    connected_ = std::move(now);
    // The kind is tested as well as the id, because a storage connection may carry the same number
    // as a connected profile.
    for (auto& [ref, row] : rows_) row->connected = ref.kind == ConnectionRef::Profile && connected_.contains(ref.id);
}

// A menu or dialog is open above the tree: its rows must stay alive until it closes.
bool ConnectionsView::safeToRebuild() const {
    if (!context_) return true;
    if (context_->captured()) return false;
    // Only a layer that takes input, does not pass it through and is not closed holds back the
    // refill.
    for (const auto& layer : context_->layers()) {
        if (layer->capturesInput && !layer->passThrough && layer->state != lumo::Overlay::Closed) return false;
    }
    return true;
}

void ConnectionsView::update(lumo::Context& context) {
    context_ = &context;
    refreshConnectedDots();
    if (focusSearchPending_ && searchField_) {
        // The command cleared just the stored text, so a field that was already showing still
        // holds the old search and must be emptied here.
        searchField_->setText("");
        context.setFocus(searchField_);
        focusSearchPending_ = false;
    }
    // When a refill is not possible yet, dirty_ stays set and the next update tries again, so no
    // change is lost.
    if (dirty_ && tree_ && safeToRebuild()) {
        populateTree();
        dirty_ = false;
    }
}

// Looks through the visible lists, so a profile hidden by the current search gives an empty
// result. What it returns is a copy that stays valid after a reload.
std::optional<ConnectionProfile> ConnectionsView::findProfile(int id) const {
    for (const auto& g : model_.visibleGroups()) {
        for (const auto& p : g.profiles) {
            if (p.id == id) return p;
        }
    }
    for (const auto& p : model_.visibleProfiles()) {
        if (p.id == id) return p;
    }
    return std::nullopt;
}

std::string ConnectionsView::displayName(int profileId) const {
    auto p = findProfile(profileId);
    if (!p) return {};
    // A profile without a name goes by its host name; an empty result means the profile was not
    // found.
    return p->name.empty() ? p->hostname : p->name;
}

void ConnectionsView::guarded(const char* what, const std::function<void()>& write) {
    try {
        write();
    } catch (const std::exception& e) {
        spdlog::error("Connections: {} failed: {}", what, e.what());
        // The model does not reload when a write throws, so it is done here, and the refill then
        // replaces whatever the failed action left on screen.
        model_.reload();
        dirty_ = true;
    }
}

void ConnectionsView::notifyS3ConnectionsChanged() { bus_->publish(Events::S3ConnectionsChanged{}); }

lumo::Overlay* ConnectionsView::pushLayer(std::unique_ptr<lumo::Overlay> layer) {
    // A menu may be asked for before the pane has been built or updated, so the current context
    // stands in. With neither, the layer is discarded and the caller gets null.
    lumo::Context* ctx = context_ ? context_ : lumo::Context::current();
    if (!ctx) return nullptr;
    // Those the context no longer holds are forgotten, so the list stays as short as the stack.
    std::erase_if(ownLayers_, [ctx](const lumo::Overlay* own) {
        return std::none_of(ctx->layers().begin(), ctx->layers().end(),
                            [own](const auto& layer) { return layer.get() == own; });
    });
    lumo::Overlay* pushed = ctx->addLayer(std::move(layer));
    if (pushed) ownLayers_.push_back(pushed);
    return pushed;
}

bool ConnectionsView::ownLayerOpen() const {
    lumo::Context* ctx = context_ ? context_ : lumo::Context::current();
    if (!ctx) return false;
    // Only layers pushed through pushLayer() count, unlike in safeToRebuild(), so another view
    // lying over the pane does not stop refreshBeneath(). The search goes through the context's
    // live layers, so a stale address in ownLayers_ is compared but never followed.
    for (const auto& layer : ctx->layers())
        if (layer->state != lumo::Overlay::Closed &&
            std::find(ownLayers_.begin(), ownLayers_.end(), layer.get()) != ownLayers_.end())
            return true;
    return false;
}

} // namespace ovrin
