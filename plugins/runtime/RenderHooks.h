#pragma once

#include "app/PaneStatusBarData.h"
#include "app/WidgetDesc.h"
#include "plugins/runtime/IPluginInstance.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct lua_State;

namespace ovrin {

class LuaSandbox;
class PluginDataStore;

// What a plug-in's render hooks are called with: the instance's sandbox, the rows its data is stored under
// (`store` may be null) and the pane's configuration. Built by the instance for one call.
struct RenderContext {
    LuaSandbox& sandbox;
    const std::string& pluginId;
    PluginDataStore* store;
    int32_t connectionId;
    const nlohmann::json& cfg;
    // The snapshot as its collection parsed it; null: read and parsed from the store.
    const nlohmann::json* snapshot = nullptr;
};

// A status-bar segment lives in host memory, outside the Lua memory limit: each of its lists (tooltip lines, stats,
// sparkline values) is read up to this many raw elements, and the texts it takes together may not pass the byte
// limit ("render output too large" fails the hook).
inline constexpr size_t kMaxSegmentListElements = 10'000;
inline constexpr size_t kMaxSegmentTextBytes = 1024 * 1024;

// Both hooks receive as data the plug-in's stored snapshot on the connection as a table; it is an empty table when
// there is none, when it is not JSON and when it is JSON but neither an object nor an array. With a store the table
// answers the store methods (StoreApi.h). Every use of the Lua state runs inside the sandbox's protected call.
// Failures are logged here ("Plugin <id>: render failed: ..."); the caller only reads the outcome. An instance in
// state Error calls neither.

// Calls the plug-in's `render` with a `ui` table, the stored snapshot (with the store methods when there is a
// store) and `cfg`. True when the hook ran without error: `widgets` then holds exactly what the builders appended.
// `hookPresent` is cleared when the global is not a function (it stays cleared until a reload).
bool callRenderHook(const RenderContext& context, bool& hookPresent, std::vector<widget::WidgetDesc>& widgets);

// Calls the plug-in's `render_statusbar` with `util`, the snapshot and `cfg` and reads its table into `segment`
// (only the fields it gives change). `util` holds threshold_color(value, warn, crit): "red" from crit, "yellow" from
// warn, else "green". Unchanged for no hook, a failed call, or a result that is neither a table nor nil.
IPluginInstance::StatusbarRender callRenderStatusbarHook(const RenderContext& context, bool& hookPresent,
                                                         StatusBarSegment& segment);

// The reader of a status-bar hook's results, on the stack from 1 to the top: nothing or a last value nil is Hidden,
// a table is read into `segment` (raw reads only, lists by raw length, the limits above) and is Rendered, anything
// else Unchanged. Empties the stack. May raise a Lua error: call inside a protected call.
IPluginInstance::StatusbarRender parseStatusBarTable(lua_State* L, StatusBarSegment& segment);

// Stores a rendered segment in the pane's status-bar data: an existing segment of the plug-in keeps its id and
// order and takes every other field; otherwise it is appended. Either way it is neither pending nor hidden.
void upsertPluginSegment(PaneStatusBarData* status, const std::string& pluginId, const StatusBarSegment& segment);

} // namespace ovrin
