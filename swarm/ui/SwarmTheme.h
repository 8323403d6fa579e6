#pragma once

#include "lumo/Color.h"

namespace lumo {
class Theme;
}

namespace ovrin {

// The dashboard's status colours: the theme's own keys, with fixed fallbacks for themes that lack them.
lumo::Color themeErrorColor(const lumo::Theme& theme);
lumo::Color themeWarningColor(const lumo::Theme& theme);
lumo::Color themeSuccessColor(const lumo::Theme& theme);
lumo::Color themeTextDimColor(const lumo::Theme& theme);

} // namespace ovrin
