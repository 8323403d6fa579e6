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
class Box;
class Button;
class Widget;
}

namespace ovrin {

class ConnectionDb;
class EventBus;
class SettingsManager;

enum class WizardPage { PageWelcome, PageImportSsh, PageSshAgent, PageImportPutty, PageQuickConnect, PageDone };

// What the wizard shows of this machine, read once: the hosts of the default ~/.ssh/config, the SSH agents, whether
// the password manager's agent is installed, the saved PuTTY sessions and the decoded logo.
struct FirstRunFindings {
    std::vector<SshConfigHost> hosts;
    std::vector<AgentCandidate> agents;
    bool onePasswordInstalled = false;
    std::vector<std::string> puttySessions;  // session names, in the reader's order
    std::string puttyDirectory;
    // RGBA, 4 bytes per pixel, rows top to bottom; empty (and 0 × 0) when the logo could not be loaded.
    std::vector<uint8_t> logoPixels;
    int32_t logoWidth = 0, logoHeight = 0;

    // Reads the real ones: HOME's ~/.ssh/config, the agents, PuTTY's sessions folder and "icons/logo.png".
    static FirstRunFindings read();
    // Decodes a PNG (or any picture the decoder reads) into the logo fields; logs and leaves them empty on failure.
    void loadLogo(const std::string& path);
};

// The modal that greets a new user: a welcome page, the hosts of ~/.ssh/config to import, what was found of SSH
// agents, PuTTY sessions to import, and a first quick connection. Finishing it marks the first run completed.
// The configuration, the agents and the logo are read once, at construction. UI thread only.
class FirstRunWizard final : public lumo::LumoHost {
public:
    // Reads the findings of this machine (FirstRunFindings::read).
    FirstRunWizard(ConnectionDb& db, EventBus& bus, SettingsManager& settings);
    // With findings given (tests, benchmarks).
    FirstRunWizard(ConnectionDb& db, EventBus& bus, SettingsManager& settings, FirstRunFindings findings);
    ~FirstRunWizard() override;
    FirstRunWizard(const FirstRunWizard&) = delete;
    FirstRunWizard& operator=(const FirstRunWizard&) = delete;

    // Opens the wizard on its first page with an empty quick-connect field (start-up, Help > Welcome Wizard).
    void restart();

    std::unique_ptr<lumo::Widget> buildScene() override;
    void update() override;

    WizardPage page() const { return page_; }
    const FirstRunFindings& findings() const { return findings_; }
    const std::string& quickConnectText() const { return quickConnectText_; }
    // The sentence of the last Import All that failed (nothing was written); empty otherwise.
    const std::string& importError() const { return importError_; }
    // What the last import of ~/.ssh/config wrote ("Imported 3 connections from ~/.ssh/config.", "All 9 hosts are
    // already imported."), shown on its page; empty before one.
    const std::string& importNotice() const { return importNotice_; }
    // The texture cell of the logo's image: created on its first paint, reused by every later scene.
    uint64_t logoTexture = 0;

    // What the pages' buttons do; public so that keyboard paths, benchmarks and tests reach the same code.
    void nextPage();
    void previousPage();
    // "Import All": every host not saved yet into the saved connections, no group, one transaction, then the next
    // page. When every host is saved already the page stays and says so; on a database error nothing is written
    // and the page stays with the sentence.
    void importAllHosts();
    // "Connect" or Return in the quick-connect field.
    void connectQuick();
    // The wizard's own review dialog ("Review & Import..."); the program hosts it above the wizard.
    SshConfigImportDialog& importDialog() { return importDialog_; }

    // Set by the program. Profiles were written (Import All or the review dialog, whose own callback forwards
    // here and is not to be replaced): the connections pane reloads.
    std::function<void()> onImported;
    // "Review & Import..." on the PuTTY page: the connections pane's PuTTY import dialog opens.
    std::function<void()> onOpenPuttyImport;
    // The wizard finished (any way that stores the setting): the program may start the tour.
    std::function<void()> onFinished;

private:
    bool agentFound() const { return !findings_.agents.empty() || findings_.onePasswordInstalled; }
    // After a move: finishes at the end, else asks for the page's scene.
    void moved();
    // The page's notice after an import that wrote `count` profiles of the review dialog's entries.
    void noteImport(int32_t count);
    void finish();
    void buildWelcome(lumo::Box& root);
    void buildImportSsh(lumo::Box& root);
    void buildSshAgent(lumo::Box& root);
    void buildImportPutty(lumo::Box& root);
    void buildQuickConnect(lumo::Box& root);

    ConnectionDb& db_;
    EventBus& bus_;
    SettingsManager& settings_;
    WizardPage page_ = WizardPage::PageWelcome;
    FirstRunFindings findings_;
    std::string quickConnectText_;
    std::string quickConnectError_;
    std::string importError_;
    std::string importNotice_;
    // Once the hosts are saved (imported now or before), the page goes on with "Next" rather than "Skip".
    bool sshHostsSaved_ = false;
    // Point into the scene built last; null when it has none.
    lumo::Button* connectButton_ = nullptr;
    lumo::Widget* focusTarget_ = nullptr;
    bool focusPending_ = false;
    SshConfigImportDialog importDialog_;
};

} // namespace ovrin
