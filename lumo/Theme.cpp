/*
 * Supplies the default colour and metric tables, looks entries up with the caller's fallback for a
 * missing key, and blends two colours channel by channel.
 */
#include "lumo/Theme.h"

#include <cmath>

namespace lumo {

Color lerpColor(Color a, Color b, float t) {
    Color out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const float ca = static_cast<float>((a >> shift) & 0xff);
        const float cb = static_cast<float>((b >> shift) & 0xff);
        // The fraction is dropped, so going from 0x00 to 0xff at t 0.5 is 127.5 and gives 127.
        // Nothing clamps t: outside 0 to 1 a channel can leave 0..255 and the mask would wrap it.
        const auto v = static_cast<int>(std::trunc(ca + (cb - ca) * t));
        out |= static_cast<Color>(v & 0xff) << shift;
    }
    return out;
}

Theme Theme::makeDefault() {
    Theme t;
    t.colors = {
        {"background", 0xff171211}, {"surface", 0xff3e2b28}, {"surfaceAlt", 0xff302220}, {"text", 0xffeee3e0},
        {"textDim", 0xffa0908c},    {"accent", 0xffcd7e60},  {"accentText", 0xfff8eeeb}, {"scrim", 0xaa0e0908},
    };
    t.metrics = {{"radius", 12.0f}, {"pad", 24.0f}};
    return t;
}

Color Theme::colorOr(const std::string& key, Color fallback) const {
    auto it = colors.find(key);
    return it == colors.end() ? fallback : it->second;
}

float Theme::metricOr(const std::string& key, float fallback) const {
    auto it = metrics.find(key);
    return it == metrics.end() ? fallback : it->second;
}

} // namespace lumo
