/*
 * Moves a pane's set of open panels between its shared data and one JSON setting that holds all
 * profiles. Opening a pane loads the set and installs the save callback; a toggle then changes the
 * set under the lock and passes a copy to that callback, which rewrites the profile's entry. Each
 * change to the set also raises the generation counter while the lock is held.
 */
#include "terminal/tabs/PluginPanelState.h"

#include "app/PanePluginViewData.h"
#include "app/settings/SettingsManager.h"

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <exception>
#include <vector>

namespace ovrin {

namespace {

constexpr const char* kKey = "views.plugin_panel_state";

// The setting's text; "{}" where the settings lack the key (a store made without the plug-in section).
std::string stateText(const SettingsManager& settings) {
    try {
        return settings.getString(kKey);
    } catch (const std::exception&) {
        return "{}";
    }
}

nlohmann::json parseObject(const std::string& text) {
    // With exceptions off, bad JSON comes back as a discarded value, which the check below turns
    // into an empty object.
    nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return nlohmann::json::object();
    return doc;
}

} // namespace

PluginPanelSet loadPluginPanelState(const SettingsManager& settings, int profileId) {
    PluginPanelSet out;
    if (profileId <= 0) return out;
    const nlohmann::json doc = parseObject(stateText(settings));
    const auto it = doc.find(std::to_string(profileId));
    if (it == doc.end() || !it->is_array()) return out;
    for (const auto& element : *it)
        if (element.is_string()) out.insert(element.get<std::string>());
    return out;
}

void savePluginPanelState(SettingsManager& settings, int profileId, const PluginPanelSet& open) {
    if (profileId <= 0) return;
    // The whole object is read again and written back, so the entries of other profiles survive.
    nlohmann::json doc = parseObject(stateText(settings));
    const std::string key = std::to_string(profileId);
    if (open.empty()) {
        doc.erase(key);
    } else {
        // Sorted, so the same panels always write the same text.
        std::vector<std::string> ids(open.begin(), open.end());
        std::sort(ids.begin(), ids.end());
        doc[key] = ids;
    }
    try {
        // Invalid UTF-8 in an id is replaced here; the default handler would throw.
        settings.set(kKey, doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    } catch (const std::exception& e) {
        spdlog::warn("Plugin panels: the open panels of profile {} were not stored: {}", profileId, e.what());
    }
}

void togglePluginPanel(PanePluginViewData* data, const std::string& pluginId) {
    if (!data) return;
    PluginPanelSet copy;
    {
        std::lock_guard lock(data->lock);
        // erase returns 0 when the panel was not open, and only then is it inserted.
        if (!data->openPanels.erase(pluginId)) data->openPanels.insert(pluginId);
        copy = data->openPanels;
        data->generation.fetch_add(1);
    }
    if (data->onSave) data->onSave(copy);
}

void openStoredPluginPanels(PanePluginViewData& data, SettingsManager& settings, int profileId) {
    // Read before the lock is taken, so the lock is not held while the settings are read and
    // parsed.
    PluginPanelSet open = loadPluginPanelState(settings, profileId);
    std::lock_guard lock(data.lock);
    data.openPanels.swap(open);
    data.generation.fetch_add(1);
    data.onSave = [&settings, profileId](const PluginPanelSet& set) { savePluginPanelState(settings, profileId, set); };
}

void startWithoutPanels(PanePluginViewData& data) {
    std::lock_guard lock(data.lock);
    // An already empty set leaves the generation as it is.
    if (data.openPanels.empty()) return;
    data.openPanels.clear();
    data.generation.fetch_add(1);
}

} // namespace ovrin
