#pragma once

#include "plugins/runtime/IPluginInstance.h"
#include "plugins/runtime/LuaSandbox.h"
#include "tests/support/TempDir.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace ovrin::test {

// Writes `script` to a file in `dir` and loads it into `sandbox`; the load's error, empty on success.
std::string loadScript(LuaSandbox& sandbox, const TempDir& dir, const std::string& script,
                       const std::string& name = "script.lua");

// Calls the global `name` and returns the error text (empty on success); `read` sees the results.
std::string callScript(LuaSandbox& sandbox, const std::string& name, const LuaSandbox::Reader& read = {});

// The string (or the type name) at the top of the results of `expression`, evaluated by a helper function.
std::string evalText(LuaSandbox& sandbox, const TempDir& dir, const std::string& expression);

// A plug-in folder plugins/<folder>/plugin.lua under `root` with the given manifest body and extra code.
void writePlugin(const std::filesystem::path& root, const std::string& folder, const std::string& manifest,
                 const std::string& code = "");

// An instance whose behaviour the test scripts: it records what the scheduler does with it.
class FakeInstance final : public IPluginInstance {
public:
    explicit FakeInstance(PluginMetadata metadata) : metadata_(std::move(metadata)) {}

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
    void pause() override { state_ = State::Paused; }
    void resume() override { state_ = State::Active; }
    bool isStreaming() const override { return streaming; }

    // Set by the test before the instance is shared.
    std::function<void()> onCollect;     // runs inside runCollection
    std::atomic<StatusbarRender> statusbar{StatusbarRender::Unchanged};
    std::string segmentValue = "ok";
    bool renders = false;
    bool reloadSucceeds = true;
    bool streaming = false;
    std::chrono::steady_clock::time_point retryAt{};
    PluginHealth fixedHealth;

    // Read by the test.
    std::atomic<int> runs{0};
    std::atomic<int> configs{0};
    std::atomic<int> reloads{0};
    std::atomic<int> retries{0};
    std::vector<std::chrono::steady_clock::time_point> runTimes() const;
    nlohmann::json config() const;

private:
    PluginMetadata metadata_;
    std::atomic<State> state_{State::Active};
    mutable std::mutex mutex_;
    nlohmann::json config_;
    std::vector<std::chrono::steady_clock::time_point> runTimes_;
};

} // namespace ovrin::test

#include "app/settings/SettingDef.h"

namespace ovrin::test {

// A setting definition with only its key, type and default (and a float range).
inline SettingDef settingDef(std::string key, SettingType type, SettingValue value, float floatMin = 0,
                             float floatMax = 1) {
    SettingDef def;
    def.key = std::move(key);
    def.type = type;
    def.defaultValue = std::move(value);
    def.floatMin = floatMin;
    def.floatMax = floatMax;
    return def;
}

// What the sqlite3 command-line shell prints for `sql` on the database at `path` (trailing newline removed), so a
// test reads the file as any other program would.
std::string sqliteShell(const std::filesystem::path& path, const std::string& sql);

} // namespace ovrin::test

#include "plugins/runtime/SshApi.h"

namespace ovrin::test {

// A plug-in instance that runs a script's `collect` in a sandbox with the ssh API over the pane's lease, as the
// program's instance will: enough to drive the engine over a real transport. The collect result's text (or the
// error) is kept for the test.
class ScriptInstance final : public IPluginInstance {
public:
    ScriptInstance(PluginMetadata metadata, SshApiContext context, const std::string& script);

    bool runCollection() override;
    StatusbarRender callRenderStatusbar(StatusBarSegment&) override { return StatusbarRender::Unchanged; }
    bool callRender(std::vector<widget::WidgetDesc>&) override { return false; }
    bool reload(std::string&) override { return false; }
    void setConfig(const nlohmann::json&) override {}
    const PluginMetadata& metadata() const override { return metadata_; }
    State state() const override { return State::Active; }
    std::chrono::steady_clock::time_point nextRetryAt() const override { return {}; }
    PluginHealth health(size_t) const override { return {}; }
    void retryNow() override {}
    void pause() override {}
    void resume() override {}
    bool isStreaming() const override { return false; }

    std::atomic<bool> collecting{false};
    std::atomic<int> finished{0};
    std::string lastResult() const;

private:
    PluginMetadata metadata_;
    SshApiContext context_;
    LuaSandbox sandbox_;
    mutable std::mutex mutex_;
    std::string result_;
};

} // namespace ovrin::test
