#pragma once

#include <functional>
#include <memory>

namespace ovrin {

class AppShell;
class ConnectionDb;
class ConnectionsView;
class CreditsView;
class EventBus;
class FirstRunWizard;
class SettingsManager;
class TooltipTour;
struct MainMenuTargets;

// The credits, the first-run wizard and the tour: made right after the maintenance views, the wizard opened at once
// while the first run has not been completed (UI-test runs count as completed unless OVRIN_UITEST_FIRST_RUN is
// set). The shell hosts the wizard and its review dialog after quick connect, the credits after the keys modal and
// the tour's card last; the Help menu reaches all three. UI thread only.
class OnboardingWiring final {
public:
    OnboardingWiring(ConnectionDb& connections, EventBus& bus, SettingsManager& settings);
    ~OnboardingWiring();
    OnboardingWiring(const OnboardingWiring&) = delete;
    OnboardingWiring& operator=(const OnboardingWiring&) = delete;

    // What the wizard's pages lead to: imported profiles reach the connections pane, the PuTTY page opens the
    // pane's PuTTY importer (`openPuttyImport`), and finishing starts the tour unless the user turned it off.
    void connect(ConnectionsView& connectionsView, std::function<void()> openPuttyImport);
    // The wizard, then the review dialog of its "Review & Import...".
    void hostWizard(AppShell& shell);
    void hostCredits(AppShell& shell);
    // The tour's card, placed beside the area of the window each step names.
    void hostTour(AppShell& shell);
    // The Help menu's "Welcome Wizard", "Show Tour" and "Credits".
    void fillMenu(MainMenuTargets& targets);
    // The per-iteration work of the loop: a tour due after the wizard starts once no modal holds the window and
    // the sidebar has had a frame to show what the wizard imported; true while a frame is wanted for that.
    bool tick();

    FirstRunWizard& wizard() { return *wizard_; }
    TooltipTour& tour() { return *tour_; }
    CreditsView& credits() { return *credits_; }

private:
    std::unique_ptr<CreditsView> credits_;
    std::unique_ptr<FirstRunWizard> wizard_;
    std::unique_ptr<TooltipTour> tour_;
    const AppShell* shell_ = nullptr;
    // The wizard finished with the tour wanted; the quiet frames seen since no modal is shown.
    bool tourDue_ = false;
    int quietTicks_ = 0;
};

} // namespace ovrin
