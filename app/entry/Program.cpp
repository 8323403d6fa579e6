#include "app/EventBus.h"
#include "app/Events.h"
#include "app/MainLoop.h"
#include "app/MainLoopWake.h"
#include "app/WindowState.h"
#include "app/entry/ShellBridge.h"
#include "app/commands/Command.h"
#include "app/commands/CommandRegistry.h"
#include "app/platform/AppWindow.h"
#include "app/platform/InputInjector.h"
#include "app/platform/Logging.h"
#include "app/platform/Metrics.h"
#include "app/platform/NotificationCenter.h"
#include "app/platform/Paths.h"
#include "app/platform/RingBufferSink.h"
#include "app/platform/SdlClipboard.h"
#include "app/platform/SoundPlayer.h"
#include "app/platform/VpnMonitor.h"
#include "app/platform/WindowEvents.h"
#include "app/settings/SettingsCatalogue.h"
#include "app/settings/SettingsManager.h"
#include "app/uitest/AppUiTest.h"
#include "connections/ConnectionDb.h"
#include "connections/CredentialStoreFactory.h"
#include "connections/InMemoryCredentialStore.h"
#include "connections/LazyCredentialStore.h"
#include "lumo/Context.h"
#include "lumo/gl/GlRenderer.h"
#include "lumo/themes/ThemeEngine.h"
#include "shell/AppShell.h"
#include "shell/MainMenu.h"
#include "shell/NativeMenuBar.h"
#include "connections/ui/ConnectionsView.h"
#include "connections/editor/ConnectionEditorSsh.h"
#include "terminal/ColorScheme.h"
#include "terminal/FontManager.h"
#include "terminal/tabs/SettingReactions.h"
#include "terminal/tabs/BroadcastInput.h"
#include "terminal/tabs/BroadcastSwitch.h"
#include "terminal/tabs/TabManager.h"
#include "terminal/tabs/TerminalPane.h"

#include <curl/curl.h>
#include <libssh2.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <mutex>

namespace ovrin {

namespace {

std::vector<std::string> terminalColorSchemeIds() {
    std::vector<std::string> ids;
    for (const auto& scheme : builtinColorSchemes()) ids.push_back(scheme.id);
    return ids;
}

// Initialised network libraries, released last (and only when initialised). Every thread that uses them is owned
// by a service of run(), which joins it as it goes (an abandoned connect has its socket shut, so it ends at
// once): when run() returns, no thread is left inside the libraries.
struct NetworkGuard {
    bool http = false;
    bool ssh = false;
    void release() {
        if (ssh) libssh2_exit();
        if (http) curl_global_cleanup();
        ssh = http = false;
    }
};

bool initNetwork(NetworkGuard& guard) {
    if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK) {
        std::fprintf(stderr, "curl_global_init failed\n");
        spdlog::critical("curl_global_init failed");
        return false;
    }
    guard.http = true;
    static std::once_flag sshOnce;
    std::call_once(sshOnce, [] { libssh2_init(0); });
    guard.ssh = true;
    return true;
}

// Under the UI-test switch the run gets a configuration folder of its own, unless one is named.
bool isolateUiTestConfig() {
    if (!std::getenv("OVRIN_UITEST") || std::getenv("OVRIN_CONFIG_DIR")) return true;
    std::string error;
    const auto dir = uiTestConfigDir(error);
    if (!dir) {
        std::fprintf(stderr, "Fatal error: %s\n", error.c_str());
        return false;
    }
    setenv("OVRIN_CONFIG_DIR", dir->c_str(), 0);
    return true;
}

WindowConfig windowConfigFrom(const std::optional<WindowState>& state) {
    WindowConfig config;
    config.iconPath = resolveAssetPath("icons/app-icon.png");
    if (state) {
        config.width = state->width;
        config.height = state->height;
        config.x = state->x;
        config.y = state->y;
        config.maximized = state->maximized;
    }
    return config;
}

void registerSettings(SettingsManager& settings, lumo::ThemeEngine& themes) {
    settings.addSection(makeTerminalSettings(terminalColorSchemeIds()));
    settings.addSection(makeAppearanceSettings(themes.availableThemes(), {}));
    settings.addSection(makeGeneralSettings());
    settings.addSection(makePowerSettings());
    settings.addSection(makeSftpSettings());
    settings.addSection(makeObjectStorageSettings());
    settings.addSection(makeSwarmSettings());
    settings.addSection(makeUpdatesSettings());
    settings.addSection(makePluginsSettings());
    settings.load();
}

void applyAppearance(SettingsManager& settings, lumo::ThemeEngine& themes, float scale) {
    themes.setTheme(settings.getString("ui.theme"), scale);
    themes.setAccentOverride(settings.getString("ui.accent_color"));
}

void registerFontSizeCommands(CommandRegistry& commands, TabManager& tabs) {
    auto add = [&commands](const char* id, const char* title, const char* description, int32_t key,
                           std::function<void()> action) {
        Command c;
        c.id = id;
        c.category = "Terminal";
        c.title = title;
        c.description = description;
        c.defaultChord = {KeyChord::kCtrl, key};
        c.action = std::move(action);
        commands.registerCommand(std::move(c));
    };
    add("terminal.font.increase", "Increase Font Size",
        "Grow the font for the focused terminal pane (does not change connection settings)", ']',
        [&tabs] { tabs.adjustFocusedPaneFontSize(1); });
    add("terminal.font.decrease", "Decrease Font Size",
        "Shrink the font for the focused terminal pane (does not change connection settings)", '[',
        [&tabs] { tabs.adjustFocusedPaneFontSize(-1); });
}

// One line of every counter ("Metrics at exit: ..." or, for a UI-test script's "metrics" line, "Metrics now: ..."):
// what an idle or busy stretch cost is then visible in the log.
void logMetrics(const char* when) {
    std::string line;
    for (const auto& sample : Metrics::instance().snapshot(ticksMs())) {
        if (!line.empty()) line += ", ";
        line += sample.name + "=" + std::to_string(sample.value);
    }
    spdlog::info("Metrics {}: {}", when, line);
}

void registerBroadcastCommands(CommandRegistry& commands, TabManager& tabs, BroadcastSwitch& broadcast) {
    Command toggle;
    toggle.id = "terminal.broadcast_toggle";
    toggle.category = "Terminal";
    toggle.title = "Broadcast Mode";
    toggle.description = "Send what you type to every connected session";
    toggle.defaultChord = {KeyChord::kCtrl | KeyChord::kShift, 'b'};
    toggle.action = [&broadcast] { broadcast.toggle(); };
    commands.registerCommand(std::move(toggle));
    Command clear;
    clear.id = "terminal.broadcast_clear_group";
    clear.category = "Terminal";
    clear.title = "Clear Broadcast Group";
    clear.description = "Empty the broadcast group so broadcast covers every connected session again";
    clear.action = [&tabs] { tabs.clearBroadcastGroup(); };
    commands.registerCommand(std::move(clear));
}

int run(const std::string& configDir, NetworkGuard& network) {
    const auto logRing = initLogging(configDir + "/logs");
    spdlog::info("Ovrin starting");

    const std::string windowStatePath = configDir + "/window-state.json";
    const std::optional<WindowState> savedWindow = loadWindowState(windowStatePath);
    AppWindow window(windowConfigFrom(savedWindow));
    installSdlClipboard();

    EventBus bus;
    CommandRegistry commands;
    ConnectionDb connections(configDir + "/connections.db");
    std::unique_ptr<ICredentialStore> credentials;
    if (std::getenv("OVRIN_UITEST")) {
        credentials = std::make_unique<InMemoryCredentialStore>();
    } else {
        credentials = std::make_unique<LazyCredentialStore>([configDir] { return createCredentialStore(configDir); });
    }
    SettingsManager settings(configDir + "/settings.json", &bus);
    lumo::ThemeEngine themes(configDir, resolveAssetPath("themes"));
    registerSettings(settings, themes);
    if (std::getenv("OVRIN_UITEST")) settings.set("general.first_run_completed", true);

    // Each report lands here from the monitor's thread; the UI reads the latest through lastReported().
    vpn::VpnMonitor vpnMonitor;
    vpnMonitor.start([](const vpn::VpnInfo& info) {
        spdlog::debug("VPN status updated: {}", vpn::vpnStateText(info.state));
    });

    NotificationCenter notifications;
    SoundPlayer sounds([](const std::string& relative) { return resolveAssetPath(relative); });

    lumo::GlRenderer renderer(&AppWindow::glProcAddress);
    if (!renderer.loadFont(resolveAssetPath("fonts/JetBrainsMono-Regular.ttf").c_str()))
        spdlog::warn("UI font could not be loaded; text will not be drawn");
    themes.setRenderer(&renderer);
    applyAppearance(settings, themes, window.contentScale());

    FontManager terminalFont(static_cast<float>(settings.getInt("terminal.font_size")),
                             resolveAssetPath("fonts/JetBrainsMono-Regular.ttf"));
    BroadcastInput broadcastInput;
    TabManager tabs(terminalFont, bus, connections, commands, settings, credentials.get(),
                    [&vpnMonitor] { return vpnMonitor.lastReported().state; });
    tabs.setBroadcast(&broadcastInput);
    if (savedWindow && !savedWindow->tabs.empty()) tabs.restoreSession(savedWindow->tabs, savedWindow->activeTabIndex);

    // Setting and profile changes reach the terminals at once; a new theme waits for the loop's next iteration.
    bool terminalSettingsDirty = false;
    SettingReactions settingReactions(bus, tabs, terminalFont, settings, terminalSettingsDirty);

    ConnectionEditorServices editorServices = sshConnectionEditorServices();
    editorServices.wake = [] { MainLoopWake::request(MainLoopWake::Source::TerminalConnect); };
    ConnectionsView connectionsView(connections, bus, commands, credentials.get(), std::move(editorServices));
    {
        std::vector<ColorSchemeChoice> schemes;
        for (const auto& scheme : builtinColorSchemes()) schemes.push_back({scheme.id, scheme.name});
        connectionsView.editor().setColorSchemes(std::move(schemes));
    }

    lumo::Context ui;
    AppShell shell(ui);
    shell.setSidebarPane(&connectionsView);
    shell.addHostedView(connectionsView.editor());
    shell.setTabManager(&tabs, &terminalFont, &settings);
    ShellBridge shellBridge(shell, tabs, themes);
    // The focused pane's own font size (the user's chords for these are loaded just below).
    registerFontSizeCommands(commands, tabs);

    // Input broadcast: the tab manager's state is also the shell's bar's and the commands'; switching on is
    // confirmed in the shell.
    BroadcastSwitch broadcastSwitch(tabs, broadcastInput);
    broadcastSwitch.setConfirmHook([&shell](const std::vector<std::string>& labels, std::function<void()> onConfirm) {
        shell.confirmBroadcast(labels, std::move(onConfirm));
    });
    shell.setBroadcast(&broadcastInput, [&broadcastSwitch] { broadcastSwitch.stop(); },
                       [&broadcastSwitch] { broadcastSwitch.includeWaiting(); });
    registerBroadcastCommands(commands, tabs, broadcastSwitch);
    // The pane menu's group entries act on the same state.
    shell.setBroadcastMenuHooks({[&tabs] { return tabs.broadcast() != nullptr; },
                                 [&tabs](uint32_t paneId) { return tabs.isInBroadcastGroup(paneId); },
                                 [&tabs] { return tabs.broadcastGroupSize(); },
                                 [&tabs](uint32_t paneId) { tabs.toggleBroadcastMember(paneId); },
                                 [&tabs] { tabs.clearBroadcastGroup(); }});
    commands.loadKeybindings(configDir + "/keybindings.json");

    SdlInputInjector uiTestInput(window.handle());
    AppUiTest uiTest(uiTestInput);
    uiTest.setFeedHandler([&tabs](const std::string& bytes) { tabs.feedFocusedPane(bytes); });
    uiTest.setLogProbe({[&logRing] { return logRing->logged(); }, [&logRing](uint64_t mark, const std::string& text) {
                            return logRing->loggedSince(mark, text);
                        }});
    uiTest.setMetricsHandler([] { logMetrics("now"); });
    uiTest.setScreenSource([&tabs] { return tabs.focusedScreenText(); });
    uiTest.setConditionHandler([&tabs](const std::string& condition, const std::string& argument) {
        if (condition == "connected") {
            const TerminalPane* pane = tabs.focusedTerminalPane();
            return pane && pane->connected;
        }
        // The focused pane's status strip shows the text ("status Reconnecting in").
        if (condition == "status") return tabs.focusedStatusLine().find(argument) != std::string::npos;
        // The focused pane is the active tab's leaf at this position, counting from 0 ("paneindex 1").
        if (condition == "paneindex") return std::to_string(tabs.focusedPaneIndex()) == argument;
        std::error_code ec;
        if (condition == "file") return !argument.empty() && std::filesystem::exists(argument, ec);
        return false;
    });
    uiTest.setCommandHandler([&](const std::string& id) {
        MainLoop::runGuarded(("AppUiTest: cmd '" + id + "'").c_str(), [&] { commands.execute(id); },
                             [&shellBridge](const std::string& sentence) { shellBridge.showError(sentence); });
    });


    MainLoop loop({window, renderer, ui, settings, commands, themes, uiTest, &sounds, &shellBridge,
                   &terminalSettingsDirty, [&] {
                       applyAppearance(settings, themes, window.contentScale());
                       tabs.refreshAllTerminalSettings();
                   }});

    // The shell's quit, layout-reset and About dialogs, shown while their request flags are set. The menu bar
    // raises the last two; the main loop raises the quit question when closing (or the menu's Exit) wants one.
    bool resetLayoutRequested = false;
    bool aboutRequested = false;
    {
        ShellCallbacks callbacks;
        callbacks.quitConfirmOpen = [&loop] { return loop.quitConfirmRequested(); };
        callbacks.openTabCount = [&tabs] { return static_cast<int>(tabs.tabCount()); };
        callbacks.quit = [&loop] {
            spdlog::info("Quit: confirmed");
            loop.quit();
        };
        callbacks.cancelQuit = [&loop] {
            spdlog::info("Quit: cancelled");
            loop.cancelQuit();
        };
        callbacks.resetLayoutOpen = [&resetLayoutRequested] { return resetLayoutRequested; };
        callbacks.confirmResetLayout = [&resetLayoutRequested] { resetLayoutRequested = false; };
        callbacks.cancelResetLayout = [&resetLayoutRequested] { resetLayoutRequested = false; };
        callbacks.aboutOpen = [&aboutRequested] { return aboutRequested; };
        callbacks.closeAbout = [&aboutRequested] { aboutRequested = false; };
        callbacks.versionText = "0.30";
        shell.setCallbacks(std::move(callbacks));
    }

    // The window's menu bar, the last step of start-up; it comes off again before the closing log lines.
    NativeMenuBar menuBar = makeNativeMenuBar();
    menuBar.install(&shell, "Ovrin",
                    makeMainMenu({commands, shell, [&loop] { loop.requestClose(); }, resetLayoutRequested,
                                  aboutRequested}));
    loop.run();
    menuBar.uninstall();

    settings.saveIfDirty();

    WindowState state;
    window.placement(&state.x, &state.y);
    window.size(&state.width, &state.height);
    state.maximized = window.isMaximized();
    tabs.saveSession(state.tabs, state.activeTabIndex);
    saveWindowState(windowStatePath, state);

    logMetrics("at exit");
    spdlog::info("Ovrin shutting down");
    themes.setRenderer(nullptr);
    (void)network;
    return 0;
}

} // namespace

} // namespace ovrin

extern "C" int SDL_main(int /*argc*/, char* /*argv*/[]) {
    using namespace ovrin;
    NetworkGuard network;
    if (!initNetwork(network)) return 1;
    if (!isolateUiTestConfig()) {
        network.release();
        return 1;
    }
    int status = 1;
    try {
        const std::string configDir = ovrin::configDir();
        status = run(configDir, network);
    } catch (const std::exception& e) {
        spdlog::critical("Fatal error: {}", e.what());
        status = 1;
    }
    network.release();
    spdlog::shutdown();
    return status;
}
