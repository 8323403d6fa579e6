/*
 * Ties the tab manager to the command registry, the shell, the snippets view and the event bus for
 * font size, input broadcast and snippets. Little happens at wiring time: nearly every call
 * installs a lambda that runs later, from a command, a menu or an event. The lambdas capture their
 * collaborators by reference, so those objects must outlive the last call made through them. The
 * broadcast lambdas also capture the BroadcastWiring itself, which therefore has to stay at one
 * address and is not copyable.
 */
#include "program/TerminalWiring.h"

#include "app/EventBus.h"
#include "app/Events.h"
#include "app/commands/CommandRegistry.h"
#include "app/platform/LogEscape.h"
#include "app/platform/Notification.h"
#include "app/platform/NotificationCenter.h"
#include "shell/AppShell.h"
#include "terminal/snippets/SnippetsView.h"
#include "terminal/tabs/BroadcastInput.h"
#include "terminal/tabs/TabManager.h"

#include <spdlog/spdlog.h>

#include <string>
#include <vector>

namespace ovrin {

void registerFontSizeCommands(CommandRegistry& commands, TabManager& tabs) {
    // With Shift: Ctrl+[ is Escape and Ctrl+] a control byte the shell needs.
    commands.add("terminal.font.increase", "Terminal", "Increase Font Size",
                 "Grow the font for the focused terminal pane (does not change connection settings)",
                 [&tabs] { tabs.adjustFocusedPaneFontSize(1); }, {KeyChord::kCtrl | KeyChord::kShift, ']'});
    commands.add("terminal.font.decrease", "Terminal", "Decrease Font Size",
                 "Shrink the font for the focused terminal pane (does not change connection settings)",
                 [&tabs] { tabs.adjustFocusedPaneFontSize(-1); }, {KeyChord::kCtrl | KeyChord::kShift, '['});
}

BroadcastWiring::BroadcastWiring(TabManager& tabs, BroadcastInput& state, AppShell& shell, CommandRegistry& commands)
    : switch_(tabs, state) {
    // The hook returns nothing, so consent reaches the switch only when onConfirm is called; it is
    // moved on to the shell, which then owns that decision.
    switch_.setConfirmHook([&shell](const std::vector<std::string>& labels, std::function<void()> onConfirm) {
        shell.confirmBroadcast(labels, std::move(onConfirm));
    });
    // The shell receives the address of the shared state, not a copy, so the state must live as
    // long as the shell reads it.
    shell.setBroadcast(&state, [this] { switch_.stop(); }, [this] { switch_.includeWaiting(); });
    commands.add("terminal.broadcast_toggle", "Terminal", "Broadcast Mode",
                 "Send what you type to every connected session", [this] { switch_.toggle(); },
                 {KeyChord::kCtrl | KeyChord::kShift, 'b'});
    commands.add("terminal.broadcast_clear_group", "Terminal", "Clear Broadcast Group",
                 "Empty the broadcast group so broadcast covers every connected session again",
                 [&tabs] { tabs.clearBroadcastGroup(); });
    // These are matched by position, so their order must follow the fields of the hooks struct. A
    // null broadcast() makes the first one report false.
    shell.setBroadcastMenuHooks({[&tabs] { return tabs.broadcast() != nullptr; },
                                 [&tabs](uint32_t paneId) { return tabs.isInBroadcastGroup(paneId); },
                                 [&tabs] { return tabs.broadcastGroupSize(); },
                                 [&tabs](uint32_t paneId) { tabs.toggleBroadcastMember(paneId); },
                                 [&tabs] { tabs.clearBroadcastGroup(); }});
}

uint64_t wireSnippets(SnippetsView& snippetsView, TabManager& tabs, AppShell& shell, EventBus& bus,
                      NotificationCenter& notifications) {
    // The result tells the view whether the focused pane took the text; the log line is written
    // only after it did.
    snippetsView.runInFocusedSession = [&tabs](const Snippet& snippet) {
        if (!tabs.sendTextToFocusedPane(snippet.command)) return false;
        spdlog::info("Snippet \"{}\": run in the focused session", snippet.name);
        return true;
    };
    snippetsView.runOnConnections = [&tabs, &notifications](const Snippet& snippet,
                                                            const std::vector<int>& profileIds) {
        std::vector<DispatchTarget> targets;
        // Fills `targets` as well as returning the count, so it has to run before the description
        // is built from them.
        const int count = tabs.multiExecute(profileIds, snippet.command, &targets);
        const std::string where = describeDispatch(targets);
        spdlog::info("Snippet \"{}\": dispatched to {} connection(s): {}", escapeForLog(snippet.name), count,
                     escapeForLog(where));
        Notification notice;
        notice.key = "snippets";
        // The count alone picks the wording and the level: for a snippet "df", 2 gives "Snippet
        // "df" sent" at level 0, and 0 gives "Snippet "df" not sent" at level 1.
        notice.title = count > 0 ? "Snippet \"" + snippet.name + "\" sent" : "Snippet \"" + snippet.name + "\" not sent";
        notice.body = count > 0 ? "Sent to " + where + "." : "None of the chosen connections could take it.";
        notice.level = count > 0 ? 0 : 1;
        notice.timeoutMs = 6000;
        notifications.post(std::move(notice));
    };
    snippetsView.compareOnConnections = [&tabs](const Snippet& snippet, const std::vector<int>& profileIds) {
        tabs.openComparison(snippet, profileIds);
    };
    // One command per snippet before the user's chords are read, so that the hotkeys kept in keybindings.json find
    // their commands.
    snippetsView.syncCommands();
    shell.addHosted(&snippetsView);
    shell.setOpenSnippetsHandler([&snippetsView] { snippetsView.open(); });
    return bus.subscribe<Events::RunSnippetRequest>([&snippetsView](const Events::RunSnippetRequest& request) {
        // The ids are copied into a list of the picker's own type, so nothing in it depends on the
        // event once the handler returns.
        snippetsView.openRunPicker(std::vector<int>(request.profileIds.begin(), request.profileIds.end()),
                                   request.label);
    });
}

} // namespace ovrin
