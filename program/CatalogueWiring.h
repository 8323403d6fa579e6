#pragma once

#include "plugins/catalogue/MarketplaceIndex.h"
#include "plugins/catalogue/PluginUpdateChecker.h"

namespace ovrin {

class CommandRegistry;
class PluginEngine;
class SettingsManager;

// The plug-in catalogue joined to the program: the catalogue index from its cache, and the update checker, which
// probes at launch when "plugins.update_check.enabled" (once the engine's first read of the plug-ins landed, so the
// probe sees them) and again every "plugins.update_check.interval_hours";
// "plugins.check_for_updates" probes at once. Built after the plug-in engine, ticked once per loop turn, stopped
// before the engine is. UI thread only.
class CatalogueWiring final {
public:
    struct Services {
        SettingsManager& settings;
        PluginEngine& engine;
        CommandRegistry& commands;
    };

    // At start, before any plug-in or screensaver is loaded (the instance lock held): an install a killed process
    // left half-way is completed or undone, and the staging folder is emptied.
    static void recoverInterruptedInstalls();

    explicit CatalogueWiring(Services services);
    // Stops (again, when quit already did) and takes the command away.
    ~CatalogueWiring();
    CatalogueWiring(const CatalogueWiring&) = delete;
    CatalogueWiring& operator=(const CatalogueWiring&) = delete;

    // Once per main-loop iteration: applies a finished fetch or probe, and starts a probe when one is due.
    void tick();
    // At quit, before the plug-in engine stops: a fetch or probe in flight is cancelled and joined (within 2 s).
    void stop();

    MarketplaceIndex& index() { return index_; }
    PluginUpdateChecker& updates() { return updates_; }

private:
    CommandRegistry& commands_;
    PluginEngine& engine_;
    MarketplaceIndex index_;
    PluginUpdateChecker updates_;
    bool stopped_ = false;
    bool launchProbed_ = false;
};

} // namespace ovrin
