#pragma once

#include <cstdint>
#include <string>

struct lua_State;

namespace ovrin {

class PluginDataStore;

// Installs `ovrin.kv` (set, get, delete, list): a plug-in's own values on its connection, stored as JSON text in
// plugins.db. A plug-in writes, deletes and lists only its own keys and reads another's as "owner:key". Values
// convert by the KeyValue rules of LuaJson.h, at most PluginDataStore::kMaxKvValueBytes of JSON. Every failure is
// a return value. Call inside LuaSandbox::protect.
void registerKvApi(lua_State* L, PluginDataStore* store, const std::string& pluginId, int32_t connectionId);

} // namespace ovrin
