/*
 * Passes the main loop's calls on to the shell and the tab manager, and runs the optional tick
 * callbacks. Inbound session data is drained in a call of its own; tick then does the
 * per-iteration work and answers whether a frame is wanted. preFrame runs the shell's frame.
 */
#include "program/ShellBridge.h"

#include "app/StatusBar.h"

#include "lumo/themes/ThemeEngine.h"
#include "shell/AppShell.h"
#include "terminal/tabs/TabManager.h"

#include "lumo/InputEvent.h"

namespace ovrin {

bool ShellBridge::drainInbound() { return tabs_.drainAllInbound(); }
bool ShellBridge::tick(float dt) {
    // Sessions that ended in the drain have already dropped their tunnels.
    const bool tunnelsChanged = tunnelsTick_ && tunnelsTick_();
    // Each result is stored before the final OR: calling the ticks inside that expression would
    // let the first true one skip the rest. An unset callback counts as no change.
    const bool pluginsChanged = pluginsTick_ && pluginsTick_();
    const bool maintenanceChanged = maintenanceTick_ && maintenanceTick_();
    // VPN reports first: a connect completed below checks the state they leave.
    const bool vpnChanged = statusBar_ && statusBar_->applyVpnReports();
    const bool connects = tabs_.tickReconnections(dt);
    const bool swarmChanged = swarmTick_ && swarmTick_();
    // A comparison tab's finished run rings the exec wake: the frame it gets takes the result.
    return shell_.hostedViewsPending() || tunnelsChanged || pluginsChanged || maintenanceChanged || connects || vpnChanged || swarmChanged ||
           tabs_.activeTabHasResultsReady();
}
double ShellBridge::secondsUntilTickDue() const { return tabs_.secondsUntilReconnectDue(); }
bool ShellBridge::isTerminalFocused() const { return shell_.isTerminalFocused(); }
void ShellBridge::settleFocus() { shell_.settleFocus(); }
bool ShellBridge::activeTabIsLive() const { return tabs_.activeTabIsLive(); }
void ShellBridge::handleEvent(const lumo::InputEvent& e) { shell_.handleEvent(e); }

// True comes back only when handleKeyDown claims a key press; a key passed on to the terminal,
// typed text and other event types all give false.
bool ShellBridge::handleTerminalEvent(const lumo::InputEvent& e) {
    if (e.type == lumo::InputEvent::KeyPress) {
        if (tabs_.handleKeyDown(e)) return true;
        tabs_.handleTerminalKey(e);
    } else if (e.type == lumo::InputEvent::TextInput) {
        tabs_.handleTextInput(e.text);
    }
    return false;
}

bool ShellBridge::modalOpen() const { return shell_.modalOpen(); }
void ShellBridge::showError(const std::string& sentence) { shell_.showError(sentence); }
int ShellBridge::openTabCount() const { return static_cast<int>(tabs_.tabCount()); }

void ShellBridge::preFrame(float dt, bool windowFocused, bool reduceAnimations) {
    // Both flags are set first, so the frame below draws with this iteration's values.
    shell_.windowFocused = windowFocused;
    shell_.reduceAnimations = reduceAnimations;
    shell_.frame(&themes_.effectiveTheme(), dt);
}

} // namespace ovrin
