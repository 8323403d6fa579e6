/*
 * Draws two icons from plain filled shapes instead of image files. Each widget reports a fixed
 * size when measured, then paints around the centre of the bounds it was given, so a larger box
 * moves the drawing without scaling it. Body colours come from constants or from the theme, with a
 * fallback for a missing theme entry.
 */
#include "maintenance/ui/CrashReportIcons.h"

#include "lumo/Renderer.h"
#include "lumo/Theme.h"

#include <vector>

namespace ovrin {

namespace {
constexpr lumo::Color kAlertAmber = lumo::rgba(0xE2, 0xA0, 0x4A);
constexpr lumo::Color kSurfaceFallback = lumo::rgba(0x28, 0x2B, 0x3E);
constexpr lumo::Color kAccentFallback = lumo::rgba(0x60, 0x7E, 0xCD);
constexpr lumo::Color kRibbon = lumo::rgba(0xFF, 0xFF, 0xFF, 0x46);
} // namespace

AlertIcon::~AlertIcon() = default;

lumo::Size AlertIcon::measure(lumo::Renderer&, float, float) { return {56, 50}; }

void AlertIcon::paint(lumo::Renderer& r, const lumo::Theme& theme) {
    const float cx = bounds.x + bounds.w / 2, cy = bounds.y + bounds.h / 2;
    const std::vector<lumo::MeshVertex> triangle = {
        {cx, cy - 18, kAlertAmber}, {cx - 21, cy + 16, kAlertAmber}, {cx + 21, cy + 16, kAlertAmber}};
    r.fillMesh(triangle, {0, 1, 2});
    const lumo::Color mark = theme.colorOr("surface", kSurfaceFallback);
    r.fillRect(cx - 1.6f, cy - 7, 3.2f, 13, mark);
    // The corner radius 1.7 is half the side of 3.4, which makes this square a round dot.
    r.fillRoundedRect(cx, cy + 10, 3.4f, 3.4f, 1.7f, mark, mark);
}

BundleIcon::~BundleIcon() = default;

lumo::Size BundleIcon::measure(lumo::Renderer&, float, float) { return {60, 56}; }

void BundleIcon::paint(lumo::Renderer& r, const lumo::Theme& theme) {
    const float cx = bounds.x + bounds.w / 2, cy = bounds.y + bounds.h / 2;
    const lumo::Color accent = theme.colorOr("accent", kAccentFallback);
    // Both shades are mixed from the accent, so the parcel follows the theme: a channel of 100
    // becomes 88 here.
    const lumo::Color dark = lumo::lerpColor(accent, lumo::rgba(0, 0, 0), 0.12f);
    const lumo::Color light = lumo::lerpColor(accent, lumo::rgba(0xFF, 0xFF, 0xFF), 0.16f);
    r.fillRoundedRect(cx, cy + 6, 40, 28, 4, dark, dark);
    r.fillRoundedRect(cx, cy - 9, 46, 13, 3, light, light);
    r.fillRect(cx - 2.5f, cy - 15, 5, 47, kRibbon);
    r.fillRoundedRect(cx - 6, cy - 17, 8, 6, 3, light, light);
    r.fillRoundedRect(cx + 6, cy - 17, 8, 6, 3, light, light);
}

} // namespace ovrin
