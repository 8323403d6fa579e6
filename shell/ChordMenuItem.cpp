/*
 * Widens a menu row by its chord text and draws that text at the row's right end. Measuring and
 * painting use the same scale and string, so the room reserved fits what is drawn.
 */
#include "shell/ChordMenuItem.h"

#include "lumo/Box.h"
#include "lumo/Theme.h"
#include "lumo/controls/Menu.h"

namespace ovrin {

namespace {
constexpr float kChordScale = 1.2f;
constexpr float kChordGap = 28.0f;
constexpr float kChordRightPadding = 12.0f;
} // namespace

ChordMenuItem::ChordMenuItem(std::string label, std::string chord, std::function<void()> action)
    : lumo::MenuItem(std::move(label), std::move(action), {}), chord_(std::move(chord)) {}

lumo::Size ChordMenuItem::measure(lumo::Renderer& r, float availW, float availH) {
    lumo::Size size = lumo::MenuItem::measure(r, availW, availH);
    // A base row 100 wide with a chord 40 wide measures 100 + 28 + 40 = 168.
    size.w += kChordGap + r.measureText(kChordScale, chord_.c_str()).w;
    return size;
}

void ChordMenuItem::paint(lumo::Renderer& r, const lumo::Theme& theme) {
    lumo::MenuItem::paint(r, theme);
    const float w = r.measureText(kChordScale, chord_.c_str()).w;
    r.drawText(bounds.right() - kChordRightPadding - w, bounds.y + (bounds.h - lumo::lineHeight(kChordScale)) / 2,
               kChordScale, theme.colorOr("textDim", 0xFFA0908C), chord_.c_str());
}

lumo::MenuItem* addMenuRow(lumo::Menu& menu, std::string label, const std::string& chord,
                           std::function<void()> action) {
    // Without a chord the menu's plain row is enough. Otherwise the callback holds the menu by
    // reference, so the menu must outlive the row.
    if (chord.empty()) return menu.addItem(std::move(label), std::move(action));
    auto row = std::make_unique<ChordMenuItem>(std::move(label), chord, [&menu, action = std::move(action)] {
        menu.closeAll();
        if (action) action();
    });
    return static_cast<lumo::MenuItem*>(menu.items->addChild(std::move(row)));
}

} // namespace ovrin
