/*
 * Bridges the animator interface to a sandboxed Lua script. The constructor sets the sandbox up
 * and loads the script; after that, init and frame both go through one call path that lends the
 * grid to the script through target_, pushes the arguments and takes the grid back. loaded_ gates
 * that path, so one failed call makes all later ones return at once.
 */
#include "plugins/runtime/screensaver/LuaScreensaverAnimator.h"

#include "plugins/runtime/screensaver/CellGrid.h"

#include <lua.hpp>
#include <spdlog/spdlog.h>

namespace ovrin::screensaver {

namespace {

void pushSettings(lua_State* L, const nlohmann::json& settings) {
    lua_newtable(L);
    if (!settings.is_object()) return;
    for (const auto& [key, value] : settings.items()) {
        switch (value.type()) {
        case nlohmann::json::value_t::string:
            lua_pushlstring(L, value.get_ref<const std::string&>().data(), value.get_ref<const std::string&>().size());
            break;
        case nlohmann::json::value_t::boolean:
            lua_pushboolean(L, value.get<bool>());
            break;
        case nlohmann::json::value_t::number_integer:
            lua_pushinteger(L, value.get<int64_t>());
            break;
        case nlohmann::json::value_t::number_unsigned:
            // nlohmann's parser stores non-negative whole numbers as unsigned, so a setting such
            // as 30 arrives through this case.
            lua_pushinteger(L, static_cast<lua_Integer>(value.get<uint64_t>()));
            break;
        case nlohmann::json::value_t::number_float:
            lua_pushnumber(L, value.get<double>());
            break;
        default:
            // Nothing was pushed for a null, array or object, so lua_setfield must be skipped: it
            // would take the table itself for the value. The script sees nil for such a key.
            continue;
        }
        lua_setfield(L, -2, key.c_str());
    }
}

} // namespace

LuaScreensaverAnimator::LuaScreensaverAnimator(ScreensaverMetadata metadata, std::shared_ptr<CancelToken> cancel,
                                               const TestHostFunctions& testHostFunctions)
    : metadata_(std::move(metadata)), displayName_(metadata_.name + " (Lua)") {
    // A pointer, so colours assigned later by setThemeColors need no new hookup.
    target_.themeColors = &themeColors_;
    sandbox_.setMemoryLimit(kMemoryLimit);
    sandbox_.setInstructionLimit(kInstructionLimit);
    sandbox_.setCancelToken(std::move(cancel));
    std::string error;
    const bool registered = sandbox_.protect([&](lua_State* L) {
        registerScreensaverApi(L, metadata_.directory);
        if (testHostFunctions) testHostFunctions(L);
    }, error);
    // A failed registration skips the load, leaving its own message in error for the warning
    // below.
    if (registered && sandbox_.load(metadata_.script, error, kMaxScreensaverScriptBytes)) {
        loaded_ = true;
        return;
    }
    spdlog::warn("LuaScreensaverAnimator: failed to load '{}': {}", metadata_.script, error);
}

void LuaScreensaverAnimator::init(CellGrid& grid) { call("init", grid, nullptr); }

void LuaScreensaverAnimator::frame(CellGrid& grid, float dt) { call("frame", grid, &dt); }

void LuaScreensaverAnimator::call(const char* function, CellGrid& grid, const float* dt) {
    if (!loaded_) return;
    target_.grid = &grid;
    std::string error;
    const bool ok = sandbox_.callFunction(
        function,
        [&](lua_State* L) {
            pushTerm(L, &target_);
            if (dt) lua_pushnumber(L, static_cast<lua_Number>(*dt));
            // Built anew for each call: new settings arrive with the next one, and a script's
            // changes to the table are not carried over.
            pushSettings(L, settings_);
            return dt ? 3 : 2;
        },
        {}, error);
    // The grid is only borrowed for the call, while a script may keep its term object for longer.
    target_.grid = nullptr;
    if (ok) return;
    spdlog::warn("LuaScreensaverAnimator: {}() error in '{}': {}", function, metadata_.id, error);
    loaded_ = false;
}

} // namespace ovrin::screensaver
