#pragma once

#include "import/ui/MobaXtermImportDialog.h"
#include "import/ui/PellixImportDialog.h"
#include "import/ui/PuttyImportDialog.h"
#include "import/ui/SshConfigImportDialog.h"

namespace ovrin {

class AppShell;
class ConnectionDb;
class ConnectionsView;
class ICredentialStore;

// The four connection importers joined to the program: the connections pane's import entries open them, the shell
// hosts their review dialogs right after the profile editor, and every commit ends in the pane, which reloads its
// tree (profiles) or reports the object-storage result. UI thread only.
class ImportWiring final {
public:
    ImportWiring(ConnectionDb& connections, ICredentialStore* credentials, ConnectionsView& connectionsView);
    ImportWiring(const ImportWiring&) = delete;
    ImportWiring& operator=(const ImportWiring&) = delete;

    // Adds the review dialogs to the shell's hosted views, in the order of the import menu's importers.
    void hostIn(AppShell& shell);

    SshConfigImportDialog sshConfig;
    PuttyImportDialog putty;
    MobaXtermImportDialog mobaXterm;
    PellixImportDialog pellix;
};

} // namespace ovrin
