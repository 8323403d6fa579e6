#pragma once

#include "plugins/runtime/screensaver/ScreensaverMetadata.h"

#include <nlohmann/json.hpp>

#include <string>

namespace ovrin {

class SettingsManager;

// The user's values of the settings screensavers declare, all screensavers together in the JSON object of the
// setting "screensaver.values" ({"<id>": {"<key>": value}}). No cache: each operation reads the whole setting and
// each change writes it back. Nothing here throws; a broken value reads as empty until the next save replaces it.
class ScreensaverSettingsStore final {
public:
    static constexpr const char* kValuesKey = "screensaver.values";

    static nlohmann::json loadAll(const SettingsManager& settings);
    // False (with a warning) when the values could not be stored; the setting then keeps its old value.
    static bool saveAll(SettingsManager& settings, const nlohmann::json& values);
    static nlohmann::json getValue(const SettingsManager& settings, const std::string& id, const std::string& key);
    static void setValue(SettingsManager& settings, const std::string& id, const std::string& key,
                         const nlohmann::json& value);
    static void resetValue(SettingsManager& settings, const std::string& id, const std::string& key);
    // The settings object a script sees: stored values that fit their declared type, else declared defaults.
    static nlohmann::json effectiveValues(const ScreensaverMetadata& metadata, const SettingsManager& settings);
    // The same from a values object read earlier (loadAll): what a thread without the settings manager uses.
    static nlohmann::json effectiveValuesFrom(const ScreensaverMetadata& metadata, const nlohmann::json& all);
};

} // namespace ovrin
