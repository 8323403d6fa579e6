#pragma once

#include "app/ScreensaverPort.h"
#include "plugins/runtime/screensaver/ScreensaverEngine.h"

#include <functional>
#include <string>

namespace lumo {
class ThemeEngine;
}

namespace ovrin {

class AppShell;
class NotificationCenter;
class SettingsManager;
class SettingsView;

// The folder of the user's screensavers in the configuration directory.
std::string screensaverUserDir(const std::string& configDir);

// The screensaver engine joined to the program: built over the settings, the shipped and the user's screensavers
// and the theme's colours; the main loop reaches it through the port, and the shell paints its frames; the settings
// page gets the screensaver row; a screensaver stopped for running past its time says so in a notification. At
// quit, `requestStop` ends its script's call at the same time as the plug-ins', and the destruction waits only for
// what is left of the second after it. UI thread only.
class ScreensaverWiring final : public ScreensaverPort {
public:
    struct Services {
        SettingsManager& settings;
        const lumo::ThemeEngine& themes;
        AppShell& shell;
        SettingsView& settingsView;
        NotificationCenter& notifications;
        std::string configDir;
    };

    explicit ScreensaverWiring(Services services);
    ScreensaverWiring(const ScreensaverWiring&) = delete;
    ScreensaverWiring& operator=(const ScreensaverWiring&) = delete;

    ScreensaverEngine& engine() { return engine_; }
    void requestStop() { engine_.requestStop(); }
    // What the settings row's "Install…" opens: the plug-in manager's catalogue of screensavers, made later.
    void setOpenInstall(std::function<void()> open) { openInstall_ = std::move(open); }

    bool noteUserInput() override;
    void tick() override;
    bool isActive() const override { return engine_.isActive(); }
    bool paintFrame(lumo::Renderer& renderer, int pixelWidth, int pixelHeight, float scale) override;

private:
    AppShell& shell_;
    ScreensaverEngine engine_;
    std::function<void()> openInstall_;
};

// The theme's colours under the names screensaver scripts ask for.
screensaver::ThemeColors themeColorMap(const lumo::ThemeEngine& themes);

} // namespace ovrin
