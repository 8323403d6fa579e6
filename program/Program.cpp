#include "app/EventBus.h"
#include "app/Events.h"
#include "app/MainLoop.h"
#include "app/MainLoopWake.h"
#include "app/PaneStatusBarData.h"
#include "app/StatusBar.h"
#include "app/WindowState.h"
#include "app/commands/CommandRegistry.h"
#include "app/platform/AppWindow.h"
#include "app/platform/CrashHandler.h"
#include "app/platform/InstanceLock.h"
#include "app/platform/Logging.h"
#include "app/platform/Metrics.h"
#include "app/platform/NotificationCenter.h"
#include "app/platform/Paths.h"
#include "app/platform/RingBufferSink.h"
#include "app/platform/SdlClipboard.h"
#include "app/platform/SoundPlayer.h"
#include "app/platform/VpnMonitor.h"
#include "app/platform/WatchedStart.h"
#include "app/settings/SettingsManager.h"
#include "connections/ConnectionDb.h"
#include "connections/CredentialStoreFactory.h"
#include "connections/InMemoryCredentialStore.h"
#include "connections/LazyCredentialStore.h"
#include "connections_ui/editor/ConnectionEditorSsh.h"
#include "connections_ui/sidebar/ConnectionsView.h"
#include "lumo/Context.h"
#include "lumo/gl/GlRenderer.h"
#include "lumo/themes/ThemeEngine.h"
#include "maintenance/RunMarker.h"
#include "maintenance/SelfUpdate.h"
#include "plugins/catalogue/manager/PluginManagerView.h"
#include "program/BlockedRemoteFs.h"
#include "program/BundleSecrets.h"
#include "program/CatalogueWiring.h"
#include "program/ImportWiring.h"
#include "program/KeysWiring.h"
#include "program/MaintenanceWiring.h"
#include "program/NetworkLibraries.h"
#include "program/OnboardingWiring.h"
#include "program/PluginsWiring.h"
#include "program/ReleaseHandOver.h"
#include "program/ScreensaverWiring.h"
#include "program/SettingsWiring.h"
#include "program/ShellBridge.h"
#include "program/ShellWiring.h"
#include "program/SwarmDashboard.h"
#include "program/SwarmEditors.h"
#include "program/SwarmWiring.h"
#include "program/TerminalWiring.h"
#include "program/TransfersWiring.h"
#include "program/TunnelsWiring.h"
#include "program/UiTestWiring.h"
#include "s3/ui/S3ConnectionEditor.h"
#include "sftp/remotefs/RemoteFsWorker.h"
#include "sftp/transfer/TransferQueue.h"
#include "sftp/ui/TransfersPane.h"
#include "shell/AppShell.h"
#include "shell/KeybindingsView.h"
#include "plugins/runtime/screensaver/ScreensaverEngine.h"
#include "shell/MainMenu.h"
#include "shell/NativeMenuBar.h"
#include "shell/PowerStatsModel.h"
#include "shell/SettingsView.h"
#include "shell/log/ActivityLogContent.h"
#include "shell/palette/CommandPalette.h"
#include "shell/quickconnect/QuickConnectView.h"
#include "shell/toasts/NotificationToastView.h"
#include "swarm/engine/SwarmCollector.h"
#include "terminal/FontManager.h"
#include "terminal/snippets/SnippetsView.h"
#include "terminal/tabs/BroadcastInput.h"
#include "terminal/tabs/SettingReactions.h"
#include "terminal/tabs/TabManager.h"
#include "terminal/tabs/TerminalPane.h"

#include <spdlog/spdlog.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

// The program's start-up and shut-down in order. Each subsystem's construction, commands and hooks are in its
// wiring file beside this one; what stays here is the order in which they are made and ended.

namespace ovrin {

namespace {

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

// One line of every counter ("Metrics at exit: ..." or, for a UI-test script's "metrics" line, "Metrics now: ..."):
// what an idle or busy stretch cost is then visible in the log.
void logMetrics(const char* when) {
    std::string line;
    // The statistics card's clock: each snapshot is the next one's reference, so both must count alike.
    for (const auto& sample : Metrics::instance().snapshot(PowerStatsModel::steadyMs())) {
        if (!line.empty()) line += ", ";
        line += sample.name + "=" + std::to_string(sample.value);
    }
    spdlog::info("Metrics {}: {}", when, line);
}

// What starts once everything has been saved and ended.
struct Restart {
    enum class Kind {
        None,
        NewRelease,        // a new release was put in place: started and watched until it has come up
        InstalledProgram,  // the program on disk is not this one: it takes over this process
    };
    Kind kind = Kind::None;
    std::string executable;
};

// The file the running program was started from, wherever it has been moved since (0 when unknown).
ino_t runningProgramInode() {
    struct stat st {};
    return ::stat("/proc/self/exe", &st) == 0 ? st.st_ino : 0;
}

bool isRunningProgram(const std::string& path, ino_t running) {
    struct stat st {};
    return running == 0 || (::stat(path.c_str(), &st) == 0 && st.st_ino == running);
}

// Returns the process's exit status; `restart` says what starts once everything has been saved and ended.
int run(const std::string& configDir, const std::string& swarmReplayDir, NetworkGuard& network, Restart& restart) {
    const auto logRing = initLogging(configDir + "/logs");
    spdlog::info("Ovrin starting");
    // An update whose swap was cut short (a crash, a power cut) is rolled back before any file of the install is
    // read, so the program and its assets are of one release. A release put in place that failed its first start
    // is swapped back out. Either way, when the program on disk is then no longer the one running (the swap had
    // exchanged it), that program takes over this process: this one would go on with the other release's files.
    const ino_t running = runningProgramInode();
    const SelfUpdate::InstallInfo install = SelfUpdate::detectInstall();
    SelfUpdate::Recovery recovery = SelfUpdate::Recovery::Nothing;
    if (!install.installDir.empty()) recovery = SelfUpdate::recoverInterruptedUpdate(install.installDir);
    // Only after a recovery: the program that takes over finds nothing to recover, so it never hands over again.
    if (recovery == SelfUpdate::Recovery::ReturnedToPrevious ||
        (recovery == SelfUpdate::Recovery::Restored && !isRunningProgram(install.exePath, running))) {
        spdlog::info("The program in {} is another release than this one: it goes on in its place",
                     install.installDir);
        restart = {Restart::Kind::InstalledProgram, install.exePath};
        return 0;
    }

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
        seedUiTestSecrets(*credentials);
    } else {
        credentials = std::make_unique<LazyCredentialStore>([configDir] { return createCredentialStore(configDir); });
    }
    SettingsManager settings(configDir + "/settings.json", &bus);
    lumo::ThemeEngine themes(configDir, resolveAssetPath("themes"));
    // No screensaver script runs here: the screensaver engine's worker copies the shipped ones and lists them, and
    // the engine then adds the choice of screensaver.
    registerSettings(settings, themes);
    // The crash reporter and its view, which offers a crash an earlier run left behind. Made before every other
    // service, it goes after them: an upload still in flight at quit is cancelled by then, not waited for.
    // What every report is scrubbed of, by value; the webhooks come from the swarm engine once it is made.
    BundleSecretStores bundleSecrets{&connections, credentials.get(), {}, configDir + "/swarm.db",
                                     pluginDataDir() + "/plugins.db"};
    MaintenanceWiring maintenance(settings, configDir, [&bundleSecrets] { return gatherBundleSecrets(bundleSecrets); });
    if (recovery == SelfUpdate::Recovery::TryingNewRelease) maintenance.confirmReleaseOnceStarted(install.installDir);
    // The credits, the first-run wizard (open at once on a first run) and the tour.
    OnboardingWiring onboarding(connections, bus, settings);

    // The status bar's holder. The VPN monitor's reports cross from its thread through the holder's mailbox and
    // are applied on the UI thread (the loop's tick), where the status bar and the connect check read them.
    StatusBar statusBar([] { MainLoopWake::request(MainLoopWake::Source::TerminalConnect); });
    vpn::VpnMonitor vpnMonitor;
    vpnMonitor.start([&statusBar](const vpn::VpnInfo& info) { statusBar.postVpn(info); });
    statusBar.applyVpnReports();
    PowerStatsModel powerStats;

    // A test's stand-in for a request stuck on a vanished server; destroyed with the rest of run(), it leaves its
    // thread running into the exit step.
    const auto blockedRemoteFs = startBlockedRemoteFsForUiTest();

    NotificationCenter notifications;
    SoundPlayer sounds([](const std::string& relative) { return resolveAssetPath(relative); });

    lumo::GlRenderer renderer(&AppWindow::glProcAddress);
    if (!renderer.loadFont(resolveAssetPath("fonts/JetBrainsMono-Regular.ttf").c_str()))
        spdlog::warn("UI font could not be loaded; text will not be drawn");
    themes.setRenderer(&renderer);
    applyAppearance(settings, themes, window.contentScale());

    registerTransferTransports();
    // The worker limit is read once: a changed setting takes effect at the next start.
    TransferQueue transfers(settings.getInt("sftp.max_concurrent_transfers"));
    provideTransferStatus(statusBar, transfers);

    FontManager terminalFont(static_cast<float>(settings.getInt("terminal.font_size")),
                             resolveAssetPath("fonts/JetBrainsMono-Regular.ttf"));
    BroadcastInput broadcastInput;
    TabManager tabs(terminalFont, bus, connections, commands, settings, credentials.get(),
                    [&statusBar] { return statusBar.vpn.state; });
    tabs.setBroadcast(&broadcastInput);
    // The swarm engine: its database, the manager with the saved clusters (and a replay when asked for), and the
    // controller of control actions. Its monitors may ring the main-loop wake before the loop runs.
    SwarmWiring swarm(configDir, {bus, notifications, connections, credentials.get(), settings, &sounds},
                      swarmReplayDir);
    bundleSecrets.webhooks = [&swarm] { return swarm.webhooks().webhooksSnapshot(); };
    // The plug-in engine on the bus, the settings and the notification centre, started at once: its scheduler
    // thread runs unless "plugins.enabled" is false. The shipped plug-ins reach the configuration as its loader
    // worker reads them; the plug-ins land with a later loop turn, sessions restored before then included.
    CatalogueWiring::recoverInterruptedInstalls();
    PluginsWiring plugins({bus, settings, notifications});
    // The catalogue index from its cache, the update checker (a probe at launch when enabled) and its command.
    CatalogueWiring catalogue({settings, plugins.engine(), commands});
    installBrowserTabFactories(tabs, bus, connections, commands, settings, credentials.get(), transfers);
    if (savedWindow && !savedWindow->tabs.empty()) tabs.restoreSession(savedWindow->tabs, savedWindow->activeTabIndex);

    // Setting and profile changes reach the terminals at once; a new theme waits for the loop's next iteration.
    bool terminalSettingsDirty = false;
    SettingReactions settingReactions(bus, tabs, terminalFont, settings, terminalSettingsDirty);

    // The tunnel manager, after the tab manager whose session hooks feed it; the Tunnels pane registers
    // "tunnels.show" here, before the key bindings load.
    TunnelsWiring tunnels({connections, commands, bus, statusBar});
    // A pane's connect and close reach the plug-ins first, then the tunnels.
    SessionHooks sessionHooks(tabs, plugins, tunnels.manager());
    ConnectionEditorServices editorServices = sshConnectionEditorServices();
    tunnels.fillEditorServices(editorServices);
    editorServices.wake = [] { MainLoopWake::request(MainLoopWake::Source::TerminalConnect); };
    ConnectionsView connectionsView(connections, bus, commands, credentials.get(), std::move(editorServices));
    connectionsView.editor().setColorSchemes(colorSchemeChoices());
    connectionsView.setConnectedProfiles([&tabs] { return tabs.connectedProfileIds(); });
    connectionsView.setPluginSource([&plugins] { return plugins.pluginChoices(); });
    S3ConnectionEditor s3ConnectionEditor(&connections, credentials.get());
    wireS3ConnectionEditor(s3ConnectionEditor, commands, bus, connectionsView);

    // The sidebar's Transfers page reads the queue while it paints: it is made after the queue and before the shell,
    // so it outlives the shell's widgets and goes before the queue.
    TransfersPane transfersPane(&transfers);
    // The Keys pane and its modal; its commands are registered here, before the user's chords are read.
    KeysWiring keys(connections, bus, commands, credentials.get());
    lumo::Context ui;
    AppShell shell(ui);
    if (savedWindow) shell.setSidebarWidth(savedWindow->sidebarWidth);
    shell.setSidebarPanes(&connectionsView, &tunnels.view(), keys.pane(), &transfersPane);
    shell.setOpenSftpHandler([&bus](int profileId) { bus.publish(Events::ConnectSftpRequest{profileId}); });
    shell.setChordText([&commands](const std::string& id) { return commands.bindingText(id); });
    // The connections pane's four importers.
    ImportWiring imports(connections, credentials.get(), connectionsView);
    // The wizard's imports reach the pane; its PuTTY page opens the pane's PuTTY importer.
    onboarding.connect(connectionsView, [&imports] { imports.putty.open(); });
    shell.setTabManager(&tabs, &terminalFont, &settings);
    ShellBridge shellBridge(shell, tabs, themes);
    shellBridge.setSwarmTick([&swarm] { return swarm.tick(); });
    shellBridge.setTunnelsTick([&tunnels] { return tunnels.tick(); });
    shellBridge.setMaintenanceTick([&maintenance, &onboarding] {
        const bool changed = maintenance.tick();
        return onboarding.tick() || changed;
    });
    // Panel headings name the plug-in; one no longer loaded keeps its id.
    tabs.setPluginNameSource([&plugins](const std::string& id) {
        for (const PluginMetadata& plugin : plugins.engine().plugins())
            if (plugin.id == id) return plugin.name.empty() ? id : plugin.name;
        return id;
    });
    // The pane menu lists the enabled plug-ins that draw a panel.
    tabs.setPanelPluginSource([&plugins] {
        std::vector<TabManager::PanelPlugin> out;
        for (const PluginMetadata& plugin : plugins.engine().plugins())
            if (plugin.has_render && plugin.compatible && !plugins.engine().isDisabled(plugin.id))
                out.push_back({plugin.id, plugin.name.empty() ? plugin.id : plugin.name});
        return out;
    });
    // Status bar, sidebar and power statistics: the tunnel and transfer providers are set above; the pane provider
    // gives the focused live pane's plug-in segments.
    statusBar.setPaneStatusProvider([&tabs]() -> const PaneStatusBarData* {
        const TerminalPane* pane = tabs.focusedTerminalPane();
        return pane && pane->transport ? pane->statusBarData.get() : nullptr;
    });
    shell.setStatusBar(&statusBar);
    shellBridge.setStatusBar(&statusBar);
    shell.powerStats = &powerStats;
    // The activity log pane with its level filters and visibility from the settings (written back at exit), the
    // toasts from the notification centre, and the copy notice the terminals post there.
    ActivityLogContent activityLog(*logRing);
    loadActivityLogSettings(activityLog, shell, settings);
    shell.setActivityLog(&activityLog);
    NotificationToastView toastView(notifications, &bus);
    shell.setToastView(&toastView);
    shell.setCopyNotifier([&notifications](int charCount) { notifications.post(copyNotice(charCount)); });
    registerShellViewCommands(commands, connectionsView, powerStats, shell);
    swarm.registerCommands(commands);

    // The hosted views, in the order the shell stacks those opened in one frame: the palette, the settings page,
    // the swarm editors and the object-storage editor, the swarm dashboard's modals, the key bindings, the
    // snippets, the plug-in manager, quick connect, the first-run wizard and its review dialog, then the connections
    // pane's profile editor and importers, the tunnel editor and popover, the keys modal, the credits, the
    // crash-report modal and the update dialog, and the tour's card above everything.
    CommandPalette commandPalette(commands, connections, bus);
    QuickConnectView quickConnect(connections, bus);
    shell.addHosted(&commandPalette);
    SettingsView settingsView(settings);
    configureSettingsView(settingsView, settings, themes, swarm, commands, plugins.pluginSettingKeys());
    // The plug-ins' own keys are known once their first read lands: the page leaves them to the plug-ins' view.
    plugins.setRegistryLoadedHandler([&settingsView, &plugins] {
        for (const std::string& key : plugins.pluginSettingKeys()) settingsView.hideSetting(key);
        settingsView.requestRebuild();
    });
    shell.addHostedView(settingsView);
    // The screensaver engine over the shipped and the user's screensavers, with its settings row on the page.
    ScreensaverWiring screensavers({settings, themes, shell, settingsView, notifications, configDir});
    // The plug-in manager over the engine, the update checker, the catalogue and the screensavers; the screensaver
    // row's "Install…" opens its catalogue of screensavers, and its download worker's results are taken up on every
    // loop turn with the plug-ins' own.
    PluginManagerView pluginManager(&plugins.engine(), &settings, &catalogue.updates(), &catalogue.index(),
                                    &screensavers.engine());
    // Its status rows name a pane as the tab bar does.
    pluginManager.paneName = [&tabs](uint32_t paneId) { return tabs.paneDisplayName(paneId); };
    screensavers.setOpenInstall([&pluginManager] { pluginManager.openBrowse(1); });
    shellBridge.setPluginsTick([&plugins, &catalogue, &pluginManager] {
        catalogue.tick();
        const bool managerChanged = pluginManager.tick();
        return plugins.tick() || managerChanged;
    });
    // The swarm editors: hosted views of the shell, with their commands and the saves behind them.
    SwarmEditors swarmEditors(swarm, connections, notifications, settings, commands, shell);
    shell.addHostedView(s3ConnectionEditor);
    // The cluster tabs, their callbacks, "view.swarm" and the confirmation and row-detail views.
    SwarmDashboard swarmDashboard({bus, notifications, commands, connections, settings, tabs, shell, swarm});
    registerFontSizeCommands(commands, tabs);
    BroadcastWiring broadcast(tabs, broadcastInput, shell, commands);

    // The key-bindings page, and the commands that open the pages (before the user's chords are read).
    const std::string keybindingsPath = configDir + "/keybindings.json";
    KeybindingsView keybindingsView(commands, keybindingsPath);
    shell.addHostedView(keybindingsView);
    SnippetsView snippetsView(connections, commands, keybindingsPath);
    const uint64_t runSnippetSubscription = wireSnippets(snippetsView, tabs, shell, bus, notifications);
    registerPageCommands(commands, settingsView, keybindingsView, snippetsView);
    shell.addHostedView(pluginManager);
    commands.add("view.plugin_manager", "Application", "Plugin Manager", "Open the Plugin Manager",
                 [&pluginManager] { pluginManager.openInstalled(); });
    shell.addHosted(&quickConnect);
    onboarding.hostWizard(shell);
    shell.addHostedView(connectionsView.editor());
    imports.hostIn(shell);
    tunnels.addHostedViews(shell);
    // The keys modal, and "view.keys".
    keys.attach(shell, commands);
    onboarding.hostCredits(shell);
    // The crash-report modal, and "help.generate_support_bundle".
    maintenance.hostIn(shell);
    maintenance.registerCommands(commands);
    onboarding.hostTour(shell);
    registerPaletteCommands(commands, commandPalette, quickConnect);
    // The user's chords, once every command of start-up is registered (snippets, views, tunnels and keys
    // included), so that each stored chord is applied; chords of commands that come later are kept in the file.
    commands.loadKeybindings(keybindingsPath);

    UiTestWiring uiTest({window, ui, renderer, *logRing, commands, commandPalette, tabs, shell, shellBridge, swarm,
                         toastView, [] { logMetrics("now"); }});
    uiTest.driver().setSettingHandler([&settings](auto& k, auto& v) { UiTestWiring::applySetting(settings, k, v); });

    MainLoop loop({window, renderer, ui, settings, commands, themes, uiTest.driver(), &sounds, &shellBridge,
                   &terminalSettingsDirty,
                   [&] {
                       applyAppearance(settings, themes, window.contentScale());
                       tabs.refreshAllTerminalSettings();
                   },
                   &keybindingsView, &snippetsView, [&transfers] { return transfers.isBusy() > 0; }, &screensavers});
    uiTest.driver().setSnapshotHandler([&loop](const std::string& path) {
        if (!loop.writeFreshFrame(path)) spdlog::warn("AppUiTest: `snapshot {}` could not be written", path);
    });
    uiTest.driver().setSettledSource([&loop] { return loop.settled(); });

    // A release put in place by "Restart Ovrin Now" closes the program as the window's close does (with its quit
    // question while sessions are open); the new program is started at the very end.
    maintenance.setRestartHandler([&loop] { loop.requestClose(); });

    ShellDialogRequests dialogRequests;
    installShellCallbacks(shell, loop, tabs, transfers, dialogRequests);

    // The window's menu bar, the last step of start-up; it comes off again before the closing log lines.
    NativeMenuBar menuBar = makeNativeMenuBar();
    MainMenuTargets menuTargets{commands,
                                shell,
                                [&loop] { loop.requestClose(); },
                                dialogRequests.resetLayout,
                                dialogRequests.about,
                                [&swarmDashboard] { return swarmDashboard.anyClusterMonitored(); },
                                &screensavers.engine()};
    onboarding.fillMenu(menuTargets);
    menuTargets.startScreensaver = [&settings, &screensavers] {
        screensavers.engine().triggerById(settings.getString(ScreensaverEngine::kActiveIdKey));
    };
    // Every entry also in the palette, and F10 for the bar itself.
    registerMainMenuCommands(commands, menuTargets, [&menuBar] { menuBar.openFromKeyboard(); });
    NativeMenu menuModel = makeMainMenu(menuTargets);
    uiTest.setMenuLines([menuModel] { return menuEntryCommands(menuModel); });
    menuBar.install(&shell, "Ovrin", std::move(menuModel));
    loop.run();
    menuBar.uninstall();
    bus.unsubscribe(runSnippetSubscription);

    saveActivityLogSettings(activityLog, shell, settings);
    settings.saveIfDirty();

    WindowState state;
    window.placement(&state.x, &state.y);
    window.size(&state.width, &state.height);
    state.maximized = window.isMaximized();
    state.sidebarWidth = shell.sidebarWidth();
    tabs.saveSession(state.tabs, state.activeTabIndex);
    saveWindowState(windowStatePath, state);
    // A release on trial that got this far has passed it.
    maintenance.confirmReleaseAtCleanQuit();
    // After the session is saved the scripts end: no collection runs into the shut-down below. Neither waits for a
    // script more than a second after the stop, so the screensaver's is asked to end first and its second runs with
    // the plug-ins': a script that has not returned by then is left running (LeftScripts), and the rest ends.
    screensavers.requestStop();
    catalogue.stop();
    plugins.stop();
    // The window's Context goes before the tabs: panes must not reach its layers from their destructors.
    tabs.detachPaneHosts();
    // Transfers end before the services they report to: running jobs see their cancel flags and every worker and
    // directory walk is joined. Queued jobs are dropped.
    transfers.stop();
    // The swarm clusters stop before the swarm database closes, and no control action outlives them.
    swarmDashboard.stop();
    swarm.stop();

    if (const std::string release = maintenance.restartExecutable(); !release.empty())
        restart = {Restart::Kind::NewRelease, release};
    logMetrics("at exit");
    spdlog::info("Ovrin shutting down");
    themes.setRenderer(nullptr);
    (void)network;
    return 0;
}

} // namespace

} // namespace ovrin

extern "C" int SDL_main(int argc, char* argv[]) {
    using namespace ovrin;
    // Before any thread or child: an older release watching this start hears from the loop that it came up.
    takeStartReportChannel();
    NetworkGuard network;
    if (!initNetwork(network)) return 1;
    if (!isolateUiTestConfig()) {
        network.release();
        return 1;
    }
    int status = 1;
    Restart restart;
    std::string configDir;
    try {
        configDir = ovrin::configDir();
        // Before logging starts and before any other thread: a crash from here on leaves its file.
        installCrashHandler(configDir);
        const InstanceLock instance = lockConfigFolder(configDir);
        if (instance.state == InstanceLock::State::Busy) {
            showStartupError("Ovrin", instanceBusyMessage(configDir, instance));
            network.release();
            return 1;
        }
        if (instance.state == InstanceLock::State::Unavailable)
            std::fprintf(stderr, "Ovrin: running without the one-program lock (%s)\n", instance.detail.c_str());
        // While the folder is this program's: an end without the clean shut-down below (one the crash handler
        // could not see) is found by the next start. Marked before logging starts, so the log still ends with the
        // last run's lines.
        RunMarker marker = instance.state == InstanceLock::State::Held ? RunMarker::begin(configDir) : RunMarker();
        status = run(configDir, swarm::parseSwarmReplayArgument(argc, argv), network, restart);
        marker.endCleanly();
    } catch (const std::exception& e) {
        spdlog::critical("Fatal error: {}", e.what());
        status = 1;
    }
    // Every worker of run() has been joined; remote file-system threads belong to a process-wide registry and may
    // still sit in a network call that outlived its pane.
    if (!remotefs::waitForWorkerThreads(3000)) {
        // Such a thread may yet touch the network libraries and the statics every library keeps: releasing the
        // libraries or running static destructors under it could crash the exit. The log is flushed by hand, and
        // the process ends without the destructors.
        spdlog::warn("RemoteFs: a worker thread was still running at exit; skipping network cleanup");
        spdlog::shutdown();
        std::fflush(nullptr);
        _exit(status);
    }
    network.release();
    // Everything is saved and every worker joined: the new release starts, watched until it has come up; or the
    // release on disk goes on in this process.
    if (restart.kind == Restart::Kind::NewRelease) return handOverToRelease(restart.executable, argv, configDir);
    if (restart.kind == Restart::Kind::InstalledProgram) return continueAsInstalledProgram(restart.executable, argv);
    spdlog::shutdown();
    return status;
}
