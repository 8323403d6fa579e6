/*
 * Implements the manager's own widgets: a dot, a square icon button and a list row. Each reports
 * its size in measure and later paints into the inherited `bounds`; the button and the row also
 * read the inherited hover and focus or selection state and pass a click to a stored action.
 * Colours are looked up in the theme by name, with the constants below as fallbacks, while the dot
 * and the status marks use fixed colours.
 */
#include "plugins/catalogue/manager/ManagerWidgets.h"

#include "lumo/Theme.h"
#include "lumo/controls/Button.h"

namespace ovrin::manager {

using lumo::Color;
using lumo::rgba;

namespace {
constexpr Color kAccent = rgba(0x60, 0x7E, 0xCD);
constexpr Color kText = rgba(0xE2, 0xE6, 0xF2);
constexpr Color kTextDim = rgba(0x8C, 0x90, 0xA0);
constexpr Color kSurface = rgba(0x2E, 0x31, 0x44);
constexpr Color kBlack = rgba(0, 0, 0);
} // namespace

Dot::Dot(Color color, float radius) : color(color), radius(radius) {}
Dot::~Dot() = default;

// The extra 4 leaves 2 px around the circle: radius 3.5 asks for 11 by 11.
lumo::Size Dot::measure(lumo::Renderer&, float, float) { return {2 * radius + 4, 2 * radius + 4}; }

void Dot::paint(lumo::Renderer& r, const lumo::Theme&) {
    // A square whose corner radius is half its side comes out as a circle.
    r.fillRoundedRect(bounds.x + bounds.w / 2, bounds.y + bounds.h / 2, 2 * radius, 2 * radius, radius, color, color);
}

IconButton::IconButton() { focusable = true; }
IconButton::~IconButton() = default;

lumo::Size IconButton::measure(lumo::Renderer&, float, float) { return {size, size}; }

void IconButton::update(float dt) {
    // The spring runs towards 1 while the button is held and back to 0 after, so the darkening
    // fades in and out.
    press.target = pressed ? 1.0f : 0.0f;
    press.update(dt);
    Widget::update(dt);
}

bool IconButton::isAnimating() { return !press.isSettled() || Widget::isAnimating(); }

void IconButton::paint(lumo::Renderer& r, const lumo::Theme& theme) {
    const Color accent = theme.colorOr("accent", kAccent);
    const Color surface = theme.colorOr("surface", kSurface);
    const float radius = theme.metricOr("radius", 8);
    const float cx = bounds.x + bounds.w / 2, cy = bounds.y + bounds.h / 2;
    const Color base = hovered ? lumo::lerpColor(surface, accent, 0.35f) : surface;
    const Color pressedColor = lumo::lerpColor(accent, kBlack, 0.35f);
    // At a press value of 1 the body is halfway between its base colour and the darkened accent.
    const Color body = lumo::lerpColor(base, pressedColor, press.value * 0.5f);
    // The focus ring is painted first and the body covers its middle, which leaves a rim 3 px
    // wide; the radius grows by the same 3 so that the rim stays even at the corners.
    if (focused) r.fillRoundedRect(cx, cy, bounds.w + 6, bounds.h + 6, radius + 3, lumo::withAlpha(accent, 110),
                                   lumo::withAlpha(accent, 110));
    r.fillRoundedRect(cx, cy, bounds.w, bounds.h, radius, body, lumo::lerpColor(body, kBlack, 0.18f));
    // The painter gets the button's centre, the point around which the manager's icon functions
    // draw.
    if (painter) painter(r, cx, cy, theme.colorOr("text", kText));
}

void IconButton::onClick() {
    if (onClickAction) onClickAction();
}

int IconButton::role() { return lumo::RoleButton; }

std::string IconButton::text() { return tooltip; }

PluginRow::PluginRow() { focusable = true; }
PluginRow::~PluginRow() = default;

lumo::Size PluginRow::measure(lumo::Renderer&, float availW, float) {
    // Without a usable width the row asks for 200. The height is the text's 13 * textScale + 7
    // plus 4 spare: 25.3 at scale 1.1.
    return {availW > 0 ? availW : 200.0f, 13 * textScale + 7 + 4};
}

void PluginRow::paint(lumo::Renderer& r, const lumo::Theme& theme) {
    const float x = bounds.x, y = bounds.y, w = bounds.w, h = bounds.h, cy = y + h / 2;
    const Color accent = theme.colorOr("accent", kAccent);
    if (selected || hovered) {
        // Selection wins over hover, so a selected row looks the same under the pointer.
        const Color bg = lumo::withAlpha(accent, selected ? 64 : 28);
        r.fillRoundedRect(x + w / 2, cy, w, h, 4, bg, bg);
    }
    if (showDot) r.fillRoundedRect(x + 11.5f, cy, 7, 7, 3.5f, dotColor, dotColor);
    const Color textColor = dimmed ? theme.colorOr("textDim", kTextDim) : theme.colorOr("text", kText);
    // The title starts at x + 22 even when no dot is shown, which keeps the titles of all rows in
    // line.
    r.drawText(x + 22, y + (h - (13 * textScale + 7)) / 2, textScale, textColor, title.c_str());
    if (updateBadge) r.fillRoundedRect(x + w - 12.5f, cy, 9, 9, 4.5f, kAmber, kAmber);
}

void PluginRow::onClick() {
    if (onClickAction) onClickAction();
}

int PluginRow::role() { return lumo::RoleButton; }

std::string PluginRow::text() { return title; }

IconButton* addIconButton(lumo::Widget& parent) {
    // The parent owns the new button; the returned pointer is for setting it up. The cast relies
    // on addChild returning the widget it was given.
    return static_cast<IconButton*>(parent.addChild(std::make_unique<IconButton>()));
}

lumo::Button* addCompactButton(lumo::Widget& parent, std::string text, std::function<void()> onClick) {
    auto* button = lumo::addButton(parent, std::move(text), std::move(onClick));
    button->textScale = 1.1f;
    button->padX = 10;
    button->padY = 5;
    return button;
}

} // namespace ovrin::manager
