// Construction, destruction, commands, event subscriptions and the terminal views' host.
#include "terminal/tabs/TabManager.h"

#include "app/EventBus.h"
#include "app/Events.h"
#include "app/MainLoopWake.h"
#include "app/commands/Command.h"
#include "app/commands/CommandRegistry.h"
#include "app/platform/Launch.h"
#include "app/settings/SettingsManager.h"
#include "connections/ConnectionDb.h"
#include "lumo/ColorText.h"
#include "lumo/text/Clipboard.h"
#include "ssh/SshTransport.h"
#include "terminal/ColorScheme.h"
#include "terminal/TerminalEmulator.h"
#include "terminal/tabs/TerminalPane.h"
#include "terminal/tabs/TerminalTabContent.h"
#include "terminal/view/TerminalGridRenderer.h"

#include <spdlog/spdlog.h>

namespace ovrin {

namespace {

constexpr int32_t kCtrl = KeyChord::kCtrl;
constexpr int32_t kCtrlShift = KeyChord::kCtrl | KeyChord::kShift;

} // namespace

// The event handlers capture `this`, so their subscription ids are kept for the destructor to
// withdraw. The connector's callback captures nothing and only asks the main loop for a turn. The
// bus and the command registry are borrowed and must outlive the manager, whose destructor still
// uses both.
TabManager::TabManager(FontManager& fonts, EventBus& bus, ConnectionDb& connections, CommandRegistry& commands,
                       SettingsManager& settings, ICredentialStore* credentials, VpnStateSource vpnState)
    : fonts_(fonts), bus_(bus), connections_(connections), commands_(commands), settings_(settings),
      credentials_(credentials), vpnState_(std::move(vpnState)),
      connector_([] { MainLoopWake::request(MainLoopWake::Source::TerminalConnect); }) {
    subscriptions_.push_back(bus_.subscribe<Events::ConnectWithCommandRequest>(
        [this](const Events::ConnectWithCommandRequest& e) { onConnectWithCommand(e); }));
    subscriptions_.push_back(
        bus_.subscribe<Events::ConnectRequest>([this](const Events::ConnectRequest& e) { onConnectRequest(e); }));
    subscriptions_.push_back(bus_.subscribe<Events::ConnectSftpRequest>(
        [this](const Events::ConnectSftpRequest& e) { onConnectSftpRequest(e); }));
    subscriptions_.push_back(bus_.subscribe<Events::ConnectS3Request>(
        [this](const Events::ConnectS3Request& e) { onConnectS3Request(e); }));
    subscriptions_.push_back(
        bus_.subscribe<Events::QuickConnect>([this](const Events::QuickConnect& e) { onQuickConnect(e); }));
    subscriptions_.push_back(bus_.subscribe<Events::BroadcastGroupRequest>(
        [this](const Events::BroadcastGroupRequest& e) { addConnectionsToBroadcastGroup(e.profileIds); }));
    subscriptions_.push_back(bus_.subscribe<Events::RunCommandRequest>(
        [this](const Events::RunCommandRequest& e) { onRunCommandRequest(e); }));
    registerCommands();
    subscriptions_.push_back(bus_.subscribe<Events::PluginToastAction>(
        [this](const Events::PluginToastAction& e) { onPluginToastAction(e); }));
}

// The order matters. With the subscriptions gone first, none of these events can open a tab during
// the teardown. Sessions are stopped while their panes still exist, and closer_ is stopped before
// the panes are destroyed. The commands leave the registry before the tabs go, because their
// actions capture `this`.
TabManager::~TabManager() {
    for (auto id : subscriptions_) bus_.unsubscribe(id);
    // What is still connecting is cut short and joined here, before the panes and, later, the network libraries go.
    connector_.stop();
    tabs_.forEachTerminalPane([this](TabEntry&, TerminalPane& pane) { stopPaneSession(pane); });
    closer_.stop();
    unregisterCommands();
    while (!tabs_.empty()) tabs_.remove(tabs_.entries().back()->id);
}

void TabManager::registerCommands() {
    auto add = [this](std::string id, std::string category, std::string title, std::string description,
                      KeyChord chord, bool palette, std::function<bool()> enabled, std::function<void()> action) {
        // The id is passed without std::move because the list below still needs it;
        // unregisterCommands later takes back exactly the ids recorded there.
        commands_.add(id, std::move(category), std::move(title), std::move(description), std::move(action), chord,
                      palette, std::move(enabled));
        commandIds_.push_back(std::move(id));
    };
    // These conditions look at the tab count when they are called, not when the command is
    // registered.
    auto anyTab = [this] { return !tabs_.empty(); };
    auto manyTabs = [this] { return tabs_.size() > 1; };
    auto step = [this](int delta) { tabs_.step(delta); };
    // Ctrl with a letter or one of [ \ ] ^ _ @ is a control byte the shell needs (Ctrl+W deletes a word): the defaults
    // take such keys with Shift.
    add("tab.close", "Tabs", "Close Tab", "Close the active tab", {kCtrlShift, 'w'}, true, anyTab, [this] {
        // The active id is 0 when no tab is active.
        if (activeTabId() != 0) closeTab(activeTabId());
    });
    // The empty chord gives the command no default key; it is still offered in the palette.
    add("tab.closeOthers", "Tabs", "Close Other Tabs", "Close all tabs except the active one", {}, true, manyTabs,
        [this] {
            if (activeTabId() != 0) closeOtherTabs(activeTabId());
        });
    add("tab.closeAll", "Tabs", "Close All Tabs", "Close all open tabs", {}, true, anyTab, [this] { closeAllTabs(); });
    add("tab.next", "Tabs", "Next Tab", "Switch to next tab", {kCtrl, keys::Tab}, true, manyTabs, [step] { step(1); });
    add("tab.prev", "Tabs", "Previous Tab", "Switch to previous tab", {kCtrlShift, keys::Tab}, true, manyTabs,
        [step] { step(-1); });
    // The split commands are named after the dividing line: a vertical one puts the panes side by
    // side, a horizontal one stacks them.
    add("pane.splitVertical", "Panes", "Split Vertical", "Split focused pane left/right", {kCtrlShift, 'd'}, true,
        anyTab, [this] { splitFocusedPane(SplitNode::SideBySide); });
    add("pane.splitVerticalSftp", "Panes", "Split Vertical with SFTP",
        "Split focused pane left/right, browsing its host over SFTP", {}, true, anyTab,
        [this] { splitFocusedPaneSftp(SplitNode::SideBySide); });
    add("pane.splitHorizontalSftp", "Panes", "Split Horizontal with SFTP",
        "Split focused pane top/bottom, browsing its host over SFTP", {}, true, anyTab,
        [this] { splitFocusedPaneSftp(SplitNode::Stacked); });
    add("pane.splitHorizontal", "Panes", "Split Horizontal", "Split focused pane top/bottom", {kCtrlShift, 'h'},
        true, anyTab, [this] { splitFocusedPane(SplitNode::Stacked); });
    add("pane.close", "Panes", "Close Pane", "Close the focused pane", {kCtrlShift, 'x'}, true, anyTab,
        [this] { closeFocusedPane(); });
    add("pane.focusNext", "Panes", "Focus Next Pane", "Move focus to next pane", {kCtrlShift, '.'},
        true, anyTab, [this] { focusAdjacentPane(1); });
    add("pane.focusPrev", "Panes", "Focus Previous Pane", "Move focus to previous pane",
        {kCtrlShift, ','}, true, anyTab, [this] { focusAdjacentPane(-1); });
    // The focused pane is looked up each time the action runs, so no pane pointer outlives its
    // pane. Without a focused terminal pane nothing happens. The same action serves both copy
    // commands.
    auto copy = [this] {
        if (auto* pane = focusedTerminalPane()) copySelectionOfPane(pane->paneId);
    };
    auto paste = [this] {
        if (auto* pane = focusedTerminalPane()) pasteClipboard(*pane);
    };
    add("terminal.copy", "Terminal", "Copy", "Copy selection to clipboard", {kCtrlShift, 'c'}, true, anyTab, copy);
    // A second chord needs a command of its own. It stays out of the palette, where Copy would
    // otherwise be listed twice.
    add("terminal.copy.alt", "Terminal", "Copy (Alt)", "Copy selection to clipboard", {kCtrl, keys::Insert}, false,
        anyTab, copy);
    add("terminal.paste", "Terminal", "Paste", "Paste clipboard into terminal", {kCtrlShift, 'v'}, true, anyTab,
        paste);
    add("terminal.paste.alt", "Terminal", "Paste (Alt)", "Paste clipboard into terminal",
        {KeyChord::kShift, keys::Insert}, false, anyTab, paste);
    add("terminal.search", "Terminal", "Search", "Toggle terminal search", {kCtrlShift, 'f'}, true, anyTab,
        [this] { toggleSearch(); });
    add("terminal.searchNext", "Terminal", "Search Next", "Go to next search result", {}, true, anyTab,
        [this] { stepSearch(1); });
    add("terminal.searchPrev", "Terminal", "Search Previous", "Go to previous search result", {}, true, anyTab,
        [this] { stepSearch(-1); });
    // Ctrl with a digit is the shell's too (Ctrl+2 is NUL, Ctrl+6 is ^^); the terminal leaves Alt with a digit
    // alone.
    for (int n = 1; n <= 9; ++n) {
        // Adding n to '0' gives the digit's key code, so n = 3 is bound to Alt with '3'.
        add("tab." + std::to_string(n), "Tabs", "Go to Tab " + std::to_string(n), "Switch to tab " + std::to_string(n),
            {KeyChord::kAlt, '0' + n}, false, anyTab, [this, n] {
                // n counts from 1 and the entries from 0: with four tabs Alt+4 shows index 3, and
                // Alt+7 does nothing.
                if (static_cast<size_t>(n) <= tabs_.size()) activateTab(tabs()[static_cast<size_t>(n - 1)]->id);
            });
    }
    // The tab chords, and moving between the panes of a split, work from every tab (a file browser, a dashboard)
    // and from the sidebar: there is always a keyboard way back to a terminal. The tab chords also hand the
    // keyboard to the tab they show.
    for (const std::string& id : commandIds_) {
        // rfind with position 0 matches only at the start of the id. The loop covers just the
        // commands added so far, so a new tab command has to be added above it.
        if (id.rfind("tab.", 0) != 0 && id != "pane.focusNext" && id != "pane.focusPrev") continue;
        Command* command = commands_.find(id);
        if (!command) continue;
        command->runsAnywhere = true;
        // The close commands are left out: they run from anywhere too, but do not ask for the
        // keyboard.
        if (id.rfind("tab.", 0) == 0 && id != "tab.close" && id != "tab.closeOthers" && id != "tab.closeAll") {
            // The old action is moved into the wrapper's capture before the wrapper is assigned
            // over it, so the new action runs the old one and not itself.
            command->action = [this, run = std::move(command->action)] {
                run();
                // Set even when the action changed nothing, such as choosing the tab that is
                // already active. It stays set until takeContentFocusRequest reads and clears it.
                contentFocusWanted_ = true;
            };
        }
    }
    add("session.reconnect", "Session", "Reconnect", "Reconnect the focused pane", {}, true,
        [this] {
            auto* pane = focusedTerminalPane();
            return pane && !pane->connected;
        },
        [this] {
            // Tested again here because the focus or the connection may have changed since the
            // enabled check.
            if (auto* pane = focusedTerminalPane(); pane && !pane->connected) reconnectPane(*pane);
        });
}

// Clearing the list makes a second call harmless and lets registerCommands start afresh.
void TabManager::unregisterCommands() {
    for (const auto& id : commandIds_) commands_.unregisterCommand(id);
    commandIds_.clear();
}

// Fills `out` with a view of the pane, searching the terminal tabs whether shown or not. The
// pointers are borrowed from the pane, so they must not be used after it is destroyed. When the
// pane is not found, `out` is left as it was.
bool TabManager::findPane(uint32_t paneId, TerminalViewPane& out) {
    for (auto& tab : tabs()) {
        auto* content = terminalContentOf(tab.get());
        if (!content || !content->root) continue;
        TerminalPane* pane = content->root->findPane(paneId);
        if (!pane) continue;
        out.emulator = pane->emulator.get();
        out.scrollback = pane->scrollback.get();
        // Selection, search and scroll offset go out by address, so what the view changes through
        // them lands in the pane itself. The appearance values further down are copies for this
        // call.
        out.selection = &pane->selection;
        out.search = &pane->search;
        out.scrollOffset = &pane->scrollOffset;
        out.bellFlashing = pane->bellFlash > 0;
        out.colorScheme = pane->colorScheme;
        out.fontSizeOverride = pane->fontSizeOverride;
        out.cursorShape = cursorShapeFromName(pane->cursorShapeName);
        // 0 is passed both when the pane's own cursor colour is off and when its text cannot be
        // parsed.
        out.cursorColor = pane->cursorColorEnabled ? lumo::parseRgbText(pane->cursorColor).value_or(0) : 0;
        out.hideCursorWhenUnfocused = pane->hideCursorWhenUnfocused;
        out.focusBorderEnabled = pane->focusBorderEnabled;
        out.focusBorderColor = pane->focusBorderColor;
        // Focus is kept per tab, so the focused pane of a background tab is reported as focused
        // too.
        out.focused = content->focusedPaneId == paneId;
        // Counts all the leaves of the tab, SFTP panes included, not only terminals.
        out.paneCount = content->root->leafCount();
        out.statusLine = pane->statusLine;
        out.cancelable = canCancelConnect(*pane);
        if (pane->connected && pane->transport) {
            // The callback holds a bare transport pointer and does not keep it alive. It is good
            // only while the pane has this transport, so a caller should ask findPane again
            // instead of storing it.
            SshTransport* transport = pane->transport.get();
            out.requestResize = [transport](int cols, int rows) { transport->requestResize(cols, rows); };
        } else {
            // The caller may pass the same `out` again; without this a callback from an earlier
            // call would still point at the old transport.
            out.requestResize = nullptr;
        }
        return true;
    }
    return false;
}

// The answer is true for any text, an empty one included.
bool TabManager::copyToClipboard(const std::string& text) {
    lumo::clipboardSetText(text);
    return true;
}

void TabManager::openLink(const std::string& url) { openUrl(url); }

} // namespace ovrin
