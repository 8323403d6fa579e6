#pragma once

#include "import/SshConfigReader.h"
#include "import/ui/SshConfigImportDialog.h"
#include "lumo/LumoHost.h"
#include "ssh/agent/AgentDiscovery.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lumo {
class Button;
class Widget;
}

namespace ovrin {

class ConnectionDb;
class EventBus;
class SettingsManager;

enum class WizardPage { PageWelcome, PageImportSsh, PageSshAgent, PageImportPutty, PageQuickConnect, PageDone };

// The modal that greets a new user: a welcome page, the hosts of ~/.ssh/config to import, what was found of SSH
// agents, PuTTY sessions to import, and a first quick connection. Finishing it marks the first run completed.
// The configuration, the agents and the logo are read once, at construction. UI thread only.
class FirstRunWizard final : public lumo::LumoHost {
public:
    FirstRunWizard(ConnectionDb& db, EventBus& bus, SettingsManager& settings);
    ~FirstRunWizard() override;
    FirstRunWizard(const FirstRunWizard&) = delete;
    FirstRunWizard& operator=(const FirstRunWizard&) = delete;

    // Opens the wizard on its first page with an empty quick-connect field (start-up, Help > Welcome Wizard).
    void restart();

    std::unique_ptr<lumo::Widget> buildScene() override;
    void update() override;

    WizardPage page() const { return page_; }
    // The wizard's own review dialog ("Review & Import..."); the program hosts it above the wizard.
    SshConfigImportDialog& importDialog() { return importDialog_; }

    // Set by the program. Profiles were written (Import All or the review dialog): the connections pane reloads.
    std::function<void()> onImported;
    // "Review & Import..." on the PuTTY page: the connections pane's PuTTY import dialog opens.
    std::function<void()> onOpenPuttyImport;
    // The wizard finished (any way that stores the setting): the program may start the tour.
    std::function<void()> onFinished;

private:
    ConnectionDb& db_;
    EventBus& bus_;
    SettingsManager& settings_;
    WizardPage page_ = WizardPage::PageWelcome;
    SshConfigImportDialog importDialog_;
};

} // namespace ovrin
