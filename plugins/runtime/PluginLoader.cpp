#include "plugins/runtime/PluginLoader.h"

#include "app/CancelToken.h"
#include "app/platform/LogEscape.h"
#include "app/platform/Paths.h"
#include "plugins/runtime/LuaHost.h"
#include "plugins/runtime/LuaSandbox.h"
#include "plugins/runtime/PluginId.h"

#include <lua.hpp>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>

namespace ovrin {

namespace fs = std::filesystem;

namespace {

constexpr const char* kInvalidMetadata = "Invalid metadata (missing id, name, or version)";
// What a manifest may make the host keep: each text, each list and the settings. A manifest names things for a
// settings page; a script that points a thousand entries at one huge string would otherwise be copied a thousand
// times, outside its memory limit.
constexpr size_t kMaxManifestTextBytes = 4096;
constexpr lua_Integer kMaxManifestListItems = 256;
constexpr size_t kMaxManifestSettings = 256;

// The raw field `name` of the table at `index`, pushed; returns its type.
int rawField(lua_State* L, int index, const char* name) {
    lua_pushstring(L, name);
    return lua_rawget(L, index);
}

// A text ends at its first zero byte, and at kMaxManifestTextBytes.
std::string cutAtNul(std::string text) {
    if (const auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
    if (text.size() > kMaxManifestTextBytes) {
        size_t end = kMaxManifestTextBytes;
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
        text.resize(end);
    }
    return text;
}

// A string, or a number in Lua's text form; anything else leaves `out` alone.
void readText(lua_State* L, int table, const char* name, std::string& out) {
    if (auto text = luahost::rawTextField(L, table, name)) out = cutAtNul(std::move(*text));
}

// Only Lua's integer subtype counts; the field keeps the low 32 bits.
void readInteger(lua_State* L, int table, const char* name, int32_t& out) {
    rawField(L, table, name);
    if (lua_isinteger(L, -1)) {
        out = static_cast<int32_t>(static_cast<uint32_t>(static_cast<lua_Unsigned>(lua_tointeger(L, -1))));
    }
    lua_pop(L, 1);
}

// Only a boolean counts; anything else is false.
void readFlag(lua_State* L, int table, const char* name, bool& out) {
    out = rawField(L, table, name) == LUA_TBOOLEAN && lua_toboolean(L, -1);
    lua_pop(L, 1);
}

// Elements 1..n (raw length, raw access) that are strings or numbers.
std::vector<std::string> readList(lua_State* L, int list) {
    std::vector<std::string> items;
    // A raw length is a border, which a table of a few entries can put anywhere up to 2^63.
    const auto length = std::min(static_cast<lua_Integer>(lua_rawlen(L, list)), kMaxManifestListItems);
    for (lua_Integer i = 1; i <= length; ++i) {
        lua_rawgeti(L, list, i);
        if (auto text = luahost::textAt(L, -1)) items.push_back(cutAtNul(std::move(*text)));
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
        if (out.size() >= kMaxManifestSettings) {
            lua_pop(L, 2);
            break;
        }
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

// MAJOR.MINOR.PATCH: digits and exactly two dots, at least one digit in each part.
bool isSemver(const std::string& text) {
    int dots = 0;
    size_t digits = 0;
    for (const char c : text) {
        if (c == '.') {
            if (digits == 0) return false;
            ++dots;
            digits = 0;
        } else if (c >= '0' && c <= '9') {
            ++digits;
        } else {
            return false;
        }
    }
    return dots == 2 && digits > 0;
}

// The dotted numbers of a version, each without leading zeros, missing parts as "0"; any number of digits.
std::vector<std::string> versionParts(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (parts.size() < 3) {
        const size_t dot = text.find('.', start);
        std::string part = text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        part.erase(0, std::min(part.find_first_not_of('0'), part.size()));
        parts.push_back(part.empty() ? "0" : part);
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    while (parts.size() < 3) parts.emplace_back("0");
    return parts;
}

// Numeric comparison of two versions made of digits and dots, however long the numbers (a 20-digit minimum
// version must not wrap around and read as older than the host).
bool versionBelow(const std::string& a, const std::string& b) {
    const auto pa = versionParts(a);
    const auto pb = versionParts(b);
    for (size_t i = 0; i < 3; ++i) {
        if (pa[i].size() != pb[i].size()) return pa[i].size() < pb[i].size();
        if (pa[i] != pb[i]) return pa[i] < pb[i];
    }
    return false;
}

} // namespace

PluginLoader::PluginLoader(std::string pluginsDir, std::string bundledDir)
    : pluginsDir_(std::move(pluginsDir)), bundledDir_(std::move(bundledDir)),
      useShippedAssets_(pluginsDir_.empty() && bundledDir_.empty()) {}

std::string PluginLoader::pluginsFolder() const { return pluginsDir_.empty() ? pluginsDir() : pluginsDir_; }

bool PluginLoader::cancelled() const { return cancel_ && cancel_->cancelled(); }

void PluginLoader::fail(const std::string& dirName, const std::string& scriptPath, const std::string& error) {
    failures_.push_back({dirName, scriptPath, error});
}

PluginMetadata PluginLoader::readManifest(lua_State* L, const std::string& scriptPath) {
    PluginMetadata m;
    const int top = lua_gettop(L);
    lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
    const int globals = lua_gettop(L);
    if (rawField(L, globals, "plugin") != LUA_TTABLE) {
        spdlog::warn("PluginLoader: 'plugin' table not found in {}", scriptPath);
        lua_settop(L, top);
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
    readInteger(L, t, "default_interval", m.default_interval);
    readInteger(L, t, "min_interval", m.min_interval);
    readText(L, t, "data_type", m.data_type);
    readText(L, t, "retention", m.retention);
    if (m.retention.empty()) m.retention = "24h";
    readFlag(L, t, "statusbar", m.statusbar);
    readInteger(L, t, "statusbar_order", m.statusbar_order);
    readFlag(L, t, "default_disabled", m.default_disabled);
    readFlag(L, t, "streaming", m.streaming);
    readInteger(L, t, "streaming_idle_seconds", m.streaming_idle_seconds);
    readText(L, t, "ovrin_min_version", m.ovrin_min_version);
    readText(L, t, "api_version", m.api_version);
    readSettings(L, t, m.settings);
    if (rawField(L, t, "permissions") == LUA_TTABLE) m.permissions = readList(L, lua_gettop(L));
    lua_pop(L, 1);
    m.has_render = rawField(L, globals, "render") == LUA_TFUNCTION;
    lua_settop(L, top);
    return m;
}

PluginMetadata PluginLoader::parseManifest(LuaSandbox& sandbox, const std::string& scriptPath, std::string* error) {
    PluginMetadata metadata;
    std::string message;
    // Reading a value may allocate (a number's text), so the whole read runs protected under the sandbox's limits.
    if (!sandbox.protect([&](lua_State* L) { metadata = readManifest(L, scriptPath); }, message)) {
        metadata = PluginMetadata{};
        if (error) *error = message;
    }
    return metadata;
}

std::optional<float> PluginLoader::numberDefault(const std::string& text) {
    if (text.empty()) return 0.0f;
    errno = 0;
    char* end = nullptr;
    const float value = std::strtof(text.c_str(), &end);
    if (end == text.c_str() || errno == ERANGE || !std::isfinite(value)) return std::nullopt;
    return value;
}

void PluginLoader::checkCompatibility(PluginMetadata& m, const std::string& hostVersion) {
    m.compatible = true;
    m.incompatible_reason.clear();
    if (!m.ovrin_min_version.empty()) {
        if (!isSemver(m.ovrin_min_version)) {
            m.compatible = false;
            m.incompatible_reason = "ovrin_min_version '" + m.ovrin_min_version +
                                    "' is not a valid semver (expected MAJOR.MINOR.PATCH, e.g. 0.2.0)";
            return;
        }
        if (versionBelow(hostVersion, m.ovrin_min_version)) {
            m.compatible = false;
            m.incompatible_reason = "requires ovrin " + m.ovrin_min_version + " or newer (running " + hostVersion +
                                    "); upgrade ovrin to enable this plugin";
            return;
        }
    }
    if (m.api_version.empty()) return;
    std::string accepted;
    for (const char* version : kAcceptedApiVersions) {
        if (m.api_version == version) return;
        accepted += (accepted.empty() ? "" : ", ") + std::string(version);
    }
    m.compatible = false;
    m.incompatible_reason = "requires plugin api_version '" + m.api_version +
                            "' which this ovrin does not support (host accepts: " + accepted + ")";
}

std::optional<PluginMetadata> PluginLoader::loadPlugin(const std::string& folderPath) {
    const std::string scriptPath = folderPath + "/plugin.lua";
    std::string dirName;
    try {
        dirName = fs::path(folderPath).filename().string();
        if (dirName.empty()) dirName = fs::path(folderPath).parent_path().filename().string();
        if (!fs::exists(scriptPath)) {
            spdlog::warn("PluginLoader: no plugin.lua in {}", folderPath);
            fail(dirName, scriptPath, "No plugin.lua found in directory");
            return std::nullopt;
        }
    } catch (const std::exception& e) {
        // A status error (permission, a link loop) is this folder's failure, not the scan's end.
        spdlog::error("PluginLoader: failed to load {}: {}", scriptPath, e.what());
        fail(dirName, scriptPath, e.what());
        return std::nullopt;
    }

    LuaSandbox sandbox;
    sandbox.setCancelToken(cancel_);
    std::string error;
    if (!sandbox.load(scriptPath, error)) {
        spdlog::error("PluginLoader: failed to load {}: {}", scriptPath, error);
        fail(dirName, scriptPath, error);
        return std::nullopt;
    }
    PluginMetadata metadata = parseManifest(sandbox, scriptPath, &error);
    if (!error.empty()) {
        spdlog::error("PluginLoader: failed to load {}: {}", scriptPath, error);
        fail(dirName, scriptPath, error);
        return std::nullopt;
    }
    sandbox.close();
    if (metadata.id.empty() || metadata.name.empty() || metadata.version.empty()) {
        spdlog::error("PluginLoader: {} in {}", kInvalidMetadata, scriptPath);
        fail(dirName, scriptPath, kInvalidMetadata);
        return std::nullopt;
    }
    // The id becomes a folder name, a settings key ("plugin.<id>.<key>", split at the next dot), rows of the data
    // store and notification keys: one that could reach another plug-in's (a dot, a slash) or another subsystem's
    // (a colon) is refused.
    if (!isValidPluginId(metadata.id)) {
        const std::string reason = "Invalid plugin id '" + escapeForLog(metadata.id) + "'";
        spdlog::error("PluginLoader: {} in {}", reason, scriptPath);
        fail(dirName, scriptPath, reason);
        return std::nullopt;
    }
    checkCompatibility(metadata, kHostVersion);
    if (!metadata.compatible) {
        spdlog::warn("PluginLoader: '{}' marked incompatible: {}", metadata.id, metadata.incompatible_reason);
        fail(dirName, scriptPath, metadata.incompatible_reason);
    }
    std::error_code ec;
    const fs::path absolute = fs::absolute(scriptPath, ec);
    metadata.script_path = ec ? scriptPath : absolute.lexically_normal().string();
    return metadata;
}

std::vector<PluginMetadata> PluginLoader::loadAll() {
    try {
        installBundled();
    } catch (const std::exception& e) {
        spdlog::error("PluginLoader: installing the bundled plugins failed: {}", e.what());
    }
    failures_.clear();
    std::vector<PluginMetadata> plugins;
    std::string root;
    try {
        root = pluginsFolder();
        std::error_code ec;
        if (!fs::exists(root, ec) && !ec) return plugins;
        // Listing order; an error while listing ends the listing, and the folders met so far still load.
        for (fs::directory_iterator it(root), end; it != end; it.increment(ec)) {
            if (ec) throw fs::filesystem_error("directory_iterator::operator++", root, ec);
            if (cancelled()) break;
            std::error_code statusError;
            const fs::file_status status = it->status(statusError);
            if (statusError && statusError != std::errc::no_such_file_or_directory) {
                // A link loop or an unreadable entry: that folder fails, the scan goes on.
                const std::string path = it->path().string();
                const std::string reason = fs::filesystem_error("directory_entry::status", path, statusError).what();
                spdlog::error("PluginLoader: failed to load {}: {}", path + "/plugin.lua", reason);
                fail(it->path().filename().string(), path + "/plugin.lua", reason);
                continue;
            }
            if (!fs::is_directory(status)) continue;
            if (auto metadata = loadPlugin(it->path().string())) plugins.push_back(std::move(*metadata));
        }
        if (ec) throw fs::filesystem_error("directory_iterator::operator++", root, ec);
    } catch (const std::exception& e) {
        // The plugins folder itself could not be read (or its path could not be had): a failure, not a crash.
        spdlog::error("PluginLoader: cannot list the plugins folder {}: {}", root, e.what());
        fail(fs::path(root).filename().string(), "", e.what());
    }
    spdlog::info("PluginLoader: loaded {} plugins", plugins.size());
    if (!failures_.empty()) spdlog::warn("PluginLoader: {} plugins failed to load", failures_.size());
    return plugins;
}

} // namespace ovrin
