/*
 * Moves text between C++ strings and the Lua stack with explicit lengths, so embedded NUL bytes
 * survive, and hangs host members on one global table.
 */
#include "plugins/runtime/LuaHost.h"

#include <lua.hpp>

namespace ovrin::luahost {

void pushText(lua_State* L, const std::string& text) { lua_pushlstring(L, text.data(), text.size()); }

std::optional<std::string> textAt(lua_State* L, int index) {
    const int type = lua_type(L, index);
    if (type != LUA_TSTRING && type != LUA_TNUMBER) return std::nullopt;
    lua_pushvalue(L, index);  // a number converts in place: convert a copy
    size_t length = 0;
    const char* data = lua_tolstring(L, -1, &length);
    std::string text(data, length);
    lua_pop(L, 1);
    return text;
}

std::optional<std::string> rawTextField(lua_State* L, int index, const char* name) {
    // Made absolute first: after the key is pushed, -1 would name the key and not the table.
    index = lua_absindex(L, index);
    lua_pushstring(L, name);
    lua_rawget(L, index);
    auto text = textAt(L, -1);
    lua_pop(L, 1);
    return text;
}

void setOvrinMember(lua_State* L, const char* name) {
    // Any other value there, nil included, gives way to a fresh table.
    if (lua_getglobal(L, "ovrin") != LUA_TTABLE) {
        lua_pop(L, 1);
        lua_newtable(L);
    }
    lua_rotate(L, -2, 1);  // the table below the value
    lua_setfield(L, -2, name);
    lua_setglobal(L, "ovrin");
}

} // namespace ovrin::luahost
