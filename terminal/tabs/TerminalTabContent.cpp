/*
 * Turns a tab's split tree into widgets and keeps them in step with it. Building leaves behind one
 * record per leaf with content and a signature of the tree. Later refreshes, hit tests and divider
 * moves first compare that signature with the tree's present one and do nothing when they differ,
 * because the raw pointers they hold could then refer to nodes or leaves that are gone. While it
 * matches, changed leaves are refreshed one by one inside their host boxes.
 */
#include "terminal/tabs/TerminalTabContent.h"

#include "app/PanePluginViewData.h"
#include "lumo/Box.h"
#include "lumo/Context.h"
#include "lumo/controls/PlaceholderPane.h"
#include "lumo/controls/SplitLayout.h"
#include "terminal/tabs/PaneHostBox.h"
#include "terminal/tabs/TabHostContext.h"
#include "terminal/tabs/TabManager.h"
#include "terminal/tabs/TerminalPane.h"
#include "terminal/tabs/TerminalPaneContent.h"
#include "terminal/view/PluginPanelView.h"
#include "terminal/view/ShellTerminalView.h"
#include "terminal/view/TerminalWithPanel.h"

#include <algorithm>

namespace ovrin {

namespace {

constexpr lumo::Color kPlaceholderBackground = 0xff1c1614;

// Writes the tree's shape and pane ids, parents before children: a Stacked split of panes 1 and 2
// gives "(HL1,L2)". Ratios are left out, so dragging a divider does not make the built widgets
// count as stale.
void appendSignature(const SplitNode* node, std::string& out) {
    if (!node) return;
    if (node->isLeaf()) {
        if (node->content) out += "L" + std::to_string(node->content->paneId());
        return;
    }
    out += node->orientation == SplitNode::Stacked ? "(H" : "(V";
    appendSignature(node->first.get(), out);
    out += ",";
    appendSignature(node->second.get(), out);
    out += ")";
}

} // namespace

TerminalTabContent::TerminalTabContent(TabManager* tabManager_, FontManager* fonts_, SettingsManager* settings_,
                                       std::string title_, std::string color_)
    : tabManager(tabManager_), fonts(fonts_), settings(settings_), baseTitle(std::move(title_)),
      color(std::move(color_)) {}

TerminalTabContent::~TerminalTabContent() = default;

const char* TerminalTabContent::stateSuffix() const {
    if (!root) return "";
    bool reconnecting = false, failed = false, disconnected = false;
    root->forEachTerminalPane([&](TerminalPane& p) {
        reconnecting |= p.state == TerminalPane::ReconnectPending;
        failed |= p.state == TerminalPane::ReconnectFailed;
        disconnected |= p.state == TerminalPane::Disconnected;
    });
    // One suffix stands for all panes of the tab, so the flags are gathered first and ranked here:
    // a pending reconnect hides a failed one, which hides a plain disconnect.
    if (reconnecting) return " (reconnecting...)";
    if (failed) return " (failed)";
    if (disconnected) return " (disconnected)";
    return "";
}

std::string TerminalTabContent::title() const { return baseTitle + stateSuffix(); }

bool TerminalTabContent::hasActiveSession() const {
    bool live = false;
    if (root) root->forEachTerminalPane([&](TerminalPane& p) { live |= p.connected; });
    // Other kinds of leaf are asked only when no terminal is connected.
    if (live || !root) return live;
    std::vector<IPaneContent*> all;
    root->collectLeaves(all);
    for (IPaneContent* leaf : all)
        if (leaf && leaf->kind() != IPaneContent::Terminal && leaf->isActive()) return true;
    return false;
}

std::string TerminalTabContent::sceneSignature() const {
    if (!root) return "empty";
    std::string out;
    appendSignature(root.get(), out);
    return out;
}

std::unique_ptr<lumo::Widget> TerminalTabContent::build(TabHostContext& ctx) {
    // Both lists hold raw pointers to widgets of an earlier build, so they are emptied before
    // buildPaneTree fills them again.
    terminalViews.clear();
    leaves.clear();
    auto widget = buildPaneTree(root.get(), ctx);
    builtSignature = sceneSignature();
    return widget;
}

std::unique_ptr<lumo::Widget> TerminalTabContent::buildPaneTree(SplitNode* node, TabHostContext& ctx) {
    if (!node) {
        auto placeholder = std::make_unique<PlaceholderPane>("Terminal", kPlaceholderBackground);
        placeholder->flex = 1;
        return placeholder;
    }
    if (node->isLeaf()) {
        auto box = std::make_unique<PaneHostBox>();
        box->flex = 1;
        box->height = 0;
        IPaneContent* content = node->content.get();
        const uint32_t id = content ? content->paneId() : 0;
        const bool notTerminal = content && content->kind() != IPaneContent::Terminal;
        // Captures the pane id and not the content, so a later call does not reach into a leaf
        // that has been removed. A tab with a single leaf shows no focus, as there is nothing to
        // tell it apart from.
        box->showFocus = [this, id, notTerminal] {
            return notTerminal && id == focusedPaneId && root && root->leafCount() > 1;
        };
        if (content) {
            PluginPanelView* panel = nullptr;
            box->addChild(buildLeaf(*content, ctx, &panel));
            // The raw box pointer stays good after the return below: moving a unique_ptr passes on
            // ownership and leaves the object where it is.
            leaves.push_back({box.get(), content, content->sceneSignature(), panel});
        }
        return box;
    }
    auto split = std::make_unique<SplitLayout>();
    split->orientation = node->orientation;
    split->flex = 1;
    split->addPane(buildPaneTree(node->first.get(), ctx), node->ratio, 80);
    split->addPane(buildPaneTree(node->second.get(), ctx), 1.0f - node->ratio, 80);
    split->onRatiosChanged = [this, node](const std::vector<float>& sizes) {
        // The node is a raw pointer into the tree, so the signature is checked before it is
        // touched. Sizes are stored as the first one's share of the sum: 300 and 100 give 0.75. A
        // sum of 0 keeps the old ratio.
        if (sceneSignature() != builtSignature || sizes.size() != 2) return;
        const float sum = sizes[0] + sizes[1];
        if (sum > 0) node->setRatio(sizes[0] / sum);
    };
    return split;
}

std::unique_ptr<lumo::Widget> TerminalTabContent::buildLeaf(IPaneContent& content, TabHostContext& ctx,
                                                           PluginPanelView** panelOut) {
    auto* terminal = dynamic_cast<TerminalPaneContent*>(&content);
    if (!terminal) {
        // A file browser builds its own widgets.
        if (auto widget = content.buildWidget(ctx)) return widget;
    }
    if (!terminal || !terminal->pane) {
        auto placeholder = std::make_unique<PlaceholderPane>("Unsupported pane", kPlaceholderBackground);
        placeholder->flex = 1;
        return placeholder;
    }
    const uint32_t id = terminal->pane->paneId;
    auto view = std::make_unique<ShellTerminalView>(id, fonts, tabManager, settings, ctx.theme);
    view->flex = 1;
    if (ctx.openPaneMenu) {
        // Copied out of ctx, so the handler does not need ctx to outlive this call.
        auto open = ctx.openPaneMenu;
        view->onContextMenu = [open, id](float x, float y) { open(id, x, y); };
    }
    view->onCopied = ctx.notifyCopied;
    // Noted before the view is moved into TerminalWithPanel below, after which the local pointer
    // is empty.
    terminalViews.push_back(view.get());

    // The panel's callbacks capture the manager and the pane id, not this tab or the pane. Without
    // a manager the name falls back to the plug-in id and a toggle does nothing.
    TabManager* manager = tabManager;
    auto panel = std::make_unique<PluginPanelView>(
        [manager](const std::string& pluginId) { return manager ? manager->pluginDisplayName(pluginId) : pluginId; },
        [manager, id](const std::string& pluginId) {
            if (manager) manager->togglePluginPanel(id, pluginId);
        });
    if (terminal->pane->pluginViewData) panel->sync(*terminal->pane->pluginViewData, ctx.context, true);
    auto both = std::make_unique<TerminalWithPanel>(std::move(view), std::move(panel));
    both->flex = 1;
    *panelOut = both->panel();
    return both;
}

void TerminalTabContent::updatePluginPanel(LeafRecord& leaf, TabHostContext& ctx) {
    auto* terminal = dynamic_cast<TerminalPaneContent*>(leaf.content);
    if (!leaf.panel || !terminal || !terminal->pane || !terminal->pane->pluginViewData) return;
    const std::string now = terminal->sceneSignature();
    const bool openSetChanged = now != leaf.sceneSignature;
    leaf.sceneSignature = now;
    // Runs on every update, even with the same panels open; the flag tells the panel whether the
    // open set differs from the last one recorded.
    leaf.panel->sync(*terminal->pane->pluginViewData, ctx.context, openSetChanged);
}

void TerminalTabContent::update(TabHostContext& ctx) {
    if (sceneSignature() != builtSignature) return;
    for (auto& leaf : leaves) {
        if (!leaf.box || !leaf.content) continue;
        if (leaf.content->kind() == IPaneContent::Terminal && leaf.panel) {
            updatePluginPanel(leaf, ctx);
            continue;
        }
        // The content updates first, so that a change it makes shows in the signature read next.
        if (leaf.content->kind() != IPaneContent::Terminal) leaf.content->update();
        const std::string now = leaf.content->sceneSignature();
        if (now == leaf.sceneSignature) continue;
        // The context has to let go of the box's widgets while they still exist, so this comes
        // before clearChildren.
        if (ctx.context) ctx.context->forgetWidget(leaf.box);
        leaf.box->clearChildren();
        const uint32_t id = leaf.content->paneId();
        std::erase_if(terminalViews, [id](ShellTerminalView* v) { return v->paneId() == id; });
        // buildLeaf sets the panel only for a terminal leaf with a pane, so the old pointer must
        // not be left standing.
        leaf.panel = nullptr;
        leaf.box->addChild(buildLeaf(*leaf.content, ctx, &leaf.panel));
        leaf.content->sceneBuilt();
        // Stores the signature read before the rebuild, so a change made while building shows as a
        // difference on the next update.
        leaf.sceneSignature = now;
    }
}

void TerminalTabContent::sceneBuilt() {
    for (auto& leaf : leaves)
        if (leaf.content && leaf.content->kind() != IPaneContent::Terminal) leaf.content->sceneBuilt();
}

void TerminalTabContent::deactivate() {
    // Overlays are closed while the records still lead to the contents. Once the lists are empty,
    // update and paneAtPoint find no leaf, even if the signature still matches.
    for (auto& leaf : leaves)
        if (leaf.content) leaf.content->closeOverlay();
    leaves.clear();
    terminalViews.clear();
}

TerminalPane* TerminalTabContent::focusedPane() const { return root ? root->findPane(focusedPaneId) : nullptr; }

// Returns 0 when no leaf is hit or the tree has changed since the build. Edges count as inside, so
// a point on a border shared by two leaves goes to the one recorded first, which is the split's
// first child.
uint32_t TerminalTabContent::paneAtPoint(float x, float y) const {
    if (sceneSignature() != builtSignature) return 0;
    for (const auto& leaf : leaves) {
        if (!leaf.box || !leaf.content) continue;
        const auto& b = leaf.box->bounds;
        if (x >= b.x && x <= b.x + b.w && y >= b.y && y <= b.y + b.h) return leaf.content->paneId();
    }
    return 0;
}

} // namespace ovrin
