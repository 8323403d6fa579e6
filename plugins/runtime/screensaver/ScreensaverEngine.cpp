#include "plugins/runtime/screensaver/ScreensaverEngine.h"

#include "app/settings/SettingsCatalogue.h"
#include "app/settings/SettingsManager.h"
#include "plugins/runtime/LeftScripts.h"
#include "plugins/runtime/screensaver/ScreensaverSettingsStore.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <exception>
#include <utility>

namespace ovrin {

namespace {

constexpr float kMaxCatchUpSeconds = 0.25f;

} // namespace

ScreensaverEngine::ScreensaverEngine(SettingsManager& settings, std::string builtinDir, std::string userDir,
                                     Clock clock, ScreensaverWorker::TestHostFunctions testHostFunctions)
    : settings_(settings), builtinDir_(builtinDir), userDir_(userDir), clock_(std::move(clock)),
      testHostFunctions_(std::move(testHostFunctions)), reports_(std::make_shared<Mailbox<ScreensaverReport>>()) {
    grid_.setBackground(screensaver::kOpaqueBlack);
    previewGrid_.setBackground(screensaver::kOpaqueBlack);
    for (const SettingDef& def : settings_.definitions())
        if (def.key == kActiveIdKey) knownChoices_ = def.choices;
    worker_ = std::make_unique<ScreensaverWorker>(std::move(userDir), std::move(builtinDir), reports_,
                                                  testHostFunctions_);
    worker_->installBundled();
    // The refresh asks for the configured screensaver (or the first installed one in its place) once; the worker
    // falls back on the star field when no script loads. A build lists the installed ones first; without one (the
    // choice is not defined before the list is known) a listing is asked for on its own.
    refreshSettings();
    if (mainBuild_ == 0) worker_->scan();
    lastInputTime_ = lastFrameTime_ = now();
}

ScreensaverEngine::~ScreensaverEngine() {
    reports_->close();
    requestStop();
    if (worker_->waitUntilFinished(*stopRequestedAt_ + kLeaveAfter)) {
        worker_.reset();
        return;
    }
    // The quit does not wait for a script: the worker is left with its thread, which may still use every part of it.
    std::shared_ptr<ScreensaverWorker> stuck(std::move(worker_));
    const auto call = stuck->callInProgress();
    const std::string what = "screensaver '" + (call ? call->id : std::string()) + "'";
    LeftScripts::leave({what, stuck, [worker = stuck.get()] { return worker->finished(); }},
                       LeftScripts::When::Quitting);
    spdlog::warn("ScreensaverEngine: left the script of {} running: it did not return within {} s of the stop", what,
                 kLeaveAfter.count());
}

void ScreensaverEngine::requestStop() {
    if (stopRequestedAt_) return;
    stopRequestedAt_ = std::chrono::steady_clock::now();
    worker_->abandon();
}

std::string ScreensaverEngine::displayName(const std::string& id) const {
    for (const ScreensaverMetadata& metadata : installed_)
        if (metadata.id == id && !metadata.name.empty()) return metadata.name;
    return id;
}

void ScreensaverEngine::watchWorker() {
    LeftScripts::reap();
    const auto call = worker_->callInProgress();
    if (!call || std::chrono::steady_clock::now() < call->deadline + kLeaveAfter) return;
    if (handledStuck_ == call->deadline) return;
    handledStuck_ = call->deadline;
    // Nothing ends a call stuck in C code that never reaches a budget check: the worker is left with its thread,
    // which may still use every part of it.
    std::shared_ptr<ScreensaverWorker> stuck = worker_;
    const bool left = LeftScripts::leave(
        {"screensaver '" + call->id + "'", stuck, [worker = stuck.get()] { return worker->finished(); }},
        LeftScripts::When::Running);
    if (left) {
        stuck->abandon();
        replaceWorker();
    }
    endStuck(*call, left);
}

void ScreensaverEngine::replaceWorker() {
    // What the old worker posts from now on is dropped with its mailbox.
    reports_->close();
    reports_ = std::make_shared<Mailbox<ScreensaverReport>>();
    worker_ = std::make_shared<ScreensaverWorker>(userDir_, builtinDir_, reports_, testHostFunctions_);
    mainBuild_ = mainAnswered_ = previewBuild_ = 0;
    startPending_ = false;
    worker_->setCurrentRun(ScreensaverSlot::Main, run_);
    worker_->setCurrentRun(ScreensaverSlot::Preview, previewRun_);
    if (themeColorProvider_) worker_->setThemeColors(themeColorProvider_());
}

void ScreensaverEngine::endStuck(const ScreensaverWorker::Call& call, bool replaced) {
    const std::string name = displayName(call.id);
    if (call.slot == ScreensaverSlot::Preview) {
        // The preview shows nothing more of it; it is not built again while the page asks for the same one.
        previewId_.clear();
        previewGrid_.resize(0, 0);
        if (replaced) {
            if (activeId_.empty()) {
                mainPurpose_ = Purpose::BuiltIn;
                mainBuild_ = worker_->useBuiltIn(ScreensaverSlot::Main);
            } else {
                requestMainBuild(activeId_, Purpose::Refresh);
            }
        }
    } else {
        if (active_) {
            active_ = false;
            dismissRequested_ = false;
            if (replaced) worker_->setCurrentRun(ScreensaverSlot::Main, ++run_);
        }
        // Ended as if dismissed: the window and the sentence show for a whole idle time before the next start.
        lastInputTime_ = now();
        grid_.resize(0, 0);
        freshGrid_ = keptGrid_ = false;
        if (replaced) {
            // The new worker has no preview yet: the page's next frame asks for one.
            previewRequested_.clear();
            // The built-in one runs at the next idle time, until another screensaver is chosen: the refresh does not
            // build the configured one again while the setting still names it.
            activeId_.clear();
            try {
                requestedId_ = settings_.getString(kActiveIdKey);
            } catch (const std::exception&) {
                requestedId_ = std::string();
            }
            mainPurpose_ = Purpose::BuiltIn;
            mainBuild_ = worker_->useBuiltIn(ScreensaverSlot::Main);
        }
    }
    const std::string sentence = "Screensaver \u201C" + name + "\u201D stopped: " + kStuckSentence + ".";
    if (replaced) {
        spdlog::warn("ScreensaverEngine: '{}' stopped: {}; its thread is left running{}", call.id, kStuckSentence,
                     call.slot == ScreensaverSlot::Main ? " and the built-in screensaver runs until another is chosen"
                                                        : "");
    } else {
        spdlog::warn("ScreensaverEngine: '{}' stopped: {}; {} script threads are left already, so no screensaver "
                     "runs until it returns",
                     call.id, kStuckSentence, LeftScripts::kMaxLeft);
    }
    if (onScriptStopped_) onScriptStopped_(sentence);
}

screensaver::ThemeColors ScreensaverEngine::themeColors() const {
    return themeColorProvider_ ? themeColorProvider_() : screensaver::ThemeColors{};
}

void ScreensaverEngine::poll() {
    for (ScreensaverReport& report : reports_->drain()) take(std::move(report));
}

void ScreensaverEngine::take(ScreensaverReport report) {
    switch (report.kind) {
    case ScreensaverReport::Kind::Installed:
        takeInstalled(std::move(report.installed));
        return;
    case ScreensaverReport::Kind::Built:
        if (report.slot == ScreensaverSlot::Main) takeMainBuild(report);
        else takePreviewBuild(report);
        return;
    case ScreensaverReport::Kind::Frame:
        if (!report.grid) return;
        if (report.slot == ScreensaverSlot::Main && report.number == run_) {
            grid_ = *report.grid;
            freshGrid_ = true;
            keptGrid_ = false;
        } else if (report.slot == ScreensaverSlot::Preview && report.number == previewRun_) {
            previewGrid_ = *report.grid;
        }
        return;
    }
}

void ScreensaverEngine::takeInstalled(std::vector<ScreensaverMetadata> found) {
    installed_ = std::move(found);
    ++installedGeneration_;
    offerInstalledAsChoices();
    if (onInstalledChanged_) onInstalledChanged_();
}

void ScreensaverEngine::offerInstalledAsChoices() {
    std::vector<std::string> ids;
    for (const ScreensaverMetadata& metadata : installed_) ids.push_back(metadata.id);
    if (!knownChoices_) {
        // The first list: the stored id that waited for it is checked now, and one not installed gives way to the
        // default, as a stored value the choices do not hold always does.
        SettingDef def = makeScreensaverChoiceSetting(ids);
        knownChoices_ = def.choices;
        settings_.addSection({std::move(def)});
        return;
    }
    // Ids once offered stay choices: a stored or picked id is not refused while its screensaver is being replaced.
    std::vector<std::string> choices = *knownChoices_;
    for (const std::string& id : ids)
        if (std::find(choices.begin(), choices.end(), id) == choices.end()) choices.push_back(id);
    if (choices != *knownChoices_) {
        settings_.setChoices(kActiveIdKey, choices);
        knownChoices_ = std::move(choices);
    }
}

void ScreensaverEngine::takeMainBuild(const ScreensaverReport& report) {
    // Every build the worker ran left its slot as reported, whether or not a later one was asked for since. A new
    // animator starts on a fresh grid there: the grid kept here is another screensaver's and is never shown again.
    if (report.built) {
        activeId_ = report.built->id;
        grid_.resize(0, 0);
        freshGrid_ = false;
    }
    animatorName_ = report.animatorName;
    mainAnswered_ = report.number;
    if (report.number != mainBuild_) return;
    if (mainPurpose_ == Purpose::BuiltIn) return;
    const bool start = std::exchange(startPending_, false);
    if (!report.built) {
        if (mainPurpose_ == Purpose::Refresh)
            spdlog::warn("ScreensaverEngine: requested screensaver '{}' not installed; keeping current",
                         mainRequested_);
        else
            spdlog::warn("ScreensaverEngine: triggerById('{}') skipped — animator failed to build", mainRequested_);
        return;
    }
    if (mainPurpose_ == Purpose::Trigger) {
        requestedId_ = activeId_;
        try {
            settings_.set(kActiveIdKey, activeId_);
        } catch (const std::exception& e) {
            spdlog::warn("ScreensaverEngine: could not store '{}' as the active screensaver: {}", activeId_,
                         e.what());
        }
    } else if (mainPurpose_ == Purpose::RunOnce) {
        // Once it has run, the next idle refresh brings the configured one back.
        requestedId_.reset();
    }
    if (start && !active_) activate(Start::ByHand);
}

void ScreensaverEngine::takePreviewBuild(const ScreensaverReport& report) {
    if (report.number != previewBuild_) return;
    previewGrid_.resize(0, 0);
    if (report.built) {
        previewId_ = report.built->id;
        return;
    }
    spdlog::warn("ScreensaverEngine: requested screensaver '{}' not installed; keeping current", previewRequested_);
    previewId_.clear();
}

void ScreensaverEngine::requestMainBuild(const std::string& id, Purpose purpose) {
    mainRequested_ = id;
    mainPurpose_ = purpose;
    mainBuild_ = worker_->build(ScreensaverSlot::Main, id, ScreensaverSettingsStore::loadAll(settings_),
                                themeColors());
}

void ScreensaverEngine::refreshSettings() {
    try {
        enabled_ = settings_.getBool("screensaver.enabled");
        idleSeconds_ = settings_.getInt("screensaver.idle_seconds");
    } catch (const std::exception& e) {
        spdlog::warn("ScreensaverEngine: cannot read the screensaver settings: {}", e.what());
    }
    if (active_ || startPending_ || !knownChoices_) return;
    std::string requested;
    try {
        requested = settings_.getString(kActiveIdKey);
    } catch (const std::exception&) {
        return;
    }
    if (requested == requestedId_) return;
    requestedId_ = requested;
    if (requested == activeId_) return;
    requestMainBuild(requested, Purpose::Refresh);
}

void ScreensaverEngine::tick() {
    poll();
    watchWorker();
    refreshSettings();
    if (dismissRequested_ && active_) {
        spdlog::info("ScreensaverEngine: dismissed by user input");
        active_ = false;
        dismissRequested_ = false;
        // The worker drops the rest of the dismissed run's steps; nothing here waits for the one running now.
        worker_->setCurrentRun(ScreensaverSlot::Main, ++run_);
        return;
    }
    if (active_) return;
    if (!enabled_ || idleSeconds_ <= 0) return;
    const auto idleMs = std::chrono::duration_cast<std::chrono::milliseconds>(now() - lastInputTime_).count();
    if (idleMs >= int64_t{idleSeconds_} * 1000) activate(Start::Idle);
}

void ScreensaverEngine::activate(Start how) {
    if (how == Start::Idle) spdlog::info("ScreensaverEngine: activating after {}s of idle", idleSeconds_);
    else spdlog::info("ScreensaverEngine: started by hand");
    active_ = true;
    lastFrameTime_ = now();
    worker_->setCurrentRun(ScreensaverSlot::Main, ++run_);
    // The grid is kept: at an unchanged size the animation goes on from where the last run stopped.
    freshGrid_ = keptGrid_ = grid_.rows() > 0 && grid_.cols() > 0;
    if (themeColorProvider_) worker_->setThemeColors(themeColorProvider_());
}

void ScreensaverEngine::noteUserInput() {
    lastInputTime_ = now();
    if (active_) dismissRequested_ = true;
    // A start by hand still waiting for its build is called off too.
    startPending_ = false;
}

bool ScreensaverEngine::renderFrame(int rows, int cols) {
    if (!active_ || rows <= 0 || cols <= 0) return false;
    poll();
    // The last run's grid at another size is not where this run goes on: the worker starts it afresh.
    if (std::exchange(keptGrid_, false) && (grid_.rows() != rows || grid_.cols() != cols)) freshGrid_ = false;
    // One advance at a time: a slow script gets the time that passed meanwhile with its next one.
    if (!worker_->advancing(ScreensaverSlot::Main)) {
        const TimePoint current = now();
        const float elapsed = std::chrono::duration<float>(current - lastFrameTime_).count();
        lastFrameTime_ = current;
        worker_->advance(ScreensaverSlot::Main, run_, rows, cols, elapsed);
    }
    return std::exchange(freshGrid_, false);
}

void ScreensaverEngine::dropPreview() {
    worker_->setCurrentRun(ScreensaverSlot::Preview, ++previewRun_);
    worker_->dropPreview();
    previewId_.clear();
    previewGrid_.resize(0, 0);
    previewPending_ = 0;
}

void ScreensaverEngine::renderPreview(const std::string& id, int rows, int cols, float dt) {
    if (id.empty() || rows < 1 || cols < 1) {
        if (!previewRequested_.empty() || !previewId_.empty()) dropPreview();
        previewRequested_.clear();
        return;
    }
    poll();
    if (id != previewRequested_) {
        previewRequested_ = id;
        // The grid of the screensaver shown before is not this one's first frame.
        previewGrid_.resize(0, 0);
        worker_->setCurrentRun(ScreensaverSlot::Preview, ++previewRun_);
        previewBuild_ = worker_->build(ScreensaverSlot::Preview, id, ScreensaverSettingsStore::loadAll(settings_),
                                       themeColors());
        previewPending_ = 0;
    }
    previewPending_ = std::min(previewPending_ + std::clamp(dt, 0.0f, kMaxCatchUpSeconds), kMaxCatchUpSeconds);
    if (worker_->advancing(ScreensaverSlot::Preview)) return;
    worker_->advance(ScreensaverSlot::Preview, previewRun_, rows, cols, previewPending_);
    previewPending_ = 0;
}

void ScreensaverEngine::start(const std::string& id, Purpose purpose) {
    if (!enabled_) {
        spdlog::info("ScreensaverEngine: manual trigger ignored — screensaver disabled in settings");
        return;
    }
    const bool building = mainAnswered_ != mainBuild_;
    if (id == activeId_ && !startPending_ && !building) {
        if (!active_) activate(Start::ByHand);
        return;
    }
    requestMainBuild(id, purpose);
    startPending_ = true;
}

void ScreensaverEngine::triggerById(const std::string& id) { start(id, Purpose::Trigger); }

void ScreensaverEngine::runOnce(const std::string& id) { start(id, Purpose::RunOnce); }

const std::vector<ScreensaverMetadata>& ScreensaverEngine::installed() {
    worker_->scan();
    return installed_;
}

void ScreensaverEngine::pushSettingsToAnimators() {
    worker_->pushSettings(ScreensaverSettingsStore::loadAll(settings_));
}

void ScreensaverEngine::setThemeColorProvider(ThemeColorProvider provider) {
    themeColorProvider_ = std::move(provider);
    if (themeColorProvider_) worker_->setThemeColors(themeColorProvider_());
}

} // namespace ovrin
