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
};

} // namespace ovrin
