#include "plugins/runtime/UiTestStall.h"

#include <lua.hpp>

#include <algorithm>
#include <chrono>
#include <thread>

namespace ovrin {

namespace {

// A stretch no stop can end, as a script stuck in C code would be.
int stall(lua_State* L) {
    const double seconds = std::clamp(static_cast<double>(luaL_checknumber(L, 1)), 0.0, 3600.0);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    return 0;
}

} // namespace

void registerUiTestStall(lua_State* L) {
    lua_pushcfunction(L, stall);
    lua_setglobal(L, "uitest_stall");
}

} // namespace ovrin
