#pragma once

#include "app/PaneStatusBarData.h"
#include "app/WidgetDesc.h"
#include "plugins/runtime/IPluginInstance.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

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
};

// Calls the plug-in's `render` with a `ui` table, the stored snapshot (with the store methods when there is a
// store) and `cfg`. True when the hook ran without error: `widgets` then holds exactly what the builders appended.
// `hookPresent` is cleared when the global is not a function (it stays cleared until a reload).
bool callRenderHook(const RenderContext& context, bool& hookPresent, std::vector<widget::WidgetDesc>& widgets);

// Calls the plug-in's `render_statusbar` with `util`, the snapshot and `cfg` and reads its table into `segment`
// (only the fields it gives change).
IPluginInstance::StatusbarRender callRenderStatusbarHook(const RenderContext& context, bool& hookPresent,
                                                         StatusBarSegment& segment);

// Stores a rendered segment in the pane's status-bar data: an existing segment of the plug-in keeps its id and
// order and takes every other field; otherwise it is appended. Either way it is neither pending nor hidden.
void upsertPluginSegment(PaneStatusBarData* status, const std::string& pluginId, const StatusBarSegment& segment);

} // namespace ovrin
