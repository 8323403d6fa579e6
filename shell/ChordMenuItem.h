#pragma once

#include "lumo/controls/MenuItem.h"

#include <functional>
#include <string>

namespace lumo {
class Menu;
}

namespace ovrin {

// A menu row that shows the key chord of what it runs at its right, dim, so the menus teach the chords.
class ChordMenuItem final : public lumo::MenuItem {
public:
    ChordMenuItem(std::string label, std::string chord, std::function<void()> action);

    lumo::Size measure(lumo::Renderer& r, float availW, float availH) override;
    void paint(lumo::Renderer& r, const lumo::Theme& theme) override;

    const std::string& chord() const { return chord_; }

private:
    std::string chord_;
};

// Adds a row that closes the menu chain and runs the action, like lumo::Menu::addItem, with the chord at its right
// when there is one.
lumo::MenuItem* addMenuRow(lumo::Menu& menu, std::string label, const std::string& chord,
                           std::function<void()> action);

} // namespace ovrin
