#pragma once

#include "connections/ConnectionProfile.h"
#include "ssh/HopConfig.h"
#include "terminal/tabs/ITabContent.h"
#include "terminal/view/TerminalViewHost.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace lumo {
struct InputEvent;
}

namespace Events {
struct ConnectRequest;
struct ConnectWithCommandRequest;
struct QuickConnect;
} // namespace Events

namespace ovrin {

class CommandRegistry;
class ConnectionDb;
class EventBus;
class FontManager;
class ICredentialStore;
class SettingsManager;
class SshTransport;
class TerminalTabContent;
struct SplitNode;
struct TabState;
struct TerminalPane;
// One open tab.
struct TabEntry {
    uint32_t id = 0;
    std::string title;
    std::string color;
    std::unique_ptr<ITabContent> content;
};

// Owns every tab of the main window: opening, focus, closing, the connect workers of its panes, the per-iteration
// drain of received bytes, key routing to the focused pane, and saving and restoring the open tabs. UI thread only,
// except the connect workers, which touch only the pane they were given.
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
    using SessionConnectedHook =
        std::function<void(uint32_t paneId, int profileId, SshTransport*, const ConnectionProfile&)>;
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

    // Connect workers still running anywhere in the process (detached ones included). The network libraries must
    // not be torn down while this is above 0.
    static int liveConnectWorkers();

    // Events and connecting
    void onConnectRequest(const Events::ConnectRequest& e);
    void onQuickConnect(const Events::QuickConnect& e);
    void onConnectWithCommand(const Events::ConnectWithCommandRequest& e);
    void confirmVpnConnect();
    void cancelVpnHold() { vpnHoldProfile = ConnectionProfile{}; }
    std::string vpnHoldTarget() const;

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
    // Bytes for the focused pane's host as if the remote side had sent them (UI tests).
    void feedFocusedPane(const std::string& bytes);

    // Tab list
    size_t tabCount() const { return tabs_.size(); }
    const std::vector<std::unique_ptr<TabEntry>>& tabs() const { return tabs_; }
    uint32_t activeTabId() const { return activeTabId_; }
    TabEntry* activeTab() const;
    TerminalTabContent* activeTerminalTab() const;
    TerminalPane* focusedTerminalPane() const;
    bool activeTabIsLive() const;
    std::vector<ShellTabInfo> shellTabInfos() const;
    bool takeTabsChanged();
    TabEntry* findTab(uint32_t tabId) const;
    TerminalPane* findTerminalPane(uint32_t paneId) const;
    static TerminalTabContent* terminalContentOf(const TabEntry* entry);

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
    uint32_t pendingCloseTabId() const { return pendingCloseTabId_; }
    std::string pendingCloseTabTitle() const;
    std::string confirmCloseText() const;
    void confirmPendingClose();
    void cancelPendingClose() { pendingCloseTabId_ = 0; }
    void doCloseTab(uint32_t tabId);
    void closeOtherTabs(uint32_t keepTabId);
    void closeAllTabs();
    void closeFocusedPane();
    void splitFocusedPane(int orientation);
    std::string paneLabel(const TerminalPane& pane);

    // Saved tabs (window-state.json)
    void saveSession(std::vector<TabState>& out, int& activeIndex) const;
    void restoreSession(const std::vector<TabState>& tabs, int activeIndex);

    // TerminalViewHost
    bool findPane(uint32_t paneId, TerminalViewPane& out) override;
    void focusPane(uint32_t paneId) override { focusPaneInActiveTab(paneId); }
    bool copyToClipboard(const std::string& text) override;
    void openLink(const std::string& url) override;

    // Prompt and confirmation state read by the shell once per frame.
    bool passwordPromptOpen = false;
    uint32_t passwordPromptPaneId = 0;
    std::string passwordPromptTarget;
    std::string passwordPromptError;
    ConnectionProfile vpnHoldProfile;
    bool submitPassword(const std::string& password);
    void dismissPasswordPrompt();

    uint32_t broadcastSourcePaneId = 0;

private:
    void registerCommands();
    void unregisterCommands();
    std::unique_ptr<TerminalPane> createPane(const ConnectionProfile& profile);
    // The one place a pane starts connecting: first connects, splits, restores, commands and reconnects all come
    // here, so a profile that needs a VPN is never connected without one.
    bool startConnect(TerminalPane& pane, const ConnectionProfile& profile);
    void handleConnectCompletion(TerminalPane& pane);
    void wireConnectedSession(TerminalPane& pane, const ConnectionProfile& profile);
    void failConnect(TerminalPane& pane, const std::string& error);
    void drainPaneInbound(TabEntry& tab, TerminalPane& pane);
    void endSession(TabEntry& tab, TerminalPane& pane, bool clean);
    void runQueuedCommand(TerminalPane& pane);
    void reconnectPane(TerminalPane& pane);
    void applyTerminalSettings(TerminalPane& pane);
    std::optional<ConnectionProfile> profileOf(const TerminalPane& pane);
    void stopPaneSession(TerminalPane& pane);
    std::unique_ptr<SplitNode> buildSplitTree(const struct SplitNodeState& node, int depth);
    bool vpnMissingFor(const ConnectionProfile& profile) const;

    FontManager& fonts_;
    EventBus& bus_;
    ConnectionDb& connections_;
    CommandRegistry& commands_;
    SettingsManager& settings_;
    ICredentialStore* credentials_;
    VpnStateSource vpnState_;
    SessionConnectedHook sessionConnectedHook_;
    SessionClosedHook sessionClosedHook_;
    std::vector<std::unique_ptr<TabEntry>> tabs_;
    uint32_t activeTabId_ = 0;
    uint32_t nextTabId_ = 1;
    uint32_t nextPaneId_ = 1;
    std::unordered_map<uint32_t, std::string> pendingCommands_;
    bool tabsChanged_ = false;
    uint32_t pendingCloseTabId_ = 0;
    // Set only while "Connect Anyway" opens its tab: that profile's panes are connected without a VPN.
    int vpnConfirmedProfileId_ = 0;
    std::vector<std::string> commandIds_;
    std::vector<uint64_t> subscriptions_;
};

} // namespace ovrin
