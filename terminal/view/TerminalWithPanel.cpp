/*
 * Splits a pane between a terminal and its panel. Each layout asks the terminal how wide its
 * minimum columns are, lets place choose beside or folded, and tells the panel before laying it
 * out; a hidden panel leaves the terminal the whole pane.
 */
#include "terminal/view/TerminalWithPanel.h"

#include "terminal/view/PluginPanelView.h"
#include "terminal/view/ShellTerminalView.h"

#include <algorithm>

namespace ovrin {

TerminalWithPanel::Placement TerminalWithPanel::place(float paneWidth, float terminalWidth) {
    const float room = paneWidth - terminalWidth;
    // Room of exactly kMinWidth still puts the panel beside the terminal. Room beyond kWidth goes
    // to the terminal.
    if (room < PluginPanelView::kMinWidth) return {true, 0};
    return {false, std::min(room, PluginPanelView::kWidth)};
}

TerminalWithPanel::TerminalWithPanel(std::unique_ptr<ShellTerminalView> view, std::unique_ptr<PluginPanelView> panel)
    : view_(static_cast<ShellTerminalView*>(addChild(std::move(view)))),
      panel_(static_cast<PluginPanelView*>(addChild(std::move(panel)))) {}

TerminalWithPanel::~TerminalWithPanel() = default;

lumo::Size TerminalWithPanel::measure(lumo::Renderer&, float, float) {
    return {width >= 0 ? width : 0.0f, height >= 0 ? height : 0.0f};
}

void TerminalWithPanel::layout(lumo::Renderer& r, const lumo::Rect& rect) {
    bounds = rect;
    if (!panel_->visible) {
        view_->layout(r, rect);
        return;
    }
    const Placement where = place(rect.w, view_->widthForColumns(r, kMinColumns));
    panel_->setFolded(where.folded);
    if (where.folded) {
        // Capped at the pane's height so the terminal below never gets a negative one.
        const float strip = std::min(PluginPanelView::foldedHeight(), rect.h);
        panel_->layout(r, lumo::Rect{rect.x, rect.y, rect.w, strip});
        view_->layout(r, lumo::Rect{rect.x, rect.y + strip, rect.w, rect.h - strip});
        return;
    }
    view_->layout(r, lumo::Rect{rect.x, rect.y, rect.w - where.panelWidth, rect.h});
    panel_->layout(r, lumo::Rect{rect.right() - where.panelWidth, rect.y, where.panelWidth, rect.h});
}

} // namespace ovrin
