#pragma once

#include "lumo/Geometry.h"
#include "maintenance/ui/TooltipTour.h"

#include <optional>

namespace ovrin {

class AppShell;

// Where the part of the window a tour card talks about lies now, as the shell last laid it out; none while it is
// hidden. Handed to TooltipTour::setAreaBounds.
std::optional<lumo::Rect> tourAreaBounds(const AppShell& shell, TourArea area);

} // namespace ovrin
