// A terminal tab with plug-in panels in a real window: the panel beside the pane's view draws the described
// widgets, its close button closes it and stores that, a toast opens one, and a new pane of the profile opens what
// was stored. The terminal view itself is kept while panels open and close.
#include "app/Events.h"
#include "app/PanePluginViewData.h"
#include "lumo/Context.h"
#include "lumo/InputEvent.h"
#include "lumo/controls/IconButton.h"
#include "lumo/controls/Label.h"
#include "lumo/controls/Table.h"
#include "lumo/gl/GlRenderer.h"
#include "terminal/tabs/PaneHostBox.h"
#include "terminal/tabs/PluginPanelState.h"
#include "terminal/tabs/TabHostContext.h"
#include "terminal/tabs/TerminalPane.h"
#include "terminal/tabs/TerminalTabContent.h"
#include "terminal/view/PluginPanelView.h"
#include "terminal/view/ShellTerminalView.h"
#include "terminal/view/TerminalWithPanel.h"
#include "tests/lumo/gl/GlTestWindow.h"
#include "tests/terminal/tabs/TabManagerFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace ovrin {
namespace {

constexpr int kW = 1000, kH = 500;

ConnectionProfile closedPort(const std::string& name) {
    ConnectionProfile p;
    p.name = name;
    p.hostname = "127.0.0.1";
    p.port = 1;
    p.username = "nobody";
    return p;
}

// What shows under root: the hidden part of a panel (its column while folded, its strip while open) is left out.
template <class T>
void collect(lumo::Widget& root, std::vector<T*>& out) {
    if (auto* t = dynamic_cast<T*>(&root)) out.push_back(t);
    for (auto& c : root.children)
        if (c->visible) collect(*c, out);
}
template <class T>
std::vector<T*> all(lumo::Widget& root) {
    std::vector<T*> out;
    collect(root, out);
    return out;
}
bool hasLabel(lumo::Widget& root, const std::string& text) {
    for (auto* l : all<lumo::Label>(root))
        if (l->label == text) return true;
    return false;
}

void publish(PanePluginViewData& data, const std::string& id, std::vector<widget::WidgetDesc> widgets) {
    std::lock_guard lock(data.lock);
    data.widgets[id] = std::move(widgets);
    data.generation.fetch_add(1);
}

struct PanelGlTest : ::testing::Test {
    void SetUp() override {
        if (!test::hasDisplay()) GTEST_SKIP() << "no DISPLAY: start Xvfb to run GL tests";
        win = std::make_unique<test::GlTestWindow>(kW, kH);
        ASSERT_TRUE(win->ok()) << win->error();
        ASSERT_TRUE(win->renderer().loadFont(test::uiFontPath().c_str()));
        context.theme = lumo::Theme::makeDefault();
        ctx.context = &context;
        ctx.fonts = &w.fonts;
        ctx.settings = &w.settings;
        ctx.tabManager = w.tabs.get();
    }

    // Builds the active tab's widgets as the shell does.
    TerminalTabContent& buildActive() {
        TerminalTabContent* tab = w.tabs->activeTerminalTab();
        EXPECT_NE(tab, nullptr);
        context.setRoot(tab->build(ctx));
        return *tab;
    }
    // One turn of the shell: the tab's update, then a frame of the window.
    void frame(TerminalTabContent& tab) {
        tab.update(ctx);
        lumo::GlRenderer& r = win->renderer();
        r.beginFrame(0xff000000);
        context.frame(r, 0.016f, -1, -1);
        r.endFrame();
        win->capture();
    }
    void click(const lumo::Rect& b) {
        lumo::InputEvent e;
        e.x = b.x + b.w / 2;
        e.y = b.y + b.h / 2;
        e.type = lumo::InputEvent::Move;
        context.handleEvent(e);
        e.type = lumo::InputEvent::ButtonDown;
        context.handleEvent(e);
        e.type = lumo::InputEvent::ButtonUp;
        context.handleEvent(e);
    }
    PluginPanelView& panelOf(TerminalTabContent& tab) {
        EXPECT_EQ(tab.leaves.size(), 1u);
        EXPECT_NE(tab.leaves[0].panel, nullptr);
        return *tab.leaves[0].panel;
    }

    test::TabManagerWorld w;
    std::unique_ptr<test::GlTestWindow> win;
    lumo::Context context;
    TabHostContext ctx;
};

TEST_F(PanelGlTest, PanelsDrawCloseStoreAndOpenAgain) {
    const int id = w.connections.createProfile(closedPort("panels"));
    w.settings.set("views.plugin_panel_state", "{\"" + std::to_string(id) + "\":[\"sysinfo\"]}");
    w.bus.publish(Events::ConnectRequest{id});
    TerminalPane* pane = w.tabs->focusedTerminalPane();
    ASSERT_NE(pane, nullptr);
    publish(*pane->pluginViewData, "sysinfo",
            {widget::Text{"Linux 6.1.0-test"},
             widget::Table{"Disks", {{"Mount", true}, {"Use", false}}, {{"/", "41%"}, {"/home", "7%"}}},
             widget::Gauge{.label = "Memory", .value = 93}});
    publish(*pane->pluginViewData, "cpu", {widget::Text{"cpu panel"}});

    TerminalTabContent& tab = buildActive();
    frame(tab);
    if (const char* bin = std::getenv("OVRIN_BINARY_DIR")) win->writePng(std::string(bin) + "/plugin-panel-gl.png");
    PluginPanelView& panel = panelOf(tab);
    ASSERT_TRUE(panel.visible);
    EXPECT_EQ(panel.shownPlugins(), std::vector<std::string>{"sysinfo"});
    EXPECT_TRUE(hasLabel(panel, "Linux 6.1.0-test"));
    EXPECT_TRUE(hasLabel(panel, "Memory"));
    EXPECT_FALSE(hasLabel(panel, "cpu panel"));
    ASSERT_EQ(all<lumo::Table>(panel).size(), 1u);
    EXPECT_EQ(all<lumo::Table>(panel)[0]->rows.size(), 2u);

    // Beside the view, on the right, and drawn: its column holds more than its background.
    ASSERT_EQ(tab.terminalViews.size(), 1u);
    ShellTerminalView* view = tab.terminalViews[0];
    const float viewWidthWithPanel = view->bounds.w;
    EXPECT_FLOAT_EQ(panel.bounds.w, PluginPanelView::kWidth);
    EXPECT_GE(panel.bounds.x, view->bounds.x + view->bounds.w - 1);
    const lumo::Color back = win->pixel(static_cast<int>(panel.bounds.x) + 3, kH - 3);
    EXPECT_GT(win->countDifferent(static_cast<int>(panel.bounds.x) + 2, 0, kW, kH, back), 500);

    // The close button closes the panel and stores it; the view stays and takes the width back.
    auto buttons = all<IconButton>(panel);
    ASSERT_EQ(buttons.size(), 1u);
    click(buttons[0]->bounds);
    EXPECT_TRUE(loadPluginPanelState(w.settings, id).empty());
    EXPECT_EQ(w.settings.getString("views.plugin_panel_state"), "{}");
    frame(tab);
    EXPECT_FALSE(panelOf(tab).visible);
    ASSERT_EQ(tab.terminalViews.size(), 1u);
    EXPECT_EQ(tab.terminalViews[0], view);
    EXPECT_GT(view->bounds.w, viewWidthWithPanel + PluginPanelView::kWidth - 1);

    // A toast's "open_view" opens the plug-in's panel in the focused pane, with what the plug-in rendered.
    w.bus.publish(Events::PluginToastAction{"cpu", "open_view"});
    frame(tab);
    EXPECT_TRUE(panelOf(tab).visible);
    EXPECT_EQ(panelOf(tab).shownPlugins(), std::vector<std::string>{"cpu"});
    EXPECT_TRUE(hasLabel(panelOf(tab), "cpu panel"));

    // Another pane of the profile opens with the stored panel.
    w.bus.publish(Events::ConnectRequest{id});
    TerminalTabContent& second = buildActive();
    ASSERT_NE(&second, &tab);
    frame(second);
    EXPECT_TRUE(panelOf(second).visible);
    EXPECT_EQ(panelOf(second).shownPlugins(), std::vector<std::string>{"cpu"});
    EXPECT_TRUE(hasLabel(panelOf(second), "Waiting for data\xE2\x80\xA6"));  // nothing rendered there yet
}

// Beside a terminal of its own the panel takes its width; in half the window it folds to its heading above the
// terminal, which keeps its columns; the half a split makes opens without the panel.
TEST_F(PanelGlTest, APanelGivesWayToTheTerminalAndANewSplitStartsWithoutIt) {
    const int id = w.connections.createProfile(closedPort("crowded"));
    w.settings.set("views.plugin_panel_state", "{\"" + std::to_string(id) + "\":[\"sysinfo\"]}");
    w.bus.publish(Events::ConnectRequest{id});
    TerminalPane* pane = w.tabs->focusedTerminalPane();
    ASSERT_NE(pane, nullptr);
    publish(*pane->pluginViewData, "sysinfo", {widget::Text{"Linux 6.1.0-test"}});
    TerminalTabContent& tab = buildActive();
    frame(tab);
    ASSERT_EQ(tab.terminalViews.size(), 1u);
    EXPECT_FALSE(panelOf(tab).folded());
    EXPECT_FLOAT_EQ(panelOf(tab).bounds.w, PluginPanelView::kWidth);

    w.tabs->splitFocusedPane(SplitNode::SideBySide);
    TerminalTabContent& split = buildActive();
    frame(split);
    frame(split);
    ASSERT_EQ(split.leaves.size(), 2u);
    ASSERT_EQ(split.terminalViews.size(), 2u);
    PluginPanelView* kept = split.leaves[0].panel;
    PluginPanelView* fresh = split.leaves[1].panel;
    ASSERT_TRUE(kept && fresh);
    EXPECT_FALSE(fresh->visible) << "the new half opens without the panel";
    EXPECT_TRUE(loadPluginPanelState(w.settings, id).count("sysinfo")) << "and the profile keeps it for its next tab";
    ASSERT_TRUE(kept->visible);
    EXPECT_TRUE(kept->folded());
    EXPECT_TRUE(hasLabel(*kept, "sysinfo"));
    EXPECT_FALSE(hasLabel(*kept, "Linux 6.1.0-test")) << "folded, it shows its heading only";
    for (ShellTerminalView* view : split.terminalViews) {
        const int columns = static_cast<int>(view->bounds.w / view->cellWidth());
        EXPECT_GE(columns, TerminalWithPanel::kMinColumns) << "pane " << view->paneId();
    }
    EXPECT_LE(kept->bounds.bottom(), split.terminalViews[0]->bounds.y + 0.5f) << "the strip lies above its terminal";

    // The folded heading's close button closes the panel, and the terminal takes the strip's height back.
    auto buttons = all<IconButton>(*kept);
    ASSERT_FALSE(buttons.empty());
    click(buttons.back()->bounds);
    frame(split);
    EXPECT_FALSE(split.leaves[0].panel->visible);
    EXPECT_FLOAT_EQ(split.terminalViews[0]->bounds.y, split.leaves[0].box->bounds.y);
}

} // namespace
} // namespace ovrin
