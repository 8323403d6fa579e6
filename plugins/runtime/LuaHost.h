#pragma once

#include <optional>
#include <string>

struct lua_State;

// Small pieces every host function of the runtime uses. All may raise Lua's memory error: call them inside a
// protected call (a host function, LuaSandbox::protect).
namespace ovrin::luahost {

void pushText(lua_State* L, const std::string& text);
// The value at `index` when it is a string or a number (in Lua's text form), all of its bytes; else nothing.
std::optional<std::string> textAt(lua_State* L, int index);
// The member `name` of the table at `index`, read raw (no metamethod runs), by the rule of textAt.
std::optional<std::string> rawTextField(lua_State* L, int index, const char* name);
// Pops the value on top of the stack into the global table `ovrin` (made when missing) as its member `name`.
void setOvrinMember(lua_State* L, const char* name);

} // namespace ovrin::luahost
