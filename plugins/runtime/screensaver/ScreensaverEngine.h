#pragma once

#include "plugins/runtime/screensaver/CellGrid.h"
#include "plugins/runtime/screensaver/IScreensaverAnimator.h"
#include "plugins/runtime/screensaver/ScreensaverLoader.h"
#include "plugins/runtime/screensaver/ScreensaverLuaApi.h"
#include "plugins/runtime/screensaver/ScreensaverMetadata.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ovrin {

class SettingsManager;

namespace screensaver {
class LuaScreensaverAnimator;
}

// Decides when the screensaver runs and drives it, on the UI thread. The main loop calls noteUserInput for every
// key, text, motion, button and wheel event (and drops the event when isActive was true before the call) and tick
// once per iteration; while isActive, the shell asks renderFrame for the window's cell size and paints grid(). The
// settings page's preview calls renderPreview and paints previewGrid(); the menu and the settings row start one with
// triggerById, listing the choices with installed().
//
// Animation runs in fixed steps of 1 / fps seconds, catching up at most 0.25 s per call. A screensaver that is
// missing or fails to load is asked for once per requested id: the engine remembers the request and its outcome,
// so neither the idle refresh nor the preview rescans and reruns every script on every frame.
class ScreensaverEngine final {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    using ThemeColorProvider = std::function<screensaver::ThemeColors()>;

    static constexpr const char* kActiveIdKey = "screensaver.active_id";

    // `clock` stands in for the steady clock (tests); empty means the steady clock.
    ScreensaverEngine(SettingsManager& settings, std::string builtinDir, std::string userDir, Clock clock = {});
    ~ScreensaverEngine();
    ScreensaverEngine(const ScreensaverEngine&) = delete;
    ScreensaverEngine& operator=(const ScreensaverEngine&) = delete;

    void tick();
    void noteUserInput();
    // Advances the full-window animation to now on a grid of rows × cols; true when the grid changed.
    bool renderFrame(int rows, int cols);
    // An empty id or size drops the preview.
    void renderPreview(const std::string& id, int rows, int cols, float dt);
    // Starts the screensaver now and makes it the configured one.
    void triggerById(const std::string& id);
    // After "screensaver.values" changed: hands the running animators their new settings.
    void pushSettingsToAnimators();
    void setThemeColorProvider(ThemeColorProvider provider);

    // The installed screensavers in name order; new ids also become choices of "screensaver.active_id".
    std::vector<ScreensaverMetadata> installed();

    bool isActive() const { return active_; }
    const screensaver::CellGrid& grid() const { return grid_; }
    const screensaver::CellGrid& previewGrid() const { return previewGrid_; }
    const ScreensaverLoader& loader() const { return loader_; }
    const std::string& activeId() const { return activeId_; }
    const std::string& previewId() const { return previewId_; }
    const screensaver::IScreensaverAnimator* animator() const { return animator_.get(); }

private:
    using TimePoint = std::chrono::steady_clock::time_point;
    struct Built {
        std::unique_ptr<screensaver::LuaScreensaverAnimator> animator;
        ScreensaverMetadata metadata;
    };

    TimePoint now() const { return clock_ ? clock_() : std::chrono::steady_clock::now(); }
    std::vector<ScreensaverMetadata> scanAndSyncChoices();
    std::optional<Built> buildLuaAnimator(const std::string& id);
    void install(Built built);
    void refreshSettings();
    void activate();
    void dropPreview();
    screensaver::LuaScreensaverAnimator* luaAnimator() const;

    SettingsManager& settings_;
    ScreensaverLoader loader_;
    Clock clock_;
    bool enabled_ = true;
    int32_t idleSeconds_ = 300;
    std::string activeId_;
    std::optional<ScreensaverMetadata> activeMetadata_;
    // The id last asked for through the setting, built or not: the refresh asks again only when it changes.
    std::optional<std::string> requestedId_;
    TimePoint lastInputTime_;
    TimePoint lastFrameTime_;
    bool active_ = false;
    bool dismissRequested_ = false;
    ThemeColorProvider themeColorProvider_;
    std::optional<std::vector<std::string>> knownChoices_;
    screensaver::CellGrid grid_;
    std::unique_ptr<screensaver::IScreensaverAnimator> animator_;
    float accumulator_ = 0;
    std::string previewId_;
    std::optional<ScreensaverMetadata> previewMetadata_;
    std::string previewRequested_;
    screensaver::CellGrid previewGrid_;
    std::unique_ptr<screensaver::LuaScreensaverAnimator> previewAnimator_;
    float previewAccumulator_ = 0;
};

} // namespace ovrin
