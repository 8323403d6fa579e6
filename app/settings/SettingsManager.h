#pragma once

#include "app/settings/SettingDef.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace ovrin {

class EventBus;

// Every user preference as a typed value next to its definition, persisted in settings.json.
// Changes are made on the UI thread; the getters may also be called from other threads (the plug-in scheduler
// reads its interval settings), so the data is guarded, but events are always published with no lock held.
class SettingsManager final {
public:
    // An empty path makes load and save no-ops; a null bus publishes nothing.
    SettingsManager(std::string path, EventBus* bus);
    SettingsManager(const SettingsManager&) = delete;
    SettingsManager& operator=(const SettingsManager&) = delete;

    // New keys start from their default, or from the value the file held for them when it was loaded before
    // the section existed (checked and clamped like any set). No event; the dirty flag is unchanged.
    void addSection(std::vector<SettingDef> definitions);

    void load();
    // False when the file could not be replaced; the old file is then intact and the store stays dirty.
    bool save();
    bool saveIfDirty();
    bool isDirty() const;

    bool getBool(const std::string& key) const;
    int32_t getInt(const std::string& key) const;
    float getFloat(const std::string& key) const;
    std::string getString(const std::string& key) const;  // string, enum and colour settings

    void set(const std::string& key, SettingValue value);
    bool isDefault(const std::string& key) const;
    void resetToDefault(const std::string& key);

    std::vector<std::string> sections() const;
    // Every definition, in the order the sections and their settings were added.
    std::vector<SettingDef> definitions() const;
    std::vector<SettingDef> definitionsInSection(const std::string& section) const;
    void setChoices(const std::string& key, std::vector<std::string> choices);

private:
    const SettingDef& lookup(const std::string& key) const;  // caller holds mutex_
    SettingValue checked(const SettingDef& def, SettingValue value) const;
    SettingValue storedValue(const std::string& key) const;
    bool equalsDefault(const std::string& key) const;  // caller holds mutex_
    void applyKept(const SettingDef& def);             // caller holds mutex_
    nlohmann::json document() const;                   // caller holds mutex_

    std::vector<SettingDef> definitions_;
    std::unordered_map<std::string, SettingValue> values_;
    std::string path_;
    EventBus* bus_ = nullptr;
    bool dirty_ = false;
    // Members of the last loaded file that no definition claimed yet (a plug-in section added later, or one not
    // installed now). They are applied when their definition arrives and written back by every save.
    nlohmann::json kept_ = nlohmann::json::object();
    mutable std::mutex mutex_;
};

} // namespace ovrin
