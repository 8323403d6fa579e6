/*
 * Lets a Lua script query a plug-in's stored samples and log entries through methods on a table it
 * is given. Attaching writes the store, plug-in id and connection id into the Lua registry and
 * hangs the methods on the table's metatable; each method reads those entries back when it is
 * called. The registry entries are shared by the whole Lua state, so a table attached earlier also
 * answers for the latest attach. Script arguments start at position 2, because a colon call puts
 * the table itself first. With no store, the methods return nil, zero or an empty list.
 */
#include "plugins/runtime/StoreApi.h"

#include "plugins/runtime/LuaHost.h"
#include "plugins/runtime/PluginDataStore.h"
#include "plugins/runtime/Retention.h"

#include <lua.hpp>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>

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

// Collects the three registry entries and leaves the stack as it found it: three pushes, one pop
// of three. Before any attach the entries are nil, which reads as a null store, an empty id and
// connection 0, so callers must test the store before using it.
Caller caller(lua_State* L) {
    Caller c;
    lua_getfield(L, LUA_REGISTRYINDEX, kStoreKey);
    c.store = static_cast<PluginDataStore*>(lua_touserdata(L, -1));
    lua_getfield(L, LUA_REGISTRYINDEX, kPluginKey);
    if (lua_type(L, -1) == LUA_TSTRING) {
        size_t length = 0;
        const char* id = lua_tolstring(L, -1, &length);
        // Copied by length while the string is still on the stack, so the id does not depend on
        // Lua's memory after the pop.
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
    // Digits finer than a tick are cut off before the division: 1.5 s is 15,000,000 ticks and
    // comes back as 1.5.
    const auto ticks = std::chrono::duration_cast<Ticks>(std::chrono::system_clock::now().time_since_epoch());
    return static_cast<double>(ticks.count()) / 1e7;
}

// Argument `index` as text: a string or a number (converted by Lua); anything else is Lua's bad-argument error.
std::string requiredText(lua_State* L, int index) {
    size_t length = 0;
    const char* text = luaL_checklstring(L, index, &length);
    return std::string(text, length);
}

// A missing or nil argument becomes the empty string, which goes to the store as the series name;
// a table or a boolean still raises Lua's bad-argument error.
std::string optionalText(lua_State* L, int index) {
    size_t length = 0;
    const char* text = luaL_optlstring(L, index, "", &length);
    return std::string(text, length);
}

// The window argument read as a retention, and the instant it reaches back to.
double windowStart(lua_State* L, int index, double at) { return at - retentionSeconds(requiredText(L, index)); }

// Leaves exactly one new table on the stack, as ListBuilder::add needs from its push function.
// Each value is pushed above the table, which is why the table is at -2 when the field is set.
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

// A list filled row by row as the store reads them: the rows never gather in host memory, so the plug-in's Lua
// memory limit bounds what one call can take, however many rows the window holds.
class ListBuilder final {
public:
    // The list stays on top of the stack from here on, and add finds it by position. Whatever runs
    // between two adds must leave the stack balanced, and a method can return 1 right after the
    // last row.
    explicit ListBuilder(lua_State* L) : L_(L) { lua_newtable(L); }

    template <class Row>
    void add(const Row& row, void (*push)(lua_State*, const Row&)) {
        // The row lands above the list, and lua_rawseti pops it again. Counting up before the
        // store makes the first row index 1, as Lua lists expect.
        push(L_, row);
        lua_rawseti(L_, -2, ++count_);
    }

private:
    lua_State* L_;
    lua_Integer count_ = 0;
};

// Nil stands both for a series without a sample and for a missing store.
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
    // The clock is read once, so both ends of the window come from the same instant: at 1000 with
    // a retention of 60 s, the window runs from 940 to 1000.
    const double to = now();
    const double from = windowStart(L, 2, to);
    const std::string series = optionalText(L, 3);
    const Caller c = caller(L);
    ListBuilder list(L);
    if (c.store) {
        c.store->visitRange(c.pluginId, c.connectionId, series, from, to,
                            [&](const PluginSample& sample) { list.add(sample, pushSample); });
    }
    return 1;
}

using Aggregate = double (PluginDataStore::*)(const std::string&, int32_t, const std::string&, double);

// Taking the member function as a template argument makes each instance a plain function that Lua
// can register without upvalues. Only the start of the window is passed on, with no upper end as
// in range.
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
    ListBuilder list(L);
    if (c.store) {
        c.store->visitLogs(c.pluginId, c.connectionId, from, to,
                           [&](const PluginLogEntry& entry) { list.add(entry, pushLogEntry); });
    }
    return 1;
}

int latestLogs(lua_State* L) {
    // Lua integers have 64 bits, so the count is capped before the cast to 32: 5,000,000,000
    // becomes 2,147,483,647, -7 becomes -1, and no argument gives 100.
    const lua_Integer n = luaL_optinteger(L, 2, kDefaultLatestLogs);
    // A negative count asks for every entry.
    const int32_t limit = n < 0 ? -1 : static_cast<int32_t>(std::min<lua_Integer>(n, INT32_MAX));
    const Caller c = caller(L);
    ListBuilder list(L);
    if (c.store) {
        c.store->visitNewestLogs(c.pluginId, c.connectionId, limit,
                                 [&](const PluginLogEntry& entry) { list.add(entry, pushLogEntry); });
    }
    return 1;
}

int countLogs(lua_State* L) {
    const Caller c = caller(L);
    lua_pushinteger(L, c.store ? c.store->countLogs(c.pluginId, c.connectionId) : 0);
    return 1;
}

// The null entry ends both the shadowing check in attachStoreApi and luaL_setfuncs, so it must
// stay last.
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
// Leaves out the null entry; the result only presizes the method table.
constexpr int kMethodCount = static_cast<int>(sizeof(kMethods) / sizeof(kMethods[0])) - 1;

} // namespace

void attachStoreApi(lua_State* L, PluginDataStore* store, const std::string& pluginId, int32_t connectionId) {
    // A light userdata keeps nothing alive, so the store must outlive every method call made
    // through this state. The entries are written before the type check below, so they change even
    // when the value on top is not a table.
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
        // The raw read skips metatables. On a table attached before, an ordinary read would find
        // the methods through __index and report each one as shadowed. A field holding false
        // counts as shadowing too, since only nil lets Lua go on to __index.
        const bool shadowed = lua_rawget(L, data) != LUA_TNIL;
        lua_pop(L, 1);
        if (shadowed) {
            spdlog::warn("StoreAPI: snapshot field '{}' on plugin '{}' shadows the reserved store:{}() method — rename "
                         "the snapshot field to avoid the collision; the method will be unreachable from this render",
                         method->name, pluginId, method->name);
        }
    }
    // Replaces whatever metatable the table had. Lua asks __index only for absent keys, so the
    // snapshot's own fields win over the methods. Both new tables are popped by the end, leaving
    // the snapshot on top.
    lua_createtable(L, 0, 1);  // metatable
    lua_createtable(L, 0, kMethodCount);
    luaL_setfuncs(L, kMethods, 0);
    lua_setfield(L, -2, "__index");
    lua_setmetatable(L, data);
}

} // namespace ovrin
