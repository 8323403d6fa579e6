#include "lumo/controls/Menu.h"

#include "lumo/Box.h"
#include "lumo/Theme.h"
#include "lumo/controls/MenuItem.h"

#include <algorithm>

namespace lumo {

Menu::Menu() {
    scrim = false;
    closeOnOutsideClick = true;
    auto column = makeBox();
    column->direction = Box::Column;
    column->setPadding(6);
    column->gap = 2;
    items = column.get();
    setContent(std::move(column));
}

Menu::~Menu() = default;

Rect Menu::placePanel(const Rect& v, Size s) {
    const float w = std::min(std::max(minWidth, s.w), v.w);
    float x = anchorX;
    if (x + w > v.x + v.w) x = v.x + v.w - w;
    x = std::max(x, v.x);
    float y = anchorY + (1.0f - shown()) * 8.0f;
    if (y + s.h > v.y + v.h) y = v.y + v.h - s.h;
    y = std::max(y, v.y);
    return Rect{x, y, w, s.h};
}

void Menu::paintPanel(Renderer& r, const Theme& theme) {
    const float radius = theme.metricOr("radius", 10);
    const float cx = panel.x + panel.w / 2, cy = panel.y + panel.h / 2;
    r.fillRoundedRect(cx, cy + 3, panel.w + 6, panel.h + 6, radius + 2, 0x3C000000, 0x3C000000);
    r.fillRoundedRect(cx, cy, panel.w, panel.h, radius, theme.colorOr("surface", 0xFF44312E),
                      theme.colorOr("surfaceAlt", 0xFF382826));
}

Widget* Menu::addItem(std::string label, std::function<void()> action, IconPainter icon) {
    auto row = std::make_unique<MenuItem>(std::move(label), nullptr, std::move(icon));
    row->action = [this, action = std::move(action)] {
        if (action) action();
        close();
    };
    return items->addChild(std::move(row));
}

std::unique_ptr<Menu> makeMenu() { return std::make_unique<Menu>(); }

} // namespace lumo
