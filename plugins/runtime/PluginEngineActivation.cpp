// Per-pane activation: instances created and dropped as panes connect and close, plug-ins are enabled and
// disabled, and profiles change their plug-in configuration.
#include "plugins/runtime/PluginEngine.h"

#include "plugins/runtime/ProfilePluginConfig.h"
#include "plugins/runtime/TransportLease.h"
#include "ssh/SshTransport.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <random>

namespace ovrin {

namespace {

// The sort is stable, so segments with equal order keep the sequence in which they were added:
// orders 2 (a), 1 (b), 2 (c) come out as b, a, c. Callers pass a pane's segment list while holding
// its status lock.
void sortByOrder(std::vector<StatusBarSegment>& segments) {
    std::stable_sort(segments.begin(), segments.end(), [](const auto& a, const auto& b) { return a.order < b.order; });
}

} // namespace

// Takes engineMutex_ and forwards. Code that already holds the mutex calls shouldRunLocked
// directly, as the loops below do.
bool PluginEngine::shouldRunOnProfile(const PluginMetadata& metadata, const ConnectionProfile& profile) const {
    std::lock_guard lock(engineMutex_);
    return shouldRunLocked(metadata, profile);
}

// The caller holds engineMutex_. The checks run from strongest to weakest: incompatibility refuses
// outright, then the profile's own setting decides, and the global disabled list counts only when
// the profile says nothing. A compatible plug-in that is disabled globally but enabled in the
// profile therefore runs on that profile's panes.
bool PluginEngine::shouldRunLocked(const PluginMetadata& metadata, const ConnectionProfile& profile) const {
    // The metadata passed in may be the copy held by an instance or a queued build, so the entry
    // found under its id is checked as well as the copy. An id with no entry is not refused here.
    if (const PluginMetadata* entry = findLocked(metadata.id); entry && !entry->compatible) return false;
    if (!metadata.compatible) return false;
    const auto parsed = parseProfilePluginConfig(profile.pluginConfig);
    if (auto enabled = profilePluginEnabled(parsed.config, metadata.id)) return *enabled;
    return !isDisabled(metadata.id);
}

// The segment takes the plug-in's id as its own. addPlaceholder uses that id to detect duplicates
// and removePluginOutputs uses it to find what to erase, so the two ids must stay equal.
StatusBarSegment PluginEngine::placeholder(const PluginMetadata& metadata) {
    StatusBarSegment segment;
    segment.id = metadata.id;
    segment.label = metadata.name;
    segment.value = "\u2014";
    segment.icon = metadata.icon;
    segment.order = metadata.statusbar_order;
    segment.pending = true;
    return segment;
}

// Queued builds count as well as live instances. Otherwise a second pass made before the scheduler
// has built the first request would queue the same plug-in twice.
bool PluginEngine::runsPlugin(const PaneState& pane, const std::string& pluginId) {
    const auto same = [&](const auto& i) { return i->metadata().id == pluginId; };
    return std::any_of(pane.instances.begin(), pane.instances.end(), same) ||
           std::any_of(pane.pending.begin(), pane.pending.end(),
                       [&](const PendingBuild& p) { return p.metadata.id == pluginId; });
}

void PluginEngine::dropPending(PaneState& pane, const std::string& pluginId) {
    // A build already on a worker finds its ticket gone and drops what it made.
    std::erase_if(pane.pending, [&](const PendingBuild& p) { return p.metadata.id == pluginId; });
}

// An empty factory and a factory that throws a std::exception both give nullptr, so the caller has
// to check the result before using it.
PluginEngine::InstancePtr PluginEngine::createInstance(const InstanceFactory& factory, const PluginMetadata& metadata,
                                                       const ConnectionProfile& profile,
                                                       const InstanceContext& context) {
    if (!factory) return nullptr;
    try {
        return factory(metadata, profile, context);
    } catch (const std::exception& e) {
        spdlog::error("PluginEngine: cannot start '{}': {}", metadata.id, e.what());
        return nullptr;
    }
}

// The caller holds engineMutex_, which guards the ticket counter and the pane, and must wake the
// scheduler afterwards, since nothing here does. Each build gets a fresh ticket, so a dropped
// build and a later one for the same plug-in stay distinct.
void PluginEngine::queueBuildLocked(PaneState& pane, const PluginMetadata& metadata,
                                    const nlohmann::json& profileConfig, TimePoint due) {
    PendingBuild pending;
    pending.ticket = nextTicket_++;
    pending.metadata = metadata;
    // The configuration is fixed at queue time, so a profile change that arrives before the build
    // has to rewrite it, as applyProfileOverride does.
    pending.config = buildConfigLocked(metadata, profileConfig);
    pending.due = due;
    pane.pending.push_back(std::move(pending));
}

// An unknown pane id gives false, just like a pane whose queue is empty.
bool PluginEngine::hasPendingBuilds(uint32_t paneId) const {
    std::lock_guard lock(engineMutex_);
    const auto it = panes_.find(paneId);
    return it != panes_.end() && !it->second.pending.empty();
}

// Prepares the whole pane state locally and stores it last, so no half-filled entry is ever in
// panes_. Nothing is instantiated here, only queued. The status and panel pointers are kept raw
// and written through by later calls, so both must stay valid for as long as the pane has its
// entry.
void PluginEngine::activateForPane(uint32_t paneId, int32_t profileId, SshTransport* transport,
                                   const ConnectionProfile& profile, PaneStatusBarData* status,
                                   PanePluginViewData* panel) {
    if (!running_.load()) return;
    // Declared outside the locked block so that the instances of a replaced pane are released
    // after engineMutex_ is free.
    PaneState replaced;
    {
        std::lock_guard lock(engineMutex_);
        PaneState pane;
        pane.status = status;
        pane.panel = panel;
        // Every activation makes its own lease, so revoking the one of a replaced pane leaves the
        // new pane's access intact.
        pane.lease = std::make_shared<TransportLease>(transport);
        pane.hasTransport = transport != nullptr;
        pane.profile = profile;
        // Profile 7 gives key 7, while pane 12 without a profile gives -12. The negative sign is
        // what later marks the stored data for dropping.
        pane.connectionKey = profileId != 0 ? profileId : -static_cast<int32_t>(paneId);
        // Rows a quick-connect pane of this id left (a run that ended after its pane went, a crash) are not this
        // pane's: they go before any of its instances runs.
        if (pane.connectionKey < 0) connectionDrops_.push(pane.connectionKey);
        const auto now = std::chrono::steady_clock::now();
        std::mt19937 random{std::random_device{}()};
        // Each build falls due 0 to 2000 ms from now, both ends included. Draws of 150 and 1800
        // put two plug-ins 1.65 seconds apart instead of starting them together.
        std::uniform_int_distribution<int> spread(0, 2000);
        const auto parsed = parseProfilePluginConfig(profile.pluginConfig);
        for (const auto& plugin : registry_) {
            // Built on the pool: building runs the plug-in's top level, which may wait on the server.
            if (shouldRunLocked(plugin, profile))
                queueBuildLocked(pane, plugin, parsed.config, now + std::chrono::milliseconds(spread(random)));
        }
        if (status && transport) {
            const SessionAlgorithms algorithms = transport->sessionAlgorithms();
            // The lock order is engineMutex_ first, then the status lock. Code holding the status
            // lock must not call into the engine, or the two threads can deadlock.
            std::lock_guard statusLock(status->lock);
            status->host = profile.hostname;
            status->cipher = algorithms.cipher;
            status->mac = algorithms.mac;
            status->keyExchange = algorithms.kex;
            status->hostKey = algorithms.hostKey;
            // Segments left from an earlier session go first, so the placeholders neither
            // duplicate them nor sit beside stale values.
            status->segments.clear();
            for (const auto& plugin : registry_) {
                if (plugin.statusbar && shouldRunLocked(plugin, profile)) status->segments.push_back(placeholder(plugin));
            }
            sortByOrder(status->segments);
        }
        // The connection named is the key its data is stored under, as in the "activated" line: a quick-connect
        // pane has no profile and keeps its own (the pane id, negated).
        spdlog::info("PluginEngine: activating {} plugins for pane {} (connection {})", pane.pending.size(), paneId,
                     pane.connectionKey);
        // Nothing to build: the activation is complete now.
        if (pane.pending.empty()) {
            pane.announced = true;
            spdlog::info("PluginEngine: activated 0 plugins for pane {} (connection {})", paneId, pane.connectionKey);
        }
        // The old state is moved out before its slot is overwritten. Assigning over it directly
        // would destroy its instances under the lock and lose the lease that still has to be
        // revoked.
        if (auto it = panes_.find(paneId); it != panes_.end()) replaced = std::move(it->second);
        panes_[paneId] = std::move(pane);
        wakeScheduler();
    }
    // The lease is null when the pane id had no earlier entry.
    if (replaced.lease) replaced.lease->revoke();
}

// An id without an entry returns at once, so a repeated call does nothing. The entry leaves panes_
// under the lock, and the revocation and the release of its instances follow outside it.
void PluginEngine::deactivateForPane(uint32_t paneId) {
    PaneState gone;
    {
        std::lock_guard lock(engineMutex_);
        auto it = panes_.find(paneId);
        if (it == panes_.end()) return;
        spdlog::info("PluginEngine: deactivated plugins for pane {}", paneId);
        gone = std::move(it->second);
        panes_.erase(it);
        // Dropped by the scheduler once the run in progress, if any, has ended.
        if (gone.connectionKey < 0) connectionDrops_.push(gone.connectionKey);
    }
    wakeScheduler();
    // From here no plug-in touches the pane's transport: a call waiting on it gives up within one wait slice.
    gone.lease->revoke();
}

namespace {

// A null status is ignored. A segment that already has this id is left alone, so a value on
// display is not replaced by the dash.
void addPlaceholder(PaneStatusBarData* status, const StatusBarSegment& segment) {
    if (!status) return;
    std::lock_guard statusLock(status->lock);
    if (std::any_of(status->segments.begin(), status->segments.end(), [&](const auto& s) { return s.id == segment.id; }))
        return;
    status->segments.push_back(segment);
    sortByOrder(status->segments);
}

} // namespace

// Queues the plug-in on each connected pane that lacks it and whose profile allows it. Builds are
// due at once, without the random spread used at activation. The lock is held throughout because
// the plug-in pointer was looked up under it.
void PluginEngine::addToPanes(const std::string& pluginId) {
    std::lock_guard lock(engineMutex_);
    const PluginMetadata* plugin = findLocked(pluginId);
    if (!plugin) return;
    const auto now = std::chrono::steady_clock::now();
    for (auto& [paneId, pane] : panes_) {
        if (runsPlugin(pane, pluginId) || !pane.hasTransport || !shouldRunLocked(*plugin, pane.profile)) continue;
        queueBuildLocked(pane, *plugin, parseProfilePluginConfig(pane.profile.pluginConfig).config, now);
        if (plugin->statusbar) addPlaceholder(pane.status, placeholder(*plugin));
        spdlog::info("PluginEngine: adding '{}' to pane {}", pluginId, paneId);
    }
    wakeScheduler();
}

// Brings every pane in line with the current settings in both directions: what may no longer run
// is removed from instances and queue, then what may now run is queued. A plug-in the profile
// enables explicitly stays even when it is disabled globally.
void PluginEngine::applyDisabledSetting() {
    std::vector<InstancePtr> released;
    {
        std::lock_guard lock(engineMutex_);
        const auto now = std::chrono::steady_clock::now();
        for (auto& [paneId, pane] : panes_) {
            // Walking backwards keeps the indexes valid, since an erase shifts only entries
            // already visited. With three instances i takes 2, 1, 0, and with none the test fails
            // before the body runs.
            for (size_t i = pane.instances.size(); i-- > 0;) {
                if (shouldRunLocked(pane.instances[i]->metadata(), pane.profile)) continue;
                // The id is copied because after the removal this index holds another instance or
                // none.
                const std::string id = pane.instances[i]->metadata().id;
                removeInstanceAt(pane, i, released);
                removePluginOutputs(pane, id);
                spdlog::info("PluginEngine: removed '{}' from pane {}", id, paneId);
            }
            const ConnectionProfile& profile = pane.profile;
            std::erase_if(pane.pending, [&](const PendingBuild& p) { return !shouldRunLocked(p.metadata, profile); });
            // Removal applies to every pane, but new builds are queued only where there is a
            // transport.
            if (!pane.hasTransport) continue;
            const auto profileConfig = parseProfilePluginConfig(pane.profile.pluginConfig).config;
            for (const auto& plugin : registry_) {
                if (runsPlugin(pane, plugin.id) || !shouldRunLocked(plugin, pane.profile)) continue;
                queueBuildLocked(pane, plugin, profileConfig, now);
                if (plugin.statusbar) addPlaceholder(pane.status, placeholder(plugin));
                spdlog::info("PluginEngine: adding '{}' to pane {}", plugin.id, paneId);
            }
        }
    }
    wakeScheduler();
    // The instances removed go here, after the lock; one the scheduler is running goes when its run ends.
}

// instances, nextDue and controls are parallel: one index means the same plug-in in all three, so
// they must be erased together. The instance moves to the caller's list, which has to outlive the
// lock so that no plug-in is destroyed while it is held.
void PluginEngine::removeInstanceAt(PaneState& pane, size_t index, std::vector<InstancePtr>& released) {
    released.push_back(std::move(pane.instances[index]));
    pane.instances.erase(pane.instances.begin() + static_cast<std::ptrdiff_t>(index));
    pane.nextDue.erase(pane.nextDue.begin() + static_cast<std::ptrdiff_t>(index));
    pane.controls.erase(pane.controls.begin() + static_cast<std::ptrdiff_t>(index));
}

// Removes the plug-in whatever the settings say. Outputs are cleared even on panes without an
// instance, because a build that was only queued may already have a placeholder on show.
void PluginEngine::removeFromAllPanes(const std::string& pluginId) {
    std::vector<InstancePtr> released;
    {
        std::lock_guard lock(engineMutex_);
        for (auto& [paneId, pane] : panes_) {
            for (size_t i = pane.instances.size(); i-- > 0;) {
                if (pane.instances[i]->metadata().id == pluginId) removeInstanceAt(pane, i, released);
            }
            dropPending(pane, pluginId);
            removePluginOutputs(pane, pluginId);
        }
        spdlog::info("PluginEngine: removed '{}' from all active panes", pluginId);
    }
}

// Called with engineMutex_ held. Either output may be null for a pane, so each is checked
// separately.
void PluginEngine::removePluginOutputs(PaneState& pane, const std::string& pluginId) {
    if (pane.status) {
        std::lock_guard lock(pane.status->lock);
        std::erase_if(pane.status->segments, [&](const auto& s) { return s.id == pluginId; });
    }
    if (pane.panel) pane.panel->removePlugin(pluginId);
}

// Applies a changed plug-in configuration to every open pane of the profile. A plug-in that may
// still run gets its new settings, one that may not is removed with its outputs, and one newly
// allowed is queued. Panes of other profiles are untouched.
void PluginEngine::applyProfileOverride(int32_t profileId, const std::string& pluginConfig) {
    std::vector<InstancePtr> released;
    {
        std::lock_guard lock(engineMutex_);
        for (auto& [paneId, pane] : panes_) {
            if (pane.profile.id != profileId) continue;
            // Stored before any check, because shouldRunLocked reads the configuration from the
            // pane's profile and would otherwise decide by the old one.
            pane.profile.pluginConfig = pluginConfig;
            const auto parsed = parseProfilePluginConfig(pluginConfig);
            for (size_t i = pane.instances.size(); i-- > 0;) {
                const PluginMetadata metadata = pane.instances[i]->metadata();
                if (shouldRunLocked(metadata, pane.profile)) {
                    // The instance may be running now: its new configuration goes through the scheduler.
                    configRequests_.push({paneId, metadata.id, buildConfigLocked(metadata, parsed.config), false});
                    continue;
                }
                spdlog::info("PluginEngine: deactivating '{}' on pane {} (profile override)", metadata.id, paneId);
                removePluginOutputs(pane, metadata.id);
                removeInstanceAt(pane, i, released);
            }
            // Queued builds still carry the configuration computed when they were queued, so they
            // are refreshed here and start with the new one.
            for (auto& pending : pane.pending) pending.config = buildConfigLocked(pending.metadata, parsed.config);
            // A lambda may not name a structured binding (C++20 as clang 14 reads it): the pane goes by reference.
            PaneState& state = pane;
            // The predicate also clears the outputs of each build it drops, so no placeholder
            // stays behind for a plug-in that will not start.
            std::erase_if(pane.pending, [&](const PendingBuild& p) {
                if (shouldRunLocked(p.metadata, state.profile)) return false;
                removePluginOutputs(state, p.metadata.id);
                return true;
            });
            if (!pane.hasTransport) continue;
            const auto now = std::chrono::steady_clock::now();
            for (const auto& plugin : registry_) {
                if (runsPlugin(pane, plugin.id) || !shouldRunLocked(plugin, pane.profile)) continue;
                queueBuildLocked(pane, plugin, parsed.config, now);
                spdlog::info("PluginEngine: activating '{}' on pane {} (profile override)", plugin.id, paneId);
            }
        }
        // One wake-up covers both the configuration requests and the builds queued in the loop.
        wakeScheduler();
    }
}

} // namespace ovrin
