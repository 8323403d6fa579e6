// Object-storage tabs: one per saved connection, opened from the sidebar, the palette or a restored session.
#include "terminal/tabs/TabManager.h"

#include "app/Events.h"
#include "app/platform/LogEscape.h"
#include "connections/ConnectionDb.h"
#include "connections/ConnectionSecrets.h"
#include "terminal/tabs/ObjectStorageTab.h"

#include <spdlog/spdlog.h>

#include <exception>

namespace ovrin {

// Opens an object-storage tab for a saved connection, or brings forward the tab already open for
// it. The connection record, the tab factory and the secret are fetched in that order, and the tab
// list is touched only once the content exists. The returned tab id is 0 when the connection is
// not found or no factory is wired, which callers such as restoreSession test for.
void TabManager::onConnectS3Request(const Events::ConnectS3Request& e) { openS3Tab(e.connectionId); }

uint32_t TabManager::openS3Tab(int connectionId, std::optional<std::string> location) {
    auto connection = connections_.getS3Connection(connectionId);
    if (!connection) {
        spdlog::error("openS3Tab: connection {} not found", connectionId);
        return 0;
    }
    for (const auto& tab : tabs()) {
        auto* storage = dynamic_cast<ObjectStorageTab*>(tab->content.get());
        // Tabs of other kinds fail the cast and are passed over. A match returns early, so a
        // location is applied to newly made tabs only.
        if (storage && storage->connectionId() == connectionId) {
            activateTab(tab->id);
            return tab->id;
        }
    }
    if (!s3Factory_.makeTab) {
        spdlog::error("openS3Tab: no object storage pane wired");
        return 0;
    }
    std::string secret;
    try {
        // A missing secret and a failed read both leave the text empty, and the tab opens either
        // way.
        secret = loadS3Secret(connections_, credentials_, connectionId).value_or(std::string());
    } catch (const std::exception& e) {
        // The pane then says that no secret is saved, which is what the user can act on.
        spdlog::warn("openS3Tab: the secret of connection {} could not be read: {}", connectionId,
                     escapeForLog(e.what()));
    }
    auto content = s3Factory_.makeTab(*connection, std::move(secret), &releasedTextures_);
    if (location) content->setInitialLocation(std::move(*location));
    auto entry = std::make_unique<TabEntry>();
    entry->title = connection->name;
    entry->color = connection->color;
    entry->content = std::move(content);
    const uint32_t tabId = tabs_.add(std::move(entry), true);
    spdlog::info("Opened object storage tab for '{}'", escapeForLog(connection->name));
    return tabId;
}

} // namespace ovrin
