#include "program/OnboardingWiring.h"

#include "app/settings/SettingsManager.h"
#include "connections_ui/sidebar/ConnectionsView.h"
#include "maintenance/ui/CreditsView.h"
#include "maintenance/ui/FirstRunWizard.h"
#include "maintenance/ui/TooltipTour.h"
#include "program/TourAreas.h"
#include "shell/AppShell.h"
#include "shell/MainMenu.h"

#include <spdlog/spdlog.h>

#include <cstdlib>
#include <exception>

namespace ovrin {

OnboardingWiring::OnboardingWiring(ConnectionDb& connections, EventBus& bus, SettingsManager& settings)
    : credits_(std::make_unique<CreditsView>()),
      wizard_(std::make_unique<FirstRunWizard>(connections, bus, settings)),
      tour_(std::make_unique<TooltipTour>(settings)) {
    // A UI-test run starts as a user who has been here before, unless the test is about the first run.
    if (std::getenv("OVRIN_UITEST") && !std::getenv("OVRIN_UITEST_FIRST_RUN"))
        settings.set("general.first_run_completed", true);
    if (!settings.getBool("general.first_run_completed")) {
        spdlog::info("First run: the welcome wizard opens");
        wizard_->restart();
    }
}

OnboardingWiring::~OnboardingWiring() {
    // In reverse order of construction.
    tour_.reset();
    wizard_.reset();
    credits_.reset();
}

void OnboardingWiring::connect(ConnectionsView& connectionsView, std::function<void()> openPuttyImport) {
    ConnectionsView* view = &connectionsView;
    // At once, beneath the wizard: the user sees the hosts arrive in the list.
    wizard_->onImported = [view] { view->refreshBeneath(); };
    // As the pane's import menu does: an importer that cannot even start says so in the log.
    wizard_->onOpenPuttyImport = [open = std::move(openPuttyImport)] {
        if (!open) return;
        try {
            open();
        } catch (const std::exception& e) {
            spdlog::error("PuTTY import could not be opened: {}", e.what());
        }
    };
    // Not at once: the sidebar keeps its content while a modal or the card holds the window, so the first card
    // would stand beside a list without the hosts just imported.
    wizard_->onFinished = [this] {
        tourDue_ = true;
        quietTicks_ = 0;
    };
}

void OnboardingWiring::hostWizard(AppShell& shell) {
    shell.addHostedView(*wizard_);
    shell.addHostedView(wizard_->importDialog().dialog());
}

void OnboardingWiring::hostCredits(AppShell& shell) { shell.addHostedView(*credits_); }

void OnboardingWiring::hostTour(AppShell& shell) {
    shell_ = &shell;
    const AppShell* placed = &shell;
    tour_->setAreaBounds([placed](TourArea area) { return tourAreaBounds(*placed, area); });
    shell.addHostedView(tour_->host());
}

void OnboardingWiring::fillMenu(MainMenuTargets& targets) {
    targets.welcomeWizard = [this] { wizard_->restart(); };
    targets.showTour = [this] { tour_->start(); };
    targets.credits = [this] {
        credits_->dirty = true;
        credits_->open = true;
    };
}

bool OnboardingWiring::tick() {
    if (!tourDue_ || !shell_) return false;
    if (shell_->modalShowing()) {
        quietTicks_ = 0;
        return true;
    }
    // The first quiet turn draws the sidebar as it is now; the tour starts on the next.
    if (++quietTicks_ < 2) return true;
    tourDue_ = false;
    // Unless "general.show_tooltip_tour" was turned off.
    tour_->startIfWanted();
    return true;
}

} // namespace ovrin
