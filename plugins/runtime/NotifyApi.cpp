/*
 * Lets a script post a desktop notification by turning the table it passes into a Notification for
 * the shared centre. Registration stores the centre, the plug-in id and the permission answer in
 * the Lua registry, and the callback reads them back on each call, so no C++ object is tied to it.
 * The permission is therefore fixed at registration: a later change of the setting shows only
 * after registering again. Problems are logged or ignored, never raised to the script.
 */
#include "plugins/runtime/NotifyApi.h"

#include "app/platform/NotificationCenter.h"
#include "app/settings/SettingsManager.h"
#include "plugins/runtime/LuaHost.h"

#include <lua.hpp>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>

namespace ovrin {

namespace {

constexpr const char* kCenterKey = "ovrin_notify_center";
constexpr const char* kPluginKey = "ovrin_notify_plugin_id";
constexpr const char* kGrantedKey = "ovrin_notify_granted";

// The field `name` of the table at `index`, read raw; a string or a number as text, else empty.
std::string textField(lua_State* L, int index, const char* name) {
    return luahost::rawTextField(L, index, name).value_or("");
}

int32_t ttlField(lua_State* L, int index) {
    lua_pushliteral(L, "ttl_ms");
    lua_rawget(L, index);
    int64_t ttl = 5000;
    if (lua_type(L, -1) == LUA_TNUMBER) {
        int isInteger = 0;
        ttl = lua_tointegerx(L, -1, &isInteger);
        if (!isInteger) ttl = 0;
    }
    lua_pop(L, 1);
    return static_cast<int32_t>(std::clamp<int64_t>(ttl, 0, NotificationCenter::kMaxTimeoutMs));
}

// Called with a colon, so the `ovrin` table is argument 1 and the script's table argument 2.
int notify(lua_State* L) {
    lua_getfield(L, LUA_REGISTRYINDEX, kPluginKey);
    const std::string pluginId = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "";
    lua_getfield(L, LUA_REGISTRYINDEX, kGrantedKey);
    const bool granted = lua_toboolean(L, -1);
    lua_getfield(L, LUA_REGISTRYINDEX, kCenterKey);
    auto* center = static_cast<NotificationCenter*>(lua_touserdata(L, -1));
    lua_pop(L, 3);

    if (!granted) {
        spdlog::debug("NotifyAPI: ovrin:notify ignored — '{}' lacks the 'notifications' permission", pluginId);
        return 0;
    }
    if (lua_type(L, 2) != LUA_TTABLE) {
        spdlog::warn("NotifyAPI: ovrin:notify expected a table, got {}", luaL_typename(L, 2));
        return 0;
    }
    Notification n;
    n.key = pluginId;
    n.title = textField(L, 2, "title");
    n.body = textField(L, 2, "body");
    const std::string level = textField(L, 2, "level");
    // An unknown or missing level falls to 0, as an unknown click action does below; neither
    // rejects the notification.
    n.level = level == "warn" ? 1 : level == "error" ? 2 : 0;
    n.timeoutMs = ttlField(L, 2);
    const std::string onClick = textField(L, 2, "on_click");
    n.clickAction = onClick == "open_view" ? 1 : onClick == "open_logs" ? 2 : 0;
    if (n.title.empty()) {
        spdlog::warn("NotifyAPI: ovrin:notify from '{}' missing required 'title' field", pluginId);
        return 0;
    }
    // A null centre survives the trip through the registry as a null pointer, so the call ends
    // quietly here.
    if (!center) return 0;
    switch (center->post(std::move(n))) {
    case NotificationCenter::kRateLimited:
        spdlog::debug("NotifyAPI: notification from '{}' throttled (>{}/min)", pluginId, NotificationCenter::kPostsPerWindow);
        break;
    case NotificationCenter::kRejected:
        spdlog::warn("NotifyAPI: notification from '{}' rejected (invalid argument)", pluginId);
        break;
    default:
        break;
    }
    return 0;
}

} // namespace

std::string notifyPermissionSettingKey(const std::string& pluginId) {
    return "plugin." + pluginId + ".permission.notifications";
}

bool isNotifyPermissionGranted(const SettingsManager* settings, const std::string& pluginId, bool requested) {
    if (!requested || !settings) return false;
    try {
        return settings->getBool(notifyPermissionSettingKey(pluginId));
    } catch (const std::exception&) {
        return false;
    }
}

void registerNotifyApi(lua_State* L, NotificationCenter* center, const std::string& pluginId, bool granted) {
    // Light userdata is a bare pointer that Lua neither owns nor frees: the centre has to outlive
    // every script call on this state.
    lua_pushlightuserdata(L, center);
    lua_setfield(L, LUA_REGISTRYINDEX, kCenterKey);
    lua_pushlstring(L, pluginId.data(), pluginId.size());
    lua_setfield(L, LUA_REGISTRYINDEX, kPluginKey);
    lua_pushboolean(L, granted);
    lua_setfield(L, LUA_REGISTRYINDEX, kGrantedKey);
    lua_pushcfunction(L, notify);
    luahost::setOvrinMember(L, "notify");
}

} // namespace ovrin
