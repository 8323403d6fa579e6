/*
 * Gives Lua scripts a key-value store as `ovrin.kv`, with values kept as JSON text.
 * `registerKvApi` leaves the store pointer, plug-in id and connection id in the Lua registry, and
 * the functions fetch them through `caller` on use, so a script never passes its own identity.
 * Writing, deleting and listing stay within the caller's own keys; reading may name another
 * plug-in.
 */
#include "plugins/runtime/KvApi.h"

#include "plugins/runtime/LuaHost.h"
#include "plugins/runtime/LuaJson.h"
#include "plugins/runtime/PluginDataStore.h"

#include <lua.hpp>
#include <spdlog/spdlog.h>

#include <optional>

namespace ovrin {

namespace {

constexpr const char* kStoreKey = "ovrin_kv_datastore";
constexpr const char* kPluginKey = "ovrin_kv_plugin_id";
constexpr const char* kConnectionKey = "ovrin_kv_connection_id";

struct Caller {
    PluginDataStore* store = nullptr;
    std::string pluginId;
    int32_t connectionId = 0;
};

Caller caller(lua_State* L) {
    Caller c;
    lua_getfield(L, LUA_REGISTRYINDEX, kStoreKey);
    // If nothing was registered this yields null, which the functions below handle as an
    // unavailable store.
    c.store = static_cast<PluginDataStore*>(lua_touserdata(L, -1));
    lua_getfield(L, LUA_REGISTRYINDEX, kPluginKey);
    if (lua_type(L, -1) == LUA_TSTRING) c.pluginId = lua_tostring(L, -1);
    lua_getfield(L, LUA_REGISTRYINDEX, kConnectionKey);
    c.connectionId = static_cast<int32_t>(lua_tointeger(L, -1));
    lua_pop(L, 3);
    return c;
}

// The key at position 2 as text (a number in its text form), or nothing.
std::optional<std::string> keyArgument(lua_State* L) { return luahost::textAt(L, 2); }

// The usual Lua failure form, nil followed by a message. `kvSet` and `kvDelete` use it; `kvGet`
// returns a bare nil.
int fail(lua_State* L, const char* message) {
    lua_pushnil(L);
    lua_pushstring(L, message);
    return 2;
}

int kvSet(lua_State* L) {
    auto key = keyArgument(L);
    if (!key) return fail(L, "key must be a string");
    if (key->empty()) return fail(L, "key must not be empty");
    if (key->find(':') != std::string::npos) return fail(L, "keys must not contain ':' (reserved for namespaced reads)");
    const LuaJsonResult json = luaToJson(L, 3, LuaJsonRules::KeyValue, PluginDataStore::kMaxKvValueBytes);
    if (!json.text) return fail(L, json.error.c_str());
    const Caller c = caller(L);
    if (!c.store) return fail(L, "data store unavailable");
    std::string error;
    if (!c.store->kvSet(c.connectionId, c.pluginId, *key, *json.text, &error)) return fail(L, error.c_str());
    lua_pushboolean(L, 1);
    return 1;
}

int kvGet(lua_State* L) {
    auto key = keyArgument(L);
    if (!key) {
        lua_pushnil(L);
        return 1;
    }
    const Caller c = caller(L);
    std::string owner = c.pluginId;
    std::string local = *key;
    // Splits at the first colon: "weather:last" reads the key "last" of the plug-in "weather",
    // under the same connection. This is why `kvSet` refuses colons, as such a key could not be
    // read back by its own name.
    if (const auto colon = key->find(':'); colon != std::string::npos) {
        owner = key->substr(0, colon);
        local = key->substr(colon + 1);
    }
    std::optional<std::string> stored;
    if (c.store) stored = c.store->kvGet(c.connectionId, owner, local);
    if (!stored) {
        lua_pushnil(L);
        return 1;
    }
    std::string problem;
    nlohmann::json value;
    try {
        value = nlohmann::json::parse(*stored);
    } catch (const std::exception& e) {
        problem = e.what();
    }
    if (problem.empty() && !pushJson(L, value)) problem = "value nested too deeply";
    if (!problem.empty()) {
        spdlog::warn("KvAPI: stored value for {}:{} is unparseable: {}", owner, local, problem);
        // The script sees the same nil as for a missing key, and only the log tells them apart.
        // Returning 1 hands over just the top of the stack, so anything a failed `pushJson` left
        // beneath is ignored.
        lua_pushnil(L);
    }
    return 1;
}

int kvDelete(lua_State* L) {
    auto key = keyArgument(L);
    if (!key) return fail(L, "key must be a string");
    if (key->empty()) return fail(L, "key must not be empty");
    if (key->find(':') != std::string::npos) return fail(L, "delete is scoped to caller's namespace; ':' not allowed");
    const Caller c = caller(L);
    if (!c.store) return fail(L, "data store unavailable");
    lua_pushboolean(L, c.store->kvDelete(c.connectionId, c.pluginId, *key));
    return 1;
}

int kvList(lua_State* L) {
    const Caller c = caller(L);
    lua_newtable(L);
    // Without a store the script gets an empty table, which it can loop over without testing for
    // nil.
    if (!c.store) return 1;
    lua_Integer i = 0;
    for (const auto& key : c.store->kvList(c.connectionId, c.pluginId)) {
        lua_pushlstring(L, key.data(), key.size());
        lua_rawseti(L, -2, ++i);
    }
    return 1;
}

} // namespace

void registerKvApi(lua_State* L, PluginDataStore* store, const std::string& pluginId, int32_t connectionId) {
    // A light userdata is a bare pointer that Lua neither owns nor frees, so the store must
    // outlive this Lua state.
    lua_pushlightuserdata(L, store);
    lua_setfield(L, LUA_REGISTRYINDEX, kStoreKey);
    lua_pushlstring(L, pluginId.data(), pluginId.size());
    lua_setfield(L, LUA_REGISTRYINDEX, kPluginKey);
    lua_pushinteger(L, connectionId);
    lua_setfield(L, LUA_REGISTRYINDEX, kConnectionKey);
    lua_newtable(L);
    const luaL_Reg functions[] = {{"set", kvSet}, {"get", kvGet}, {"delete", kvDelete}, {"list", kvList}, {nullptr, nullptr}};
    luaL_setfuncs(L, functions, 0);
    luahost::setOvrinMember(L, "kv");
}

} // namespace ovrin
