#include "program/KeysWiring.h"

#include "app/MainLoopWake.h"
#include "app/commands/CommandRegistry.h"
#include "keys/ui/KeysView.h"
#include "shell/AppShell.h"

namespace ovrin {

KeysWiring::KeysWiring(ConnectionDb& connections, EventBus& bus, CommandRegistry& commands,
                       ICredentialStore* credentials)
    : view_(std::make_unique<KeysView>(connections, bus, commands, credentials)) {
    // The agent detection and a finished generation ring the loop, so the frame that shows them is drawn at once.
    view_->setWake([] { MainLoopWake::request(MainLoopWake::Source::TerminalConnect); });
}

KeysWiring::~KeysWiring() = default;

SidebarPane* KeysWiring::pane() { return view_.get(); }

void KeysWiring::attach(AppShell& shell, CommandRegistry& commands) {
    shell.addHostedView(view_->modalHost());
    commands.add("view.keys", "View", "SSH Keys", "Show the SSH Keys panel", [view = view_.get()] {
        if (view->requestShow) view->requestShow();
    });
}

} // namespace ovrin
