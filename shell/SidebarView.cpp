/*
 * Hosts up to four panes behind a strip of tabs and rebuilds just the area below the strip when
 * the active pane changes. Switches from the strip and from a pane's requestShow both end in
 * activate, which marks the content dirty; the next unblocked update then builds it. Strip
 * positions and pane indexes differ once a pane is null, and strip_ translates between them.
 */
#include "shell/SidebarView.h"

#include "lumo/Box.h"
#include "lumo/Context.h"
#include "lumo/controls/Overlay.h"
#include "shell/SidebarTabBar.h"

#include <algorithm>

namespace ovrin {

SidebarView::SidebarView(SidebarPane* connections, SidebarPane* tunnels, SidebarPane* keys, SidebarPane* transfers)
    : LumoHost("sidebar", "Sidebar", 0) {
    SidebarPane* given[kSidebarPaneCount] = {connections, tunnels, keys, transfers};
    active = true;
    for (int i = 0; i < kSidebarPaneCount; ++i) {
        panes[i] = given[i];
        if (!given[i]) continue;
        // With a null tunnels pane strip_ becomes {0, 2, 3}, so strip position 1 means pane 2.
        strip_.push_back(i);
        given[i]->requestShow = [this, i] { selectPane(i); };
    }
    if (!strip_.empty()) activePane = strip_.front();
}

SidebarView::~SidebarView() = default;

void SidebarView::selectPane(int index) {
    active = true;
    context().clearLayers();
    if (index == activePane || index < 0 || index >= kSidebarPaneCount || !panes[index]) return;
    activate(index);
    // Setting the field directly does not go through onSelect, so the pane is not activated a
    // second time.
    if (tabBar) {
        const auto at = std::find(strip_.begin(), strip_.end(), index);
        tabBar->selected = static_cast<int>(at - strip_.begin());
    }
}

void SidebarView::activate(int index) {
    activePane = index;
    contentDirty = true;
    panes[index]->onActivated();
}

std::unique_ptr<lumo::Widget> SidebarView::buildScene() {
    // fillContent below builds the active pane afresh, so an earlier request is already met.
    contentDirty = false;
    auto root = lumo::makeBox();
    root->setPadding(8);
    root->gap = 6;
    auto bar = std::make_unique<SidebarTabBar>();
    bar->textScale = 1.05f;
    for (int index : strip_) bar->titles.push_back(panes[index]->title());
    bar->selected = static_cast<int>(std::find(strip_.begin(), strip_.end(), activePane) - strip_.begin());
    bar->onSelect = [this](int stripIndex) {
        context().clearLayers();
        if (stripIndex >= 0 && stripIndex < static_cast<int>(strip_.size())) activate(strip_[stripIndex]);
    };
    tabBar = static_cast<SidebarTabBar*>(root->addChild(std::move(bar)));
    auto box = lumo::makeBox();
    box->flex = 1;
    content = static_cast<lumo::Box*>(root->addChild(std::move(box)));
    fillContent();
    return root;
}

void SidebarView::fillContent() {
    if (!content || strip_.empty()) return;
    context().clearChildren(*content);
    auto tree = panes[activePane]->buildContent(context());
    tree->flex = 1;
    content->addChild(std::move(tree));
}

bool SidebarView::inputLayerOpen() {
    const auto& layers = context().layers();
    for (auto it = layers.rbegin(); it != layers.rend(); ++it) {
        // Closed layers and those that capture no input are skipped; the first one left, from the
        // top, decides.
        if (!(*it)->capturesInput || (*it)->isClosed()) continue;
        return !(*it)->passThrough;
    }
    return false;
}

void SidebarView::update() {
    if (strip_.empty()) return;
    SidebarPane* pane = panes[activePane];
    // The pane is updated even while a layer or a mouse capture holds back the rebuild;
    // contentDirty stays set until then.
    pane->update(context());
    if (context().captured() || inputLayerOpen()) return;
    // Ask the pane first: its dirty mark is cleared by reading, and must not be read while something blocks.
    if (pane->takeDirty() || contentDirty) {
        fillContent();
        contentDirty = false;
    }
}

} // namespace ovrin
