#pragma once

#include "terminal/tabs/ITabContent.h"
#include "terminal/tabs/SplitNode.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ovrin {

class FontManager;
class PaneHostBox;
class PluginPanelView;
class SettingsManager;
class ShellTerminalView;
class TabManager;
struct TerminalPane;

// A terminal tab: its split tree of panes, the focused pane, its title with the sessions' state, and the widgets
// of the tree (a split layout per inner node, a host box with a terminal view per leaf).
class TerminalTabContent final : public ITabContent {
public:
    struct LeafRecord {
        PaneHostBox* box = nullptr;
        IPaneContent* content = nullptr;
        std::string sceneSignature;
        // A terminal leaf's plug-in panels, beside its view.
        PluginPanelView* panel = nullptr;
    };

    TerminalTabContent(TabManager* tabManager, FontManager* fonts, SettingsManager* settings, std::string title,
                       std::string color);
    ~TerminalTabContent() override;

    int kind() const override { return Terminal; }
    std::string title() const override;
    std::string tabColor() const override { return color; }
    bool hasActiveSession() const override;
    std::unique_ptr<lumo::Widget> build(TabHostContext& ctx) override;
    std::string sceneSignature() const override;
    void update(TabHostContext& ctx) override;
    void sceneBuilt() override;
    void activate() override {}
    void deactivate() override;

    TerminalPane* focusedPane() const;
    uint32_t paneAtPoint(float x, float y) const;
    const char* stateSuffix() const;

    TabManager* tabManager;
    FontManager* fonts;
    SettingsManager* settings;
    std::string baseTitle;
    std::string color;
    int profileId = 0;
    std::unique_ptr<SplitNode> root;
    uint32_t focusedPaneId = 0;
    std::vector<ShellTerminalView*> terminalViews;
    std::vector<LeafRecord> leaves;
    std::string builtSignature;

private:
    std::unique_ptr<lumo::Widget> buildPaneTree(SplitNode* node, TabHostContext& ctx);
    std::unique_ptr<lumo::Widget> buildLeaf(IPaneContent& content, TabHostContext& ctx, PluginPanelView** panel);
    // A terminal leaf keeps its view when only its open panels changed: the panel rebuilds its sections.
    void updatePluginPanel(LeafRecord& leaf, TabHostContext& ctx);
};

} // namespace ovrin
