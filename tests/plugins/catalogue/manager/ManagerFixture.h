#pragma once

#include "app/EventBus.h"
#include "app/PanePluginViewData.h"
#include "app/PaneStatusBarData.h"
#include "app/platform/NotificationCenter.h"
#include "app/settings/SettingsManager.h"
#include "plugins/catalogue/MarketplaceIndex.h"
#include "plugins/catalogue/PluginUpdateChecker.h"
#include "plugins/catalogue/manager/PluginManagerView.h"
#include "plugins/runtime/PluginEngine.h"
#include "plugins/runtime/screensaver/ScreensaverEngine.h"

#include "tests/connections_ui/UiDriver.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ovrin::test {

// A plug-in instance that never runs anything and is in whatever state the test puts it.
class StateInstance final : public IPluginInstance {
public:
    explicit StateInstance(PluginMetadata metadata, State state = State::Active, PluginHealth health = {})
        : metadata_(std::move(metadata)), health_(std::move(health)), state_(state) {}

    bool runCollection() override { return false; }
    StatusbarRender callRenderStatusbar(StatusBarSegment&) override { return StatusbarRender::Unchanged; }
    bool callRender(std::vector<widget::WidgetDesc>&) override { return false; }
    bool reload(std::string&) override { return true; }
    void setConfig(const nlohmann::json&) override {}
    const PluginMetadata& metadata() const override { return metadata_; }
    State state() const override { return state_.load(); }
    std::chrono::steady_clock::time_point nextRetryAt() const override { return health_.nextRetry; }
    PluginHealth health(size_t) const override { return health_; }
    void retryNow() override { ++retries; }
    void pause() override { state_ = State::Paused; }
    void resume() override { state_ = State::Active; }
    bool isStreaming() const override { return false; }

    void setState(State state) { state_ = state; }

    std::atomic<int> retries{0};

private:
    PluginMetadata metadata_;
    const PluginHealth health_;
    std::atomic<State> state_;
};

// The plug-in manager over real services in a private configuration folder: the plug-in engine (its instances are
// made by `factory` when set, else they are real), the update checker (periodic checks off), the catalogue client
// and the screensaver engine. The view is hosted in a UiDriver's ViewHost, so `driver.frames()` runs its frames
// as the shell would.
class ManagerFixture : public ::testing::Test {
protected:
    ManagerFixture();
    ~ManagerFixture() override;

    // Writes <config>/plugins/<id>/plugin.lua with a manifest made of `fields` (Lua table fields, without braces).
    void writePlugin(const std::string& id, const std::string& fields, const std::string& body = "");
    // Writes <config>/screensavers/<id>/screensaver.lua.
    void writeScreensaver(const std::string& id, const std::string& name, const std::string& description = "");
    // Makes the services (once) and the view; plug-ins written before are loaded.
    void makeView(PluginEngine::InstanceFactory factory = {});
    // openInstalled and frames until the scene is built and laid out.
    void openInstalled();
    // makeView with instances that are StateInstances, kept by plug-in id in `instances`.
    void makeViewWithStateInstances();
    // Lands the engine's registry loads and lets the view take them, as the program's loop turn and the view's frame
    // do, until no load is on its way and no plug-in the view wrote waits for one; false at the deadline.
    bool landRegistry();
    // Connects pane `paneId` (no transport): every enabled plug-in gets an instance on it.
    void activatePane(uint32_t paneId);
    // The instances made so far for the plug-in.
    std::vector<std::shared_ptr<StateInstance>> instancesOf(const std::string& id);

    // A stand-in editor for "general.external_editor" that writes the arguments it was started with, one per line,
    // to `record` (whole, once it has them all); returns its path.
    std::filesystem::path recordingEditor(const std::filesystem::path& record);
    // Runs one update probe to its end, its results applied.
    void probeUpdates();
    // The Installed tab shown (the view made if need be), the screensavers scanned and the page of screensaver `id`
    // built into the detail column.
    void showScreensaverPage(const std::string& id);
    // The view's copy of the installed screensavers as the engine's worker lists them now.
    void relistScreensavers();

    std::filesystem::path configDir() const { return home.path() / "config"; }
    std::filesystem::path pluginsDir() const { return configDir() / "plugins"; }
    std::filesystem::path screensaversDir() const { return configDir() / "screensavers"; }

    TempDir home;
    ScopedEnv uitest{"OVRIN_UITEST", "1"};
    ScopedEnv config{"OVRIN_CONFIG_DIR", (home.path() / "config").string()};
    ScopedEnv tmp{"TMPDIR", (home.path() / "tmp").string()};
    EventBus bus;
    NotificationCenter center;
    SettingsManager settings{"", nullptr};
    // The panes' data outlives the engine's use of it: the engine stops first.
    struct Pane {
        PaneStatusBarData status;
        PanePluginViewData panel;
    };
    std::array<Pane, 4> panes;
    std::mutex instancesMutex;
    std::map<std::string, std::vector<std::shared_ptr<StateInstance>>> instances;
    std::unique_ptr<PluginEngine> engine;
    std::unique_ptr<PluginUpdateChecker> updates;
    std::unique_ptr<MarketplaceIndex> index;
    std::unique_ptr<ScreensaverEngine> screensavers;
    UiDriver driver;
    std::unique_ptr<PluginManagerView> view;
};

// ---- wt-m3 (install flows) ----
// Drains the staging mailbox until the package being checked is staged or refused (generous deadline).
bool awaitStaging(PluginManagerView& view);
// What the view's per-frame hook does for the install flows, in its order: a finished download is taken up, the
// package is staged, then the pending confirmation and error dialogs open; then `frames` frames. Safe to run beside the real hook, since
// every step consumes its flag.
void runInstallSteps(PluginManagerView& view, UiDriver& driver, int frames = 2);
// Drains the download mailbox until the worker's result is in (generous deadline), then runs the steps above.
bool awaitDownload(PluginManagerView& view, UiDriver& driver);

} // namespace ovrin::test
