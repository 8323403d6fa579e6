/*
 * Joins the screensaver engine to the settings page, the notifications, the theme and the shell.
 * The constructor hands the engine callbacks for what it reports or asks for; afterwards input,
 * ticks and frames pass through the port methods, and painting goes by way of the shell. The
 * callbacks hold references to the services, so those must outlive the engine.
 */
#include "program/ScreensaverWiring.h"

#include "app/platform/NotificationCenter.h"
#include "app/platform/Paths.h"
#include "lumo/themes/ThemeEngine.h"
#include "program/PluginsWiring.h"
#include "shell/AppShell.h"
#include "shell/SettingsView.h"
#include "shell/settingsrows/ScreensaverSettingRow.h"

#include <spdlog/spdlog.h>

#include <exception>

namespace ovrin {

std::string screensaverUserDir(const std::string& configDir) { return configDir + "/screensavers"; }

// Reads the effective theme afresh on each call, so the provider given to the engine follows a
// theme change. The keys are what scripts look up: `text` goes out as "foreground" and `textDim`
// as "text_dim".
screensaver::ThemeColors themeColorMap(const lumo::ThemeEngine& themes) {
    const lumo::ThemeInfo& theme = themes.effectiveTheme();
    return {{"accent", theme.accent},   {"background", theme.background}, {"foreground", theme.text},
            {"surface", theme.surface}, {"border", theme.border},         {"text_dim", theme.textDim},
            {"success", theme.success}, {"error", theme.error},           {"warning", theme.warning}};
}

ScreensaverWiring::ScreensaverWiring(Services s)
    : shell_(s.shell),
      engine_(s.settings, resolveAssetPath("screensavers"), screensaverUserDir(s.configDir), {}, uiTestStallHook()) {
    NotificationCenter& notifications = s.notifications;
    // Captures the notification center itself, not `s`, which is gone once the constructor
    // returns.
    engine_.setOnScriptStopped([&notifications](const std::string& sentence) {
        Notification notice;
        notice.key = "screensaver:stopped";
        notice.title = "Screensaver stopped";
        notice.body = sentence;
        notice.level = 1;
        notice.timeoutMs = 10000;
        notifications.post(std::move(notice));
    });
    const lumo::ThemeEngine& themes = s.themes;
    engine_.setThemeColorProvider([&themes] { return themeColorMap(themes); });
    // `openInstall_` is looked up when the row calls back, since it is set after construction;
    // until then the call does nothing.
    registerScreensaverSettingRow(s.settingsView, engine_, s.configDir, [this] {
        if (openInstall_) openInstall_();
    });
    // The row lists what the worker listed last; a changed list shows at once.
    SettingsView& view = s.settingsView;
    engine_.setOnInstalledChanged([&view] { view.requestRebuild(); });
}

bool ScreensaverWiring::noteUserInput() {
    // Taken before the engine hears of the input, so the result tells whether a screensaver was
    // active when the input arrived.
    const bool wasActive = engine_.isActive();
    engine_.noteUserInput();
    return wasActive;
}

void ScreensaverWiring::tick() {
    // A screensaver is the user's own script: whatever goes wrong around it must not end the program.
    try {
        engine_.tick();
    } catch (const std::exception& e) {
        spdlog::warn("ScreensaverEngine: tick failed: {}", e.what());
    }
}

bool ScreensaverWiring::paintFrame(lumo::Renderer& renderer, int pixelWidth, int pixelHeight, float scale) {
    return shell_.screensaverFrame(engine_, renderer, pixelWidth, pixelHeight, scale);
}

} // namespace ovrin
