#pragma once

#include <string>

struct lua_State;

namespace ovrin {

class NotificationCenter;
class SettingsManager;

// "plugin." + id + ".permission.notifications"
std::string notifyPermissionSettingKey(const std::string& pluginId);

// Whether a plug-in may post notifications: only when its manifest asks for "notifications" (`requested`) and the
// user's setting reads true. Without a settings store, or when the setting cannot be read, the answer is no: a
// permission that cannot be checked is not granted.
bool isNotifyPermissionGranted(const SettingsManager* settings, const std::string& pluginId, bool requested);

// Installs `ovrin.notify`: scripts call ovrin:notify{title=…, body=…, level=…, ttl_ms=…, on_click=…}. Posts go
// through the centre's per-key limit with the plug-in id as key. Returns nothing in every case. Call inside
// LuaSandbox::protect.
void registerNotifyApi(lua_State* L, NotificationCenter* center, const std::string& pluginId, bool granted);

} // namespace ovrin
