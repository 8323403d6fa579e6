/*
 * Shows a column of rows in a floating panel and manages chains of submenus, each a Menu in its
 * own Context layer. parent_ and submenu_ link neighbours with plain pointers that own nothing, so
 * closing or destroying either side must clear the other's. update opens and closes submenus as
 * the hovered row changes, letsInputThrough keeps the parent panels reachable under a submenu, and
 * picking a row or pressing outside closes the chain from its root.
 */
#include "lumo/controls/Menu.h"

#include "lumo/Box.h"
#include "lumo/Context.h"
#include "lumo/Theme.h"
#include "lumo/controls/MenuItem.h"

#include <algorithm>

namespace lumo {

namespace {

// Edges count as inside, but a rectangle without area contains nothing, not even its own corner.
bool inside(const Rect& r, float x, float y) {
    return r.w > 0 && r.h > 0 && x >= r.x && y >= r.y && x <= r.right() && y <= r.bottom();
}

} // namespace

Menu::Menu() {
    scrim = false;
    closeOnOutsideClick = true;
    auto column = makeBox();
    column->direction = Box::Column;
    column->setPadding(6);
    column->gap = 2;
    // The pointer is taken before the move hands the column to the overlay.
    items = column.get();
    setContent(std::move(column));
}

Menu::~Menu() {
    // Either end of the chain may go first (a closed layer is removed alone; clearing the stack takes all).
    if (parent_ && parent_->submenu_ == this) {
        parent_->submenu_ = nullptr;
        parent_->submenuRow_ = nullptr;
    }
    if (submenu_) submenu_->parent_ = nullptr;
}

Rect Menu::placePanel(const Rect& v, Size s) {
    const float w = std::min(std::max(minWidth, s.w), v.w);
    float x = anchorX;
    // A submenu flips to the left of its parent: with the view ending at 600, anchorX 460, width
    // 180 and flipRightEdge 300, 640 overflows and x becomes 120. A negative flipRightEdge means
    // the panel slides back to the view's right edge instead.
    if (x + w > v.x + v.w) x = flipRightEdge >= 0 ? flipRightEdge - w : v.x + v.w - w;
    x = std::clamp(x, v.x, std::max(v.x, v.x + v.w - w));
    // The panel starts 8 pixels low and rises into place as shown() reaches 1.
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

void Menu::layout(Renderer& r, const Rect& rect) {
    // One checkable row gives every row a mark column, so the labels line up. This is settled
    // before the base layout places the rows.
    bool marks = false;
    for (auto& c : items->children)
        if (auto* row = dynamic_cast<MenuItem*>(c.get()); row && row->checkable) marks = true;
    for (auto& c : items->children)
        if (auto* row = dynamic_cast<MenuItem*>(c.get())) row->markColumn = marks;
    Overlay::layout(r, rect);
}

void Menu::update(float dt) {
    if (state == Closing || state == Closed) {
        closeSubmenu();
    } else {
        // Moving onto another row closes the open submenu; onto a row with one opens it.
        MenuItem* hoveredRow = nullptr;
        for (auto& c : items->children)
            if (c->hovered) hoveredRow = dynamic_cast<MenuItem*>(c.get());
        // Acting only on a change keeps a resting pointer from closing a submenu opened another
        // way. Moving off all rows leaves the submenu open, so the pointer can travel into it.
        if (hoveredRow != lastHovered_) {
            lastHovered_ = hoveredRow;
            if (hoveredRow && hoveredRow != submenuRow_) {
                closeSubmenu();
                if (hoveredRow->submenu) openSubmenu(hoveredRow);
            }
        }
    }
    Overlay::update(dt);
}

bool Menu::letsInputThrough(float x, float y) const {
    // A menu on its way out never stands between the pointer and the one replacing it.
    if (state == Closing) return true;
    if (Overlay::letsInputThrough(x, y) || inside(passZone, x, y)) return true;
    if (inside(panel, x, y)) return false;
    // Walks up the chain, so the rows of any ancestor's panel still get the pointer while this
    // layer lies above them.
    return parent_ && (inside(parent_->panel, x, y) || parent_->letsInputThrough(x, y));
}

void Menu::pressedOutside() {
    if (closeOnOutsideClick) closeAll();
}

MenuItem* Menu::addItem(std::string label, std::function<void()> action, IconPainter icon) {
    auto row = std::make_unique<MenuItem>(std::move(label), nullptr, std::move(icon));
    // The chain closes before the action runs. The running action is held by a row of this menu,
    // so close() must not destroy the menu on the spot.
    row->action = [this, action = std::move(action)] {
        closeAll();
        if (action) action();
    };
    return static_cast<MenuItem*>(items->addChild(std::move(row)));
}

Widget* Menu::addSeparator() { return items->addChild(std::make_unique<MenuSeparator>()); }

MenuItem* Menu::addSubmenu(std::string label, std::function<void(Menu&)> fill) {
    auto row = std::make_unique<MenuItem>(std::move(label), nullptr, IconPainter{});
    row->submenu = std::move(fill);
    return static_cast<MenuItem*>(items->addChild(std::move(row)));
}

Menu* Menu::openSubmenu(MenuItem* row) {
    Context* ctx = Context::current();
    if (!ctx || !row || !row->submenu || !row->enabled()) return nullptr;
    if (submenuRow_ == row && submenu_) return submenu_;
    closeSubmenu();
    auto sub = makeMenu();
    sub->parent_ = this;
    sub->anchorX = row->bounds.right();
    // Subtracting the top padding lines up the first rows: a row at 100 with padding 6 puts the
    // panel at 94 and its first row at 100.
    sub->anchorY = row->bounds.y - items->paddingTop;
    sub->flipRightEdge = panel.x;
    sub->passZone = passZone;
    // The rows are filled in before the layer is added, while sub still owns the menu.
    row->submenu(*sub);
    submenu_ = sub.get();
    submenuRow_ = row;
    ctx->addLayer(std::move(sub));
    return submenu_;
}

void Menu::focusFirstRow() {
    Context* ctx = Context::current();
    if (!ctx) return;
    for (auto& c : items->children) {
        auto* row = dynamic_cast<MenuItem*>(c.get());
        if (row && row->enabled()) {
            ctx->focusOnTopLayer(row);
            return;
        }
    }
}

void Menu::closeSubmenuToItsRow() {
    // Saved first, because closeSubmenu clears submenuRow_.
    MenuItem* row = submenuRow_;
    closeSubmenu();
    if (Context* ctx = Context::current(); ctx && row) ctx->setFocus(row);
}

void Menu::closeSubmenu() {
    if (!submenu_) return;
    Menu* sub = submenu_;
    // The links are cut on both sides before anything closes, so neither menu refers to the other
    // afterwards. The recursion then closes the deepest submenu first.
    submenu_ = nullptr;
    submenuRow_ = nullptr;
    sub->parent_ = nullptr;
    sub->closeSubmenu();
    sub->close();
}

void Menu::closeAll() {
    // Starting from the root lets a row at any depth dismiss the whole chain.
    Menu* root = this;
    while (root->parent_) root = root->parent_;
    root->closeSubmenu();
    root->close();
}

std::unique_ptr<Menu> makeMenu() { return std::make_unique<Menu>(); }

} // namespace lumo
