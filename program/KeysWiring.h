#pragma once

#include <memory>

namespace ovrin {

class AppShell;
class CommandRegistry;
class ConnectionDb;
class EventBus;
class ICredentialStore;
class KeysView;
class SidebarPane;

// The Keys pane of the sidebar with its modal: built before the shell takes its panes (its commands are then
// registered before the user's key bindings load), attached to the shell once that exists.
class KeysWiring final {
public:
    KeysWiring(ConnectionDb& connections, EventBus& bus, CommandRegistry& commands, ICredentialStore* credentials);
    ~KeysWiring();
    KeysWiring(const KeysWiring&) = delete;
    KeysWiring& operator=(const KeysWiring&) = delete;

    KeysView& view() { return *view_; }
    // The pane as the shell takes it (index 2).
    SidebarPane* pane();
    // Adds the pane's modal to the shell's hosted views and registers "view.keys", which shows the pane.
    void attach(AppShell& shell, CommandRegistry& commands);

private:
    std::unique_ptr<KeysView> view_;
};

} // namespace ovrin
