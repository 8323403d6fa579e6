#pragma once

#include "connections/ConnectionProfile.h"
#include "connections/Snippet.h"
#include "ssh/HopConfig.h"
#include "terminal/tabs/BroadcastInput.h"
#include "terminal/tabs/ExecSession.h"
#include "terminal/tabs/IPaneContent.h"
#include "terminal/tabs/ITabContent.h"
#include "terminal/tabs/PaneConnector.h"
#include "terminal/tabs/SessionCloser.h"
#include "terminal/tabs/TabList.h"
#include "terminal/tabs/TabPrompts.h"
#include "terminal/view/TerminalViewHost.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace lumo {
struct InputEvent;
}

namespace Events {
struct BroadcastGroupRequest;
struct ConnectRequest;
struct ConnectS3Request;
struct ConnectSftpRequest;
struct ConnectWithCommandRequest;
struct PluginToastAction;
struct QuickConnect;
struct RunCommandRequest;
} // namespace Events

namespace ovrin {

class CommandRegistry;
class ConnectionDb;
class ClusterTab;
class ObjectStorageTab;
class EventBus;
class FontManager;
class ICredentialStore;
class SettingsManager;
class SshTransport;
class TerminalTabContent;
struct PanePluginViewData;
struct PaneStatusBarData;
struct ConnectFailure;
struct S3ConnectionDef;
struct SplitNode;
struct TabState;
struct TerminalPane;

// Owns every tab of the main window: opening, focus, closing, the per-iteration drain of received bytes, key
// routing to the focused pane, and saving and restoring the open tabs. Its parts: the tab list (order, active
// tab, ids), the connector (the panes' connect and reconnect workers and their mailbox) and the prompts (password,
// VPN hold, pending close) the shell shows. UI thread only; its workers never touch a pane.
class TabManager final : public TerminalViewHost {
public:
    struct ShellTabInfo {
        uint32_t id = 0;
        std::string title;
        std::string color;
        bool active = false;
        bool inBroadcastGroup = false;
        int kind = 0;
    };
    // The VPN monitor's latest state (2 = detected); unset means no VPN check.
    using VpnStateSource = std::function<int()>;
    // The pane's status-bar and plug-in panel data go with it, for those that fill them while the session lasts.
    using SessionConnectedHook = std::function<void(uint32_t paneId, int profileId, SshTransport*,
                                                    const ConnectionProfile&, PaneStatusBarData*, PanePluginViewData*)>;
    using SessionClosedHook = std::function<void(uint32_t paneId)>;

    static constexpr int kMaxSplitDepth = 4;
    static constexpr int kReadChunk = 4096;

    TabManager(FontManager& fonts, EventBus& bus, ConnectionDb& connections, CommandRegistry& commands,
               SettingsManager& settings, ICredentialStore* credentials, VpnStateSource vpnState);
    ~TabManager() override;
    TabManager(const TabManager&) = delete;
    TabManager& operator=(const TabManager&) = delete;

    void setSessionConnectedHook(SessionConnectedHook hook) { sessionConnectedHook_ = std::move(hook); }
    void setSessionClosedHook(SessionClosedHook hook) { sessionClosedHook_ = std::move(hook); }

    // Events and connecting
    void onConnectRequest(const Events::ConnectRequest& e);
    void onQuickConnect(const Events::QuickConnect& e);
    // The profile of a quick-connect pane, as the dialog opens it (the agent first) or as a saved tab restores it.
    static ConnectionProfile quickConnectProfile(const std::string& host, int port, const std::string& user,
                                                 const std::string& authMethod = "agent");
    void onConnectWithCommand(const Events::ConnectWithCommandRequest& e);
    // Multi-execute of the event's command on its connections; logs how many it reached.
    void onRunCommandRequest(const Events::RunCommandRequest& e);
    void confirmVpnConnect();
    void cancelVpnHold();
    std::string vpnHoldTarget() const;
    // Whether a worker is connecting the pane right now.
    bool isConnecting(uint32_t paneId) const { return connector_.isConnecting(paneId); }
    // Connect and reconnect threads not yet joined (running, or abandoned and winding down).
    size_t connectWorkerCount() const { return connector_.workerCount(); }
    // Sessions of closed panes still being ended on their workers.
    size_t endingSessionCount() const { return closer_.pending(); }

    // Per main-loop iteration. Both report whether anything on screen may have changed.
    bool drainAllInbound();
    bool tickReconnections(float dt);

    // Input for the focused pane
    // Search, selection and every command chord; true when the key was used.
    bool handleKeyDown(const lumo::InputEvent& e);
    // Encodes the key for the focused pane's remote shell.
    bool handleTerminalKey(const lumo::InputEvent& e);
    bool handleTextInput(const char* text);
    bool sendTextToFocusedPane(const std::string& text);

    // Search in the focused pane ("terminal.search", "terminal.searchNext", "terminal.searchPrev"): the bar opens
    // (with a selection on one row as its query) or closes, and the current match moves on or back.
    void toggleSearch();
    void stepSearch(int direction);
    // A search somewhere still has rows to look through: the loop keeps turning until it is done.
    bool searchScanning() const;
    // Bytes for the focused pane's host as if the remote side had sent them (UI tests).
    void feedFocusedPane(const std::string& bytes);
    // The focused pane's visible rows, one line each (UI tests).
    std::string focusedScreenText() const;

    // Tab list
    size_t tabCount() const { return tabs_.size(); }
    const std::vector<std::unique_ptr<TabEntry>>& tabs() const { return tabs_.entries(); }
    uint32_t activeTabId() const { return tabs_.activeId(); }
    TabEntry* activeTab() const;
    TerminalTabContent* activeTerminalTab() const;
    TerminalPane* focusedTerminalPane() const;
    bool activeTabIsLive() const;
    // The active tab has background results for its next update.
    bool activeTabHasResultsReady() const;
    std::vector<ShellTabInfo> shellTabInfos() const;
    // The saved profiles with at least one connected terminal pane (what the connections list lights up).
    std::set<int32_t> connectedProfileIds() const;
    bool takeTabsChanged();
    // A tab chord or the search asked for the active tab's content to have the keyboard (the focused pane's
    // terminal); read and cleared by the shell.
    bool takeContentFocusRequest() { return std::exchange(contentFocusWanted_, false); }
    TabEntry* findTab(uint32_t tabId) const;
    TerminalPane* findTerminalPane(uint32_t paneId) const;
    static TerminalTabContent* terminalContentOf(const TabEntry* entry);
    // Every terminal pane of every terminal tab, live or not, in tab order and split-tree order.
    std::vector<ExecSession> collectSessions() const;

    // Multi-execute: the command goes to each chosen connection's first live pane, or is queued on a new tab's
    // pane until it connects. Returns the number of connections it was dispatched to; `targets`, when given,
    // receives where each of them went.
    int multiExecute(const std::vector<int>& profileIds, const std::string& command,
                     std::vector<DispatchTarget>* targets = nullptr);
    // A comparison tab running the snippet on the live sessions of the chosen connections; 0 when none is live.
    uint32_t openComparison(const Snippet& snippet, const std::vector<int>& profileIds);

    uint32_t openTerminalTab(const ConnectionProfile& profile);
    void activateTab(uint32_t tabId);
    void moveTab(uint32_t tabId, int newIndex);
    void focusPaneInActiveTab(uint32_t paneId);
    bool focusPaneAtPoint(float x, float y);
    void focusAdjacentPane(int step);
    void copySelectionOfPane(uint32_t paneId);
    void pasteIntoPane(uint32_t paneId);
    void pasteClipboard(TerminalPane& pane);
    void closeTab(uint32_t tabId);
    uint32_t pendingCloseTabId() const { return prompts_.pendingClose(); }
    std::string pendingCloseTabTitle() const;
    std::string confirmCloseText() const;
    void confirmPendingClose();
    void cancelPendingClose() { prompts_.takePendingClose(); }
    void doCloseTab(uint32_t tabId);
    void closeOtherTabs(uint32_t keepTabId);
    void closeAllTabs();
    void closeFocusedPane();
    void splitFocusedPane(int orientation);
    std::string paneLabel(const TerminalPane& pane);
    // What the user calls a terminal pane: its tab's title as the tab bar numbers it ("box (2)"), with the pane's
    // place in a split tab ("box (2), pane 3"); empty when no tab has the pane.
    std::string paneDisplayName(uint32_t paneId) const;

    // Saved tabs (window-state.json)
    void saveSession(std::vector<TabState>& out, int& activeIndex) const;
    void restoreSession(const std::vector<TabState>& tabs, int activeIndex);

    // TerminalViewHost
    bool findPane(uint32_t paneId, TerminalViewPane& out) override;
    void focusPane(uint32_t paneId) override { focusPaneInActiveTab(paneId); }
    bool copyToClipboard(const std::string& text) override;
    void openLink(const std::string& url) override;
    // The pane's Cancel (and Escape in it): a connect that runs is given up (its socket shut, so the worker ends
    // at once) and a scheduled reconnect is called off; the pane is left as after a failed connect, offering
    // Enter to connect again. Nothing happens to a pane that is not connecting.
    void cancelConnect(uint32_t paneId) override;
    // Whether the pane's connect can be cancelled now: it runs, or a reconnect is scheduled.
    bool canCancelConnect(const TerminalPane& pane) const;
    void stepSearch(uint32_t paneId, int direction) override;
    void closeSearch(uint32_t paneId) override;

    // Terminal settings and font overrides: every pane draws with its own copy of the appearance settings, taken
    // from the settings and its connection profile; these bring every copy up to date after either changed.
    void refreshAllTerminalSettings();
    // The focused pane's own font size, from its override or else "terminal.font_size", moved by delta within
    // 6..72. Only that pane's view draws bigger or smaller; the shared terminal font keeps its size.
    void adjustFocusedPaneFontSize(int delta);
    void clearAllPaneFontOverrides();

    // The questions for the user, read by the shell once per frame; answered through the methods below and
    // confirmVpnConnect, cancelVpnHold, confirmPendingClose and cancelPendingClose.
    const TabPrompts& prompts() const { return prompts_; }
    // The password prompt's "Connect": false (the prompt stays, with its error) when the text is empty. With
    // `save`, a password is kept in the credential store for the pane's saved profile; a key passphrase never is.
    bool submitPassword(const std::string& password, bool save = false);
    void dismissPasswordPrompt();

    // Splits and the pane menu's facts. The pane queries look in the active terminal tab and answer 0 or false
    // for a pane that is not there.
    int paneKind(uint32_t paneId) const;
    int paneProfileId(uint32_t paneId) const;
    bool paneIsConnected(uint32_t paneId) const;
    bool paneHasSelection(uint32_t paneId) const;
    void splitFocusedPaneSftp(int orientation);

    // SFTP panes and tabs. Their types live above this library, so the program hands in how to make them once the
    // transfer queue exists; until then every SFTP open, split and restore is refused.
    struct SftpFactory {
        // A disconnected SFTP pane with the given id, appending textures it drops to the released list.
        std::function<std::unique_ptr<IPaneContent>(uint32_t paneId, std::vector<uint64_t>* releasedTextures)>
            makePane;
        // The tab that shows one such pane, in the given colour.
        std::function<std::unique_ptr<ITabContent>(std::unique_ptr<IPaneContent> pane, std::string color)> makeTab;
    };
    void setSftpFactory(SftpFactory factory) { sftpFactory_ = std::move(factory); }
    bool sftpAvailable() const { return sftpFactory_.makePane && sftpFactory_.makeTab; }
    // A new SFTP tab for the profile, connecting at once (or after the VPN question); 0 when none was opened.
    uint32_t openSftpTab(int profileId);
    void onConnectSftpRequest(const Events::ConnectSftpRequest& e);
    // The SFTP pane with this id, in an SFTP tab or a terminal tab's split tree; null when there is none.
    IPaneContent* findSftpPane(uint32_t paneId) const;
    // Object-storage tabs. Their pane lives above this library as well; until the program hands in how to make
    // one, every open and restore of such a tab is refused.
    struct S3Factory {
        // The tab for a saved connection with its secret key (empty when none is stored), appending textures it
        // drops to the released list.
        std::function<std::unique_ptr<ObjectStorageTab>(const S3ConnectionDef& connection, std::string secretKey,
                                                        std::vector<uint64_t>* releasedTextures)>
            makeTab;
    };
    void setS3Factory(S3Factory factory) { s3Factory_ = std::move(factory); }
    // The connection's tab: an open one is activated (the location is then ignored), else a new one opens at
    // `location` when given, else at the connection's default bucket; 0 when the connection is not saved.
    uint32_t openS3Tab(int connectionId, std::optional<std::string> location = std::nullopt);
    void onConnectS3Request(const Events::ConnectS3Request& e);
    // Swarm cluster tabs. Their content lives above this library, so the program hands in how to make one (for a
    // cluster id) and a hook that installs the program's callbacks in each new one; until then none opens.
    using SwarmTabFactory = std::function<std::unique_ptr<ClusterTab>(const std::string& clusterId)>;
    void setSwarmTabFactory(SwarmTabFactory factory) { swarmTabFactory_ = std::move(factory); }
    std::function<void(ClusterTab&)> swarmTabHook;
    // The cluster's tab: an open one is activated, else a new one titled `title` opens; 0 when none can be made.
    uint32_t openSwarmTab(const std::string& clusterId, const std::string& title);
    // openSwarmTab, then the alert with this fingerprint shown on its Alerts sub-tab; false when no tab opened.
    bool openSwarmTabAt(const std::string& clusterId, const std::string& title, const std::string& fingerprint);
    // Textures that panes no longer need; the shell destroys them while painting and empties the list.
    std::vector<uint64_t>& releasedTextures() { return releasedTextures_; }
    // An SFTP leaf asks to be closed from inside its own widgets: it goes at the next drainAllInbound, once no
    // handler of it is running.
    void requestClosePane(uint32_t paneId) { panesToClose_.push_back(paneId); }
    // Before the window's Context is destroyed: panes that keep a pointer to it forget it.
    void detachPaneHosts();

    // Plug-in panels. A terminal pane opens the panels stored for its profile when it is made, and every change is
    // stored for that profile again.
    // Opens or closes the plug-in's panel in the terminal pane with this id; false when there is no such pane.
    bool togglePluginPanel(uint32_t paneId, const std::string& pluginId);
    // A plug-in toast's "open_view" or "open_logs": the plug-in's panel opens in the focused pane of the active
    // terminal tab, unless it is open there already. Other actions do nothing.
    void onPluginToastAction(const Events::PluginToastAction& e);
    // The name a panel's heading shows for a plug-in id; unset (or an empty answer) shows the id.
    using PluginNameSource = std::function<std::string(const std::string& pluginId)>;
    void setPluginNameSource(PluginNameSource source) { pluginName_ = std::move(source); }
    std::string pluginDisplayName(const std::string& pluginId) const;
    // The enabled plug-ins that draw a panel, in the order the pane menu lists them.
    struct PanelPlugin {
        std::string id;
        std::string name;
        bool open = false;  // filled by panelPlugins: the panel is open in the pane
    };
    using PanelPluginSource = std::function<std::vector<PanelPlugin>()>;
    void setPanelPluginSource(PanelPluginSource source) { panelPlugins_ = std::move(source); }
    // The panel plug-ins with whether each is open in the terminal pane; empty for any other pane.
    std::vector<PanelPlugin> panelPlugins(uint32_t paneId) const;

    // Password and key-conversion prompts
    // Whether the password prompt offers to save: a usable credential store and a saved profile for the pane.
    bool promptCanSavePassword();
    // Whether the save box starts ticked: the profile keeps a password already, so the one typed now (after the
    // kept one was refused, say) replaces it unless the user unticks the box.
    bool promptSavesByDefault();
    // The connection the password prompt is for, as the sidebar names it ("Quick connect" for a pane without a
    // saved profile); empty without a prompt or its pane.
    std::string promptConnectionName() const;
    // The PuTTY key's file name, for the conversion dialog.
    std::string ppkPromptFileName() const;
    // The conversion dialog's "Convert & Retry" (the passphrase is empty for a key that is not encrypted): on
    // success the profile uses the OpenSSH key from now on and the pane connects again, unlocking the key once
    // with the passphrase; on failure the dialog keeps the converter's sentence.
    void convertPpkAndRetry(const std::string& passphrase);
    void dismissPpkPrompt() { prompts_.closePpk(); }

    uint32_t broadcastSourcePaneId = 0;

    // Reconnect schedule, pane status and the VPN line
    // Seconds until a reconnect countdown ends or a status line shows another number (a countdown's, or the time
    // a running connect has waited), or 0 while a search is still looking through rows: the main loop sleeps no
    // longer. Negative while nothing counts.
    double secondsUntilReconnectDue() const;
    // The focused pane's status line ("Reconnecting in 2s... (attempt 2/5)"), empty while it is connected.
    std::string focusedStatusLine() const;
    // The focused pane's position among the active terminal tab's leaves (first child first); -1 without one.
    int focusedPaneIndex() const;
    // The longest step a reconnect countdown takes at once, measured on the steady clock: a machine that slept
    // for an hour does not count the hour down.
    static constexpr double kMaxCountdownStepSeconds = 5.0;

    // Input broadcast. The state belongs to the application; without it (null) every operation here does nothing
    // and reports 0 or false.
    void setBroadcast(BroadcastInput* state) { broadcast_ = state; }
    BroadcastInput* broadcast() const { return broadcast_; }
    // Every terminal pane of every terminal tab, live or not, in tab order and leaf order.
    std::vector<BroadcastPane> broadcastPanes(bool withLabels);
    // Called by a connected pane's output callback after its own host got the bytes: copies what the user typed
    // into the source pane to the broadcast targets.
    void forwardBroadcastInput(uint32_t paneId, const char* bytes, size_t length);
    // The first live session of each profile joins the group; returns how many joined.
    size_t addConnectionsToBroadcastGroup(const std::vector<int32_t>& profileIds);
    void toggleBroadcastMember(uint32_t paneId);
    void clearBroadcastGroup();
    bool isInBroadcastGroup(uint32_t paneId) const { return broadcast_ && broadcast_->contains(paneId); }
    size_t broadcastGroupSize() const { return broadcast_ ? broadcast_->group.size() : 0; }

private:
    // A paste reaches each broadcast target as text, bracketed as that target's own host asked.
    void forwardBroadcastPaste(uint32_t sourcePaneId, const std::string& text);
    // The live target panes of the source, found in one walk.
    std::vector<TerminalPane*> broadcastTargetPanes(uint32_t sourcePaneId);
    // A closed pane leaves the group and the panes agreed to.
    void leaveBroadcast(uint32_t paneId);
    BroadcastInput* broadcast_ = nullptr;
    // Set while the source pane's own paste is encoded: its bytes carry its host's paste markers, so they are
    // not copied; the targets get the text instead.
    bool broadcastPasting_ = false;

private:
    // Multi-execute on a connection without a live session: a new tab, with the text queued for its pane. False
    // (with a warning) when the profile is gone or the tab has no pane.
    // The pane of the new tab the text waits on; 0 when none could be opened.
    uint32_t queueOnNewTab(int profileId, const std::string& text);
    // The connection and tab of a pane a multi-execute reached.
    DispatchTarget dispatchTargetOf(uint32_t paneId, bool newTab) const;

private:
    // A pane whose profile needs a VPN that is not there: it waits, saying why, in the VPN question's line.
    void holdPaneForVpn(TerminalPane& pane, const ConnectionProfile& profile);
    void connectConfirmedPane(TerminalPane& pane);

    void registerCommands();
    void unregisterCommands();
    std::unique_ptr<TerminalPane> createPane(const ConnectionProfile& profile);
    // The one place a pane starts connecting: first connects, splits, restores, commands and reconnects all come
    // here, so a profile that needs a VPN is never connected without one.
    bool startConnect(TerminalPane& pane, const ConnectionProfile& profile);
    void handleConnectCompletion(TerminalPane& pane, PaneConnector::Result result);
    void handleReconnectFailure(TerminalPane& pane, const std::string& error, const ConnectionProfile& profile);
    void wireConnectedSession(TerminalPane& pane, PaneConnector::Result& result);
    // A failed first connect: the sentence in the pane, and the password prompt when a password would help.
    void failConnect(TerminalPane& pane, const ConnectFailure& failure, const ConnectionProfile& profile);
    // A pane leaves: its worker is abandoned, its transport stopped and the session hooks told.
    void releasePane(TerminalPane& pane, bool notifyClosed);
    bool tickReconnect(TerminalPane& pane, int maxAttempts);
    void drainPaneInbound(TabEntry& tab, TerminalPane& pane);
    // Search (TabManagerSearch.cpp): the keys of an open search bar, its share of the loop's turn, and scrolling
    // the view to the current match.
    bool handleSearchKey(TerminalPane& pane, const lumo::InputEvent& e);
    bool updateSearch(TerminalPane& pane);
    void revealSearchMatch(TerminalPane& pane);
    void endSession(TabEntry& tab, TerminalPane& pane, bool clean);
    void runQueuedCommand(TerminalPane& pane);
    void reconnectPane(TerminalPane& pane);
    // A password typed into the prompt: a pane that had a session reconnects with it; one that never had one
    // makes its first connect again, at once.
    void connectWithPassword(TerminalPane& pane, const std::string& password);
    // After a prompt was answered: connects the pane again with what the answer left in its one-shot fields.
    void connectAfterPrompt(TerminalPane& pane);
    // A failure the user can answer: opens its prompt and says so in the pane; false for every other failure.
    bool askForFailure(TerminalPane& pane, const ConnectFailure& failure, const ConnectionProfile& profile);
    // Before another pane's question takes the one password prompt: the pane it was open for says how to go on.
    void releasePasswordPromptFor(uint32_t askingPaneId);
    // Hands a typed password or key passphrase to the attempt's last hop, once; the pane forgets them.
    static void handOverOneShotSecrets(TerminalPane& pane, std::vector<HopConfig>& hops);
    // Whether Enter on the pane connects it again: it is neither connected, connecting nor asking for a password.
    bool canConnectAgain(const TerminalPane& pane) const;
    void applyTerminalSettings(TerminalPane& pane);
    std::optional<ConnectionProfile> profileOf(const TerminalPane& pane);
    void stopPaneSession(TerminalPane& pane);
    std::unique_ptr<SplitNode> buildSplitTree(const struct SplitNodeState& node, int depth);
    bool vpnMissingFor(const ConnectionProfile& profile) const;
    // An SFTP pane connects now, or waits in the VPN question's line when its profile needs a VPN that is not
    // there: the same hold as terminal panes, so no SFTP connect goes around it.
    void startSftpConnect(IPaneContent& pane, const ConnectionProfile& profile);
    std::unique_ptr<SplitNode> makeSftpLeaf(const ConnectionProfile& profile, const std::string& cwd);
    // Before panes are destroyed: SFTP panes cancel their queued and running transfers.
    static void cancelSftpTransfers(ITabContent& content);
    // Every SFTP pane, shown or not, takes the results its worker finished; true when any changed.
    bool takeSftpResults();
    void closePanesAsked();

    FontManager& fonts_;
    EventBus& bus_;
    ConnectionDb& connections_;
    CommandRegistry& commands_;
    SettingsManager& settings_;
    ICredentialStore* credentials_;
    VpnStateSource vpnState_;
    SessionConnectedHook sessionConnectedHook_;
    SessionClosedHook sessionClosedHook_;
    TabList tabs_;
    TabPrompts prompts_;
    uint32_t nextPaneId_ = 1;
    std::unordered_map<uint32_t, std::string> pendingCommands_;
    // Set only while "Connect Anyway" opens its tab: that profile's panes are connected without a VPN.
    int vpnConfirmedProfileId_ = 0;
    SftpFactory sftpFactory_;
    S3Factory s3Factory_;
    SwarmTabFactory swarmTabFactory_;
    std::vector<uint64_t> releasedTextures_;
    std::vector<uint32_t> panesToClose_;
    std::vector<std::string> commandIds_;
    bool contentFocusWanted_ = false;
    std::vector<uint64_t> subscriptions_;
    PluginNameSource pluginName_;
    PanelPluginSource panelPlugins_;
    // Ends the sessions panes let go of, off the UI thread; stopped before the panes go.
    SessionCloser closer_;
    // Last: its workers are abandoned and joined first when the tab manager goes.
    PaneConnector connector_;
};

} // namespace ovrin
