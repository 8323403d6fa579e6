/*
 * Gathers what MainLoop::Services needs into one object, so a test declares a LoopWindow, passes
 * services() to a MainLoop and runs it. Members are built in declaration order and destroyed in
 * reverse, so reordering them can break the fixture. Declare it before the loop, so that it is
 * destroyed after it.
 */
#pragma once

// A real 480x320 window and the services a MainLoop runs over, for tests of the loop itself.
#include "app/MainLoop.h"
#include "app/commands/CommandRegistry.h"
#include "app/platform/AppWindow.h"
#include "app/platform/InputInjector.h"
#include "app/settings/SettingsCatalogue.h"
#include "app/settings/SettingsManager.h"
#include "app/uitest/AppUiTest.h"
#include "lumo/Context.h"
#include "lumo/gl/GlRenderer.h"
#include "lumo/themes/ThemeEngine.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

namespace ovrin::test {

inline WindowConfig loopWindowConfig() {
    WindowConfig config;
    config.width = 480;
    config.height = 320;
    return config;
}

struct LoopWindow {
    // Comes first because settings and themes take paths inside it.
    TempDir dir{"ovrin-loop-window"};
    // Must precede uiTest, so the variable is already handled when AppUiTest is constructed.
    ScopedEnv noScript{"OVRIN_UITEST", std::nullopt};
    AppWindow window{loopWindowConfig()};
    lumo::GlRenderer renderer{&AppWindow::glProcAddress};
    lumo::Context ui;
    SettingsManager settings{(dir.path() / "settings.json").string(), nullptr};
    CommandRegistry commands;
    lumo::ThemeEngine themes{dir.path().string()};
    // Takes the window's handle, so window has to exist by now.
    SdlInputInjector input{window.handle()};
    AppUiTest uiTest{input};

    LoopWindow() {
        settings.addSection(makeGeneralSettings());
        settings.addSection(makePowerSettings());
    }
    MainLoop::Services services(ShellPort* shell) {
        return {.window = window, .renderer = renderer, .ui = ui, .settings = settings, .commands = commands,
                .themes = themes, .uiTest = uiTest, .shell = shell};
    }
};

} // namespace ovrin::test
