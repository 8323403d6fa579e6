#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace ovrin {

// A connection profile's plug-in configuration: a JSON object whose "_vars" member holds connection variables and
// whose other members, keyed by plug-in id, may hold "enabled" (bool) and "settings" (object). None of these
// readers throws; a member of the wrong kind counts as missing.
struct ParsedProfilePluginConfig {
    nlohmann::json config = nlohmann::json::object();
    bool valid = true;
};

// Empty text: an empty object, valid. A JSON object: that object, valid. Anything else: an empty object, not valid.
ParsedProfilePluginConfig parseProfilePluginConfig(const std::string& text);
std::optional<bool> profilePluginEnabled(const nlohmann::json& config, const std::string& pluginId);
std::optional<nlohmann::json> profilePluginSetting(const nlohmann::json& config, const std::string& pluginId,
                                                   const std::string& settingKey);
nlohmann::json profilePluginVars(const nlohmann::json& config);

} // namespace ovrin
