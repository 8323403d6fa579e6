#include "plugins/runtime/PluginLoader.h"

#include "app/platform/LogEscape.h"
#include "app/platform/Paths.h"
#include "plugins/runtime/LuaHost.h"
#include "plugins/runtime/LuaSandbox.h"
#include "plugins/runtime/PluginId.h"

#include <lua.hpp>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <set>

#ifndef OVRIN_VERSION_TEXT
#define OVRIN_VERSION_TEXT "0.0.0"
#endif

namespace ovrin {

namespace fs = std::filesystem;

namespace {

// The raw field `name` of the table at `index`.
int rawField(lua_State* L, int index, const char* name) {
    lua_pushstring(L, name);
    return lua_rawget(L, index);
}

// A string or a number in Lua's text form; anything else leaves `out` alone.
void readText(lua_State* L, int table, const char* name, std::string& out) {
    if (auto text = luahost::rawTextField(L, table, name)) out = std::move(*text);
}

void readInteger(lua_State* L, int table, const char* name, int32_t& out) {
    rawField(L, table, name);
    if (lua_isinteger(L, -1)) {
        const lua_Integer value = lua_tointeger(L, -1);
        if (value >= INT32_MIN && value <= INT32_MAX) out = static_cast<int32_t>(value);
    }
    lua_pop(L, 1);
}

void readFlag(lua_State* L, int table, const char* name, bool& out) {
    if (rawField(L, table, name) == LUA_TBOOLEAN) out = lua_toboolean(L, -1);
    lua_pop(L, 1);
}

// Elements 1..#list that are strings or numbers.
std::vector<std::string> readList(lua_State* L, int list) {
    std::vector<std::string> items;
    const auto length = static_cast<lua_Integer>(lua_rawlen(L, list));
    for (lua_Integer i = 1; i <= length; ++i) {
        lua_rawgeti(L, list, i);
        if (auto text = luahost::textAt(L, -1)) items.push_back(std::move(*text));
        lua_pop(L, 1);
    }
    return items;
}

void readSettings(lua_State* L, int table, std::vector<PluginSettingDef>& out) {
    if (rawField(L, table, "settings") != LUA_TTABLE) {
        lua_pop(L, 1);
        return;
    }
    const int settings = lua_gettop(L);
    lua_pushnil(L);
    while (lua_next(L, settings) != 0) {
        if (lua_type(L, -1) == LUA_TTABLE) {
            const int entry = lua_gettop(L);
            PluginSettingDef def;
            readText(L, entry, "key", def.key);
            readText(L, entry, "label", def.label);
            readText(L, entry, "type", def.type);
            readText(L, entry, "default", def.default_value);
            if (rawField(L, entry, "values") == LUA_TTABLE) def.values = readList(L, lua_gettop(L));
            lua_pop(L, 1);
            if (!def.key.empty()) out.push_back(std::move(def));
        }
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
}

std::optional<std::array<long, 3>> parseVersion(const std::string& text) {
    std::array<long, 3> parts{};
    const char* p = text.c_str();
    for (int i = 0; i < 3; ++i) {
        if (*p < '0' || *p > '9') return std::nullopt;
        char* end = nullptr;
        errno = 0;
        parts[i] = std::strtol(p, &end, 10);
        if (errno == ERANGE) return std::nullopt;
        p = end;
        if (i < 2) {
            if (*p != '.') return std::nullopt;
            ++p;
        }
    }
    if (*p != '\0') return std::nullopt;
    return parts;
}

} // namespace

PluginLoader::PluginLoader(std::string pluginsDir) : pluginsDir_(std::move(pluginsDir)) {}

const char* PluginLoader::runningVersion() { return OVRIN_VERSION_TEXT; }

PluginMetadata PluginLoader::parseManifest(lua_State* L, const std::string& path) {
    PluginMetadata m;
    lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
    const int globals = lua_gettop(L);
    if (rawField(L, globals, "plugin") != LUA_TTABLE) {
        spdlog::warn("PluginLoader: 'plugin' table not found in {}", path);
        lua_settop(L, globals - 1);
        return m;
    }
    const int t = lua_gettop(L);
    readText(L, t, "id", m.id);
    readText(L, t, "name", m.name);
    readText(L, t, "description", m.description);
    readText(L, t, "version", m.version);
    readText(L, t, "author", m.author);
    readText(L, t, "icon", m.icon);
    readText(L, t, "category", m.category);
    readText(L, t, "data_type", m.data_type);
    readText(L, t, "retention", m.retention);
    readText(L, t, "ovrin_min_version", m.ovrin_min_version);
    readText(L, t, "api_version", m.api_version);
    if (m.retention.empty()) m.retention = "24h";
    readInteger(L, t, "default_interval", m.default_interval);
    readInteger(L, t, "min_interval", m.min_interval);
    readInteger(L, t, "statusbar_order", m.statusbar_order);
    readInteger(L, t, "streaming_idle_seconds", m.streaming_idle_seconds);
    readFlag(L, t, "statusbar", m.statusbar);
    readFlag(L, t, "default_disabled", m.default_disabled);
    readFlag(L, t, "streaming", m.streaming);
    readSettings(L, t, m.settings);
    if (rawField(L, t, "permissions") == LUA_TTABLE) m.permissions = readList(L, lua_gettop(L));
    lua_pop(L, 1);
    m.has_render = rawField(L, globals, "render") == LUA_TFUNCTION;
    lua_settop(L, globals - 1);
    return m;
}

std::optional<float> PluginLoader::numberDefault(const std::string& text) {
    if (text.empty()) return 0.0f;
    errno = 0;
    char* end = nullptr;
    const float value = std::strtof(text.c_str(), &end);
    if (end == text.c_str() || errno == ERANGE || !std::isfinite(value)) return std::nullopt;
    return value;
}

void PluginLoader::checkCompatibility(PluginMetadata& m, const std::string& running) {
    auto refuse = [&](std::string reason) {
        m.compatible = false;
        m.incompatible_reason = std::move(reason);
    };
    if (!m.api_version.empty() && m.api_version != "1") {
        refuse("Requires plugin API version " + m.api_version + "; this version of Ovrin supports version 1");
        return;
    }
    if (!m.ovrin_min_version.empty()) {
        const auto wanted = parseVersion(m.ovrin_min_version);
        const auto have = parseVersion(running);
        if (!wanted) {
            refuse("Invalid ovrin_min_version '" + m.ovrin_min_version + "' (expected MAJOR.MINOR.PATCH)");
            return;
        }
        if (have && *wanted > *have) {
            refuse("Requires Ovrin " + m.ovrin_min_version + " or newer (this is " + running + ")");
            return;
        }
    }
    for (const auto& setting : m.settings) {
        if (setting.type == "number" && !numberDefault(setting.default_value)) {
            refuse("Setting '" + setting.key + "' has a default that is not a number: '" + setting.default_value + "'");
            return;
        }
    }
}

std::optional<PluginMetadata> PluginLoader::loadPlugin(const std::string& scriptPath, std::string& error) {
    LuaSandbox sandbox;
    if (!sandbox.load(scriptPath, error)) return std::nullopt;
    PluginMetadata metadata;
    if (!sandbox.protect([&](lua_State* L) { metadata = parseManifest(L, scriptPath); }, error)) return std::nullopt;
    if (metadata.id.empty() || metadata.name.empty() || metadata.version.empty()) {
        error = "Invalid metadata (missing id, name, or version)";
        return std::nullopt;
    }
    // The id becomes a folder name, a settings key and a notification key: one that could reach another plug-in's
    // (a dot, a slash) or another subsystem's (a colon) is refused.
    if (!isValidPluginId(metadata.id)) {
        error = "Invalid plugin id '" + escapeForLog(metadata.id) + "'";
        return std::nullopt;
    }
    checkCompatibility(metadata, runningVersion());
    std::error_code ec;
    const fs::path absolute = fs::absolute(scriptPath, ec);
    metadata.path = ec ? scriptPath : absolute.lexically_normal().string();
    return metadata;
}

std::vector<PluginMetadata> PluginLoader::loadAll() {
    failures_.clear();
    std::vector<PluginMetadata> plugins;
    std::vector<fs::path> folders;
    try {
        const fs::path root = pluginsDir_.empty() ? fs::path(pluginsDir()) : fs::path(pluginsDir_);
        std::error_code ec;
        for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) folders.push_back(it->path());
    } catch (const std::exception& e) {
        spdlog::warn("PluginLoader: cannot read the plugins folder: {}", e.what());
        failures_.push_back({pluginsDir_, e.what()});
        return plugins;
    }
    std::sort(folders.begin(), folders.end());
    std::set<std::string> ids;
    for (const auto& folder : folders) {
        const std::string name = folder.filename().string();
        try {
            // Follows links: a link that loops fails here, as a failure of this folder alone.
            if (!fs::is_directory(folder)) continue;
            const fs::path script = folder / "plugin.lua";
            if (!fs::exists(script)) continue;
            std::string error;
            auto metadata = loadPlugin(script.string(), error);
            if (!metadata) {
                spdlog::warn("PluginLoader: failed to load {}: {}", name, error);
                failures_.push_back({name, error});
                continue;
            }
            if (!ids.insert(metadata->id).second) {
                const std::string reason = "Duplicate plugin id '" + metadata->id + "'";
                spdlog::warn("PluginLoader: failed to load {}: {}", name, reason);
                failures_.push_back({name, reason});
                continue;
            }
            plugins.push_back(std::move(*metadata));
        } catch (const std::exception& e) {
            spdlog::warn("PluginLoader: failed to load {}: {}", name, e.what());
            failures_.push_back({name, e.what()});
        }
    }
    return plugins;
}

} // namespace ovrin
