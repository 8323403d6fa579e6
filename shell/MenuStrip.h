#pragma once

#include "lumo/Box.h"
#include "shell/NativeMenu.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lumo {
class Menu;
}

namespace ovrin {

// What a menu bar and the strips built for it share. The strip is rebuilt with the scene and the open menu lives
// on the layer stack; both only point into this, and the menu clears its own entry as it goes. UI thread only.
struct MenuStripState {
    std::vector<NativeMenuItem> menus;
    // The open top-level menu and its title's index; null and -1 while none is.
    lumo::Menu* open = nullptr;
    int openIndex = -1;
    // The entry chosen in a menu, run (and cleared) before the next frame, once the menu has begun to close.
    std::function<void()> chosen;
    std::string chosenLabel;
    // The menu to open from the keyboard at the next frame with its first entry focused (F10 asks for the first;
    // Left and Right in an open menu for its neighbours); -1 for none.
    int keyboardOpen = -1;
    // Runs model code (check marks, dim entries, produced submenus, actions): an exception ends only that piece.
    std::function<void(const std::string& what, const std::function<void()>& work)> guard;

    // Runs the chosen entry, if any.
    void runChosen();
};

// The one-row strip across the top of the window: the menus' titles left to right. Pressing a title opens its
// menu, filled from the model as it opens; while one is open, moving onto another title opens that one instead. From
// the keyboard, a menu opens with its first entry focused; Left and Right move to the neighbour menus.
class MenuStrip final : public lumo::Box {
public:
    explicit MenuStrip(std::shared_ptr<MenuStripState> state);
    ~MenuStrip() override;

    void update(float dt) override;
    bool onMouseDown(float x, float y, int button, bool shift, bool ctrl) override;
    void paint(lumo::Renderer& r, const lumo::Theme& theme) override;

    // Opens the menu of the title at index in place of any other; pressing the open menu's title closes it.
    void toggleMenu(int index);

    static constexpr float kHeight = 28;

private:
    void openMenu(int index, bool fromKeyboard = false);
    bool menuShowing() const;

    std::shared_ptr<MenuStripState> state_;
};

// Fills a menu with the entries as they are now: separators, rows with their check marks and dim state, and rows
// opening submenus filled the same way when they open. A chosen row stores its action in state.
void fillMenuFromModel(lumo::Menu& menu, const std::vector<NativeMenuItem>& entries,
                       const std::shared_ptr<MenuStripState>& state);

} // namespace ovrin
