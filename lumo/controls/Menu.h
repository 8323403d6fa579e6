#pragma once

#include "lumo/Renderer.h"
#include "lumo/controls/MenuItem.h"
#include "lumo/controls/Overlay.h"

#include <functional>
#include <string>

namespace lumo {

class Box;

// An anchored pop-up list of MenuItem rows and separators, kept inside the window. A row may open a submenu beside
// itself: a Menu of its own on the layer stack, chained to this one, which closes with it. The pointer moves over
// the chain (and over passZone) freely; a press outside all of it closes the whole chain, Escape only the top one.
class Menu : public Overlay {
public:
    Menu();
    ~Menu() override;

    float anchorX = 0, anchorY = 0;
    float minWidth = 0;
    // When the panel does not fit right of anchorX it ends at this x instead (a submenu flips to its parent's
    // left); negative for none.
    float flipRightEdge = -1;
    // Input over this rectangle goes to the window below while the menu is open: the bar whose title opened it.
    Rect passZone;
    // The column of rows; also the overlay's content.
    Box* items = nullptr;
    // Left or Right on a row of this top-level menu that opens no submenu (and Left with none open): the bar that
    // opened it moves to its neighbour menu (-1 or +1). Unset, the keys do nothing here.
    std::function<void(int direction)> onSideStep;

    Rect placePanel(const Rect& viewport, Size size) override;
    void paintPanel(Renderer& r, const Theme& theme) override;
    void layout(Renderer& r, const Rect& rect) override;
    void update(float dt) override;
    bool letsInputThrough(float x, float y) const override;
    void pressedOutside() override;

    // The row closes the whole chain and then runs the action (when given).
    MenuItem* addItem(std::string label, std::function<void()> action, IconPainter icon = {});
    Widget* addSeparator();
    // A row that opens a submenu, filled by fill each time it opens.
    MenuItem* addSubmenu(std::string label, std::function<void(Menu&)> fill);

    // Opens row's submenu as a layer of the current Context, in place of one already open; null when there is no
    // current Context or the row opens nothing.
    Menu* openSubmenu(MenuItem* row);
    Menu* submenu() const { return submenu_; }
    Menu* parentMenu() const { return parent_; }
    // The keyboard's way through: the first row that can be chosen takes the focus; a submenu closes and the row
    // that opened it takes the focus back.
    void focusFirstRow();
    void closeSubmenuToItsRow();
    // Closes this menu, the menus it hangs from and the ones hanging from it.
    void closeAll();

private:
    void closeSubmenu();

    Menu* parent_ = nullptr;
    Menu* submenu_ = nullptr;
    MenuItem* submenuRow_ = nullptr;
    // The row under the pointer at the last update: a submenu opens or closes only when that changes.
    MenuItem* lastHovered_ = nullptr;
};

std::unique_ptr<Menu> makeMenu();

} // namespace lumo
