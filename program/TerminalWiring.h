#pragma once

#include "terminal/tabs/BroadcastSwitch.h"

#include <cstdint>

namespace ovrin {

class AppShell;
class BroadcastInput;
class CommandRegistry;
class EventBus;
class NotificationCenter;
class SnippetsView;
class TabManager;

// The terminals' commands and hooks beyond the tab manager's own.

// The focused pane's own font size (the user's chords for these are loaded later).
void registerFontSizeCommands(CommandRegistry& commands, TabManager& tabs);

// Input broadcast: the tab manager's state is also the shell's bar's and the commands'; switching on is confirmed
// in the shell, and the pane menu's group entries act on the same state. UI thread only.
class BroadcastWiring final {
public:
    BroadcastWiring(TabManager& tabs, BroadcastInput& state, AppShell& shell, CommandRegistry& commands);
    BroadcastWiring(const BroadcastWiring&) = delete;
    BroadcastWiring& operator=(const BroadcastWiring&) = delete;

private:
    BroadcastSwitch switch_;
};

// The snippet library's three ways of running a snippet (typed into the focused session, queued on chosen
// connections, compared across them in a tab of its own), its command per snippet, the shell's way to open it and
// the bus's run requests. Registers its commands, so it comes before the user's chords are read. Returns the run
// requests' subscription, to be removed at shut-down.
// A snippet run on chosen connections is reported where the user looks: a notice naming each connection and the
// tab its output is in (often one in the background), and the same in the log.
uint64_t wireSnippets(SnippetsView& snippetsView, TabManager& tabs, AppShell& shell, EventBus& bus,
                      NotificationCenter& notifications);

} // namespace ovrin
