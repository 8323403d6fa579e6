/*
 * Turns configuration text into a JSON object and looks values up in it. Parsing leaves an object
 * in `config` whatever the text was, and the lookups go down from there one key at a time through
 * member(), where a null pointer ends the walk.
 */
#include "plugins/runtime/ProfilePluginConfig.h"

namespace ovrin {
namespace {

using nlohmann::json;

// The pointer leads into `object` itself, so it is good only while that stays alive and unchanged;
// the lookups below return copies.
const json* member(const json& object, const std::string& name) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

} // namespace

ParsedProfilePluginConfig parseProfilePluginConfig(const std::string& text) {
    ParsedProfilePluginConfig parsed;
    if (text.empty()) return parsed;
    json value = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (value.is_object()) {
        parsed.config = std::move(value);
    } else {
        // Malformed text parses to a discarded value, which is no object either.
        parsed.valid = false;
    }
    return parsed;
}

std::optional<bool> profilePluginEnabled(const json& config, const std::string& pluginId) {
    const json* entry = member(config, pluginId);
    const json* enabled = entry ? member(*entry, "enabled") : nullptr;
    if (!enabled || !enabled->is_boolean()) return std::nullopt;
    return enabled->get<bool>();
}

std::optional<json> profilePluginSetting(const json& config, const std::string& pluginId, const std::string& settingKey) {
    const json* entry = member(config, pluginId);
    const json* settings = entry ? member(*entry, "settings") : nullptr;
    const json* value = settings ? member(*settings, settingKey) : nullptr;
    // A setting stored as JSON null is still found and returned as null.
    if (!value) return std::nullopt;
    return *value;
}

json profilePluginVars(const json& config) {
    const json* vars = member(config, "_vars");
    if (!vars || !vars->is_object()) return json::object();
    return *vars;
}

} // namespace ovrin
