#include "plugins/runtime/StoreApi.h"

#include "plugins/runtime/LuaHost.h"
#include "plugins/runtime/PluginDataStore.h"
#include "plugins/runtime/Retention.h"

#include <lua.hpp>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace ovrin {

namespace {

constexpr const char* kStoreKey = "ovrin_store_datastore";
constexpr const char* kPluginKey = "ovrin_store_plugin_id";
constexpr const char* kConnectionKey = "ovrin_store_connection_id";
constexpr lua_Integer kDefaultLatestLogs = 100;

// Who is asking: the entries the latest attach wrote.
struct Caller {
    PluginDataStore* store = nullptr;
    std::string pluginId;
    int32_t connectionId = 0;
};

Caller caller(lua_State* L) {
    Caller c;
    lua_getfield(L, LUA_REGISTRYINDEX, kStoreKey);
    c.store = static_cast<PluginDataStore*>(lua_touserdata(L, -1));
    lua_getfield(L, LUA_REGISTRYINDEX, kPluginKey);
    if (lua_type(L, -1) == LUA_TSTRING) {
        size_t length = 0;
        const char* id = lua_tolstring(L, -1, &length);
        c.pluginId.assign(id, length);
    }
    lua_getfield(L, LUA_REGISTRYINDEX, kConnectionKey);
    c.connectionId = static_cast<int32_t>(lua_tointeger(L, -1));
    lua_pop(L, 3);
    return c;
}

// The system clock in seconds since 1970, to the 100 ns the stored timestamps carry.
double now() {
    using Ticks = std::chrono::duration<int64_t, std::ratio<1, 10'000'000>>;
    const auto ticks = std::chrono::duration_cast<Ticks>(std::chrono::system_clock::now().time_since_epoch());
    return static_cast<double>(ticks.count()) / 1e7;
}

// Argument `index` as text: a string or a number (converted by Lua); anything else is Lua's bad-argument error.
std::string requiredText(lua_State* L, int index) {
    size_t length = 0;
    const char* text = luaL_checklstring(L, index, &length);
    return std::string(text, length);
}

std::string optionalText(lua_State* L, int index) {
    size_t length = 0;
    const char* text = luaL_optlstring(L, index, "", &length);
    return std::string(text, length);
}

// The window argument read as a retention, and the instant it reaches back to.
double windowStart(lua_State* L, int index, double at) { return at - retentionSeconds(requiredText(L, index)); }

void pushSample(lua_State* L, const PluginSample& sample) {
    lua_createtable(L, 0, 2);
    lua_pushnumber(L, sample.timestamp);
    lua_setfield(L, -2, "t");
    lua_pushnumber(L, sample.value);
    lua_setfield(L, -2, "v");
}

void pushLogEntry(lua_State* L, const PluginLogEntry& entry) {
    lua_createtable(L, 0, 5);
    lua_pushnumber(L, entry.timestamp);
    lua_setfield(L, -2, "t");
    luahost::pushText(L, entry.level);
    lua_setfield(L, -2, "level");
    luahost::pushText(L, entry.message);
    lua_setfield(L, -2, "message");
    luahost::pushText(L, entry.source);
    lua_setfield(L, -2, "source");
    luahost::pushText(L, entry.labels);
    lua_setfield(L, -2, "labels");
}

template <class Row, class Push>
int pushList(lua_State* L, const std::vector<Row>& rows, Push push) {
    const int reserve = static_cast<int>(std::min<size_t>(rows.size(), std::numeric_limits<int>::max()));
    lua_createtable(L, reserve, 0);
    lua_Integer i = 0;
    for (const Row& row : rows) {
        push(L, row);
        lua_rawseti(L, -2, ++i);
    }
    return 1;
}

int latest(lua_State* L) {
    const std::string series = optionalText(L, 2);
    const Caller c = caller(L);
    std::optional<PluginSample> sample;
    if (c.store) sample = c.store->latest(c.pluginId, c.connectionId, series);
    if (sample) pushSample(L, *sample);
    else lua_pushnil(L);
    return 1;
}

int range(lua_State* L) {
    const double to = now();
    const double from = windowStart(L, 2, to);
    const std::string series = optionalText(L, 3);
    const Caller c = caller(L);
    std::vector<PluginSample> samples;
    if (c.store) samples = c.store->range(c.pluginId, c.connectionId, series, from, to);
    return pushList(L, samples, pushSample);
}

using Aggregate = double (PluginDataStore::*)(const std::string&, int32_t, const std::string&, double);

template <Aggregate function>
int aggregate(lua_State* L) {
    const double since = windowStart(L, 2, now());
    const std::string series = optionalText(L, 3);
    const Caller c = caller(L);
    lua_pushnumber(L, c.store ? (c.store->*function)(c.pluginId, c.connectionId, series, since) : 0.0);
    return 1;
}

int count(lua_State* L) {
    const std::string series = optionalText(L, 2);
    const Caller c = caller(L);
    lua_pushinteger(L, c.store ? c.store->count(c.pluginId, c.connectionId, series) : 0);
    return 1;
}

int logs(lua_State* L) {
    const double to = now();
    const double from = windowStart(L, 2, to);
    const Caller c = caller(L);
    std::vector<PluginLogEntry> entries;
    if (c.store) entries = c.store->logs(c.pluginId, c.connectionId, from, to);
    return pushList(L, entries, pushLogEntry);
}

int latestLogs(lua_State* L) {
    const lua_Integer n = luaL_optinteger(L, 2, kDefaultLatestLogs);
    // A negative count asks for every entry; the store's own limit takes positive counts only.
    const int32_t limit = n < 0 ? INT32_MAX : static_cast<int32_t>(std::min<lua_Integer>(n, INT32_MAX));
    const Caller c = caller(L);
    std::vector<PluginLogEntry> entries;
    if (c.store && limit > 0) entries = c.store->latestLogs(c.pluginId, c.connectionId, limit);
    // The store hands the newest entries back in the order they were written; the method answers newest first.
    std::reverse(entries.begin(), entries.end());
    return pushList(L, entries, pushLogEntry);
}

int countLogs(lua_State* L) {
    const Caller c = caller(L);
    lua_pushinteger(L, c.store ? c.store->countLogs(c.pluginId, c.connectionId) : 0);
    return 1;
}

constexpr luaL_Reg kMethods[] = {
    {"latest", latest},
    {"range", range},
    {"avg", aggregate<&PluginDataStore::avg>},
    {"max", aggregate<&PluginDataStore::max>},
    {"min", aggregate<&PluginDataStore::min>},
    {"count", count},
    {"logs", logs},
    {"latest_logs", latestLogs},
    {"count_logs", countLogs},
    {nullptr, nullptr},
};
constexpr int kMethodCount = static_cast<int>(sizeof(kMethods) / sizeof(kMethods[0])) - 1;

} // namespace

void attachStoreApi(lua_State* L, PluginDataStore* store, const std::string& pluginId, int32_t connectionId) {
    lua_pushlightuserdata(L, store);
    lua_setfield(L, LUA_REGISTRYINDEX, kStoreKey);
    luahost::pushText(L, pluginId);
    lua_setfield(L, LUA_REGISTRYINDEX, kPluginKey);
    lua_pushinteger(L, connectionId);
    lua_setfield(L, LUA_REGISTRYINDEX, kConnectionKey);

    // Only a table carries a metatable of its own; strings share theirs with every string of the state.
    const int data = lua_gettop(L);
    if (lua_type(L, data) != LUA_TTABLE) return;
    for (const luaL_Reg* method = kMethods; method->name; ++method) {
        lua_pushstring(L, method->name);
        const bool shadowed = lua_rawget(L, data) != LUA_TNIL;
        lua_pop(L, 1);
        if (shadowed) {
            spdlog::warn("StoreAPI: snapshot field '{}' on plugin '{}' shadows the reserved store:{}() method — rename "
                         "the snapshot field to avoid the collision; the method will be unreachable from this render",
                         method->name, pluginId, method->name);
        }
    }
    lua_createtable(L, 0, 1);  // metatable
    lua_createtable(L, 0, kMethodCount);
    luaL_setfuncs(L, kMethods, 0);
    lua_setfield(L, -2, "__index");
    lua_setmetatable(L, data);
}

} // namespace ovrin
