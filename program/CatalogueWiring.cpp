#include "program/CatalogueWiring.h"

#include "app/commands/CommandRegistry.h"

namespace ovrin {

namespace {
constexpr const char* kCheckCommand = "plugins.check_for_updates";
} // namespace

CatalogueWiring::CatalogueWiring(Services s)
    : commands_(s.commands), index_(s.settings), updates_(s.settings, &s.engine) {
    index_.loadCached();
    updates_.start();
    commands_.add(kCheckCommand, "Plugins", "Check for Plugin Updates",
                  "Probe each URL-installed plugin's source URL for a newer version", [this] { updates_.checkNow(); });
}

CatalogueWiring::~CatalogueWiring() {
    commands_.unregisterCommand(kCheckCommand);
    stop();
}

void CatalogueWiring::tick() {
    if (stopped_) return;
    index_.tick();
    updates_.tick();
}

void CatalogueWiring::stop() {
    stopped_ = true;
    updates_.shutdown();
    index_.stop();
}

} // namespace ovrin
