/*
 * Reads the profiles once, makes a row for each in a new column, then attaches the callbacks in a
 * second pass, when the list of siblings is complete. Selecting a row changes only flags in the
 * rows; activating one publishes the profile's id on the event bus. The activation callbacks
 * capture this object, so it must outlive the column it built.
 */
#include "shell/ConnectionListSidebar.h"

#include "app/EventBus.h"
#include "app/Events.h"
#include "connections/ConnectionDb.h"
#include "connections/ui/ConnRow.h"
#include "lumo/Box.h"
#include "lumo/controls/Label.h"

#include <spdlog/spdlog.h>

#include <exception>
#include <vector>

namespace ovrin {

namespace {

std::string userAndHost(const ConnectionProfile& p) {
    return p.username.empty() ? p.hostname : p.username + "@" + p.hostname;
}

} // namespace

std::unique_ptr<lumo::Widget> ConnectionListSidebar::build() {
    auto column = lumo::makeBox();
    column->flex = 1;
    column->setPadding(8);
    column->gap = 2;
    lumo::addLabel(*column, "Connections", 1.2f);
    std::vector<ConnectionProfile> profiles;
    // A failed read is logged and leaves the vector empty, so the column then shows the same label
    // as for an empty database.
    try {
        profiles = connections_.allProfiles();
    } catch (const std::exception& e) {
        spdlog::error("Sidebar: could not read the connection profiles: {}", e.what());
    }
    if (profiles.empty()) lumo::addLabel(*column, "No saved connections.", 1.0f)->colorKey = "textDim";
    std::vector<ConnRow*> rows;
    for (const auto& p : profiles) {
        auto row = std::make_unique<ConnRow>();
        ConnRow* raw = row.get();
        column->addChild(std::move(row));
        raw->name = p.name;
        raw->colorText = p.colorOverride.empty() ? "#808080" : p.colorOverride;
        raw->subtitle = userAndHost(p);
        if (p.jumpHostId || !p.jumpHostRaw.empty()) raw->subtitle += "  \u2192 via jump host";
        raw->tooltip = userAndHost(p) + ":" + std::to_string(p.port) + "  \u00b7  " + authMethodLabel(p.authMethod);
        // The typed jump host wins over the id; with only an id the tooltip gives no host name.
        if (!p.jumpHostRaw.empty()) {
            raw->tooltip += "  \u00b7  via " + p.jumpHostRaw;
        } else if (p.jumpHostId) {
            raw->tooltip += "  \u00b7  via jump host";
        }
        rows.push_back(raw);
    }
    // The rows live as long as the column; each callback reaches its siblings only through this shared list.
    auto shared = std::make_shared<std::vector<ConnRow*>>(std::move(rows));
    for (size_t i = 0; i < shared->size(); ++i) {
        ConnRow* row = (*shared)[i];
        // Rows and profiles were filled in the same order, so index i means the same connection in
        // both.
        const int id = profiles[i].id;
        row->onSelect = [shared, row](bool, bool) {
            for (ConnRow* other : *shared) other->selected = other == row;
        };
        row->onActivate = [this, id] { bus_.publish(Events::ConnectRequest{id}); };
    }
    return column;
}

} // namespace ovrin
