// The plug-in engine's registry, settings and enablement; activation and the scheduler live in files of their own.
#include "plugins/runtime/PluginEngine.h"

#include "app/CancelToken.h"
#include "app/EventBus.h"
#include "app/MainLoopWake.h"
#include "app/platform/Paths.h"
#include "app/settings/SettingsManager.h"
#include "plugins/runtime/NotifyApi.h"
#include "plugins/runtime/PluginDataStore.h"
#include "plugins/runtime/PluginInstance.h"
#include "plugins/runtime/ProfilePluginConfig.h"
#include "plugins/runtime/TransportLease.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>

namespace ovrin {

namespace {

// Comma-separated ids with blanks around them trimmed; empty entries dropped.
std::vector<std::string> splitIds(const std::string& text) {
    // The loop also runs once with start equal to the text's size, so an empty text or a trailing
    // comma gives one empty entry, which is dropped. For " a, ,b" the entries are " a", " " and
    // "b", and the result is a and b.
    std::vector<std::string> ids;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string::npos) end = text.size();
        std::string entry = text.substr(start, end - start);
        const auto first = entry.find_first_not_of(' ');
        const auto last = entry.find_last_not_of(' ');
        if (first != std::string::npos) ids.push_back(entry.substr(first, last - first + 1));
        // After the last entry end is the text's size, so start goes one past it and the loop ends
        // before substr could be given a position out of range.
        start = end + 1;
    }
    return ids;
}

// The inverse of splitIds. An id comes back unchanged as long as it holds no comma and has no
// blanks at its ends.
std::string joinIds(const std::vector<std::string>& ids) {
    std::string text;
    for (const auto& id : ids) {
        if (!text.empty()) text += ',';
        text += id;
    }
    return text;
}

// A key that cannot be read as a string gives an empty text, which splitIds turns into an empty
// list. The pointer is used unchecked, so callers test it for null first.
std::string readString(const SettingsManager* settings, const std::string& key) {
    try {
        return settings->getString(key);
    } catch (const std::exception&) {
        return {};
    }
}

// The definitions of one plug-in's settings. A "number" default that is not a number gets 0, so one manifest cannot
// stop the registration of the others.
std::vector<SettingDef> settingDefinitions(const PluginMetadata& plugin) {
    std::vector<SettingDef> defs;
    const std::string section = "Plugin: " + plugin.name;
    // The notification switch is offered to plug-ins whose manifest lists that permission, and it
    // starts switched on.
    if (std::find(plugin.permissions.begin(), plugin.permissions.end(), "notifications") != plugin.permissions.end()) {
        SettingDef def;
        def.key = notifyPermissionSettingKey(plugin.id);
        def.label = "Allow notifications";
        def.section = section;
        def.type = SettingType::Bool;
        def.defaultValue = true;
        defs.push_back(std::move(def));
    }
    for (const auto& setting : plugin.settings) {
        SettingDef def;
        // buildConfigLocked puts the same key together when it reads the value, so the two must
        // change as one. Setting "unit" of plug-in "cpu" is stored as "plugin.cpu.unit".
        def.key = "plugin." + plugin.id + "." + setting.key;
        def.label = setting.label;
        def.section = section;
        if (setting.type == "number") {
            def.type = SettingType::Float;
            def.defaultValue = PluginLoader::numberDefault(setting.default_value).value_or(0.0f);
            def.floatMin = -1'000'000.0f;
            def.floatMax = 1'000'000.0f;
        } else if (setting.type == "boolean") {
            def.type = SettingType::Bool;
            // The comparison is exact: "True" or "1" in a manifest gives false.
            def.defaultValue = setting.default_value == "true";
        } else {
            // Any type other than "number" and "boolean" ends up here as text, a misspelt one
            // included.
            def.type = SettingType::String;
            def.defaultValue = setting.default_value;
            def.choices = setting.values;
        }
        defs.push_back(std::move(def));
    }
    return defs;
}

} // namespace

PluginEngine::PluginEngine(EventBus* bus, SettingsManager* settings, NotificationCenter* notifications)
    : PluginEngine(bus, settings, notifications, Options{}) {}

// Empty options pick the defaults: PluginInstance as the factory and plugins.db in the data
// folder. The mailbox's callback wakes the main loop, so that finished runs get published. No
// scheduler thread is started here; that is left to start().
PluginEngine::PluginEngine(EventBus* bus, SettingsManager* settings, NotificationCenter* notifications, Options options)
    : bus_(bus), settings_(settings), notifications_(notifications),
      loads_(PluginLoader(std::move(options.pluginsDir))),
      factory_(options.factory ? std::move(options.factory) : InstanceFactory(&PluginEngine::makePluginInstance)),
      testHostFunctions_(std::move(options.testHostFunctions)),
      cancel_(std::make_shared<CancelToken>()),
      completions_(std::make_shared<Mailbox<Events::PluginCollectionComplete>>(
          [] { MainLoopWake::request(MainLoopWake::Source::PluginScheduler); })) {
    const std::string path =
        options.databasePath.empty() ? pluginDataDir() + "/plugins.db" : std::move(options.databasePath);
    store_ = std::make_shared<PluginDataStore>(path);
    if (bus_) {
        // Both handlers capture this, so the destructor has to unsubscribe them before the members
        // go.
        settingSubscription_ = bus_->subscribe<Events::SettingChanged>(
            [this](const Events::SettingChanged& event) { onSettingChanged(event); });
        profileSubscription_ = bus_->subscribe<Events::ConnectionProfileChanged>(
            [this](const Events::ConnectionProfileChanged& event) {
                applyProfileOverride(event.profileId, event.pluginConfig);
            });
    }
    // The first frame does not wait for the manifests' scripts: the registry lands with a later loop turn.
    loads_.request();
}

// The order matters. Stopping comes first, while the store and the mailbox still take what the
// ending work delivers. Both are held by shared pointers that a thread left behind may keep beyond
// the engine, so they are closed explicitly instead of relying on their last owner to go.
PluginEngine::~PluginEngine() {
    stop();
    if (bus_) {
        bus_->unsubscribe(settingSubscription_);
        bus_->unsubscribe(profileSubscription_);
    }
    completions_->close();
    store_->close();
}

// Returns a copy made under the lock, so a caller may keep it while a later load replaces the
// registry.
std::vector<PluginMetadata> PluginEngine::plugins() const {
    std::lock_guard lock(engineMutex_);
    return registry_;
}

// Besides what the loader reported, the list holds the duplicate ids that setRegistryLocked turned
// down.
std::vector<PluginLoadFailure> PluginEngine::loadFailures() const {
    std::lock_guard lock(engineMutex_);
    return loadFailures_;
}

// The pointer leads into registry_ and is good until the next setRegistryLocked, so it must not be
// kept after the lock is released. Null means that no registered plug-in has the id.
const PluginMetadata* PluginEngine::findLocked(const std::string& pluginId) const {
    auto it = std::find_if(registry_.begin(), registry_.end(), [&](const auto& m) { return m.id == pluginId; });
    return it == registry_.end() ? nullptr : &*it;
}

// Takes no lock itself: landRegistry calls it with engineMutex_ held, and locking that mutex a
// second time on the same thread would deadlock. It goes through the whole registry, so a later
// load hands over the sections of known plug-ins again.
void PluginEngine::registerPluginSettings() {
    if (!settings_) return;
    for (const auto& plugin : registry_) {
        try {
            auto defs = settingDefinitions(plugin);
            if (!defs.empty()) settings_->addSection(std::move(defs));
        } catch (const std::exception& e) {
            spdlog::error("PluginEngine: settings of '{}' not registered: {}", plugin.id, e.what());
        }
    }
}

// "plugins.defaults_applied" remembers the ids already handled, so default_disabled takes effect
// once per id and a user's later choice stands. Call it without engineMutex_, which it locks
// itself.
void PluginEngine::applyFirstInstallDefaults() {
    if (!settings_) return;
    const auto applied = splitIds(readString(settings_, "plugins.defaults_applied"));
    std::set<std::string> seen(applied.begin(), applied.end());
    // Built from the set, so the recorded ids come out sorted and without duplicates, with new
    // ones appended: "b,a,b" and a new "c" become "a,b,c".
    std::vector<std::string> order(seen.begin(), seen.end());
    std::vector<std::string> disableNow;
    bool added = false;
    {
        std::lock_guard lock(engineMutex_);
        for (const auto& plugin : registry_) {
            if (seen.insert(plugin.id).second) {
                added = true;
                order.push_back(plugin.id);
                if (plugin.default_disabled) disableNow.push_back(plugin.id);
            }
        }
    }
    // Done after the lock is released, because setDisabled writes a setting and runs
    // applyDisabledSetting, which works on the panes.
    for (const auto& id : disableNow) {
        setDisabled(id, true);
        spdlog::info("PluginEngine: '{}' disabled by default on first install", id);
    }
    // Rewritten when an id is new or the text held one twice. Comparing counts alone misses a new id that comes
    // with a duplicate: the new id went unrecorded and was disabled again at the next start, after the user had
    // enabled it.
    if (added || order.size() != applied.size()) settings_->set("plugins.defaults_applied", joinIds(order));
}

// Without a settings manager no plug-in counts as disabled. The setting is read and split on each
// call, so a change to its text counts at once.
bool PluginEngine::isDisabled(const std::string& pluginId) const {
    if (!settings_) return false;
    const auto ids = splitIds(readString(settings_, "plugins.disabled"));
    return std::find(ids.begin(), ids.end(), pluginId) != ids.end();
}

void PluginEngine::setDisabled(const std::string& pluginId, bool disabled) {
    if (!settings_) return;
    auto ids = splitIds(readString(settings_, "plugins.disabled"));
    // Erasing before appending keeps an id in the list at most once, however often it is disabled:
    // disabling a in "a,b,a" gives "b,a". Enabling an id that is not listed leaves the others as
    // they are.
    std::erase(ids, pluginId);
    if (disabled) ids.push_back(pluginId);
    // The change event brings the panes in line; without a bus to carry it, the call below does.
    settings_->set("plugins.disabled", joinIds(ids));
    applyDisabledSetting();
}

void PluginEngine::setRegistryLocked(std::vector<PluginMetadata> loaded, std::vector<PluginLoadFailure> failures) {
    // Replaced before the loop below, which appends the duplicates to the new list.
    loadFailures_ = std::move(failures);
    // An id keys a plug-in's rows, settings, segment and panel: a second folder declaring the same id would run beside
    // the first on every pane and overwrite its data. The first folder listed keeps the id; the others are failures.
    registry_.clear();
    std::set<std::string> seen;
    for (auto& plugin : loaded) {
        if (seen.insert(plugin.id).second) {
            registry_.push_back(std::move(plugin));
            continue;
        }
        const std::filesystem::path script(plugin.script_path);
        const std::string error = "Duplicate plugin id '" + plugin.id + "'";
        spdlog::warn("PluginEngine: {} in {}; the first folder with it is used", error, script.parent_path().string());
        // The failure goes under the folder's name, since the id belongs to another folder: a
        // script at "plugins/cpu2/main.lua" is listed as "cpu2".
        loadFailures_.push_back({script.parent_path().filename().string(), plugin.script_path, error});
    }
}

uint64_t PluginEngine::discoverNewPlugins() { return loads_.request(); }

void PluginEngine::landRegistry(PluginLoaderWorker::Result result) {
    // A failed read returns before registryLanded_ is set, so the next one that succeeds still
    // counts as the first.
    if (!result.error.empty()) {
        spdlog::error("PluginEngine: reading the plugins failed, the list stays as it was: {}", result.error);
        return;
    }
    const bool first = !registryLanded_;
    registryLanded_ = true;
    std::vector<std::string> added;
    size_t available = 0;
    {
        // The swap and the settings' registration share one lock. The ids from before the swap are
        // kept to tell which plug-ins are new; on the first load that is all of them.
        std::lock_guard lock(engineMutex_);
        std::set<std::string> before;
        for (const auto& plugin : registry_) before.insert(plugin.id);
        setRegistryLocked(std::move(result.plugins), std::move(result.failures));
        registerPluginSettings();
        for (const auto& plugin : registry_) {
            if (!before.contains(plugin.id)) added.push_back(plugin.id);
        }
        available = registry_.size();
    }
    if (first) spdlog::info("PluginEngine: {} plugins available", available);
    // Must follow the locked block, as it takes the lock itself, and precede the loop below, whose
    // isDisabled reads the setting written here. Otherwise a plug-in disabled by default would be
    // added to the panes first.
    applyFirstInstallDefaults();
    // Panes connected before the first load get their instances here, like those of a plug-in installed later.
    for (const auto& id : added) {
        if (!isDisabled(id)) addToPanes(id);
        if (!first) spdlog::info("PluginEngine: discovered new plugin '{}'", id);
    }
}

// One row for each built instance of the plug-in. Builds still waiting in a pane's pending list
// give none, and the rows follow the map's order, which is unspecified.
std::vector<PluginPaneStatus> PluginEngine::pluginStatus(const std::string& pluginId) const {
    std::vector<PluginPaneStatus> rows;
    std::lock_guard lock(engineMutex_);
    const auto now = std::chrono::steady_clock::now();
    for (const auto& [paneId, pane] : panes_) {
        for (const auto& instance : pane.instances) {
            if (instance->metadata().id != pluginId) continue;
            const PluginHealth health = instance->health(8);
            PluginPaneStatus row;
            row.paneId = static_cast<int32_t>(paneId);
            row.state = instance->state();
            row.consecutiveFailures = health.consecutiveFailures;
            row.lastError = health.lastError;
            row.successRatio = health.successRatio;
            row.recordedRuns = health.recordedRuns;
            if (health.nextRetry > now) {
                const std::chrono::duration<double> wait = health.nextRetry - now;
                // Rounded up, so a retry still ahead shows at least 1: 0.2 s gives 1 and 4.2 s
                // gives 5. A retry time already reached leaves the field at 0.
                row.retryInSeconds = static_cast<int32_t>(std::ceil(wait.count()));
            }
            row.recentFailures = health.recentFailures;
            rows.push_back(std::move(row));
        }
    }
    return rows;
}

PluginEngine::InstancePtr PluginEngine::makePluginInstance(const PluginMetadata& metadata,
                                                           const ConnectionProfile& profile,
                                                           const InstanceContext& context) {
    return std::make_shared<PluginInstance>(metadata, profile, context);
}

// Instances keep running, so new rows may appear right after the clearing.
void PluginEngine::clearData(const std::string& pluginId) {
    if (!store_) return;
    store_->clearPlugin(pluginId);
    spdlog::info("PluginEngine: cleared data for plugin '{}'", pluginId);
}

// For callers that do not hold engineMutex_; code already under it must use buildConfigLocked,
// since the mutex is not recursive.
nlohmann::json PluginEngine::buildPluginConfig(const PluginMetadata& metadata, const nlohmann::json& profileConfig) const {
    std::lock_guard lock(engineMutex_);
    return buildConfigLocked(metadata, profileConfig);
}

nlohmann::json PluginEngine::buildConfigLocked(const PluginMetadata& metadata, const nlohmann::json& profileConfig) const {
    nlohmann::json config = nlohmann::json::object();
    // The passed metadata gives just the id; the settings come from the registry's entry. An id
    // that is not registered gets an empty object, without "_vars".
    const PluginMetadata* entry = findLocked(metadata.id);
    if (!settings_ || !entry) return config;
    for (const auto& setting : entry->settings) {
        // A value in the connection's profile wins over the global setting, which is then not
        // read.
        if (auto value = profilePluginSetting(profileConfig, entry->id, setting.key)) {
            config[setting.key] = std::move(*value);
            continue;
        }
        const std::string key = "plugin." + entry->id + "." + setting.key;
        try {
            // The getters follow the types chosen in settingDefinitions. The right side is
            // evaluated before the key is created, so a getter that throws leaves no null entry
            // behind.
            if (setting.type == "number") {
                config[setting.key] = settings_->getFloat(key);
            } else if (setting.type == "boolean") {
                config[setting.key] = settings_->getBool(key);
            } else {
                config[setting.key] = settings_->getString(key);
            }
        } catch (const std::exception&) {
            // an undefined key or one of another type is left out
        }
    }
    // Written last, so it replaces a setting that has "_vars" as its key.
    config["_vars"] = profilePluginVars(profileConfig);
    return config;
}

} // namespace ovrin
