#pragma once

#include "app/PaneStatusBarData.h"
#include "app/WidgetDesc.h"
#include "plugins/runtime/PluginMetadata.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace ovrin {

struct PluginRunRecord {
    std::chrono::system_clock::time_point at{};
    bool ok = false;
    std::string error;  // failed runs only
};

struct PluginHealth {
    int32_t consecutiveFailures = 0;
    std::string lastError;
    std::chrono::steady_clock::time_point nextRetry{};
    double successRatio = 1.0;
    int32_t recordedRuns = 0;
    std::vector<PluginRunRecord> recentFailures;  // newest first
};

// One plug-in running on one pane. The engine's scheduler thread makes every call but `state`, `health`,
// `nextRetryAt` and `metadata`, which the UI thread may make too; an implementation guards those.
class IPluginInstance {
public:
    enum class State : int32_t { Active = 0, Paused = 1, Error = 2 };
    enum class StatusbarRender : int32_t { Rendered = 0, Hidden = 1, Unchanged = 2 };

    virtual ~IPluginInstance() = default;
    // True when a collection stored a result; false when not Active or when the run failed.
    virtual bool runCollection() = 0;
    virtual StatusbarRender callRenderStatusbar(StatusBarSegment& segment) = 0;
    virtual bool callRender(std::vector<widget::WidgetDesc>& widgets) = 0;
    virtual bool reload(std::string& error) = 0;
    virtual void setConfig(const nlohmann::json& config) = 0;
    virtual const PluginMetadata& metadata() const = 0;
    // Only an Active instance runs.
    virtual State state() const = 0;
    virtual std::chrono::steady_clock::time_point nextRetryAt() const = 0;
    virtual PluginHealth health(size_t maxRuns) const = 0;
    virtual void retryNow() = 0;
    virtual void pause() = 0;
    virtual void resume() = 0;
    virtual bool isStreaming() const = 0;
};

} // namespace ovrin
