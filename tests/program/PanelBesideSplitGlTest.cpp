// A plug-in panel in an 800 x 600 window: beside a terminal of the whole width it shows its figures whole; once the
// pane is split it folds to its heading, the new half opens without it, and each terminal keeps its columns.
#include "app/WindowState.h"
#include "terminal/view/TerminalWithPanel.h"
#include "tests/program/PluginsProgramTest.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace ovrin {
namespace {

// Four stat cards, as the CPU panel draws them.
constexpr const char* kMeterPlugin = R"lua(
plugin = { id = "meter", name = "Meter", version = "1.0.0", api_version = "1", default_interval = 2, min_interval = 1 }
function collect(ssh, cfg) return "x" end
function transform(text, cfg) return { usage = 12.5 } end
function render(ui, data, cfg)
    ui:stat_row{cards = {
        {label = "Usage", value = string.format("%.1f", data.usage or 0), unit = "%"},
        {label = "User", value = "10.5", unit = "%"},
        {label = "System", value = "1.5", unit = "%"},
        {label = "I/O wait", value = "0.5", unit = "%"},
    }}
end
)lua";

class PanelBesideSplitGlTest : public test::PluginsProgramTest {
protected:
    PanelBesideSplitGlTest() : PluginsProgramTest("ovrin-panel-split") {}

    // "columns rows" of each terminal pane of the active tab, from a "panes" dump.
    std::vector<int> columns(const char* file) const {
        std::istringstream in(test::readFile(dir.path() / file));
        std::vector<int> out;
        for (int cols = 0, rows = 0; in >> cols >> rows;) out.push_back(cols);
        return out;
    }
};

TEST_F(PanelBesideSplitGlTest, ThePanelFoldsBesideASplitAndEachTerminalKeepsItsColumns) {
    const int id = addProfile("metered");
    writePlugin("meter", kMeterPlugin);
    writeSettings({{"views.plugin_panel_state", "{\"" + std::to_string(id) + "\":[\"meter\"]}"}});
    WindowState state;
    state.width = 800;
    state.height = 600;
    TabState tab;
    tab.profileId = tab.splitTree.profileId = id;
    state.tabs.push_back(tab);
    ASSERT_TRUE(saveWindowState((program.config() / "window-state.json").string(), state));

    // The sidebar is closed from the View menu, so that the tab's 800 pixels hold two terminals of 40 columns.
    std::string script = "wait 5\nwaituntil 120000 connected\nclickon View\nwaituntil 10000 drawn Sidebar\n"
                         "clickon Sidebar\nwaituntil 60000 drawn 12.5 %\ndrawn " + path("whole.drawn") + "\n";
    script += "cmd pane.splitVertical\nwaituntil 120000 connected\nwaituntil 10000 drawn Meter\n";
    script += "waituntil 30000 settled\ndump panes " + path("split.panes") + "\ndrawn " + path("split.drawn") + "\nquit\n";
    std::string out;
    ASSERT_EQ(program.run(script, &out), 0) << out << log();
    const std::string l = log();
    EXPECT_EQ(l.find("gave up"), std::string::npos) << l;

    const std::string whole = test::readFile(dir.path() / "whole.drawn");
    for (const char* figure : {"12.5 %", "10.5 %", "1.5 %", "0.5 %"})
        EXPECT_NE(whole.find(figure), std::string::npos) << figure << " is not shown whole:\n" << whole;

    const std::vector<int> panes = columns("split.panes");
    ASSERT_EQ(panes.size(), 2u);
    EXPECT_GE(panes[0], TerminalWithPanel::kMinColumns) << "the pane with the panel";
    EXPECT_GE(panes[1], TerminalWithPanel::kMinColumns) << "the new half";
    EXPECT_LE(std::abs(panes[0] - panes[1]), 1) << "the folded panel takes no width from its terminal";
    const std::string split = test::readFile(dir.path() / "split.drawn");
    EXPECT_EQ(split.find("12.5 %"), std::string::npos) << "folded, the panel shows its heading only:\n" << split;
    EXPECT_NE(test::readFile(program.config() / "settings.json").find("[\\\"meter\\\"]"), std::string::npos)
        << "the profile keeps its panel for its next tab";
}

} // namespace
} // namespace ovrin
