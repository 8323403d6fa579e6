#pragma once

#include <cstdint>
#include <string>

struct lua_State;

namespace ovrin {

class PluginDataStore;

// The methods a render hook's data table answers besides the snapshot's own fields, read from the plug-in's stored
// history on its connection: latest, range, avg, max, min, count (samples), logs, latest_logs, count_logs (log
// entries). Called with a colon; windows ("1h", "30m", "2d", "90s", "30" = 30 hours) are read as a retention is.
// A sample is {t, v}; a log entry {t, level, message, source, labels}; lists are arrays from 1.
//
// Expects a table on top of the stack and leaves it there with a new metatable whose __index holds the methods, so
// a snapshot field of a method's name hides the method for that render (warned once per name). The store, plug-in
// id and connection id are kept in the registry for the calls; a null store answers nil, 0 and empty lists. Call
// inside a protected call (it allocates).
void attachStoreApi(lua_State* L, PluginDataStore* store, const std::string& pluginId, int32_t connectionId);

} // namespace ovrin
