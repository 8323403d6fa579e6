#pragma once

#include "lumo/Renderer.h"
#include "lumo/controls/Overlay.h"

#include <functional>
#include <string>

namespace lumo {

class Box;

// An anchored pop-up list of MenuItem rows, kept inside the window.
class Menu : public Overlay {
public:
    Menu();
    ~Menu() override;

    float anchorX = 0, anchorY = 0;
    float minWidth = 0;
    // The column of rows; also the overlay's content.
    Box* items = nullptr;

    Rect placePanel(const Rect& viewport, Size size) override;
    void paintPanel(Renderer& r, const Theme& theme) override;

    // The row runs the action (when given) and then closes the menu.
    Widget* addItem(std::string label, std::function<void()> action, IconPainter icon = {});
};

std::unique_ptr<Menu> makeMenu();

} // namespace lumo
