/*
 * Looks each status colour up in the theme passed on that call and keeps nothing, so the fallback
 * works per key and a theme may define only some.
 */
#include "swarm/ui/SwarmTheme.h"

#include "lumo/Theme.h"

namespace ovrin {

lumo::Color themeErrorColor(const lumo::Theme& theme) { return theme.colorOr("error", lumo::rgba(0xd6, 0x60, 0x60)); }

lumo::Color themeWarningColor(const lumo::Theme& theme) {
    return theme.colorOr("warning", lumo::rgba(0xe2, 0xa0, 0x4a));
}

lumo::Color themeSuccessColor(const lumo::Theme& theme) {
    return theme.colorOr("success", lumo::rgba(0x56, 0xb0, 0x74));
}

lumo::Color themeTextDimColor(const lumo::Theme& theme) {
    return theme.colorOr("textDim", lumo::rgba(0x8c, 0x90, 0xa0));
}

} // namespace ovrin
