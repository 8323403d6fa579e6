#include "maintenance/ui/TooltipTour.h"

#include "lumo/Widget.h"

namespace ovrin {

// Placeholder: the tour's cards are being built.
const std::array<TourStep, 4>& tourSteps() {
    static const std::array<TourStep, 4> kSteps{{
        {"Connections, Tunnels & Keys", "Manage servers, port forwards, and SSH keys from the tabs here.",
         "View > Sidebar", TourArea::Sidebar},
        {"Terminal", "Your SSH and SFTP sessions appear here with tabs and split panes.", "", TourArea::TabArea},
        {"Activity Log", "App and plugin activity is logged down here.", "View > Activity Log",
         TourArea::ActivityLog},
        {"Settings", "Customize appearance, terminal, and keybindings.", "File > Settings…", TourArea::MenuFile},
    }};
    return kSteps;
}

TooltipTour::TooltipTour(SettingsManager& settings) : settings_(settings), host_("tour-card", "Tour") {}

TooltipTour::~TooltipTour() = default;

void TooltipTour::start() {}

void TooltipTour::close() {}

std::unique_ptr<lumo::Widget> TooltipTour::buildCardScene() { return std::make_unique<lumo::Widget>(); }

} // namespace ovrin
