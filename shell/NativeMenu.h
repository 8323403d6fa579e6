#pragma once

#include <functional>
#include <string>
#include <vector>

namespace ovrin {

// What a menu entry stands for on systems whose menus give some entries a place of their own; nothing here.
enum class NativeMenuRole { None = 0, About = 1, Settings = 2, Exit = 3 };

// One entry of the window's menu model, a plain value copied freely. The functions are asked each time the menu
// holding the entry opens, so check marks, dim entries and produced submenus always show the state of that moment.
struct NativeMenuItem {
    // The entry's text; for a top-level item, the menu's title.
    std::string label;
    // Run when the entry is chosen.
    std::function<void()> action;
    // Set and true: the entry shows a check mark.
    std::function<bool()> checked;
    // Set and false: the entry is dim and cannot be chosen.
    std::function<bool()> enabled;
    // A fixed submenu (for a top-level item: its entries).
    std::vector<NativeMenuItem> children;
    // A submenu whose entries are produced as it opens; wins over children.
    std::function<std::vector<NativeMenuItem>()> submenuProvider;
    NativeMenuRole role = NativeMenuRole::None;
    // The key chord shown at the entry's right (empty for none); asked as the menu opens, so a rebinding shows.
    std::function<std::string()> chord;
    // The command that does what the entry does, so the palette reaches it too (for a produced submenu: the command
    // that stands for its entries); empty for none.
    std::string command;

    // An empty label with no action, no children and no provider: a line between groups.
    bool isSeparator() const { return label.empty() && !action && children.empty() && !submenuProvider; }
    bool isSubmenu() const { return !children.empty() || static_cast<bool>(submenuProvider); }
    // The entries of the submenu (or top-level menu) as of now.
    std::vector<NativeMenuItem> entries() const { return submenuProvider ? submenuProvider() : children; }
};

// The menus of the window, left to right.
struct NativeMenu {
    std::vector<NativeMenuItem> items;
};

} // namespace ovrin
