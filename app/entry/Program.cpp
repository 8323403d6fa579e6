#include "app/EventBus.h"
#include "app/Events.h"
#include "app/MainLoop.h"
#include "app/MainLoopWake.h"
#include "app/PaneStatusBarData.h"
#include "app/SidebarPane.h"
#include "app/StatusBar.h"
#include "app/WindowState.h"
#include "shell/settingsrows/AppearanceSettingRows.h"
#include "app/entry/BlockedRemoteFs.h"
#include "app/entry/HeldBack.h"
#include "app/entry/ImportWiring.h"
#include "app/entry/KeysWiring.h"
#include "app/entry/ShellBridge.h"
#include "app/entry/SwarmDashboard.h"
#include "app/entry/SwarmEditors.h"
#include "app/entry/SwarmSettingRows.h"
#include "app/entry/SwarmWiring.h"
#include "app/entry/TunnelsWiring.h"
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
#include "lumo/Widget.h"
#include "lumo/controls/Overlay.h"
#include "lumo/gl/GlRenderer.h"
#include "lumo/themes/ThemeEngine.h"
#include "s3/transfer/S3TransferTransport.h"
#include "s3/ui/S3ConnectionEditor.h"
#include "s3/ui/S3PaneContent.h"
#include "s3/ui/S3TabContent.h"
#include "sftp/remotefs/RemoteFsWorker.h"
#include "sftp/transfer/SftpTransferTransport.h"
#include "sftp/transfer/TransferQueue.h"
#include "sftp/ui/SftpPaneContent.h"
#include "sftp/ui/SftpTabContent.h"
#include "sftp/ui/TransfersPane.h"
#include "shell/AppShell.h"
#include "shell/KeybindingsView.h"
#include "shell/SettingsView.h"
#include "shell/PowerStatsModel.h"
#include "shell/palette/CommandPalette.h"
#include "shell/quickconnect/QuickConnectView.h"
#include "shell/log/ActivityLogContent.h"
#include "shell/toasts/NotificationToastView.h"
#include "shell/MainMenu.h"
#include "swarm/engine/SwarmCollector.h"
#include "shell/NativeMenuBar.h"
#include "connections/ui/ConnectionsView.h"
#include "connections/editor/ConnectionEditorSsh.h"
#include "terminal/ColorScheme.h"
#include "terminal/FontManager.h"
#include "terminal/tabs/SettingReactions.h"
#include "terminal/snippets/SnippetsView.h"
#include "terminal/tabs/BroadcastInput.h"
#include "terminal/tabs/BroadcastSwitch.h"
#include "terminal/tabs/TabManager.h"
#include "terminal/tabs/TerminalPane.h"

#include <curl/curl.h>
#include <libssh2.h>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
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
    addAllSettingSections(settings, terminalColorSchemeIds(), themes.availableThemes());
    settings.load();
}

void applyAppearance(SettingsManager& settings, lumo::ThemeEngine& themes, float scale) {
    themes.setTheme(settings.getString("ui.theme"), scale);
    themes.setAccentOverride(settings.getString("ui.accent_color"));
}

// Registers one of the application's own commands; every one is listed in the palette unless said otherwise.
void addCommand(CommandRegistry& commands, const char* id, const char* category, const char* title,
                const char* description, std::function<void()> action, KeyChord chord = {}, bool inPalette = true) {
    Command c;
    c.id = id;
    c.category = category;
    c.title = title;
    c.description = description;
    c.action = std::move(action);
    c.defaultChord = chord;
    c.showInPalette = inPalette;
    commands.registerCommand(std::move(c));
}

void registerFontSizeCommands(CommandRegistry& commands, TabManager& tabs) {
    addCommand(commands, "terminal.font.increase", "Terminal", "Increase Font Size",
               "Grow the font for the focused terminal pane (does not change connection settings)",
               [&tabs] { tabs.adjustFocusedPaneFontSize(1); }, {KeyChord::kCtrl, ']'});
    addCommand(commands, "terminal.font.decrease", "Terminal", "Decrease Font Size",
               "Shrink the font for the focused terminal pane (does not change connection settings)",
               [&tabs] { tabs.adjustFocusedPaneFontSize(-1); }, {KeyChord::kCtrl, '['});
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

// Commands that show the sidebar's connections pane (the sidebar too, when hidden) and toggle the power
// statistics card.
void registerShellViewCommands(CommandRegistry& commands, SidebarPane& connectionsPane, PowerStatsModel& powerStats) {
    addCommand(commands, "view.connections", "View", "Connections", "Show the Connections panel", [&connectionsPane] {
        if (connectionsPane.requestShow) connectionsPane.requestShow();
    });
    addCommand(commands, "view.power_stats", "View", "Power Stats",
               "Toggle the power/performance overlay (fps + thread wakeup rates)",
               [&powerStats] { powerStats.visible = !powerStats.visible; });
}

void registerBroadcastCommands(CommandRegistry& commands, TabManager& tabs, BroadcastSwitch& broadcast) {
    addCommand(commands, "terminal.broadcast_toggle", "Terminal", "Broadcast Mode",
               "Send what you type to every connected session", [&broadcast] { broadcast.toggle(); },
               {KeyChord::kCtrl | KeyChord::kShift, 'b'});
    addCommand(commands, "terminal.broadcast_clear_group", "Terminal", "Clear Broadcast Group",
               "Empty the broadcast group so broadcast covers every connected session again",
               [&tabs] { tabs.clearBroadcastGroup(); });
}

void registerPageCommands(CommandRegistry& commands, SettingsView& settingsView, KeybindingsView& keybindingsView,
                          SnippetsView& snippetsView) {
    addCommand(commands, "view.settings", "Application", "Settings", "Open Settings",
               [&settingsView] { settingsView.open(); });
    addCommand(commands, "view.keybindings", "Application", "Keybindings", "Open Keybindings",
               [&keybindingsView] { keybindingsView.open(); });
    addCommand(commands, "view.snippets", "Application", "Snippets",
               "Open the snippet library and run one in the focused session", [&snippetsView] { snippetsView.open(); },
               {KeyChord::kCtrl | KeyChord::kShift, 's'});
}

// The snippet library's three ways of running a snippet: typed into the focused session, queued on chosen
// connections, or compared across them in a tab of its own.
void wireSnippets(SnippetsView& snippetsView, TabManager& tabs) {
    snippetsView.runInFocusedSession = [&tabs](const Snippet& snippet) {
        if (!tabs.sendTextToFocusedPane(snippet.command)) return false;
        spdlog::info("Snippet \"{}\": run in the focused session", snippet.name);
        return true;
    };
    snippetsView.runOnConnections = [&tabs](const Snippet& snippet, const std::vector<int>& profileIds) {
        const int count = tabs.multiExecute(profileIds, snippet.command);
        spdlog::info("Snippet \"{}\": dispatched to {} connection(s)", snippet.name, count);
    };
    snippetsView.compareOnConnections = [&tabs](const Snippet& snippet, const std::vector<int>& profileIds) {
        tabs.openComparison(snippet, profileIds);
    };
}

// The rectangle (left, top, width, height) of the widget showing exactly this text where a pointer can reach it:
// on the top layer that takes input (else the scene), with its middle inside every parent (not scrolled away).
// Under the UI-test switch the program keeps secrets in memory only; a test that needs saved ones names a JSON file
// of credential keys and secrets in OVRIN_UITEST_SECRETS. A file that cannot be read seeds nothing.
void seedUiTestSecrets(ICredentialStore& store) {
    const char* path = std::getenv("OVRIN_UITEST_SECRETS");
    if (!path || !*path) return;
    std::ifstream in(path, std::ios::binary);
    const nlohmann::json secrets = nlohmann::json::parse(in, nullptr, false);
    if (!secrets.is_object()) {
        spdlog::warn("UI test: OVRIN_UITEST_SECRETS does not name a JSON object");
        return;
    }
    for (const auto& [key, secret] : secrets.items())
        if (secret.is_string()) store.store(key, secret.get<std::string>());
}

bool locateWidget(lumo::Context& ui, const std::string& text, float rect[4]) {
    auto reachable = [](const lumo::Widget* w) {
        const float x = w->bounds.x + w->bounds.w / 2, y = w->bounds.y + w->bounds.h / 2;
        for (const lumo::Widget* p = w->parent; p; p = p->parent) {
            const lumo::Rect& b = p->bounds;
            if (b.w > 0 && (x < b.x || y < b.y || x > b.x + b.w || y > b.y + b.h)) return false;
        }
        return w->bounds.w > 0;
    };
    std::function<lumo::Widget*(lumo::Widget*)> find = [&](lumo::Widget* w) -> lumo::Widget* {
        if (!w || !w->visible) return nullptr;
        if (w->text() == text && reachable(w)) return w;
        for (auto& child : w->children)
            if (lumo::Widget* hit = find(child.get())) return hit;
        return nullptr;
    };
    lumo::Widget* top = ui.root();
    for (auto it = ui.layers().rbegin(); it != ui.layers().rend(); ++it) {
        if ((*it)->capturesInput && !(*it)->passThrough && !(*it)->isClosed()) {
            top = it->get();
            break;
        }
    }
    const lumo::Widget* found = find(top);
    if (!found) return false;
    rect[0] = found->bounds.x;
    rect[1] = found->bounds.y;
    rect[2] = found->bounds.w;
    rect[3] = found->bounds.h;
    return true;
}

// The two commands whose chords work whatever has the focus: the palette (never listed in itself) and quick connect.
void registerPaletteCommands(CommandRegistry& commands, CommandPalette& palette, QuickConnectView& quickConnect) {
    addCommand(commands, "app.command_palette", "Application", "Command Palette", "", [&palette] { palette.open(); },
               {KeyChord::kCtrl | KeyChord::kShift, 'p'}, false);
    addCommand(commands, "app.quick_connect", "Application", "Quick Connect",
               "Connect to a server by typing user@hostname:port", [&quickConnect] { quickConnect.open(); },
               {KeyChord::kCtrl, 'k'});
    addCommand(commands, "view.sftp", "View", "New SFTP Tab", "Open an SFTP browser in a new tab",
               [&palette] { palette.openSftpPicker(); });
}

// The object-storage connection editor: its commands, what opening a connection and any change announce, and the
// connections sidebar's way to add and edit object-storage connections.
void wireS3ConnectionEditor(S3ConnectionEditor& editor, CommandRegistry& commands, EventBus& bus,
                            ConnectionsView& connectionsView) {
    editor.setOnOpen([&bus](int id) { bus.publish(Events::ConnectS3Request{id}); });
    editor.setOnChanged([&bus] { bus.publish(Events::S3ConnectionsChanged{}); });
    connectionsView.setS3EditorHooks([&editor] { editor.openNew(); }, [&editor](int id) { editor.openEdit(id); });
    addCommand(commands, "s3.connections", "Object Storage", "Object Storage Connections",
               "Open, add or edit connections to S3-compatible object storage.", [&editor] { editor.openList(); });
    addCommand(commands, "s3.connection.new", "Object Storage", "New Object Storage Connection",
               "Add a connection to an S3-compatible store.", [&editor] { editor.openNew(); });
}

void registerSwarmCommands(CommandRegistry& commands, SwarmWiring& swarm) {
    // Alert times are 100-ns ticks.
    constexpr int64_t kHourTicks = 36'000'000'000;
    addCommand(commands, "swarm.silence.1h", "Swarm", "Silence Alerts for 1 Hour",
               "Stop delivering this cluster's alerts. They keep evaluating and stay visible.",
               [&swarm] { swarm.silenceFirstCluster(kHourTicks, "maintenance window (1h)"); });
    addCommand(commands, "swarm.silence.4h", "Swarm", "Silence Alerts for 4 Hours",
               "Stop delivering this cluster's alerts. They keep evaluating and stay visible.",
               [&swarm] { swarm.silenceFirstCluster(4 * kHourTicks, "maintenance window (4h)"); });
    addCommand(commands, "swarm.silence.indefinite", "Swarm", "Silence Alerts Until Turned Back On",
               "Stop delivering this cluster's alerts until you resume them.",
               [&swarm] { swarm.silenceFirstCluster(0, "maintenance window (indefinite)"); });
    addCommand(commands, "swarm.silence.off", "Swarm", "Resume Alerts",
               "End the maintenance window and deliver this cluster's alerts again",
               [&swarm] { swarm.resumeFirstCluster(); });
    addCommand(commands, "swarm.control.toggle", "Swarm", "Allow Changes to This Cluster",
               "Opt this cluster in to scale, redeploy, rollback and node actions.",
               [&swarm] { swarm.toggleControl(); });
    addCommand(commands, "swarm.notify.test", "Swarm", "Send Test Notification",
               "Send a test notification to the OS notification centre and report what happened.",
               [&swarm] { swarm.testNotificationCommand(); });
    addCommand(commands, "swarm.webhook.test", "Swarm", "Test Alert Webhooks",
               "Send a test message to every configured alert webhook.", [&swarm] { swarm.testWebhooks(); });
}

void registerActivityLogCommands(CommandRegistry& commands, AppShell& shell) {
    addCommand(commands, "view.activity_log", "View", "Activity Log", "Show the Activity Log panel", [&shell] {
        shell.activityLogVisible = true;
        shell.markActivityLogDirty();
    });
}

// What a terminal's copy tells the user, as a short toast.
Notification copyNotice(int charCount) {
    Notification n;
    n.key = "terminal";
    n.title = "Copied to clipboard";
    n.body = std::to_string(charCount) + (charCount == 1 ? " character" : " characters");
    n.timeoutMs = 2000;
    return n;
}

int run(const std::string& configDir, const std::string& swarmReplayDir, NetworkGuard& network) {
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
        seedUiTestSecrets(*credentials);
    } else {
        credentials = std::make_unique<LazyCredentialStore>([configDir] { return createCredentialStore(configDir); });
    }
    SettingsManager settings(configDir + "/settings.json", &bus);
    lumo::ThemeEngine themes(configDir, resolveAssetPath("themes"));
    registerSettings(settings, themes);
    if (std::getenv("OVRIN_UITEST")) settings.set("general.first_run_completed", true);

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

    // The queue knows transports only by kind; SFTP's and object storage's are registered before any job can ask
    // for them.
    registerSftpTransferTransport();
    s3::registerS3TransferTransport();
    // The worker limit is read once: a changed setting takes effect at the next start.
    TransferQueue transfers(settings.getInt("sftp.max_concurrent_transfers"));
    statusBar.setTransferStatusProvider([&transfers] {
        const TransferQueue::Stats stats = transfers.stats(0);
        StatusBar::TransferStatus status;
        status.active = stats.active;
        status.queued = stats.queued;
        if (stats.totalBytes > 0)
            status.percent = static_cast<int32_t>(static_cast<double>(stats.transferredBytes) * 100.0 /
                                                  static_cast<double>(stats.totalBytes));
        return status;
    });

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
    // SFTP panes are made here, above the tab manager's library; restored SFTP tabs need this first.
    tabs.setSftpFactory(
        {[&connections, &commands, &settings, &credentials, &transfers](uint32_t paneId,
                                                                         std::vector<uint64_t>* released) {
             return std::unique_ptr<IPaneContent>(
                 std::make_unique<SftpPaneContent>(static_cast<int>(paneId), connections, commands, settings,
                                                   credentials.get(), &transfers, released));
         },
         [](std::unique_ptr<IPaneContent> pane, std::string color) {
             std::unique_ptr<SftpPaneContent> sftp(static_cast<SftpPaneContent*>(pane.release()));
             return std::unique_ptr<ITabContent>(std::make_unique<SftpTabContent>(std::move(sftp), std::move(color)));
         }});
    tabs.setS3Factory({[&settings, &transfers](const S3ConnectionDef& connection, std::string secretKey,
                                               std::vector<uint64_t>* released) {
        auto pane = std::make_unique<S3PaneContent>(connection, std::move(secretKey), &transfers, &settings, released);
        return std::unique_ptr<ObjectStorageTab>(std::make_unique<S3TabContent>(std::move(pane), connection.color));
    }});
    if (savedWindow && !savedWindow->tabs.empty()) tabs.restoreSession(savedWindow->tabs, savedWindow->activeTabIndex);

    // Setting and profile changes reach the terminals at once; a new theme waits for the loop's next iteration.
    bool terminalSettingsDirty = false;
    SettingReactions settingReactions(bus, tabs, terminalFont, settings, terminalSettingsDirty);

    // The tunnel manager, after the tab manager whose session hooks feed it; the Tunnels pane registers
    // "tunnels.show" here, before the key bindings load.
    TunnelsWiring tunnels({connections, tabs, commands, bus, statusBar});
    ConnectionEditorServices editorServices = sshConnectionEditorServices();
    tunnels.fillEditorServices(editorServices);
    editorServices.wake = [] { MainLoopWake::request(MainLoopWake::Source::TerminalConnect); };
    ConnectionsView connectionsView(connections, bus, commands, credentials.get(), std::move(editorServices));
    {
        std::vector<ColorSchemeChoice> schemes;
        for (const auto& scheme : builtinColorSchemes()) schemes.push_back({scheme.id, scheme.name});
        connectionsView.editor().setColorSchemes(std::move(schemes));
    }
    S3ConnectionEditor s3ConnectionEditor(&connections, credentials.get());
    wireS3ConnectionEditor(s3ConnectionEditor, commands, bus, connectionsView);

    // The sidebar's Transfers page reads the queue while it paints: it is made after the queue and before the shell,
    // so it outlives the shell's widgets and goes before the queue.
    TransfersPane transfersPane(&transfers);
    // The Keys pane and its modal; its commands are registered here, before the user's chords are read.
    KeysWiring keys(connections, bus, commands, credentials.get());
    lumo::Context ui;
    AppShell shell(ui);
    shell.setSidebarPanes(&connectionsView, &tunnels.view(), keys.pane(), &transfersPane);
    shell.setOpenSftpHandler([&bus](int profileId) { bus.publish(Events::ConnectSftpRequest{profileId}); });
    // The connections pane's four importers.
    ImportWiring imports(connections, credentials.get(), connectionsView);
    shell.setTabManager(&tabs, &terminalFont, &settings);
    ShellBridge shellBridge(shell, tabs, themes);
    shellBridge.setSwarmTick([&swarm] { swarm.tick(); });
    shellBridge.setTunnelsTick([&tunnels] { return tunnels.tick(); });
    // Status bar, sidebar and power statistics: the tunnel and transfer providers are set above; the pane provider
    // gives the focused live pane's plug-in segments.
    statusBar.setPaneStatusProvider([&tabs]() -> const PaneStatusBarData* {
        const TerminalPane* pane = tabs.focusedTerminalPane();
        return pane && pane->transport ? pane->statusBarData.get() : nullptr;
    });
    shell.setStatusBar(&statusBar);
    shellBridge.setStatusBar(&statusBar);
    shell.powerStats = &powerStats;
    registerShellViewCommands(commands, connectionsView, powerStats);
    // The activity log pane with its level filters and visibility from the settings (written back at exit), the
    // toasts from the notification centre, and the copy notice the terminals post there.
    ActivityLogContent activityLog(*logRing);
    activityLog.showDebug = settings.getBool("ui.activity_log.show_debug");
    activityLog.showInfo = settings.getBool("ui.activity_log.show_info");
    activityLog.showWarn = settings.getBool("ui.activity_log.show_warn");
    activityLog.showError = settings.getBool("ui.activity_log.show_error");
    shell.activityLogVisible = settings.getBool("ui.show_activity_log");
    shell.setActivityLog(&activityLog);
    NotificationToastView toastView(notifications, &bus);
    shell.setToastView(&toastView);
    shell.setCopyNotifier([&notifications](int charCount) { notifications.post(copyNotice(charCount)); });
    registerActivityLogCommands(commands, shell);
    registerSwarmCommands(commands, swarm);

    // The hosted views, in the order the shell stacks those opened in one frame: the palette, the settings page,
    // the swarm editors and the object-storage editor, the swarm dashboard's modals, the key bindings, the
    // snippets, quick connect, then the connections pane's profile editor and importers, the tunnel editor and
    // popover, and the keys modal.
    CommandPalette commandPalette(commands, connections, bus);
    QuickConnectView quickConnect(connections, bus);
    shell.addHosted(&commandPalette);
    // The settings page, with the program's own rows for some of its keys.
    SettingsView settingsView(settings);
    for (const std::string& key : hiddenSettingKeys()) settingsView.hideSetting(key);
    // Settings that only a subsystem still to come reads stay in settings.json but off the page.
    for (const std::string& key : heldBackSettingKeys(settings)) settingsView.hideSetting(key);
    registerAppearanceSettingRows(settingsView, themes);
    registerSwarmSettingRows(settingsView, swarm);
    registerSwarmEditorButtonRows(settingsView, commands);
    settingsView.setOnOpen([&settings, &themes] {
        themes.forgetThemeList();
        settings.setChoices("ui.theme", themes.availableThemes());
    });
    shell.addHostedView(settingsView);
    // The swarm editors: hosted views of the shell, with their commands and the saves behind them.
    SwarmEditors swarmEditors(swarm, connections, notifications, settings, commands, shell);
    shell.addHostedView(s3ConnectionEditor);
    // The cluster tabs, their callbacks, "view.swarm" and the confirmation and row-detail views.
    SwarmDashboard swarmDashboard({bus, notifications, commands, connections, settings, tabs, shell, swarm});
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

    // The key-bindings page, and the commands that open the pages (before the user's chords are read).
    const std::string keybindingsPath = configDir + "/keybindings.json";
    KeybindingsView keybindingsView(commands, keybindingsPath);
    shell.addHostedView(keybindingsView);
    // The snippet library registers one command per snippet before the user's chords are read, so that the
    // hotkeys kept in keybindings.json find their commands.
    SnippetsView snippetsView(connections, commands, keybindingsPath);
    wireSnippets(snippetsView, tabs);
    snippetsView.syncCommands();
    shell.addHosted(&snippetsView);
    shell.setOpenSnippetsHandler([&snippetsView] { snippetsView.open(); });
    const uint64_t runSnippetSubscription = bus.subscribe<Events::RunSnippetRequest>(
        [&snippetsView](const Events::RunSnippetRequest& request) {
            snippetsView.openRunPicker(std::vector<int>(request.profileIds.begin(), request.profileIds.end()),
                                       request.label);
        });
    registerPageCommands(commands, settingsView, keybindingsView, snippetsView);
    shell.addHosted(&quickConnect);
    shell.addHostedView(connectionsView.editor());
    imports.hostIn(shell);
    tunnels.addHostedViews(shell);
    // The keys modal, and "view.keys".
    keys.attach(shell, commands);
    registerPaletteCommands(commands, commandPalette, quickConnect);
    // The user's chords, once every command of start-up is registered (snippets, views, tunnels and keys
    // included), so that each stored chord is applied; chords of commands that come later are kept in the file.
    commands.loadKeybindings(keybindingsPath);

    SdlInputInjector uiTestInput(window.handle());
    AppUiTest uiTest(uiTestInput);
    uiTest.setFeedHandler([&tabs](const std::string& bytes) { tabs.feedFocusedPane(bytes); });
    uiTest.setLogProbe({[&logRing] { return logRing->logged(); }, [&logRing](uint64_t mark, const std::string& text) {
                            return logRing->loggedSince(mark, text);
                        }});
    uiTest.setMetricsHandler([] { logMetrics("now"); });
    uiTest.setScreenSource([&tabs] { return tabs.focusedScreenText(); });
    // What the last frame drew, for scripts that check what a custom-painted view shows.
    std::vector<std::string> drawnTexts;
    std::vector<lumo::Rect> drawnTextBoxes;
    if (uiTest.isActive()) {
        renderer.drawnTexts = &drawnTexts;
        renderer.drawnTextBoxes = &drawnTextBoxes;
    }
    uiTest.setDrawnTextSource([&drawnTexts] { return drawnTexts; });
    uiTest.setListSource([&commands, &commandPalette](const std::string& name) {
        std::vector<std::string> lines;
        if (name == "commands") {
            // Each registered command with its chord in force: "id<TAB>modifiers<TAB>key".
            for (const Command* command : commands.list()) {
                const KeyChord chord = commands.bindingFor(command->id);
                lines.push_back(command->id + "\t" + std::to_string(chord.modifiers) + "\t" +
                                std::to_string(chord.key));
            }
        } else if (name == "palette") {
            // What the palette lists on an empty query; the palette's own open/close leaves no trace.
            commandPalette.setQuery("");
            for (const PaletteEntry& entry : commandPalette.entries()) lines.push_back(entry.id);
        }
        return lines;
    });
    uiTest.setConditionHandler([&tabs, &ui, &shell, &swarm, &toastView](const std::string& condition,
                                                                       const std::string& argument) {
        if (condition == "connected") {
            const TerminalPane* pane = tabs.focusedTerminalPane();
            return pane && pane->connected;
        }
        // The focused pane's status strip shows the text ("status Reconnecting in").
        if (condition == "status") return tabs.focusedStatusLine().find(argument) != std::string::npos;
        // The focused pane is the active tab's leaf at this position, counting from 0 ("paneindex 1").
        if (condition == "paneindex") return std::to_string(tabs.focusedPaneIndex()) == argument;
        // Some widget on the window's top layer shows exactly this text ("shows Press key…").
        if (condition == "shows") {
            float rect[4];
            return locateWidget(ui, argument, rect);
        }
        // No menu or dialog is open or still fading out, so the next click reaches the window itself.
        if (condition == "nolayer") return ui.layers().empty();
        // The status bar or the power statistics card shows the text ("statusbar VPN: Connected").
        if (condition == "statusbar") return shell.statusBarText().find(argument) != std::string::npos;
        if (condition == "statscard") return shell.statsCardText().find(argument) != std::string::npos;
        if (condition == "nostatscard") return shell.statsCardText().empty();
        // A toast card with this title is up ("toast Changes allowed for this cluster").
        if (condition == "toast") {
            for (const ToastEntry& entry : toastView.entries())
                if (entry.title == argument) return true;
            return false;
        }
        // The monitored swarm cluster of this id has a snapshot ("swarmsnapshot replay").
        if (condition == "swarmsnapshot") {
            const auto* status = swarm.manager().clusterStatus(argument);
            return status != nullptr && status->latest != nullptr;
        }
        std::error_code ec;
        if (condition == "file") return !argument.empty() && std::filesystem::exists(argument, ec);
        return false;
    });
    // A widget showing the text; else a text the last frame drew exactly so, for the rows of custom-painted views
    // (tables, trees), which have no widget of their own.
    uiTest.setWidgetLocator([&ui, &drawnTexts, &drawnTextBoxes](const std::string& text, float rect[4]) {
        if (locateWidget(ui, text, rect)) return true;
        for (size_t i = 0; i < drawnTexts.size() && i < drawnTextBoxes.size(); ++i) {
            if (drawnTexts[i] != text) continue;
            const lumo::Rect& box = drawnTextBoxes[i];
            rect[0] = box.x;
            rect[1] = box.y;
            rect[2] = box.w;
            rect[3] = box.h;
            return true;
        }
        return false;
    });
    uiTest.setCommandHandler([&](const std::string& id) {
        MainLoop::runGuarded(("AppUiTest: cmd '" + id + "'").c_str(), [&] { commands.execute(id); },
                             [&shellBridge](const std::string& sentence) { shellBridge.showError(sentence); });
    });


    MainLoop loop({window, renderer, ui, settings, commands, themes, uiTest, &sounds, &shellBridge,
                   &terminalSettingsDirty,
                   [&] {
                       applyAppearance(settings, themes, window.contentScale());
                       tabs.refreshAllTerminalSettings();
                   },
                   &keybindingsView, &snippetsView, [&transfers] { return transfers.isBusy() > 0; }});

    // The shell's quit, layout-reset and About dialogs, shown while their request flags are set. The menu bar
    // raises the last two; the main loop raises the quit question when closing (or the menu's Exit) wants one.
    bool resetLayoutRequested = false;
    bool aboutRequested = false;
    {
        ShellCallbacks callbacks;
        callbacks.quitConfirmOpen = [&loop] { return loop.quitConfirmRequested(); };
        callbacks.openTabCount = [&tabs] { return static_cast<int>(tabs.tabCount()); };
        callbacks.transfersInProgress = [&transfers] {
            const TransferQueue::Stats stats = transfers.stats(0);
            return stats.active + stats.queued;
        };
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
                                  aboutRequested, [&swarmDashboard] { return swarmDashboard.anyClusterMonitored(); }}));
    loop.run();
    menuBar.uninstall();
    bus.unsubscribe(runSnippetSubscription);

    for (const auto& [key, value] : {std::pair{"ui.show_activity_log", shell.activityLogVisible},
                                     std::pair{"ui.activity_log.show_debug", activityLog.showDebug},
                                     std::pair{"ui.activity_log.show_info", activityLog.showInfo},
                                     std::pair{"ui.activity_log.show_warn", activityLog.showWarn},
                                     std::pair{"ui.activity_log.show_error", activityLog.showError}})
        if (settings.getBool(key) != value) settings.set(key, value);
    settings.saveIfDirty();

    WindowState state;
    window.placement(&state.x, &state.y);
    window.size(&state.width, &state.height);
    state.maximized = window.isMaximized();
    tabs.saveSession(state.tabs, state.activeTabIndex);
    saveWindowState(windowStatePath, state);
    // The window's Context goes before the tabs: panes must not reach its layers from their destructors.
    tabs.detachPaneHosts();
    // Transfers end before the services they report to: running jobs see their cancel flags and every worker and
    // directory walk is joined. Queued jobs are dropped.
    transfers.stop();
    // The swarm clusters stop before the swarm database closes, and no control action outlives them.
    swarmDashboard.stop();
    swarm.stop();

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
    NetworkGuard network;
    if (!initNetwork(network)) return 1;
    if (!isolateUiTestConfig()) {
        network.release();
        return 1;
    }
    int status = 1;
    try {
        const std::string configDir = ovrin::configDir();
        status = run(configDir, swarm::parseSwarmReplayArgument(argc, argv), network);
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
    spdlog::shutdown();
    return status;
}
