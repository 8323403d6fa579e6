// The table library's functions whose loops run over a range the script makes up (through __len or plain
// arguments), rewritten to charge every element: Lua's own run them inside one C call, where the count hook never
// fires (table.move({}, 1, math.maxinteger, 1) runs for ever). They keep Lua's semantics: metamethods are
// honoured and the error texts are Lua's.
#include "plugins/runtime/SandboxFunctions.h"

#include "plugins/runtime/LuaSandbox.h"

#include <lua.hpp>

#include <climits>

namespace ovrin::sandbox {

namespace {

// An element moved, read or compared: a read and a write through the table's metamethods, about what a few
// instructions cost.
constexpr uint64_t kElementCost = 8;

enum Access { kRead = 1, kWrite = 2, kLength = 4 };

bool hasField(lua_State* L, const char* key, int index) {
    lua_pushstring(L, key);
    return lua_rawget(L, index) != LUA_TNIL;
}

// A table, or a value whose metatable offers what the function needs (Lua's checktab).
void checkTable(lua_State* L, int arg, int needs) {
    if (lua_type(L, arg) == LUA_TTABLE) return;
    if (lua_getmetatable(L, arg)) {
        const int mt = lua_gettop(L);
        const bool ok = (!(needs & kRead) || hasField(L, "__index", mt)) &&
                        (!(needs & kWrite) || hasField(L, "__newindex", mt)) &&
                        (!(needs & kLength) || hasField(L, "__len", mt));
        lua_settop(L, mt - 1);
        if (ok) return;
    }
    luaL_checktype(L, arg, LUA_TTABLE);
}

lua_Integer lengthOf(lua_State* L, int arg, int needs) {
    checkTable(L, arg, needs | kLength);
    return luaL_len(L, arg);
}

void moveElement(lua_State* L, int from, lua_Integer i, int to, lua_Integer j) {
    LuaSandbox::charge(L, kElementCost);
    lua_geti(L, from, i);
    lua_seti(L, to, j);
}

void addField(lua_State* L, luaL_Buffer* buffer, lua_Integer i, size_t sepLength) {
    lua_geti(L, 1, i);
    if (!lua_isstring(L, -1))
        luaL_error(L, "invalid value (at index %I) in table for 'concat'", static_cast<LUAI_UACINT>(i));
    LuaSandbox::charge(L, kElementCost + (lua_rawlen(L, -1) + sepLength) / LuaSandbox::kBytesPerInstruction);
    luaL_addvalue(buffer);
}

// Comparators table.sort calls, each charging the comparison: with Lua's default order every comparison is C.
int chargedLessThan(lua_State* L) {
    LuaSandbox::charge(L, kElementCost);
    lua_pushboolean(L, lua_compare(L, 1, 2, LUA_OPLT));
    return 1;
}

int chargedComparator(lua_State* L) {
    LuaSandbox::charge(L, kElementCost);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, 2, 1);
    return 1;
}

int callOriginal(lua_State* L) { return lua_tocfunction(L, lua_upvalueindex(3))(L); }

} // namespace

int tableInsert(lua_State* L) {
    const lua_Integer end = luaL_intop(+, lengthOf(L, 1, kRead | kWrite), 1);
    lua_Integer pos = end;
    switch (lua_gettop(L)) {
    case 2:
        break;
    case 3:
        pos = luaL_checkinteger(L, 2);
        luaL_argcheck(L, static_cast<lua_Unsigned>(pos) - 1u < static_cast<lua_Unsigned>(end), 2,
                      "position out of bounds");
        for (lua_Integer i = end; i > pos; --i) moveElement(L, 1, i - 1, 1, i);
        break;
    default:
        return luaL_error(L, "wrong number of arguments to 'insert'");
    }
    lua_seti(L, 1, pos);
    return 0;
}

int tableRemove(lua_State* L) {
    const lua_Integer size = lengthOf(L, 1, kRead | kWrite);
    lua_Integer pos = luaL_optinteger(L, 2, size);
    if (pos != size)
        luaL_argcheck(L, static_cast<lua_Unsigned>(pos) - 1u <= static_cast<lua_Unsigned>(size), 2,
                      "position out of bounds");
    lua_geti(L, 1, pos);
    for (; pos < size; ++pos) moveElement(L, 1, pos + 1, 1, pos);
    lua_pushnil(L);
    lua_seti(L, 1, pos);
    return 1;
}

int tableMove(lua_State* L) {
    const lua_Integer first = luaL_checkinteger(L, 2);
    const lua_Integer last = luaL_checkinteger(L, 3);
    const lua_Integer to = luaL_checkinteger(L, 4);
    const int target = !lua_isnoneornil(L, 5) ? 5 : 1;
    checkTable(L, 1, kRead);
    checkTable(L, target, kWrite);
    if (last >= first) {
        luaL_argcheck(L, first > 0 || last < LUA_MAXINTEGER + first, 3, "too many elements to move");
        const lua_Integer n = last - first + 1;
        luaL_argcheck(L, to <= LUA_MAXINTEGER - n + 1, 4, "destination wrap around");
        if (to > last || to <= first || (target != 1 && !lua_compare(L, 1, target, LUA_OPEQ))) {
            for (lua_Integer i = 0; i < n; ++i) moveElement(L, 1, first + i, target, to + i);
        } else {
            for (lua_Integer i = n - 1; i >= 0; --i) moveElement(L, 1, first + i, target, to + i);
        }
    }
    lua_pushvalue(L, target);
    return 1;
}

int tableConcat(lua_State* L) {
    lua_Integer last = lengthOf(L, 1, kRead);
    size_t sepLength = 0;
    const char* sep = luaL_optlstring(L, 2, "", &sepLength);
    lua_Integer i = luaL_optinteger(L, 3, 1);
    last = luaL_optinteger(L, 4, last);
    luaL_Buffer buffer;
    luaL_buffinit(L, &buffer);
    for (; i < last; ++i) {
        addField(L, &buffer, i, sepLength);
        luaL_addlstring(&buffer, sep, sepLength);
    }
    if (i == last) addField(L, &buffer, i, 0);
    luaL_pushresult(&buffer);
    return 1;
}

int tableUnpack(lua_State* L) {
    lua_Integer i = luaL_optinteger(L, 2, 1);
    const lua_Integer last = lua_isnoneornil(L, 3) ? luaL_len(L, 1) : luaL_checkinteger(L, 3);
    if (i > last) return 0;
    lua_Unsigned n = static_cast<lua_Unsigned>(last) - static_cast<lua_Unsigned>(i);
    if (n >= static_cast<unsigned int>(INT_MAX) || !lua_checkstack(L, static_cast<int>(++n)))
        return luaL_error(L, "too many results to unpack");
    for (; i < last; ++i) {
        LuaSandbox::charge(L, kElementCost);
        lua_geti(L, 1, i);
    }
    lua_geti(L, 1, last);
    return static_cast<int>(n);
}

// Lua's sort with a comparator that charges each comparison; Lua's own quicksort does the rest.
int tableSort(lua_State* L) {
    lua_settop(L, 2);
    if (!lua_isnil(L, 2)) {
        luaL_checktype(L, 2, LUA_TFUNCTION);
        lua_pushvalue(L, 2);
        lua_pushcclosure(L, chargedComparator, 1);
    } else {
        lua_pushcfunction(L, chargedLessThan);
    }
    lua_replace(L, 2);
    return callOriginal(L);
}

} // namespace ovrin::sandbox
