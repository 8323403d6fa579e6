#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ovrin {

// One setting a plug-in declares in its manifest. "number" and "boolean" make numeric and on/off settings; any
// other type a text setting offering `values` as its choices.
struct PluginSettingDef {
    std::string key;
    std::string label;
    std::string type;
    std::string default_value;
    std::vector<std::string> values;
};

// What a plug-in declares about itself in the global table `plugin` of its plugin.lua, plus what the loader adds
// (has_render, compatible, incompatible_reason, script_path). A plain value: every consumer holds a copy.
struct PluginMetadata {
    std::string id;
    std::string name;
    std::string description;
    std::string version;
    std::string author;
    std::string icon;
    std::string category;
    int32_t default_interval = 30;
    int32_t min_interval = 5;
    std::string data_type;
    std::string retention = "24h";
    bool statusbar = false;
    int32_t statusbar_order = 0;
    bool has_render = false;
    bool default_disabled = false;
    bool streaming = false;
    int32_t streaming_idle_seconds = 30;
    std::vector<PluginSettingDef> settings;
    std::vector<std::string> permissions;
    std::string ovrin_min_version;
    std::string api_version;
    bool compatible = true;
    std::string incompatible_reason;
    std::string script_path;  // absolute path of plugin.lua
};

} // namespace ovrin
