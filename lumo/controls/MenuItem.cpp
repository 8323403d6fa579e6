/*
 * Sizes and draws the rows and separators of a pop-up menu, and turns clicks and keys into
 * actions, submenus or moves between menus. A row keeps no pointer to its menu: it walks up its
 * parents when an event comes, then asks that Menu to open or close layers. Being disabled stops
 * clicks and the opening of a submenu, while the arrow keys still move the focus.
 */
#include "lumo/controls/MenuItem.h"

#include "lumo/Context.h"
#include "lumo/InputEvent.h"
#include "lumo/Theme.h"
#include "lumo/controls/Menu.h"

namespace lumo {

namespace {
int gLiveRows = 0;
constexpr float kMarkWidth = 24.0f;
constexpr float kArrowWidth = 22.0f;
} // namespace

MenuItem::MenuItem(std::string label, std::function<void()> action, IconPainter icon)
    : label(std::move(label)), action(std::move(action)), icon(std::move(icon)) {
    focusable = true;
    ++gLiveRows;
}

MenuItem::~MenuItem() { --gLiveRows; }

int MenuItem::liveCount() { return gLiveRows; }

// Focusability follows the enabled state. Focus already held is not taken away here, which is why
// paint, onClick and onKey test enabled_ themselves.
void MenuItem::setEnabled(bool on) {
    enabled_ = on;
    focusable = on;
}

Size MenuItem::measure(Renderer& r, float, float) {
    // The column is reserved even for a row with no mark of its own when markColumn is set. A row
    // with both column and arrow asks for its text width plus 28 + 24 + 22 = 74.
    const float extra = ((markColumn || icon) ? kMarkWidth : 0.0f) + (submenu ? kArrowWidth : 0.0f);
    return Size{r.measureText(scale, label.c_str()).w + 28.0f + extra, lineHeight(scale) + 12.0f};
}

void MenuItem::paint(Renderer& r, const Theme& theme) {
    const Rect& b = bounds;
    const float cy = b.y + b.h / 2;
    if ((hovered || focused) && enabled_) {
        const Color a = withAlpha(theme.colorOr("accent", 0xFFCD7E60), 60);
        r.fillRoundedRect(b.x + b.w / 2, cy, b.w - 6, b.h - 2, 6, a, a);
    }
    const Color textColor = enabled_ ? theme.colorOr("text", 0xFFF2E5E2) : theme.colorOr("textDim", 0xFFA0908C);
    float textX = b.x + 12;
    if (icon || markColumn) textX = b.x + 10 + kMarkWidth;
    // An icon takes the place of the check mark, as both are drawn around x + 16.
    if (icon) {
        icon(r, b.x + 16, cy, textColor);
    } else if (checkable && checked) {
        const float s = lineHeight(scale) * 0.18f;
        r.drawLine(b.x + 16 - s * 1.6f, cy, b.x + 16 - s * 0.4f, cy + s * 1.2f, textColor, 2.0f, 1.0f);
        r.drawLine(b.x + 16 - s * 0.4f, cy + s * 1.2f, b.x + 16 + s * 1.8f, cy - s * 1.4f, textColor, 2.0f, 1.0f);
    }
    r.drawText(textX, b.y + (b.h - lineHeight(scale)) / 2, scale, textColor, label.c_str());
    if (submenu) {
        const float x = b.right() - 14, s = lineHeight(scale) * 0.16f;
        r.drawLine(x - s, cy - s * 1.6f, x + s * 0.6f, cy, textColor, 1.5f, 1.0f);
        r.drawLine(x + s * 0.6f, cy, x - s, cy + s * 1.6f, textColor, 1.5f, 1.0f);
    }
}

Menu* MenuItem::owningMenu() const {
    // The nearest Menu above is the one holding this row; null while the row hangs in none.
    for (Widget* w = parent; w; w = w->parent)
        if (auto* m = dynamic_cast<Menu*>(w)) return m;
    return nullptr;
}

void MenuItem::onClick() {
    if (!enabled_) return;
    // A row with a submenu opens it and never runs its action.
    if (submenu) {
        if (Menu* m = owningMenu()) m->openSubmenu(this);
        return;
    }
    if (action) action();
}

bool MenuItem::onKey(int key, bool, bool, bool) {
    Context* ctx = Context::current();
    Menu* menu = owningMenu();
    switch (key) {
    case KeyUp:
    case KeyDown:
        if (ctx) ctx->moveFocus(key == KeyDown ? 1 : -1);
        return true;
    case KeyEnter:
    case KeySpace:
    case KeyRight:
        if (submenu) {
            // Opened from the keyboard, the submenu takes the focus at once.
            if (Menu* sub = menu && enabled_ ? menu->openSubmenu(this) : nullptr) sub->focusFirstRow();
            return true;
        }
        // Enter and Space on a plain row are left unhandled for the caller; only Right goes on to
        // the neighbour menu.
        if (key != KeyRight) return false;
        if (menu && menu->onSideStep) menu->onSideStep(1);
        return true;
    case KeyLeft:
        // In a submenu Left goes back to the parent's row; only a menu without a parent steps
        // sideways.
        if (menu && menu->parentMenu()) {
            menu->parentMenu()->closeSubmenuToItsRow();
        } else if (menu && menu->onSideStep) {
            menu->onSideStep(-1);
        }
        return true;
    default: return false;
    }
}

int MenuItem::role() { return checkable ? RoleToggle : RoleButton; }

std::string MenuItem::text() { return label; }

MenuSeparator::MenuSeparator() { hitTestable = false; }

MenuSeparator::~MenuSeparator() = default;

// Zero width leaves the menu's width to its rows.
Size MenuSeparator::measure(Renderer&, float, float) { return Size{0, 9}; }

void MenuSeparator::paint(Renderer& r, const Theme& theme) {
    r.fillRect(bounds.x + 10, bounds.y + bounds.h / 2, bounds.w - 20, 1,
               withAlpha(theme.colorOr("textDim", 0xFFA0908C), 70));
}

} // namespace lumo
