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
#include "terminal/tabs/PluginPanelState.h"
#include "terminal/tabs/TabHostContext.h"
#include "terminal/tabs/TerminalPane.h"
#include "terminal/tabs/TerminalTabContent.h"
#include "terminal/view/PluginPanelView.h"
#include "terminal/view/ShellTerminalView.h"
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

template <class T>
void collect(lumo::Widget& root, std::vector<T*>& out) {
    if (auto* t = dynamic_cast<T*>(&root)) out.push_back(t);
    for (auto& c : root.children) collect(*c, out);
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

} // namespace
} // namespace ovrin
