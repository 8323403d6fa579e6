// Where the parts of the main window lie: read from the widgets the last layout placed, so nothing is kept that
// could go stale. A part that is hidden (it or a column holding it), or not laid out yet, has no rectangle.
#include "shell/AppShell.h"

#include "lumo/Box.h"
#include "lumo/Widget.h"

#include <string>

namespace ovrin {

namespace {

std::optional<lumo::Rect> shownBounds(const lumo::Widget* w) {
    if (!w) return std::nullopt;
    for (const lumo::Widget* p = w; p; p = p->parent)
        if (!p->visible) return std::nullopt;
    // A split lays a hidden pane out empty, and a scene built since the last frame has not been laid out at all.
    if (w->bounds.w <= 0 || w->bounds.h <= 0) return std::nullopt;
    return w->bounds;
}

// The menu strip's title with this text: a button-like widget anywhere under the strip's host.
lumo::Widget* findTitle(lumo::Widget* w, const std::string& text) {
    if (!w || !w->visible) return nullptr;
    if (w->role() == lumo::RoleButton && w->text() == text) return w;
    for (auto& c : w->children)
        if (lumo::Widget* hit = findTitle(c.get(), text)) return hit;
    return nullptr;
}

} // namespace

std::optional<lumo::Rect> AppShell::areaBounds(ShellArea area) const {
    if (!sceneReady_) return std::nullopt;
    switch (area) {
    case ShellArea::Sidebar:
        // The flag first: the column follows it only at the next frame.
        return sidebarVisible ? shownBounds(sidebarColumn_) : std::nullopt;
    case ShellArea::TabArea:
        return shownBounds(centerColumn_);
    case ShellArea::ActivityLog:
        return activityLogVisible ? shownBounds(activityLogHost_) : std::nullopt;
    case ShellArea::MenuFile:
        return shownBounds(findTitle(menuStripHost_, "File"));
    }
    return std::nullopt;
}

} // namespace ovrin
