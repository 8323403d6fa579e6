#pragma once

#include "lumo/Renderer.h"
#include "lumo/Widget.h"

#include <functional>
#include <string>

namespace lumo {

class Menu;

// One row of a Menu: an optional check mark or icon, a label, and an arrow when it opens a submenu; highlighted
// while hovered or focused. A disabled row is drawn dim and ignores clicks and keys.
class MenuItem : public Widget {
public:
    MenuItem(std::string label, std::function<void()> action, IconPainter icon);
    ~MenuItem() override;

    std::string label;
    std::function<void()> action;
    // Called with the icon centre and the text colour.
    IconPainter icon;
    float scale = 1.4f;
    // The row toggles something: it shows a check mark while checked.
    bool checkable = false;
    bool checked = false;
    // Fills the submenu this row opens beside itself, each time it opens; empty for a plain row.
    std::function<void(Menu&)> submenu;
    // Set by the menu when any of its rows can show a check mark, so every label starts in the same column.
    bool markColumn = false;

    bool enabled() const { return enabled_; }
    void setEnabled(bool on);

    Size measure(Renderer& r, float availW, float availH) override;
    void paint(Renderer& r, const Theme& theme) override;
    void onClick() override;
    bool onKey(int key, bool shift, bool ctrl, bool alt) override;
    int role() override;
    std::string text() override;

    // How many rows exist right now: each holds its action, so this is what open menus keep alive. UI thread only.
    static int liveCount();

private:
    Menu* owningMenu() const;
    bool enabled_ = true;
};

// A thin line between groups of rows.
class MenuSeparator : public Widget {
public:
    MenuSeparator();
    ~MenuSeparator() override;
    Size measure(Renderer& r, float availW, float availH) override;
    void paint(Renderer& r, const Theme& theme) override;
};

} // namespace lumo
