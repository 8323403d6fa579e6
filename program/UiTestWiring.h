#pragma once

#include "app/platform/InputInjector.h"
#include "app/uitest/AppUiTest.h"
#include "lumo/Geometry.h"

#include <functional>
#include <string>
#include <vector>

namespace lumo {
class Context;
class GlRenderer;
} // namespace lumo

namespace ovrin {

class AppShell;
class AppWindow;
class CommandPalette;
class CommandRegistry;
class ICredentialStore;
class NotificationToastView;
class SettingsManager;
class ShellPort;
class SwarmWiring;
class TabManager;

namespace detail {
class RingBufferSink;
}

// Under the UI-test switch the run gets a configuration folder of its own, unless one is named. False (said on
// standard error) when none can be made.
bool isolateUiTestConfig();

// Under the UI-test switch the program keeps secrets in memory only; a test that needs saved ones names a JSON file
// of credential keys and secrets in OVRIN_UITEST_SECRETS. A file that cannot be read seeds nothing.
void seedUiTestSecrets(ICredentialStore& store);

// The scripted UI-test driver joined to the program: typed bytes reach the focused pane, commands run guarded, and
// a script's conditions, lists and widget look-ups read the shell, the tab manager, the toasts and the swarm engine.
// Inactive (and free) unless OVRIN_UITEST names a script. UI thread only.
class UiTestWiring final {
public:
    struct Services {
        AppWindow& window;
        lumo::Context& ui;
        lumo::GlRenderer& renderer;
        detail::RingBufferSink& logRing;
        CommandRegistry& commands;
        CommandPalette& palette;
        TabManager& tabs;
        AppShell& shell;
        ShellPort& shellBridge;
        SwarmWiring& swarm;
        NotificationToastView& toasts;
        // A script's "metrics" line: one log line of every counter.
        std::function<void()> logMetrics;
    };

    explicit UiTestWiring(Services services);
    ~UiTestWiring();
    UiTestWiring(const UiTestWiring&) = delete;
    UiTestWiring& operator=(const UiTestWiring&) = delete;

    AppUiTest& driver() { return uiTest_; }
    // A script's "dump menu": the menu bar's entries with their commands, one a line (the bar is made last).
    void setMenuLines(std::function<std::vector<std::string>()> lines) { menuLines_ = std::move(lines); }
    // A script's "set KEY VALUE": VALUE read as the setting's type; a key or value that does not fit is logged.
    static void applySetting(SettingsManager& settings, const std::string& key, const std::string& value);

private:
    bool condition(const std::string& name, const std::string& argument);
    bool locate(const std::string& text, float rect[4]);
    std::vector<std::string> list(const std::string& name);

    Services s_;
    std::function<std::vector<std::string>()> menuLines_;
    SdlInputInjector input_;
    AppUiTest uiTest_;
    // What the last frame drew, for scripts that check what a custom-painted view shows.
    std::vector<std::string> drawnTexts_;
    std::vector<lumo::Rect> drawnTextBoxes_;
    // The texts of the last frame cut short at an edge ("dump clipped FILE").
    std::vector<std::string> cutTexts_;
};

} // namespace ovrin
