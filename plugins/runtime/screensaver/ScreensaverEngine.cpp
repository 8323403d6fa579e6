#include "plugins/runtime/screensaver/ScreensaverEngine.h"

#include "app/settings/SettingsManager.h"
#include "plugins/runtime/screensaver/LuaScreensaverAnimator.h"
#include "plugins/runtime/screensaver/ScreensaverSettingsStore.h"
#include "plugins/runtime/screensaver/StarfieldAnimator.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <exception>

namespace ovrin {

namespace {

constexpr float kMaxCatchUpSeconds = 0.25f;

float stepSeconds(const screensaver::IScreensaverAnimator& animator) {
    return 1.0f / static_cast<float>(std::clamp(animator.targetFps(), 1, 60));
}

} // namespace

ScreensaverEngine::ScreensaverEngine(SettingsManager& settings, std::string builtinDir, std::string userDir,
                                     Clock clock)
    : settings_(settings), loader_(std::move(userDir), std::move(builtinDir)), clock_(std::move(clock)) {
    grid_.setBackground(screensaver::kOpaqueBlack);
    previewGrid_.setBackground(screensaver::kOpaqueBlack);
    loader_.installBundled();
    // The refresh builds the configured screensaver (or the first installed one in its place) once; building it
    // again here would only rerun every script.
    refreshSettings();
    if (!animator_) {
        spdlog::info("ScreensaverEngine: no Lua screensaver available; using C++ Starfield fallback");
        animator_ = std::make_unique<screensaver::StarfieldAnimator>();
    }
    lastInputTime_ = lastFrameTime_ = now();
}

ScreensaverEngine::~ScreensaverEngine() = default;

screensaver::LuaScreensaverAnimator* ScreensaverEngine::luaAnimator() const {
    return dynamic_cast<screensaver::LuaScreensaverAnimator*>(animator_.get());
}

std::vector<ScreensaverMetadata> ScreensaverEngine::scanAndSyncChoices() {
    std::vector<ScreensaverMetadata> found = loader_.scan();
    if (found.empty()) return found;
    if (!knownChoices_) {
        knownChoices_.emplace();
        for (const SettingDef& def : settings_.definitions())
            if (def.key == kActiveIdKey) knownChoices_ = def.choices;
    }
    std::vector<std::string> choices = *knownChoices_;
    for (const ScreensaverMetadata& metadata : found)
        if (std::find(choices.begin(), choices.end(), metadata.id) == choices.end()) choices.push_back(metadata.id);
    if (choices != *knownChoices_) {
        settings_.setChoices(kActiveIdKey, choices);
        knownChoices_ = std::move(choices);
    }
    return found;
}

std::vector<ScreensaverMetadata> ScreensaverEngine::installed() { return scanAndSyncChoices(); }

std::optional<ScreensaverEngine::Built> ScreensaverEngine::buildLuaAnimator(const std::string& id) {
    const std::vector<ScreensaverMetadata> found = scanAndSyncChoices();
    if (found.empty()) return std::nullopt;
    auto chosen = std::find_if(found.begin(), found.end(), [&](const auto& m) { return m.id == id; });
    if (id.empty() || chosen == found.end()) chosen = found.begin();
    auto animator = std::make_unique<screensaver::LuaScreensaverAnimator>(*chosen);
    if (!animator->loaded()) return std::nullopt;
    if (themeColorProvider_) animator->setThemeColors(themeColorProvider_());
    animator->setSettings(ScreensaverSettingsStore::effectiveValues(*chosen, settings_));
    spdlog::info("ScreensaverEngine: loaded Lua screensaver '{}'", chosen->id);
    return Built{std::move(animator), *chosen};
}

void ScreensaverEngine::install(Built built) {
    animator_ = std::move(built.animator);
    activeId_ = built.metadata.id;
    activeMetadata_ = std::move(built.metadata);
    // A new animator starts on a fresh grid: the next frame sizes it and runs init.
    grid_.resize(0, 0);
}

void ScreensaverEngine::refreshSettings() {
    try {
        enabled_ = settings_.getBool("screensaver.enabled");
        idleSeconds_ = settings_.getInt("screensaver.idle_seconds");
    } catch (const std::exception& e) {
        spdlog::warn("ScreensaverEngine: cannot read the screensaver settings: {}", e.what());
    }
    if (active_) return;
    std::string requested;
    try {
        requested = settings_.getString(kActiveIdKey);
    } catch (const std::exception&) {
        return;
    }
    if (requested == requestedId_) return;
    requestedId_ = requested;
    if (requested == activeId_) return;
    if (auto built = buildLuaAnimator(requested)) install(std::move(*built));
    else spdlog::warn("ScreensaverEngine: requested screensaver '{}' not installed; keeping current", requested);
}

void ScreensaverEngine::tick() {
    refreshSettings();
    if (dismissRequested_ && active_) {
        spdlog::info("ScreensaverEngine: dismissed by user input");
        active_ = false;
        dismissRequested_ = false;
        return;
    }
    if (active_) return;
    if (!enabled_ || idleSeconds_ <= 0) return;
    const auto idleMs = std::chrono::duration_cast<std::chrono::milliseconds>(now() - lastInputTime_).count();
    if (idleMs >= int64_t{idleSeconds_} * 1000) activate();
}

void ScreensaverEngine::activate() {
    spdlog::info("ScreensaverEngine: activating after {}s of idle", idleSeconds_);
    active_ = true;
    accumulator_ = 0;
    lastFrameTime_ = now();
    if (themeColorProvider_)
        if (auto* lua = luaAnimator()) lua->setThemeColors(themeColorProvider_());
}

void ScreensaverEngine::noteUserInput() {
    lastInputTime_ = now();
    if (active_) dismissRequested_ = true;
}

bool ScreensaverEngine::renderFrame(int rows, int cols) {
    if (!active_ || !animator_ || rows <= 0 || cols <= 0) return false;
    const TimePoint current = now();
    const float elapsed = std::chrono::duration<float>(current - lastFrameTime_).count();
    const float dt = std::clamp(elapsed, 0.0f, kMaxCatchUpSeconds);
    lastFrameTime_ = current;
    bool changed = false;
    if (rows != grid_.rows() || cols != grid_.cols()) {
        grid_.resize(rows, cols);
        animator_->init(grid_);
        accumulator_ = 0;
        changed = true;
    }
    accumulator_ += dt;
    const float step = stepSeconds(*animator_);
    if (accumulator_ >= step) changed = true;
    while (accumulator_ >= step) {
        animator_->frame(grid_, step);
        accumulator_ -= step;
    }
    return changed;
}

void ScreensaverEngine::dropPreview() {
    previewAnimator_.reset();
    previewMetadata_.reset();
    previewId_.clear();
    previewGrid_.resize(0, 0);
}

void ScreensaverEngine::renderPreview(const std::string& id, int rows, int cols, float dt) {
    if (id.empty() || rows < 1 || cols < 1) {
        dropPreview();
        previewRequested_.clear();
        return;
    }
    if (id != previewRequested_) {
        previewRequested_ = id;
        auto built = buildLuaAnimator(id);
        if (!built) {
            spdlog::warn("ScreensaverEngine: requested screensaver '{}' not installed; keeping current", id);
            dropPreview();
            return;
        }
        previewAnimator_ = std::move(built->animator);
        previewId_ = built->metadata.id;
        previewMetadata_ = std::move(built->metadata);
        previewGrid_.resize(0, 0);
        previewAccumulator_ = 0;
    }
    if (!previewAnimator_) return;  // this id failed to build; asked again when the id changes
    if (rows != previewGrid_.rows() || cols != previewGrid_.cols()) {
        previewGrid_.resize(rows, cols);
        previewAnimator_->init(previewGrid_);
        previewAccumulator_ = 0;
    }
    previewAccumulator_ += std::clamp(dt, 0.0f, kMaxCatchUpSeconds);
    const float step = stepSeconds(*previewAnimator_);
    while (previewAccumulator_ >= step) {
        previewAnimator_->frame(previewGrid_, step);
        previewAccumulator_ -= step;
    }
}

void ScreensaverEngine::triggerById(const std::string& id) {
    if (!enabled_) {
        spdlog::info("ScreensaverEngine: manual trigger ignored — screensaver disabled in settings");
        return;
    }
    if (id != activeId_) {
        auto built = buildLuaAnimator(id);
        if (!built) {
            spdlog::warn("ScreensaverEngine: triggerById('{}') skipped — animator failed to build", id);
            return;
        }
        install(std::move(*built));
        requestedId_ = activeId_;
        try {
            settings_.set(kActiveIdKey, activeId_);
        } catch (const std::exception& e) {
            spdlog::warn("ScreensaverEngine: could not store '{}' as the active screensaver: {}", activeId_,
                         e.what());
        }
    }
    if (!active_) activate();
}

void ScreensaverEngine::pushSettingsToAnimators() {
    if (!animator_ || !activeMetadata_) return;
    const nlohmann::json values = ScreensaverSettingsStore::effectiveValues(*activeMetadata_, settings_);
    if (auto* lua = luaAnimator()) {
        lua->setSettings(values);
        if (grid_.rows() >= 1 && grid_.cols() >= 1) lua->init(grid_);
    }
    if (previewAnimator_ && previewMetadata_ && previewMetadata_->id == activeMetadata_->id) {
        previewAnimator_->setSettings(values);
        if (previewGrid_.rows() >= 1 && previewGrid_.cols() >= 1) previewAnimator_->init(previewGrid_);
    }
}

void ScreensaverEngine::setThemeColorProvider(ThemeColorProvider provider) {
    themeColorProvider_ = std::move(provider);
    if (themeColorProvider_)
        if (auto* lua = luaAnimator()) lua->setThemeColors(themeColorProvider_());
}

} // namespace ovrin
