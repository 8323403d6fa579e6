/*
 * Translates between a profile's plug-in JSON and the editor's form. Reading yields one state per
 * loaded plug-in plus the string variables; merging applies the edited form to the stored text
 * again, so members the form cannot show survive. Both directions use the same "enabled" and
 * "_vars" members and must change together.
 */
#include "connections_ui/editor/PluginConfig.h"

#include "connections_ui/editor/FormText.h"

#include <nlohmann/json.hpp>

namespace ovrin {

namespace {

using Json = nlohmann::json;

nlohmann::json parseObject(const std::string& text, bool* ok) {
    // Exceptions are switched off, so malformed text, the empty string included, comes back as a
    // discarded value that callers detect through ok.
    Json j = Json::parse(text, nullptr, false, false);
    if (ok) *ok = !j.is_discarded();
    return j;
}

} // namespace

bool readPluginConfig(const std::string& text, const std::vector<PluginChoice>& plugins, PluginConfigView& out) {
    // States are reset before parsing, so even a false return leaves one inherit entry per
    // plug-in.
    out.states.assign(plugins.size(), 0);
    out.vars.clear();
    bool ok = false;
    Json root = parseObject(text, &ok);
    if (!ok) return false;
    if (!root.is_object()) return true;
    for (size_t i = 0; i < plugins.size(); ++i) {
        auto it = root.find(plugins[i].id);
        if (it == root.end() || !it->is_object()) continue;
        auto enabled = it->find("enabled");
        if (enabled != it->end() && enabled->is_boolean()) out.states[i] = enabled->get<bool>() ? 1 : 2;
    }
    auto vars = root.find("_vars");
    if (vars != root.end() && vars->is_object()) {
        for (auto& [k, v] : vars->items()) {
            if (v.is_string()) out.vars.emplace_back(cutUtf8(k, 63), cutUtf8(v.get<std::string>(), 255));
        }
    }
    return true;
}

std::string mergePluginConfig(const std::string& stored, const std::vector<PluginChoice>& plugins,
                              const std::vector<int>& states,
                              const std::vector<std::pair<std::string, std::string>>& vars) {
    Json root = Json::object();
    // Stored text that is not a JSON object is dropped, and the result is built from the form
    // alone.
    if (!stored.empty()) {
        bool ok = false;
        Json parsed = parseObject(stored, &ok);
        if (ok && parsed.is_object()) root = std::move(parsed);
    }
    const size_t n = std::min(plugins.size(), states.size());
    for (size_t i = 0; i < n; ++i) {
        const std::string& key = plugins[i].id;
        if (states[i] == 1 || states[i] == 2) {
            if (!root.contains(key) || !root[key].is_object()) root[key] = Json::object();
            root[key]["enabled"] = states[i] == 1;
        } else if (root.contains(key) && root[key].is_object()) {
            // Inherit is expressed by absence: {"enabled":true,"x":1} shrinks to {"x":1}, while
            // {"enabled":true} alone loses its whole entry.
            root[key].erase("enabled");
            if (root[key].empty()) root.erase(key);
        }
    }
    // Variables are rebuilt rather than patched, so a row deleted in the form disappears.
    // Non-string values are carried over because the reader never lists them; a form row with the
    // same name replaces one, and the last of duplicate rows wins.
    Json newVars = Json::object();
    if (root.contains("_vars") && root["_vars"].is_object()) {
        for (auto& [k, v] : root["_vars"].items()) {
            if (!v.is_string()) newVars[k] = v;
        }
    }
    for (const auto& [k, v] : vars) {
        if (!k.empty()) newVars[k] = v;
    }
    if (newVars.empty()) {
        root.erase("_vars");
    } else {
        root["_vars"] = std::move(newVars);
    }
    if (root.empty()) return {};
    // nlohmann's object is a std::map: members come out in ascending byte order of their names.
    return root.dump(-1, ' ', false, Json::error_handler_t::replace);
}

} // namespace ovrin
