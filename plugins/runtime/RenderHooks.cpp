#include "plugins/runtime/RenderHooks.h"

#include <mutex>

namespace ovrin {

bool callRenderHook(const RenderContext&, bool& hookPresent, std::vector<widget::WidgetDesc>&) {
    hookPresent = false;
    return false;
}

IPluginInstance::StatusbarRender callRenderStatusbarHook(const RenderContext&, bool& hookPresent,
                                                         StatusBarSegment&) {
    hookPresent = false;
    return IPluginInstance::StatusbarRender::Unchanged;
}

void upsertPluginSegment(PaneStatusBarData* status, const std::string& pluginId, const StatusBarSegment& segment) {
    if (!status) return;
    std::lock_guard guard(status->lock);
    for (StatusBarSegment& existing : status->segments) {
        if (existing.id != pluginId) continue;
        const int order = existing.order;
        existing = segment;
        existing.id = pluginId;
        existing.order = order;
        existing.pending = false;
        existing.hidden = false;
        return;
    }
    StatusBarSegment added = segment;
    added.id = pluginId;
    added.pending = false;
    added.hidden = false;
    status->segments.push_back(std::move(added));
}

} // namespace ovrin
