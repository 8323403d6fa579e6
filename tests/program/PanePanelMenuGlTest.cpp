// A plug-in's panel from the terminal pane's menu: the menu lists the enabled plug-ins that draw a panel as check
// rows; checking one opens its panel, which is stored for the profile and open again after a restart; unchecking
// it closes the panel and drops it from the stored state. A plug-in without a panel, or a disabled one, is not
// listed.
#include "tests/program/PluginsProgramTest.h"

#include <gtest/gtest.h>

#include <string>

namespace ovrin {
namespace {

constexpr const char* kOpenFirstProfile = "wait 5\nmove 120 196\nclick 120 196\nclick 120 196\n"
                                          "waituntil 120000 connected\n";

std::string panelPlugin(const std::string& id, const std::string& name) {
    return "plugin = { id = '" + id + "', name = '" + name +
           "', version = '1.0.0', api_version = '1', default_interval = 2, min_interval = 1 }\n"
           "function collect(ssh, cfg) return 'x' end\n"
           "function transform(text, cfg) return { word = 'ready' } end\n"
           "function render(ui, data, cfg) ui:text('" + id + " panel ' .. tostring(data.word)) end\n";
}

constexpr const char* kNoPanelPlugin = R"lua(
plugin = { id = "quiet", name = "Quiet Counter", version = "1.0.0", api_version = "1", default_interval = 2 }
function collect(ssh, cfg) return "x" end
function transform(text, cfg) return {} end
)lua";

class PanePanelMenuGlTest : public test::PluginsProgramTest {
protected:
    PanePanelMenuGlTest() : PluginsProgramTest("ovrin-pane-panel-menu") {}

    // The profile's entry of the stored panel state, "" when there is none.
    std::string storedPanels(int profileId) const {
        const nlohmann::json settings =
            nlohmann::json::parse(test::readFile(program.config() / "settings.json"), nullptr, false);
        if (!settings.is_object() || !settings.contains("views.plugin_panel_state")) return "";
        const nlohmann::json state =
            nlohmann::json::parse(settings["views.plugin_panel_state"].get<std::string>(), nullptr, false);
        const std::string key = std::to_string(profileId);
        return state.is_object() && state.contains(key) ? state[key].dump() : "";
    }
};

TEST_F(PanePanelMenuGlTest, ThePaneMenuTogglesAPanelAndTheChoiceOutlivesARestart) {
    const int profileId = addProfile("panels");
    writePlugin("gauge", panelPlugin("gauge", "Gauge Panel"));
    writePlugin("hidden", panelPlugin("hidden", "Hidden Panel"));
    writePlugin("quiet", kNoPanelPlugin);
    writeSettings({{"plugins.disabled", "hidden"}});
    const std::string menu = "click 800 300 r\nwaituntil 30000 shows Close Pane\n";

    // The menu lists the panel plug-in, not the one without a panel nor the disabled one; checking it opens it.
    const std::string listed = path("listed");
    std::string out;
    ASSERT_EQ(program.run(std::string(kOpenFirstProfile) + menu + "waituntil 30000 shows Gauge Panel\ndrawn " +
                              listed + "\nclickon Gauge Panel\nwaituntil 30000 drawn gauge panel ready\nquit\n",
                          &out),
              0)
        << out << log();
    std::string l = log();
    EXPECT_EQ(l.find("gave up"), std::string::npos) << l;
    const std::string shown = test::readFile(listed);
    EXPECT_NE(shown.find("Gauge Panel"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("Quiet Counter"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("Hidden Panel"), std::string::npos) << shown;
    EXPECT_EQ(storedPanels(profileId), R"(["gauge"])");

    // After a restart the panel is open again; unchecking it in the menu closes it and forgets it.
    ASSERT_EQ(program.run(std::string(kOpenFirstProfile) + "waituntil 30000 drawn gauge panel ready\n" + menu +
                              "clickon Gauge Panel\nwaituntil 30000 not drawn gauge panel ready\nquit\n",
                          &out),
              0)
        << out << log();
    l = log();
    EXPECT_EQ(l.find("gave up"), std::string::npos) << l;
    EXPECT_EQ(storedPanels(profileId), "");
}

} // namespace
} // namespace ovrin
