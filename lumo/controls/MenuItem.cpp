#include "lumo/controls/MenuItem.h"

#include "lumo/Theme.h"

namespace lumo {

MenuItem::MenuItem(std::string label, std::function<void()> action, IconPainter icon)
    : label(std::move(label)), action(std::move(action)), icon(std::move(icon)) {
    focusable = true;
}

MenuItem::~MenuItem() = default;

Size MenuItem::measure(Renderer& r, float, float) {
    return Size{r.measureText(scale, label.c_str()).w + 28.0f + (icon ? 24.0f : 0.0f), lineHeight(scale) + 12.0f};
}

void MenuItem::paint(Renderer& r, const Theme& theme) {
    const Rect& b = bounds;
    if (hovered || focused) {
        const Color a = withAlpha(theme.colorOr("accent", 0xFFCD7E60), 60);
        r.fillRoundedRect(b.x + b.w / 2, b.y + b.h / 2, b.w - 6, b.h - 2, 6, a, a);
    }
    const Color textColor = theme.colorOr("text", 0xFFF2E5E2);
    float textX = b.x + 12;
    if (icon) {
        icon(r, b.x + 16, b.y + b.h / 2, textColor);
        textX = b.x + 34;
    }
    r.drawText(textX, b.y + (b.h - lineHeight(scale)) / 2, scale, textColor, label.c_str());
}

void MenuItem::onClick() {
    if (action) action();
}

} // namespace lumo
