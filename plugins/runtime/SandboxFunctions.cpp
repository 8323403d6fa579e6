#include "plugins/runtime/SandboxFunctions.h"

#include "plugins/runtime/LuaSandbox.h"

#include <fmt/format.h>
#include <lua.hpp>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

namespace ovrin::sandbox {

namespace {

// Instructions a byte of source counts for: compiling dense code costs several instructions' time per byte.
constexpr uint64_t kSourceByteCost = 4;

int callOriginal(lua_State* L) { return lua_tocfunction(L, lua_upvalueindex(3))(L); }

// --- print -----------------------------------------------------------------------------------------------------

// Appends the text of argument `index` to `line`, at most up to the line cap; returns the bytes left out.
// Strings and numbers are read in place; anything else goes through tostring (and its __tostring) only while
// the line has room, so a huge argument is never copied whole.
size_t appendArgument(lua_State* L, int index, std::string& line) {
    const size_t room = LuaSandbox::kPrintLineCap - std::min(line.size(), LuaSandbox::kPrintLineCap);
    if (room == 0 && lua_type(L, index) != LUA_TSTRING) return 0;
    size_t length = 0;
    const char* text = nullptr;
    if (lua_type(L, index) == LUA_TSTRING) {
        text = lua_tolstring(L, index, &length);
    } else {
        text = luaL_tolstring(L, index, &length);
    }
    const size_t taken = std::min(length, room);
    line.append(text, taken);
    if (lua_type(L, index) != LUA_TSTRING) lua_pop(L, 1);
    return length - taken;
}

int logPrint(lua_State* L) {
    const int n = lua_gettop(L);
    std::string line;
    size_t cut = 0;
    for (int i = 1; i <= n; ++i) {
        if (i > 1) {
            if (line.size() < LuaSandbox::kPrintLineCap) line.push_back('\t');
            else ++cut;
        }
        cut += appendArgument(L, i, line);
    }
    // Only what was copied counts: the rest was measured, not read.
    LuaSandbox::charge(L, static_cast<uint64_t>(n) + line.size() / LuaSandbox::kBytesPerInstruction);
    LuaSandbox* sandbox = LuaSandbox::of(L);
    switch (sandbox ? sandbox->nextPrintLine(line.size()) : LuaSandbox::PrintTurn::Log) {
    case LuaSandbox::PrintTurn::Log:
        if (cut == 0) spdlog::info("[Lua] {}", line);
        else spdlog::info("[Lua] {} … ({} bytes cut)", line, cut);
        break;
    case LuaSandbox::PrintTurn::NoteDropped:
        spdlog::info("[Lua] (further output of this call dropped)");
        break;
    case LuaSandbox::PrintTurn::Drop:
        break;
    }
    return 0;
}

// --- base library --------------------------------------------------------------------------------------------

// setmetatable without finalizers: a __gc metamethod runs with hooks off, outside any budget, on whichever thread
// drops the state. A __gc added to the metatable afterwards is ignored by Lua itself.
int safeSetmetatable(lua_State* L) {
    if (lua_type(L, 2) == LUA_TTABLE) {
        lua_pushliteral(L, "__gc");
        const bool hasGc = lua_rawget(L, 2) != LUA_TNIL;
        lua_pop(L, 1);
        if (hasGc) return luaL_error(L, "setmetatable: __gc metamethods are not allowed");
    }
    return callOriginal(L);
}

// load's source reader: hands the compiler a string, or a reader function's results, in pieces of at most
// kSourcePiece bytes, and charges each piece before the compiler sees it. A reader that never ends, megabytes of
// comments, or one string of megabytes cannot keep the compiler going between two checks of the budget. The
// reader function's current string stays referenced in stack slot `slot` while the compiler reads it.
struct SourceReader {
    const char* text = nullptr;  // what is left of the current string
    size_t left = 0;
    int function = 0;  // stack slot of a reader function, or 0 for a string alone
    int slot = 0;
};

const char* readSource(lua_State* L, void* data, size_t* size) {
    auto* source = static_cast<SourceReader*>(data);
    if (source->left == 0 && source->function != 0) {
        luaL_checkstack(L, 2, "too many nested functions");
        lua_pushvalue(L, source->function);
        lua_call(L, 0, 1);
        if (lua_isnil(L, -1)) {
            lua_pop(L, 1);
            *size = 0;
            return nullptr;
        }
        if (!lua_isstring(L, -1)) luaL_error(L, "reader function must return a string");
        lua_replace(L, source->slot);
        source->text = lua_tolstring(L, source->slot, &source->left);
        // An empty string from the reader ends the chunk, as in Lua's own load.
        if (source->left == 0) {
            *size = 0;
            return nullptr;
        }
    }
    *size = std::min(source->left, LuaSandbox::kSourcePiece);
    const char* piece = source->text;
    source->text += *size;
    source->left -= *size;
    LuaSandbox::charge(L, 1 + *size * kSourceByteCost);
    return *size ? piece : nullptr;
}

// Compiles a text chunk (never bytecode) from `source`; the compiled function or the error on top of the stack,
// and Lua's status. A compile that ends past the deadline raises the budget error.
int compileChunk(lua_State* L, SourceReader& source, const char* chunkName) {
    const int status = lua_load(L, readSource, &source, chunkName, "t");
    if (status == LUA_OK) LuaSandbox::checkpoint(L);
    return status;
}

// load for text only (a precompiled chunk can break the virtual machine's assumptions), compiling under the budget.
constexpr int kPieceSlot = 5;

int safeLoad(lua_State* L) {
    size_t length = 0;
    const char* text = lua_tolstring(L, 1, &length);
    const char* chunkName = luaL_optstring(L, 2, text ? text : "=(load)");
    const bool hasEnv = !lua_isnone(L, 4);
    if (!text) luaL_checktype(L, 1, LUA_TFUNCTION);
    lua_settop(L, kPieceSlot);
    SourceReader source{text, length, text ? 0 : 1, kPieceSlot};
    if (compileChunk(L, source, chunkName) != LUA_OK) {
        luaL_pushfail(L);
        lua_insert(L, -2);
        return 2;
    }
    if (hasEnv) {
        lua_pushvalue(L, 4);
        if (!lua_setupvalue(L, -2, 1)) lua_pop(L, 1);
    }
    return 1;
}

// xpcall whose handler runs after the failed call has unwound, as ordinary code under the budget. Lua's own runs
// it at the point of the error, inside the count hook when the budget raised it, with hooks off.
int finishXpcall(lua_State* L, int status, lua_KContext) {
    if (status == LUA_OK || status == LUA_YIELD) return lua_gettop(L) - 2;
    lua_pushvalue(L, 2);
    lua_pushvalue(L, -2);
    lua_pcall(L, 1, 1, 0);
    lua_pushboolean(L, 0);
    lua_pushvalue(L, -2);
    return 2;
}

int safeXpcall(lua_State* L) {
    const int n = lua_gettop(L);
    luaL_checktype(L, 2, LUA_TFUNCTION);
    lua_pushboolean(L, 1);
    lua_pushvalue(L, 1);
    lua_rotate(L, 3, 2);
    const int status = lua_pcallk(L, n - 2, LUA_MULTRET, 0, 0, finishXpcall);
    return finishXpcall(L, status, 0);
}

// collectgarbage without the options that retune or stop the collector: a pause of 0 or a huge step multiplier
// turns every allocation into a collection that walks the whole heap, and a stopped collector leaves a script's
// garbage to pile up to the memory ceiling. Collecting, stepping and asking stay.
int safeCollectgarbage(lua_State* L) {
    static constexpr const char* kRefused[] = {"stop",       "restart",     "setpause",
                                                "setstepmul", "incremental", "generational"};
    if (lua_type(L, 1) == LUA_TSTRING) {
        const char* option = lua_tostring(L, 1);
        for (const char* refused : kRefused) {
            if (std::strcmp(option, refused) == 0)
                return luaL_error(
                    L, "collectgarbage('%s') is not allowed: a script cannot change how the collector runs", option);
        }
    }
    return callOriginal(L);
}

// --- string and utf8 ---------------------------------------------------------------------------------------------

// string.rep building its result by doubling: Lua's own loops once per copy, even when every copy is empty
// (string.rep('', math.maxinteger) never returns).
int repeatString(lua_State* L) {
    size_t length = 0;
    size_t sepLength = 0;
    const char* text = luaL_checklstring(L, 1, &length);
    const lua_Integer count = luaL_checkinteger(L, 2);
    const char* sep = luaL_optlstring(L, 3, "", &sepLength);
    if (count <= 0 || length + sepLength == 0) {
        lua_pushliteral(L, "");
        return 1;
    }
    const auto n = static_cast<size_t>(count);
    const size_t unit = length + sepLength;
    if (unit < length || unit > static_cast<size_t>(LUA_MAXINTEGER) / n)
        return luaL_error(L, "resulting string too large");
    const size_t total = n * length + (n - 1) * sepLength;
    luaL_Buffer buffer;
    char* out = luaL_buffinitsize(L, &buffer, total);
    LuaSandbox::chargeBytes(L, total);
    std::memcpy(out, text, length);
    size_t filled = length;
    if (n > 1) {
        // From here the text repeats with period sep + text: copy what is built onto its end until full.
        std::memcpy(out + filled, sep, sepLength);
        std::memcpy(out + filled + sepLength, text, length);
        filled += unit;
        while (filled < total) {
            const size_t chunk = std::min(filled - length, total - filled);
            std::memcpy(out + filled, out + length, chunk);
            filled += chunk;
        }
    }
    luaL_pushresultsize(&buffer, total);
    return 1;
}

// One step of utf8.codes' iterator, charged with the bytes it skipped: Lua's skips any run of continuation bytes
// and can be called by hand from the same place again and again.
int chargedCodesStep(lua_State* L) {
    size_t length = 0;
    lua_tolstring(L, 1, &length);
    const lua_Integer from = lua_tointeger(L, 2);
    const int results = lua_tocfunction(L, lua_upvalueindex(1))(L);
    const lua_Integer to = results > 0 ? lua_tointeger(L, -results) : static_cast<lua_Integer>(length);
    LuaSandbox::chargeBytes(L, static_cast<uint64_t>(std::max<lua_Integer>(to - from, 0)));
    return results;
}

int utf8Codes(lua_State* L) {
    const int results = callOriginal(L);
    if (results >= 1 && lua_tocfunction(L, -results)) {
        lua_pushvalue(L, -results);
        lua_pushcclosure(L, chargedCodesStep, 1);
        lua_replace(L, -results - 1);
    }
    return results;
}

// --- coroutine ---------------------------------------------------------------------------------------------------

// Whether `co` ended in an error.
bool diedInError(lua_State* co) { return lua_status(co) != LUA_OK && lua_status(co) != LUA_YIELD; }

// coroutine.close that leaves a coroutine the budget ended as it is: its pending to-be-closed values would run
// with hooks off. Any other coroutine closes as in Lua, its __close values under the budget.
int closeCoroutine(lua_State* L) {
    lua_State* co = lua_tothread(L, 1);
    luaL_argexpected(L, co != nullptr, 1, "coroutine");
    if (diedInError(co) && LuaSandbox::endedByBudget(co)) {
        lua_pushboolean(L, 0);
        lua_pushliteral(L, "CPU instruction limit exceeded");
        return 2;
    }
    return callOriginal(L);
}

// The function coroutine.wrap returns: resumes its coroutine; an error closes the coroutine (unless the budget
// ended it, see closeCoroutine) and is raised in the caller with the caller's position, as in Lua.
int resumeWrapped(lua_State* L) {
    lua_State* co = lua_tothread(L, lua_upvalueindex(1));
    const int arguments = lua_gettop(L);
    if (!lua_checkstack(co, arguments)) return luaL_error(L, "too many arguments to resume");
    lua_xmove(L, co, arguments);
    int results = 0;
    const int status = lua_resume(co, L, arguments, &results);
    if (status == LUA_OK || status == LUA_YIELD) {
        if (!lua_checkstack(L, results + 1)) {
            lua_pop(co, results);
            return luaL_error(L, "too many results to resume");
        }
        lua_xmove(co, L, results);
        return results;
    }
    if (diedInError(co) && !LuaSandbox::endedByBudget(co)) lua_resetthread(co);
    lua_xmove(co, L, 1);
    if (status != LUA_ERRMEM && lua_type(L, -1) == LUA_TSTRING) {
        luaL_where(L, 1);
        lua_insert(L, -2);
        lua_concat(L, 2);
    }
    return lua_error(L);
}

int wrapCoroutine(lua_State* L) {
    luaL_checktype(L, 1, LUA_TFUNCTION);
    lua_State* co = lua_newthread(L);
    lua_pushvalue(L, 1);
    lua_xmove(L, co, 1);
    lua_pushcclosure(L, resumeWrapped, 1);
    return 1;
}

struct Replacement {
    const char* table;
    const char* name;
    CFunction function;
};

constexpr Replacement kReplacements[] = {
    {nullptr, "print", logPrint},
    {nullptr, "setmetatable", safeSetmetatable},
    {nullptr, "load", safeLoad},
    {nullptr, "collectgarbage", safeCollectgarbage},
    {nullptr, "xpcall", safeXpcall},
    {"string", "rep", repeatString},
    {"table", "concat", tableConcat},
    {"table", "insert", tableInsert},
    {"table", "move", tableMove},
    {"table", "remove", tableRemove},
    {"table", "sort", tableSort},
    {"table", "unpack", tableUnpack},
    {"utf8", "codes", utf8Codes},
    {"coroutine", "close", closeCoroutine},
    {"coroutine", "wrap", wrapCoroutine},
};

} // namespace

int loadText(lua_State* L, const char* text, size_t length, const char* chunkName) {
    // A string is read in place; the slot a reader function's results would be kept in stays empty.
    lua_pushnil(L);
    SourceReader source{text, length, 0, lua_gettop(L)};
    const int status = compileChunk(L, source, chunkName);
    lua_remove(L, source.slot);
    return status;
}

CFunction replacementFor(const char* table, const char* name) {
    for (const auto& replacement : kReplacements) {
        const bool sameTable = table ? replacement.table && std::strcmp(replacement.table, table) == 0
                                     : !replacement.table;
        if (sameTable && std::strcmp(replacement.name, name) == 0) return replacement.function;
    }
    return nullptr;
}

uint64_t heapWork(lua_State* L) {
    if (!lua_isnoneornil(L, 1)) {
        if (lua_type(L, 1) != LUA_TSTRING) return 0;
        const char* option = lua_tostring(L, 1);
        if (std::strcmp(option, "collect") != 0 && std::strcmp(option, "step") != 0) return 0;
    }
    const LuaSandbox* sandbox = LuaSandbox::of(L);
    return sandbox ? sandbox->memoryUsed() : 0;
}

} // namespace ovrin::sandbox
