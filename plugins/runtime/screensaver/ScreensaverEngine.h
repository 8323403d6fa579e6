#pragma once

#include "app/Mailbox.h"
#include "plugins/runtime/screensaver/CellGrid.h"
#include "plugins/runtime/screensaver/ScreensaverLuaApi.h"
#include "plugins/runtime/screensaver/ScreensaverMetadata.h"
#include "plugins/runtime/screensaver/ScreensaverWorker.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ovrin {

class SettingsManager;

// Decides when the screensaver runs, on the UI thread, and has its scripts run on a worker of its own
// (ScreensaverWorker): no script of a screensaver ever runs on the UI thread, and nothing here waits for one. The
// main loop calls noteUserInput for every key, text, motion, button and wheel event (and drops the event when
// isActive was true before the call) and tick once per iteration; while isActive, the shell asks renderFrame for
// the window's cell size and paints grid(), the newest grid the worker finished. The settings page's preview calls
// renderPreview and paints previewGrid(); the settings row starts the configured screensaver with triggerById, the
// View menu starts any with runOnce, both listing the choices with installed().
//
// Input ends a running screensaver at the next tick whatever its script is doing: the steps of a dismissed run stop
// before their next step on the worker, and the UI thread does not wait for them. Starting one by hand waits for
// its build (a script that does not load starts nothing); input in the meantime cancels the start.
//
// Animation runs in fixed steps of 1 / fps seconds, catching up at most 0.25 s per advance. A screensaver that is
// missing or fails to load is asked for once per requested id: the engine remembers the request and its outcome,
// so neither the idle refresh nor the preview rescans and reruns every script on every frame.
//
// A script call still running kLeaveAfter past its deadline is given up on at the next tick: the worker goes to
// LeftScripts with its thread and a new one takes its place. A screensaver stuck that way is ended with a sentence
// (logged, and handed to the stop notice) and the built-in one runs at the next idle time, until another is chosen;
// a stuck preview is ended and not built again. The destructor waits kLeaveAfter after the stop for the worker,
// then leaves it.
class ScreensaverEngine final {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    using ThemeColorProvider = std::function<screensaver::ThemeColors()>;

    static constexpr const char* kActiveIdKey = "screensaver.active_id";

    static constexpr std::chrono::seconds kLeaveAfter{1};
    static constexpr const char* kStuckSentence = "its script ran past its time limit";

    // `clock` stands in for the steady clock (tests); empty means the steady clock. It is read on the UI thread
    // only. `testHostFunctions` is a test hook (see LuaScreensaverAnimator).
    ScreensaverEngine(SettingsManager& settings, std::string builtinDir, std::string userDir, Clock clock = {},
                      ScreensaverWorker::TestHostFunctions testHostFunctions = {});
    // Stops the worker: a script in the middle of a call is cancelled. Waits kLeaveAfter from the stop at most.
    ~ScreensaverEngine();
    // The first half of the destructor, for a quit that stops other scripts at the same time: the worker's call is
    // cancelled now, and the destructor waits only for what is left of kLeaveAfter.
    void requestStop();
    // Called on the UI thread with a sentence for the user when a screensaver was stopped for running past its time.
    void setOnScriptStopped(std::function<void(const std::string&)> callback) { onScriptStopped_ = std::move(callback); }
    ScreensaverEngine(const ScreensaverEngine&) = delete;
    ScreensaverEngine& operator=(const ScreensaverEngine&) = delete;

    // Takes the worker's reports, then the settings, a dismissal and the idle timer.
    void tick();
    void noteUserInput();
    // Asks the worker to advance the full-window animation to now on a grid of rows × cols; true when a newer grid
    // than the one painted last has arrived (grid() holds it).
    bool renderFrame(int rows, int cols);
    // An empty id or size drops the preview.
    void renderPreview(const std::string& id, int rows, int cols, float dt);
    // Starts the screensaver now and makes it the configured one (the settings row's "Preview").
    void triggerById(const std::string& id);
    // Starts the screensaver now, once: the configured one stays configured and runs at the next idle time.
    void runOnce(const std::string& id);
    // After "screensaver.values" changed: hands the running animators their new settings.
    void pushSettingsToAnimators();
    void setThemeColorProvider(ThemeColorProvider provider);

    // The installed screensavers in name order as last listed, and a new listing asked of the worker; new ids also
    // become choices of "screensaver.active_id". Never runs a script here. When the settings were registered
    // without that choice (so that the start runs no script), the engine defines it when the first list arrives:
    // until then the stored id waits unchecked and nothing is built.
    const std::vector<ScreensaverMetadata>& installed();
    // Counts the changes of the installed list, so a view can tell that its copy is old.
    uint64_t installedGeneration() const { return installedGeneration_; }
    // Called on the UI thread when the installed list changed.
    void setOnInstalledChanged(std::function<void()> callback) { onInstalledChanged_ = std::move(callback); }

    // Takes what the worker has reported so far (tick and renderFrame do it too).
    void poll();
    // The worker has nothing queued or running (tests wait for it).
    bool workerIdle() const { return worker_->idle(); }

    // The folder the shipped screensavers are copied from.
    const std::string& builtinDir() const { return builtinDir_; }
    bool isActive() const { return active_; }
    const screensaver::CellGrid& grid() const { return grid_; }
    const screensaver::CellGrid& previewGrid() const { return previewGrid_; }
    const std::string& activeId() const { return activeId_; }
    const std::string& previewId() const { return previewId_; }
    // The display name of the full-window animator, once the worker has built one.
    const std::string& animatorName() const { return animatorName_; }

private:
    using TimePoint = std::chrono::steady_clock::time_point;
    // Why the full-window animator is being built.
    enum class Purpose { Refresh, Trigger, RunOnce, BuiltIn };

    TimePoint now() const { return clock_ ? clock_() : std::chrono::steady_clock::now(); }
    screensaver::ThemeColors themeColors() const;
    void requestMainBuild(const std::string& id, Purpose purpose);
    void start(const std::string& id, Purpose purpose);
    void take(ScreensaverReport report);
    void takeInstalled(std::vector<ScreensaverMetadata> found);
    void offerInstalledAsChoices();
    void takeMainBuild(const ScreensaverReport& report);
    void takePreviewBuild(const ScreensaverReport& report);
    void refreshSettings();
    enum class Start { Idle, ByHand };
    void activate(Start how);
    void dropPreview();
    // Gives up on the worker when its call is stuck past its deadline.
    void watchWorker();
    // The stuck call's screensaver ends; with `replaced`, a new worker has taken the old one's place.
    void endStuck(const ScreensaverWorker::Call& call, bool replaced);
    void replaceWorker();
    std::string displayName(const std::string& id) const;

    SettingsManager& settings_;
    const std::string builtinDir_;
    const std::string userDir_;
    Clock clock_;
    ScreensaverWorker::TestHostFunctions testHostFunctions_;
    std::function<void(const std::string&)> onScriptStopped_;
    // The deadline of the stuck call handled last: one stuck call is handled once.
    std::optional<std::chrono::steady_clock::time_point> handledStuck_;
    std::optional<std::chrono::steady_clock::time_point> stopRequestedAt_;
    std::shared_ptr<Mailbox<ScreensaverReport>> reports_;
    bool enabled_ = true;
    int32_t idleSeconds_ = 300;
    std::string activeId_;
    std::string animatorName_;
    // The id last asked for through the setting, built or not: the refresh asks again only when it changes.
    std::optional<std::string> requestedId_;
    // The full-window build in flight and why; a start by hand activates when it is done.
    uint64_t mainBuild_ = 0;
    uint64_t mainAnswered_ = 0;
    Purpose mainPurpose_ = Purpose::Refresh;
    std::string mainRequested_;
    bool startPending_ = false;
    TimePoint lastInputTime_;
    TimePoint lastFrameTime_;
    bool active_ = false;
    bool dismissRequested_ = false;
    ThemeColorProvider themeColorProvider_;
    std::vector<ScreensaverMetadata> installed_;
    uint64_t installedGeneration_ = 0;
    std::function<void()> onInstalledChanged_;
    // The choices of "screensaver.active_id"; none while it is not defined yet.
    std::optional<std::vector<std::string>> knownChoices_;
    uint64_t run_ = 0;
    screensaver::CellGrid grid_;
    bool freshGrid_ = false;
    // grid_ is the last run's, kept at a start, and no grid of the new run has come yet.
    bool keptGrid_ = false;
    std::string previewId_;
    std::string previewRequested_;
    uint64_t previewBuild_ = 0;
    uint64_t previewRun_ = 0;
    float previewPending_ = 0;
    screensaver::CellGrid previewGrid_;
    // Last: its destructor stops the worker before the rest goes. Shared only with LeftScripts, when given up on.
    std::shared_ptr<ScreensaverWorker> worker_;
};

} // namespace ovrin
