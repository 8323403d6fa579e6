#pragma once

#include "connections/ConnectionProfile.h"
#include "plugins/runtime/IPluginInstance.h"
#include "plugins/runtime/PluginEngine.h"
#include "plugins/runtime/PluginHealth.h"
#include "plugins/runtime/SshApi.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ovrin {

class LuaSandbox;
class NotificationCenter;
class PluginDataStore;
class SettingsManager;
class StreamHandle;

// One loaded plug-in running for one terminal pane: its own sandbox with the plug-in's script and the host API
// (ssh over the pane's lease, ovrin.kv, ovrin:notify), the pane's configuration, and the run health that decides
// when it runs again after a failure. It collects through `collect` and `transform` (or, in stream mode, through a
// remote command whose new lines go to `transform`), stores each result under the plug-in id and the pane's
// connection key, and renders from the stored snapshot.
//
// Threads: the engine's workers make every call, one at a time; `state`, `nextRetryAt`, `health` and `metadata` may
// also come from the UI thread, so the health members sit under `healthMutex_` and the state is atomic. Every script
// call shows its deadline on the context's watch. Once the instance's stop token is cancelled (the engine stopped,
// or gave up waiting for a call of it), a call that returns at last is the end: the instance stores, records and
// logs nothing more, since its owner may no longer be there to see it.
class PluginInstance final : public IPluginInstance {
public:
    // A stream that ends earlier than this after opening without a line read from it failed.
    static constexpr std::chrono::seconds kStreamMinimumLife{5};

    // Never throws for a plug-in's fault: a script that does not load leaves the instance in state Error.
    PluginInstance(const PluginMetadata& metadata, const ConnectionProfile& profile,
                   const PluginEngine::InstanceContext& context);
    ~PluginInstance() override;
    PluginInstance(const PluginInstance&) = delete;
    PluginInstance& operator=(const PluginInstance&) = delete;

    bool runCollection() override;
    StatusbarRender callRenderStatusbar(StatusBarSegment& segment) override;
    bool callRender(std::vector<widget::WidgetDesc>& widgets) override;
    bool reload(std::string& error) override;
    void setConfig(const nlohmann::json& config) override;
    const PluginMetadata& metadata() const override { return metadata_; }
    State state() const override { return state_.load(); }
    std::chrono::steady_clock::time_point nextRetryAt() const override;
    PluginHealth health(size_t maxRuns) const override;
    void retryNow() override;
    void pause() override;
    void resume() override;
    bool isStreaming() const override;

    // Writes one transform result in one transaction: the snapshot always, and for "timeseries" and "log" plug-ins
    // the samples or entries of its "_ts" or "_logs" array, then the trim by the retention. False, with the
    // sentence for the script, when the array holds more than PluginDataStore::kMaxRowsPerResult (nothing is
    // stored then). Never throws.
    bool storeResult(const std::string& result, std::string& error);
    int32_t logRetentionCount() const;
    int32_t connectionId() const { return connectionId_; }

    void recordFailure(const std::string& error);
    void recordSuccess();

    // The wait after a full stream pool: 10 to 20 s.
    static int64_t streamReopenDelay();

private:
    bool stopped() const;
    bool setUpSandbox(std::string& error);
    bool callCollect(std::string& text, std::string& error);
    bool callTransform(const std::string& text, std::string& result, std::string& error);
    bool callTransformLines(const std::vector<std::string>& lines, std::string& result, std::string& error);
    bool runPollCycle();
    bool runStreamCycle();
    bool openStream();
    void dropStream();
    void clearBackoff();

    PluginMetadata metadata_;
    // Read by the ssh table of the sandbox: declared first so it outlives it.
    SshApiContext ssh_;
    std::unique_ptr<LuaSandbox> sandbox_;
    PluginDataStore* store_;
    NotificationCenter* notifications_;
    SettingsManager* settings_;
    int32_t connectionId_;
    std::atomic<State> state_{State::Active};
    PluginEngine::TestHostFunctions testHostFunctions_;

    mutable std::mutex healthMutex_;
    int32_t consecutiveFailures_ = 0;
    std::string lastError_;
    std::chrono::steady_clock::time_point retryAt_{};
    PluginRunHistory runs_{PluginRunHistory::kDefaultCapacity};

    std::shared_ptr<StreamHandle> stream_;
    std::string streamCommand_;
    std::chrono::steady_clock::time_point streamOpenedAt_{};
    bool streamDelivered_ = false;  // a pass read lines from the open stream

    nlohmann::json cfg_ = nlohmann::json::object();
    // The last result stored, parsed once for the render hooks.
    nlohmann::json snapshot_;
    bool snapshotParsed_ = false;
    bool statusbarHookPresent_ = true;
    bool renderHookPresent_ = true;
};

} // namespace ovrin
