#include "maintenance/ui/FirstRunWizard.h"

#include "lumo/Widget.h"

namespace ovrin {

// Placeholder: the wizard's pages are being built.
FirstRunWizard::FirstRunWizard(ConnectionDb& db, EventBus& bus, SettingsManager& settings)
    : lumo::LumoHost("first-run-wizard", "Welcome to Ovrin", 0), db_(db), bus_(bus), settings_(settings),
      importDialog_(db) {}

FirstRunWizard::~FirstRunWizard() = default;

void FirstRunWizard::restart() {}

std::unique_ptr<lumo::Widget> FirstRunWizard::buildScene() { return std::make_unique<lumo::Widget>(); }

void FirstRunWizard::update() {}

} // namespace ovrin
