/*
 * Implements the default behaviour of a tree node: walks that pass measuring, layout, updates,
 * painting and hit tests down to the children, and neutral event handlers for subclasses to
 * override. Layout stores the bounds that painting and hit testing read, so it has to come before
 * them. Apart from the hover lookup and teardown, the downward walks skip an invisible child
 * together with its subtree.
 */
#include "lumo/Widget.h"

#include "lumo/Renderer.h"

#include <algorithm>
#include <cassert>

namespace lumo {

Widget::~Widget() {
    // Children go first and in order, so a child's destructor still sees its parent intact.
    for (auto& c : children) c.reset();
}

Size Widget::measure(Renderer& r, float availW, float availH) {
    Size s;
    for (auto& c : children) {
        if (!c->visible) continue;
        const Size cs = c->measure(r, availW, availH);
        // Children share one area instead of being stacked, so the largest width and the largest
        // height win: 50x20 and 30x40 give 50x40.
        s.w = std::max(s.w, cs.w);
        s.h = std::max(s.h, cs.h);
    }
    if (width >= 0) s.w = width;
    if (height >= 0) s.h = height;
    return s;
}

void Widget::layout(Renderer& r, const Rect& rect) {
    bounds = rect;
    for (auto& c : children) {
        // A skipped child keeps its previous bounds until a layout finds it visible again.
        if (!c->visible) continue;
        c->layout(r, Rect{rect.x + c->marginLeft, rect.y + c->marginTop, rect.w - c->marginLeft - c->marginRight,
                          rect.h - c->marginTop - c->marginBottom});
    }
}

std::string Widget::tooltipAt(float, float) const { return tooltip; }

void Widget::update(float dt) {
    for (auto& c : children)
        if (c->visible) c->update(dt);
}

bool Widget::isAnimating() {
    for (auto& c : children)
        if (c->visible && c->isAnimating()) return true;
    return false;
}

uint64_t Widget::frameDueMs() {
    // The largest uint64_t is the neutral start for a minimum, and it is returned unchanged when
    // no visible child has a due time.
    uint64_t due = kNever;
    for (auto& c : children)
        if (c->visible) due = std::min(due, c->frameDueMs());
    return due;
}

void Widget::paintTree(Renderer& r, const Theme& theme) {
    if (!visible) return;
    if (!r.outsidePaintArea(bounds)) paint(r, theme);
    // Children are visited even when this widget lies outside the paint area, because their bounds
    // may reach beyond it.
    for (auto& c : children) c->paintTree(r, theme);
}

void Widget::paint(Renderer&, const Theme&) {}
bool Widget::onMouseDown(float, float, int, bool, bool) { return false; }
bool Widget::onMouseUp(float, float, int) { return false; }
void Widget::onMouseDrag(float, float) {}
void Widget::onClick() {}
bool Widget::onWheel(float, float) { return false; }
bool Widget::onKey(int, bool, bool, bool) { return false; }
void Widget::onTextInput(const char*) {}
void Widget::onTextEditing(const char*) {}
void Widget::onFocusChanged(bool) {}
int Widget::cursor() { return 0; }
int Widget::cursorAt(float, float) { return cursor(); }
bool Widget::wantsTextInput() { return false; }
Rect Widget::textInputRect() { return bounds; }
int Widget::role() { return RoleNone; }
std::string Widget::text() { return {}; }

Widget* Widget::addChild(std::unique_ptr<Widget> child) {
    assert(child && "addChild needs a widget");
    child->parent = this;
    children.push_back(std::move(child));
    return children.back().get();
}

void Widget::clearChildren() {
    // Each slot is emptied in place before the vector shrinks, so a child's destructor can still
    // walk the parent's list; the slots before it are null by then.
    for (auto& c : children) c.reset();
    children.clear();
}

Widget* Widget::hitTest(Widget* w, float x, float y) {
    if (!w || !w->visible) return nullptr;
    const Rect& b = w->bounds;
    // This also ends the search for the children, so a part of a child that sticks out of its
    // parent cannot be hit.
    if (x < b.x || y < b.y || x > b.right() || y > b.bottom()) return nullptr;
    for (auto it = w->children.rbegin(); it != w->children.rend(); ++it)
        if (Widget* hit = hitTest(it->get(), x, y)) return hit;
    return w->hitTestable ? w : nullptr;
}

void Widget::collectFocusable(std::vector<Widget*>& out) {
    if (!visible) return;
    if (focusable) out.push_back(this);
    for (auto& c : children) c->collectFocusable(out);
}

bool Widget::containsHovered() const {
    if (hovered) return true;
    return std::any_of(children.begin(), children.end(), [](const auto& c) { return c->containsHovered(); });
}

bool Widget::isInside(const Widget* w) const {
    for (const Widget* p = this; p; p = p->parent)
        if (p == w) return true;
    return false;
}

Widget* addWidget(Widget& parent) { return parent.addChild(std::make_unique<Widget>()); }

} // namespace lumo
