// Moving bytes between connected panes and their transports, and routing the user's keys to the focused pane.
#include "terminal/tabs/TabManager.h"

#include "app/EventBus.h"
#include "app/Events.h"
#include "app/commands/CommandRegistry.h"
#include "app/platform/KeyCodes.h"
#include "app/platform/LogEscape.h"
#include "lumo/InputEvent.h"
#include "app/settings/SettingsManager.h"
#include "ssh/SshTransport.h"
#include "terminal/TerminalEmulator.h"
#include "terminal/TerminalKeyInput.h"
#include "terminal/snippets/SnippetCommands.h"
#include "terminal/tabs/TerminalPane.h"
#include "terminal/tabs/TerminalTabContent.h"

#include <spdlog/spdlog.h>

namespace ovrin {

bool TabManager::drainAllInbound() {
    bool changed = !panesToClose_.empty();
    closePanesAsked();
    if (takeSftpResults()) changed = true;
    // A pane whose session ends is torn down inside the walk; the tree itself does not change.
    tabs_.forEachTerminalPane([&](TabEntry& tab, TerminalPane& pane) {
        if (pane.connected && pane.transport) drainPaneInbound(tab, pane);
        // Bytes written by anyone (the drain, a fed script, the program's own messages) ask for a frame.
        if (pane.emulator && pane.emulator->takeChanged()) changed = true;
        if (pane.search.active && updateSearch(pane)) changed = true;
    });
    return changed;
}

void TabManager::drainPaneInbound(TabEntry& tab, TerminalPane& pane) {
    char buffer[kReadChunk];
    for (;;) {
        const size_t n = pane.transport->readInbound(buffer, sizeof buffer);
        if (n == 0) break;
        pane.emulator->write(buffer, n);
    }
    if (!pane.transport->isDisconnected()) return;
    // Whatever arrived after the ring was emptied and before the end was flagged is still owed to the screen.
    for (;;) {
        const size_t n = pane.transport->readInbound(buffer, sizeof buffer);
        if (n == 0) break;
        pane.emulator->write(buffer, n);
    }
    endSession(tab, pane, pane.transport->exitedCleanly());
}

void TabManager::endSession(TabEntry& tab, TerminalPane& pane, bool clean) {
    spdlog::info("SSH: Channel EOF on pane {} — {} exit", pane.paneId, clean ? "clean" : "unexpected");
    const std::string reason = clean ? std::string() : pane.transport->disconnectReason();
    pendingCommands_.erase(pane.paneId);
    if (broadcast_) broadcast_->remove(pane.paneId);
    if (sessionClosedHook_) sessionClosedHook_(pane.paneId);
    stopPaneSession(pane);
    bus_.publish(Events::SessionDisconnected{std::to_string(tab.id), clean ? "exited" : "EOF"});
    const std::string lost = reason.empty() ? "Connection lost." : "Connection lost: " + reason + ".";
    if (!clean) {
        // The screen keeps the last output; the reason goes under it, so a dropped session never looks like a
        // quiet one.
        spdlog::warn("SSH: pane {}: {}", pane.paneId, escapeForLog(lost));
        pane.emulator->write("\r\n\033[31m" + lost + "\033[0m\r\n");
    }
    if (!clean && settings_.getBool("terminal.auto_reconnect")) {
        pane.statusMessage = lost;
        pane.state = TerminalPane::ReconnectPending;
        pane.reconnectAttempts = 0;
        pane.reconnectCountdown = 1.0f;
        pane.countdownCountedAt = std::chrono::steady_clock::now();
        pane.statusLine = "Reconnecting in 1s...";
    } else {
        pane.statusMessage = clean ? "Session ended." : lost;
        pane.state = TerminalPane::Disconnected;
    }
}

bool TabManager::handleKeyDown(const lumo::InputEvent& e) {
    TerminalPane* pane = focusedTerminalPane();
    const int32_t key = e.keyCode;
    if (pane && pane->search.active) return handleSearchKey(*pane, e);
    if (key == keys::Escape && pane && pane->selection.active()) {
        pane->selection.clear();
        return true;
    }
    if (Command* cmd = commands_.findByChord(e.modifiers, key); cmd && (!cmd->enabled || cmd->enabled())) {
        if (cmd->action) cmd->action();
        return true;
    }
    if (pane && pane->scrollOffset > 0) pane->scrollOffset = 0;
    return false;
}

bool TabManager::handleTerminalKey(const lumo::InputEvent& e) {
    TerminalPane* pane = focusedTerminalPane();
    // The search bar's keys are its own; what types text comes back as text for its query.
    if (pane && pane->search.active) return false;
    // A pane that is not connected says Enter connects it again (see failConnect).
    if (pane && (e.keyCode == keys::Return || e.keyCode == keys::KeypadEnter) && e.modifiers == 0 &&
        canConnectAgain(*pane)) {
        reconnectPane(*pane);
        return true;
    }
    // Escape while the pane connects stops it, as its Cancel does.
    if (pane && e.keyCode == keys::Escape && e.modifiers == 0 && canCancelConnect(*pane)) {
        cancelConnect(pane->paneId);
        return true;
    }
    if (!pane || !pane->connected || !pane->keyInput) return false;
    broadcastSourcePaneId = pane->paneId;
    pane->keyInput->keyDown(e.keyCode, e.modifiers);
    broadcastSourcePaneId = 0;
    return true;
}

bool TabManager::handleTextInput(const char* text) {
    TerminalPane* pane = focusedTerminalPane();
    if (pane && pane->search.active) {
        if (text) pane->search.appendText(text);
        return true;
    }
    if (!pane || !pane->connected || !pane->keyInput) return false;
    broadcastSourcePaneId = pane->paneId;
    pane->keyInput->textInput(text);
    broadcastSourcePaneId = 0;
    return true;
}

bool TabManager::sendTextToFocusedPane(const std::string& text) {
    const std::string command = normalizeCommandText(text);
    if (command.empty()) return false;
    TerminalPane* pane = focusedTerminalPane();
    if (!pane || !pane->connected || !pane->transport) return false;
    pane->transport->send(command.data(), command.size());
    return true;
}

void TabManager::feedFocusedPane(const std::string& bytes) {
    if (TerminalPane* pane = focusedTerminalPane(); pane && pane->emulator) pane->emulator->write(bytes);
}

std::string TabManager::focusedScreenText() const {
    std::string out;
    if (TerminalPane* pane = focusedTerminalPane(); pane && pane->emulator)
        for (int r = 0; r < pane->emulator->rows(); ++r) out += pane->emulator->rowText(r) + "\n";
    return out;
}

} // namespace ovrin
