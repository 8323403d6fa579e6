/*
 * Drives the catalogue index and the update checker from one tick. The index advances from the
 * first tick, the checker only once the engine's registry has loaded. After stop, tick does
 * nothing.
 */
#include "program/CatalogueWiring.h"

#include "app/commands/CommandRegistry.h"
#include "app/platform/Paths.h"
#include "plugins/runtime/PluginEngine.h"
#include "plugins/catalogue/PackageSwap.h"

#include <spdlog/spdlog.h>

namespace ovrin {

namespace {
constexpr const char* kCheckCommand = "plugins.check_for_updates";
} // namespace

void CatalogueWiring::recoverInterruptedInstalls() {
    try {
        recoverInterruptedSwaps(configDir() + "/staging");
    } catch (const std::exception& e) {
        // A failed recovery is logged and start-up goes on.
        spdlog::warn("Package install: could not check for interrupted installs: {}", e.what());
    }
}

CatalogueWiring::CatalogueWiring(Services s)
    : commands_(s.commands), engine_(s.engine), index_(s.settings), updates_(s.settings, &s.engine) {
    index_.loadCached();
    commands_.add(kCheckCommand, "Plugins", "Check for Plugin Updates",
                  "Probe each URL-installed plugin's source URL for a newer version", [this] { updates_.checkNow(); });
}

CatalogueWiring::~CatalogueWiring() {
    // The command's callback holds this object's pointer, so it goes before the members it would
    // use are shut down.
    commands_.unregisterCommand(kCheckCommand);
    stop();
}

void CatalogueWiring::tick() {
    if (stopped_) return;
    index_.tick();
    // The launch probe asks about the installed plug-ins: it waits for the engine's first read of them.
    if (engine_.registryLoad() == 0) return;
    // start runs once, on the first tick that finds the registry loaded; later ticks only call the
    // checker's tick.
    if (!launchProbed_) {
        launchProbed_ = true;
        updates_.start();
    }
    updates_.tick();
}

void CatalogueWiring::stop() {
    stopped_ = true;
    updates_.shutdown();
    index_.stop();
}

} // namespace ovrin
