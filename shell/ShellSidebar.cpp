// The shell's sidebar: a strip of the panes that exist over the active pane's content, switched by the strip or
// by a pane asking to be shown.
#include "shell/AppShell.h"

#include "app/SidebarPane.h"
#include "lumo/Box.h"
#include "lumo/Context.h"
#include "lumo/controls/Overlay.h"
#include "shell/PassThroughOverlay.h"
#include "shell/SidebarTabBar.h"

#include <algorithm>

namespace ovrin {

void AppShell::setSidebarPanes(SidebarPane* connections, SidebarPane* tunnels, SidebarPane* keys,
                               SidebarPane* transfers) {
    SidebarPane* panes[kSidebarPaneCount] = {connections, tunnels, keys, transfers};
    sidebarStrip_.clear();
    for (int i = 0; i < kSidebarPaneCount; ++i) {
        sidebarPanes_[i] = panes[i];
        if (!panes[i]) continue;
        sidebarStrip_.push_back(i);
        // A pane asking to be shown brings a hidden sidebar back with it.
        panes[i]->requestShow = [this, i] {
            sidebarVisible = true;
            switchSidebarPane(i, true);
        };
    }
    sidebarPanesSet_ = !sidebarStrip_.empty();
    if (sidebarPanesSet_ && !sidebarPanes_[activeSidebarPane_]) activeSidebarPane_ = sidebarStrip_.front();
    if (sceneReady_) context_.setRoot(buildScene());
}

std::unique_ptr<lumo::Widget> AppShell::buildSidebar() {
    sidebarDirty_ = false;
    auto column = lumo::makeBox();
    column->flex = 1;
    column->setPadding(8);
    column->gap = 6;
    auto bar = std::make_unique<SidebarTabBar>();
    bar->textScale = 1.05f;
    for (int index : sidebarStrip_) bar->titles.push_back(sidebarPanes_[index]->title());
    bar->selected = static_cast<int>(std::find(sidebarStrip_.begin(), sidebarStrip_.end(), activeSidebarPane_) -
                                     sidebarStrip_.begin());
    bar->onSelect = [this](int stripIndex) {
        if (stripIndex >= 0 && stripIndex < static_cast<int>(sidebarStrip_.size()))
            switchSidebarPane(sidebarStrip_[stripIndex], false);
    };
    sidebarTabBar_ = bar.get();
    column->addChild(std::move(bar));
    auto host = lumo::makeBox();
    host->flex = 1;
    host->height = 0;
    sidebarHost_ = host.get();
    column->addChild(std::move(host));
    rebuildSidebarContent();
    return column;
}

void AppShell::rebuildSidebarContent() {
    if (!sidebarHost_) return;
    SidebarPane* pane = sidebarPanes_[activeSidebarPane_];
    if (!pane) return;
    context_.clearChildren(*sidebarHost_);
    auto content = pane->buildContent(context_);
    content->flex = 1;
    sidebarHost_->addChild(std::move(content));
}

void AppShell::switchSidebarPane(int index, bool fromRequest) {
    if (index < 0 || index >= kSidebarPaneCount || !sidebarPanes_[index]) return;
    if (fromRequest && index == activeSidebarPane_) return;
    // Menus and pop-overs of the old pane point into widgets about to go; every layer goes with them.
    context_.clearLayers();
    dropLayerPointers();
    activeSidebarPane_ = index;
    sidebarDirty_ = true;
    sidebarPanes_[index]->onActivated();
    if (fromRequest && sidebarTabBar_) {
        const auto at = std::find(sidebarStrip_.begin(), sidebarStrip_.end(), index);
        sidebarTabBar_->selected = static_cast<int>(at - sidebarStrip_.begin());
    }
}

void AppShell::sidebarPreFrame() {
    if (!sidebarPanesSet_) return;
    // Hidden, the sidebar gives the centre its space; nothing in it may keep the focus or the hover.
    if (sidebarColumn_ && sidebarColumn_->visible != sidebarVisible) {
        if (!sidebarVisible) context_.forgetWidget(sidebarColumn_);
        sidebarColumn_->visible = sidebarVisible;
    }
    SidebarPane* pane = sidebarPanes_[activeSidebarPane_];
    pane->update(context_);
    if (context_.captured() || sidebarBlocked()) return;
    if (pane->takeDirty() || sidebarDirty_) {
        rebuildSidebarContent();
        sidebarDirty_ = false;
    }
}

bool AppShell::sidebarBlocked() const {
    const auto& layers = context_.layers();
    for (auto it = layers.rbegin(); it != layers.rend(); ++it) {
        if (!(*it)->capturesInput || (*it)->isClosed()) continue;
        // A pass-through layer blocks only while some layer is not one.
        return !(*it)->passThrough || static_cast<int>(layers.size()) > PassThroughOverlay::liveCount();
    }
    return false;
}

void AppShell::dropLayerPointers() {
    for (lumo::Overlay** slot : {&closeTabDialog_, &vpnDialog_, &ppkDialog_, &quitDialog_, &resetLayoutDialog_,
                                 &aboutDialog_, &broadcastQuestion_, &statsOverlay_})
        *slot = nullptr;
    toastOverlay_ = nullptr;
    ppkPassphrase_ = nullptr;
    ppkError_ = nullptr;
    if (passwordPromptShown_) {
        passwordPrompt_ = {};
        passwordPromptShown_ = false;
    }
}

} // namespace ovrin
