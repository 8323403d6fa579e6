// The shell's status bar and its power statistics card.
#include "shell/AppShell.h"

#include "app/SidebarPane.h"
#include "lumo/Context.h"
#include "lumo/controls/Overlay.h"
#include "shell/PowerStatsModel.h"
#include "shell/ShellStatusBar.h"
#include "shell/StatsOverlay.h"

namespace ovrin {

// Keeps a plain pointer, so the holder must outlive the bar built from it. Once a scene exists the
// whole root is built again; before that the pointer is just stored.
void AppShell::setStatusBar(StatusBar* statusBar) {
    statusBar_ = statusBar;
    if (sceneReady_) context_.setRoot(buildScene());
}

std::unique_ptr<lumo::Widget> AppShell::buildStatusBar() {
    auto bar = std::make_unique<ShellStatusBar>(*statusBar_);
    // A click on the tunnels or transfers segment shows that sidebar pane, once it exists.
    bar->onTunnelsClick = [this] {
        // The pane is looked up at the click and not when the bar is built, so panes set or
        // replaced later are still found.
        if (SidebarPane* pane = sidebarPanes_[kTunnelsPane]; pane && pane->requestShow) pane->requestShow();
    };
    bar->onTransfersClick = [this] {
        if (SidebarPane* pane = sidebarPanes_[kTransfersPane]; pane && pane->requestShow) pane->requestShow();
    };
    statusBarWidget_ = bar.get();
    return bar;
}

// Keeps the card in step with powerStats->visible. The pointer may also have been cleared by
// dropLayerPointers; while the flag is still on, the next frame then opens a new card.
void AppShell::powerStatsPreFrame() {
    if (!powerStats) return;
    if (!powerStats->visible) {
        if (statsOverlay_) statsOverlay_->close();
        statsOverlay_ = nullptr;
        return;
    }
    // Refreshed before the card is built, so a new card starts from the current snapshot. The
    // result matters only to a card already open, which is rebuilt just when the snapshot is
    // fresh.
    const bool fresh = powerStats->refreshSnapshot();
    if (!statsOverlay_) {
        auto overlay = std::make_unique<StatsOverlay>();
        overlay->setContent(buildStatsCard(*powerStats));
        statsOverlay_ = context_.addLayer(std::move(overlay));
        return;
    }
    if (!fresh) return;
    context_.clearChildren(*statsOverlay_);
    // The old card goes with the cleared children, so its pointer is dropped before the new one is
    // set.
    statsOverlay_->content = nullptr;
    statsOverlay_->setContent(buildStatsCard(*powerStats));
}

namespace {

// Depth first, a parent before its children; an invisible widget hides its whole subtree. Texts
// "A", "" and "B" give "A | B".
void collectTexts(lumo::Widget& w, std::string& out) {
    if (!w.visible) return;
    if (std::string t = w.text(); !t.empty()) {
        if (!out.empty()) out += " | ";
        out += t;
    }
    for (auto& c : w.children) collectTexts(*c, out);
}

} // namespace

std::string AppShell::statusBarText() const {
    std::string out;
    if (statusBarWidget_) collectTexts(*statusBarWidget_, out);
    return out;
}

std::string AppShell::statsCardText() const {
    std::string out;
    if (statsOverlay_ && statsOverlay_->content) collectTexts(*statsOverlay_->content, out);
    return out;
}

} // namespace ovrin
