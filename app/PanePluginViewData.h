#pragma once

#include "app/WidgetDesc.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace ovrin {

// A terminal pane's plug-in panel: the widgets each plug-in last rendered on it and the plug-ins whose panels are
// open. Owned by the pane; the plug-in scheduler writes `widgets` from its thread under `lock`, the UI thread reads
// and toggles under the same lock. `onSave` is called with a copy of the open set after the lock is released.
struct PanePluginViewData {
    mutable std::mutex lock;
    std::unordered_map<std::string, std::vector<widget::WidgetDesc>> widgets;
    std::unordered_set<std::string> openPanels;
    // Every writer of `widgets` or `openPanels` adds one, under `lock`, after its change. The panel reads it
    // without the lock each frame and copies the lists only when it moved.
    std::atomic<uint64_t> generation{0};
    std::function<void(const std::unordered_set<std::string>&)> onSave;

    // The plug-in runtime's writes: a new widget list for a plug-in, or everything of a plug-in gone.
    void setWidgets(const std::string& pluginId, std::vector<widget::WidgetDesc> list) {
        std::lock_guard guard(lock);
        widgets[pluginId] = std::move(list);
        generation.fetch_add(1);
    }
    void removePlugin(const std::string& pluginId) {
        std::lock_guard guard(lock);
        widgets.erase(pluginId);
        openPanels.erase(pluginId);
        generation.fetch_add(1);
    }
};

} // namespace ovrin
