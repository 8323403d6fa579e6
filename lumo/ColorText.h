#pragma once

#include "lumo/Color.h"

#include <optional>
#include <string>

namespace lumo {

struct Theme;

// "#RRGGBB" (or "#AARRGGBB", whose first pair is skipped) to an opaque colour. Channels the scan cannot reach stay
// 0x80, and any other text is opaque grey 0xFF808080: a typo in a settings or theme file must stay visible.
Color parseHexColor(const std::string& text);

// Exactly "#" and six hex digits, as an opaque colour; any other text gives nothing, for settings where a colour
// that cannot be read means "use the default" rather than a visible grey.
std::optional<Color> parseRgbText(const std::string& text);

// "#RRGGBB" with upper-case digits; alpha is not written.
std::string colorToHex(Color c);

// Hue wraps (0 and 1 are red); saturation and value are clamped to 0..1. Always opaque. A NaN (or an infinite hue)
// gives opaque grey 0xFF808080, like a colour text that cannot be read.
Color hsvToColor(float h, float s, float v);

// A status colour word ("green", "yellow", "red", "blue" from the theme, "cyan", "magenta"; matched exactly) or
// "#rrggbb"; any other text is the theme's dim text colour.
Color statusValueColor(const Theme& theme, const std::string& text);

} // namespace lumo
