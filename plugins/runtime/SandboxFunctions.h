#pragma once

#include <cstddef>
#include <cstdint>

struct lua_State;

namespace ovrin::sandbox {

// The sandbox's own versions of the library functions whose work Lua's versions leave unbounded, run inside the
// metered closure of SandboxLibrary.cpp. Upvalue 3 of that closure is Lua's original, for the versions that
// check or prepare their arguments and then hand over to it.
using CFunction = int (*)(lua_State*);

// Our version of table.name ("table", "insert"), or of a global for a null table; null when there is none.
CFunction replacementFor(const char* table, const char* name);

// Compiles the text chunk `text` (never bytecode) as the sandbox's `load` does: in pieces under the budget, the
// deadline read again once it is compiled. Leaves the function, or the error, on top of the stack; Lua's status.
int loadText(lua_State* L, const char* text, size_t length, const char* chunkName);

// The heap bytes a collectgarbage call with these arguments walks: all of it for a collection or a step, nothing
// for a question.
uint64_t heapWork(lua_State* L);

// The table library's versions (SandboxTableFunctions.cpp).
int tableConcat(lua_State* L);
int tableInsert(lua_State* L);
int tableMove(lua_State* L);
int tableRemove(lua_State* L);
int tableSort(lua_State* L);
int tableUnpack(lua_State* L);

} // namespace ovrin::sandbox
