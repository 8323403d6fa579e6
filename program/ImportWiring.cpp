/*
 * Connects the four import dialogs with the connections pane in both directions. The pane's hooks
 * open a dialog through guardedOpen, and the dialog's completion callback calls back into the
 * pane. The shell gets the dialogs separately, through hostIn.
 */
#include "program/ImportWiring.h"

#include "connections_ui/sidebar/ConnectionsView.h"
#include "shell/AppShell.h"

#include <spdlog/spdlog.h>

#include <exception>

namespace ovrin {
namespace {

// An importer that cannot even start (an unreadable database while marking duplicates) says so in the log
// instead of ending the program from a menu action.
template <class Open>
void guardedOpen(const char* what, Open&& open) {
    try {
        // Only what open throws before it returns is caught here; later errors in the dialog do
        // not pass through this guard.
        open();
    } catch (const std::exception& e) {
        spdlog::error("{} import could not be opened: {}", what, e.what());
    }
}

} // namespace

ImportWiring::ImportWiring(ConnectionDb& connections, ICredentialStore* credentials, ConnectionsView& connectionsView)
    : sshConfig(connections), putty(connections), mobaXterm(connections), pellix(connections, credentials) {
    // The callbacks copy this pointer, so the pane must outlive any import that can still finish.
    ConnectionsView* view = &connectionsView;
    sshConfig.onImported = [view](int32_t) { view->onImportDone(); };
    putty.onImported = [view](int) { view->onImportDone(); };
    mobaXterm.onImported = [view](int) { view->onImportDone(); };
    pellix.onFinished = [view](const PellixImportDialog::Outcome& outcome) { view->onPellixImported(outcome); };

    ConnectionImportHooks hooks;
    // The hooks capture this object and open its member dialogs, so it must stay alive and in
    // place for as long as the pane can call them.
    hooks.openSshConfig = [this](const std::string& path) { guardedOpen("SSH config", [&] { sshConfig.open(path); }); };
    hooks.openMobaXterm = [this](const std::string& path) { guardedOpen("MobaXterm", [&] { mobaXterm.open(path); }); };
    hooks.openPellix = [this] { guardedOpen("pellix", [&] { pellix.open(""); }); };
    hooks.openPutty = [this] { guardedOpen("PuTTY", [&] { putty.open(); }); };
    connectionsView.setImportHooks(std::move(hooks));
}

void ImportWiring::hostIn(AppShell& shell) {
    shell.addHostedView(sshConfig.dialog());
    shell.addHostedView(putty.dialog());
    shell.addHostedView(mobaXterm.dialog());
    shell.addHostedView(pellix.dialog);
}

} // namespace ovrin
