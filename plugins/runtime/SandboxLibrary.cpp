#include "plugins/runtime/SandboxLibrary.h"

#include "plugins/runtime/LuaSandbox.h"
#include "plugins/runtime/SandboxFunctions.h"
#include "third_party/lua-patterns/LuaPatterns.h"

#include <lua.hpp>

#include <cstring>
#include <string_view>

namespace ovrin::sandbox {

namespace {

// What any call of a library function counts for, on top of its bound: about what entering a C function and
// checking its arguments costs next to an instruction.
constexpr uint64_t kCallCost = 16;
// An argument or a result a C function checks, converts or pushes.
constexpr uint64_t kItemCost = 8;
// A character utf8.char formats.
constexpr uint64_t kCharacterCost = 32;
// A floating-point conversion of string.format: printing 1e308 with 99 decimals takes microseconds.
constexpr uint64_t kFloatConversionCost = 2048;

using enum Bound;

// Every function of the standard library a script can reach, once. A library function missing from this list is
// removed when the state is made, so a Lua built with more (the 5.3 compatibility functions) adds nothing
// unmetered.
constexpr ReachableFunction kReachable[] = {
    {nullptr, "assert", PerArgument},
    {nullptr, "collectgarbage", Heap},  // refuses the options that retune the collector
    {nullptr, "error", Fixed},
    {nullptr, "getmetatable", Fixed},
    {nullptr, "ipairs", Fixed},
    {nullptr, "load", Replaced},  // charges every piece of source it parses
    {nullptr, "next", Fixed},
    {nullptr, "pairs", Fixed},
    {nullptr, "pcall", PerResult},
    {nullptr, "print", Replaced},  // capped lines, a per-call allowance
    {nullptr, "select", PerArgument},
    {nullptr, "setmetatable", Replaced},  // refuses __gc
    {nullptr, "tonumber", PerByte},
    {nullptr, "tostring", PerResult},  // __tostring runs as script code
    {nullptr, "type", Fixed},
    {nullptr, "warn", PerByte},
    {nullptr, "xpcall", Replaced},  // the handler runs after unwinding, under the budget

    {"string", "byte", PerResult},
    {"string", "char", PerArgument},
    {"string", "find", Patterns},  // a plain search charges its comparisons too
    {"string", "format", Format},
    {"string", "gmatch", Patterns},
    {"string", "gsub", Patterns},
    {"string", "len", Fixed},
    {"string", "lower", PerResult},
    {"string", "match", Patterns},
    {"string", "pack", PerByte},
    {"string", "packsize", PerByte},
    {"string", "rep", Replaced},  // the empty string repeated maxinteger times loops in Lua's own
    {"string", "reverse", PerResult},
    {"string", "sub", PerResult},
    {"string", "unpack", PerByte},
    {"string", "upper", PerResult},

    {"table", "concat", Replaced},  // Lua's own loop over a range __len makes up
    {"table", "insert", Replaced},
    {"table", "move", Replaced},
    {"table", "pack", PerArgument},
    {"table", "remove", Replaced},
    {"table", "sort", Replaced},  // charges each comparison
    {"table", "unpack", Replaced},

    {"math", "abs", Fixed},        {"math", "acos", Fixed},   {"math", "asin", Fixed},
    {"math", "atan", Fixed},       {"math", "ceil", Fixed},   {"math", "cos", Fixed},
    {"math", "deg", Fixed},        {"math", "exp", Fixed},    {"math", "floor", Fixed},
    {"math", "fmod", Fixed},       {"math", "log", Fixed},    {"math", "max", PerArgument},
    {"math", "min", PerArgument},  {"math", "modf", Fixed},   {"math", "rad", Fixed},
    {"math", "random", Fixed},     {"math", "randomseed", Fixed},
    {"math", "sin", Fixed},        {"math", "sqrt", Fixed},   {"math", "tan", Fixed},
    {"math", "tointeger", Fixed},  {"math", "type", Fixed},   {"math", "ult", Fixed},
    {"math", "cosh", Fixed},       {"math", "sinh", Fixed},   {"math", "tanh", Fixed},
    {"math", "pow", Fixed},        {"math", "frexp", Fixed},  {"math", "ldexp", Fixed},
    {"math", "log10", Fixed},

    {"utf8", "char", PerCharacter},
    {"utf8", "codepoint", PerByte},
    {"utf8", "codes", Replaced},  // its iterator charges the bytes each step skips
    {"utf8", "len", PerByte},
    {"utf8", "offset", PerByte},

    {"coroutine", "close", Replaced},  // a coroutine the budget ended is not run again
    {"coroutine", "create", Fixed},
    {"coroutine", "isyieldable", Fixed},
    {"coroutine", "resume", PerResult},
    {"coroutine", "running", Fixed},
    {"coroutine", "status", Fixed},
    {"coroutine", "wrap", Replaced},
    {"coroutine", "yield", PerArgument},

    {"os", "clock", Fixed},
    {"os", "date", PerByte},
    {"os", "difftime", Fixed},
    {"os", "time", Fixed},
};

// The host API: registered by the sandbox's owners. A host function that loops over script data charges it
// through LuaSandbox::charge; the others are bounded as said.
constexpr HostFunction kHost[] = {
    {"ssh:exec, ssh:read_file, ssh:stat, ssh:env, ssh:os, ssh:cpu_count, ssh:ping, ssh:meta",
     "one remote command each: its wait bounded by the time-out, its output by the 16 MiB cap"},
    {"ssh:hostname", "a copy of the profile's host name"},
    {"ovrin.kv.set, get, delete, list", "one plugins.db query each; a value converted under a byte cap"},
    {"ovrin:notify", "one notification; its time-out clamped"},
    {"store:latest, range, avg, max, min, count, logs, latest_logs, count_logs",
     "one plugins.db query each; the rows returned are held under the script's memory limit"},
    {"ui builders (line_graph, stat_card, table, ...), threshold_color",
     "raw lengths; list elements, text bytes and nesting depth counted against the render's limits"},
    {"term:rows, cols, clear, set, print, box, fill, hline, vline, get, theme_color",
     "each charges the bytes it decodes and the cells of the grid it may write"},
    {"clamp, map, lerp_color, hsv, noise", "a fixed amount of work"},
    {"load_asset", "charges its path and the file's bytes: one file of at most 1 MiB in the screensaver's folder"},
};

// Floating-point conversions in a string.format format; the rest of its work is linear in its bytes.
uint64_t floatConversions(lua_State* L) {
    size_t length = 0;
    const char* format = lua_tolstring(L, 1, &length);
    uint64_t count = 0;
    for (size_t i = 0; format && i + 1 < length; ++i) {
        if (format[i] != '%') continue;
        size_t j = i + 1;
        while (j < length && std::strchr("-+ #0123456789.", format[j])) ++j;
        if (j < length && std::strchr("aAeEfFgG", format[j])) ++count;
        i = j;
    }
    return count;
}

uint64_t stringBytes(lua_State* L, int first, int last) {
    uint64_t bytes = 0;
    for (int i = first; i <= last; ++i) {
        if (lua_type(L, i) == LUA_TSTRING) bytes += lua_rawlen(L, i);
    }
    return bytes;
}

// Calls upvalue 3 of the metered closure, a library closure with upvalues of its own, on this call's arguments.
int callClosure(lua_State* L) {
    const int arguments = lua_gettop(L);
    lua_pushvalue(L, lua_upvalueindex(3));
    lua_insert(L, 1);
    lua_call(L, arguments, LUA_MULTRET);
    return lua_gettop(L);
}

// The closure every reachable function is called through: charges the work its arguments call for by its bound
// (upvalue 1), runs the function (upvalue 2), then charges what its results cost. The first charge comes before
// the work, so a call that fails halfway has paid for it, and it reads the clock when earlier work (the
// allocations a failed call made) has added up: a loop of calls that each fail is checked as often as any other.
int metered(lua_State* L) {
    const Bound bound = static_cast<const ReachableFunction*>(lua_touserdata(L, lua_upvalueindex(1)))->bound;
    const lua_CFunction body = lua_tocfunction(L, lua_upvalueindex(2));
    const auto arguments = static_cast<uint64_t>(lua_gettop(L));
    uint64_t cost = kCallCost;
    uint64_t bytes = 0;
    if (bound == PerArgument || bound == PerByte || bound == Format) cost += kItemCost * arguments;
    if (bound == PerCharacter) cost += kCharacterCost * arguments;
    if (bound == PerByte || bound == Format) bytes += stringBytes(L, 1, lua_gettop(L));
    if (bound == Format) cost += kFloatConversionCost * floatConversions(L);
    if (bound == Heap) bytes += heapWork(L);
    LuaSandbox::charge(L, cost + bytes / LuaSandbox::kBytesPerInstruction);
    const int results = body(L);
    if (bound == PerResult || bound == PerByte || bound == Format || bound == Patterns) {
        const uint64_t resultBytes = stringBytes(L, lua_gettop(L) - results + 1, lua_gettop(L));
        LuaSandbox::charge(L, kItemCost * static_cast<uint64_t>(results) +
                                  resultBytes / LuaSandbox::kBytesPerInstruction);
    }
    return results;
}

bool isListed(const char* table, std::string_view name) {
    for (const auto& entry : kReachable) {
        const bool sameTable = table ? entry.table && std::strcmp(entry.table, table) == 0 : !entry.table;
        if (sameTable && entry.name == name) return true;
    }
    return false;
}

// Removes from the library table at the top of the stack (the globals for no table) every function the list
// does not name.
void dropUnlisted(lua_State* L, const char* table) {
    lua_pushnil(L);
    while (lua_next(L, -2) != 0) {
        const bool function = lua_type(L, -1) == LUA_TFUNCTION;
        lua_pop(L, 1);
        if (function && lua_type(L, -1) == LUA_TSTRING && !isListed(table, lua_tostring(L, -1))) {
            lua_pushvalue(L, -1);
            lua_pushnil(L);
            lua_rawset(L, -4);
        }
    }
}

// Replaces the function at table[name] (or the global) with its metered closure; skips one this Lua lacks.
void meter(lua_State* L, const ReachableFunction& entry) {
    if (entry.table) {
        lua_getglobal(L, entry.table);
    } else {
        lua_pushglobaltable(L);
    }
    lua_getfield(L, -1, entry.name);
    const lua_CFunction original = lua_tocfunction(L, -1);
    const lua_CFunction replacement = replacementFor(entry.table, entry.name);
    // A library function that keeps state in upvalues of its own (math.random's generator) is called as the closure
    // it is: its bare C function called from the metered closure would take that closure's upvalues for its own and
    // write its state over them.
    const bool ownUpvalues = original && !replacement && lua_getupvalue(L, -1, 1) != nullptr;
    if (ownUpvalues) lua_pop(L, 1);
    if (original || replacement) {
        lua_pushlightuserdata(L, const_cast<ReachableFunction*>(&entry));
        if (ownUpvalues) {
            lua_pushcfunction(L, callClosure);
            lua_pushvalue(L, -3);
        } else {
            lua_pushcfunction(L, replacement ? replacement : original);
            lua_pushcfunction(L, original ? original : replacement);
        }
        lua_pushcclosure(L, metered, 3);
        lua_setfield(L, -3, entry.name);
    }
    lua_pop(L, 2);
}

void openStandardLibraries(lua_State* L) {
    const luaL_Reg libraries[] = {{LUA_GNAME, luaopen_base},       {LUA_STRLIBNAME, luaopen_string},
                                  {LUA_TABLIBNAME, luaopen_table}, {LUA_MATHLIBNAME, luaopen_math},
                                  {LUA_UTF8LIBNAME, luaopen_utf8}, {LUA_COLIBNAME, luaopen_coroutine}};
    for (const auto& library : libraries) {
        luaL_requiref(L, library.name, library.func, 1);
        lua_pop(L, 1);
    }
    // os without anything that touches the machine: a fresh table with four functions.
    luaL_requiref(L, LUA_OSLIBNAME, luaopen_os, 0);
    lua_newtable(L);
    for (const char* name : {"time", "date", "difftime", "clock"}) {
        lua_getfield(L, -2, name);
        lua_setfield(L, -2, name);
    }
    lua_setglobal(L, "os");
    lua_pop(L, 1);

    for (const char* name : {"loadfile", "dofile", "rawget", "rawset", "rawequal", "rawlen"}) {
        lua_pushnil(L);
        lua_setglobal(L, name);
    }
    lua_getglobal(L, LUA_STRLIBNAME);
    luapatterns::open(L);
    lua_pop(L, 1);
}

} // namespace

std::span<const ReachableFunction> reachableFunctions() { return kReachable; }

std::span<const HostFunction> hostFunctions() { return kHost; }

int openLibrary(lua_State* L) {
    openStandardLibraries(L);
    for (const char* table : {"string", "table", "math", "utf8", "coroutine", "os"}) {
        lua_getglobal(L, table);
        dropUnlisted(L, table);
        lua_pop(L, 1);
    }
    lua_pushglobaltable(L);
    dropUnlisted(L, nullptr);
    lua_pop(L, 1);
    for (const auto& entry : kReachable) meter(L, entry);
    return 0;
}

} // namespace ovrin::sandbox
