// The open plug-in panels of terminal panes: what the setting holds per profile, how a pane starts from it and
// stores its changes, and a plug-in toast opening a panel in the focused pane.
#include "terminal/tabs/PluginPanelState.h"

#include "app/Events.h"
#include "app/PanePluginViewData.h"
#include "terminal/tabs/TerminalPane.h"
#include "tests/terminal/tabs/TabManagerFixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <mutex>
#include <string>
#include <vector>

namespace ovrin {
namespace {

// The one setting these tests share: JSON text whose keys are profile ids written as strings and
// whose values are arrays of panel names, as in {"3":["cpu"]}.
constexpr const char* kKey = "views.plugin_panel_state";

// Port 1 on the loopback address stands for a host with no server. The tests look at the pane
// right after the connect request, so no login has to succeed.
ConnectionProfile closedPort(const std::string& name) {
    ConnectionProfile p;
    p.name = name;
    p.hostname = "127.0.0.1";
    p.port = 1;
    p.username = "nobody";
    return p;
}

// Returns by value, so the set is copied before the guard releases the lock. Don't call it while
// already holding data.lock.
PluginPanelSet openSet(const PanePluginViewData& data) {
    std::lock_guard lock(data.lock);
    return data.openPanels;
}

// The text goes into the setting as it stands, so a case can hold broken JSON.
struct LoadCase {
    const char* name;
    const char* text;
    int profileId;
    PluginPanelSet expected;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// LoadCase. A failing case then prints its name instead of its raw bytes.
void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

class PluginPanelLoadTest : public ::testing::TestWithParam<LoadCase> {};

TEST_P(PluginPanelLoadTest, ReadsTheProfilesStrings) {
    test::TabManagerWorld w;
    w.settings.set(kKey, std::string(GetParam().text));
    EXPECT_EQ(loadPluginPanelState(w.settings, GetParam().profileId), GetParam().expected);
}

// Bad elements are skipped one at a time: from ["cpu",5,null,{"a":1},"memory"] the two strings
// survive. The cases for ids 0 and -2 store a matching key on purpose, so an empty result shows
// that the id itself was turned down and not that the lookup missed.
INSTANTIATE_TEST_SUITE_P(PluginPanelState, PluginPanelLoadTest, ::testing::Values(
    LoadCase{"its key", R"({"3":["cpu","disk"],"4":["memory"]})", 3, {"cpu", "disk"}},
    LoadCase{"another profile's key", R"({"4":["memory"]})", 3, {}},
    LoadCase{"elements that are not strings", R"({"3":["cpu",5,null,{"a":1},"memory"]})", 3, {"cpu", "memory"}},
    LoadCase{"a value that is not an array", R"({"3":"cpu"})", 3, {}},
    LoadCase{"an array at the top", R"([["cpu"]])", 3, {}},
    LoadCase{"text that is not JSON", "{\"3\": [\"cpu\"", 3, {}},
    LoadCase{"no profile", R"({"0":["cpu"]})", 0, {}},
    LoadCase{"a negative profile", R"({"-2":["cpu"]})", -2, {}}));

struct SaveCase {
    const char* name;
    const char* before;
    int profileId;
    PluginPanelSet open;
    const char* after;
};
void PrintTo(const SaveCase& c, std::ostream* os) { *os << c.name; }

class PluginPanelSaveTest : public ::testing::TestWithParam<SaveCase> {};

TEST_P(PluginPanelSaveTest, WritesACompactObject) {
    test::TabManagerWorld w;
    w.settings.set(kKey, std::string(GetParam().before));
    savePluginPanelState(w.settings, GetParam().profileId, GetParam().open);
    // Compared as text, so a stray space or another key order fails the case too.
    EXPECT_EQ(w.settings.getString(kKey), GetParam().after);
}

// The set {"c","b"} is written as ["b","c"], so the order in which panels were opened doesn't show
// in the text. An empty set removes the profile's key instead of leaving an empty array, and
// unusable text is replaced by a fresh object, while id 0 leaves the stored text as it was.
INSTANTIATE_TEST_SUITE_P(PluginPanelState, PluginPanelSaveTest, ::testing::Values(
    SaveCase{"keeps other profiles", R"({"3":["a"],"7":["x"]})", 3, {"c", "b"}, R"({"3":["b","c"],"7":["x"]})"},
    SaveCase{"the last panel closed drops the key", R"({"3":["a"]})", 3, {}, "{}"},
    SaveCase{"invalid text is replaced", "not json", 5, {"cpu"}, R"({"5":["cpu"]})"},
    SaveCase{"an array is replaced", R"(["cpu"])", 5, {"cpu"}, R"({"5":["cpu"]})"},
    SaveCase{"no profile stores nothing", R"({"3":["a"]})", 0, {"cpu"}, R"({"3":["a"]})"}));

TEST(PluginPanelState, ToggleCountsAGenerationAndSavesACopyOutsideTheLock) {
    PanePluginViewData data;
    std::vector<PluginPanelSet> saved;
    data.onSave = [&](const PluginPanelSet& set) {
        // The lock is free again: a callback that reads the data does not deadlock.
        std::lock_guard lock(data.lock);
        saved.push_back(set);
    };
    togglePluginPanel(&data, "cpu");
    togglePluginPanel(&data, "disk");
    togglePluginPanel(&data, "cpu");
    // Closing counts as a change just as opening does, so three toggles give generation 3.
    EXPECT_EQ(data.generation.load(), 3u);
    ASSERT_EQ(saved.size(), 3u);
    // Each save receives the whole set as it stands after that toggle, not the difference: {cpu},
    // then {cpu, disk}, then {disk} once the second "cpu" toggle closes it.
    EXPECT_EQ(saved[0], PluginPanelSet{"cpu"});
    EXPECT_EQ(saved[1], (PluginPanelSet{"cpu", "disk"}));
    EXPECT_EQ(saved[2], PluginPanelSet{"disk"});
    EXPECT_EQ(openSet(data), PluginPanelSet{"disk"});
    togglePluginPanel(nullptr, "cpu");  // nothing to change, no crash
}

TEST(PluginPanelState, PanesOfAProfileOpenItsPanelsAndStoreTheirChanges) {
    test::TabManagerWorld w;
    const int id = w.connections.createProfile(closedPort("panels"));
    const int other = w.connections.createProfile(closedPort("other"));
    // Stored before the connect request, because a pane takes its open panels from the setting
    // when it starts.
    w.settings.set(kKey, "{\"" + std::to_string(id) + "\":[\"sysinfo\"]}");

    w.bus.publish(Events::ConnectRequest{id});
    TerminalPane* pane = w.tabs->focusedTerminalPane();
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(openSet(*pane->pluginViewData), PluginPanelSet{"sysinfo"});

    // From {sysinfo}, the first call opens cpu and the second closes sysinfo, which leaves {cpu}
    // in the setting. Both calls find the pane and return true.
    ASSERT_TRUE(w.tabs->togglePluginPanel(pane->paneId, "cpu"));
    ASSERT_TRUE(w.tabs->togglePluginPanel(pane->paneId, "sysinfo"));
    EXPECT_EQ(nlohmann::json::parse(w.settings.getString(kKey)),
              nlohmann::json::parse("{\"" + std::to_string(id) + "\":[\"cpu\"]}"));
    // An id that no pane has returns false.
    EXPECT_FALSE(w.tabs->togglePluginPanel(9999, "cpu"));

    // Another pane of the profile starts from what was stored; another profile's pane from nothing.
    w.bus.publish(Events::ConnectRequest{id});
    EXPECT_EQ(openSet(*w.tabs->focusedTerminalPane()->pluginViewData), PluginPanelSet{"cpu"});
    w.bus.publish(Events::ConnectRequest{other});
    TerminalPane* otherPane = w.tabs->focusedTerminalPane();
    EXPECT_TRUE(openSet(*otherPane->pluginViewData).empty());
    w.tabs->togglePluginPanel(otherPane->paneId, "disk");
    // Both profiles live in the same setting, so saving one must carry the other's entry along.
    EXPECT_EQ(loadPluginPanelState(w.settings, other), PluginPanelSet{"disk"});
    EXPECT_EQ(loadPluginPanelState(w.settings, id), PluginPanelSet{"cpu"});
}

TEST(PluginPanelState, QuickConnectPanesStoreNothing) {
    test::TabManagerWorld w;
    // Key "0" is planted as a trap: a pane that looked up profile 0 would start with cpu open, and
    // its toggle would rewrite this text.
    w.settings.set(kKey, R"({"0":["cpu"]})");
    w.bus.publish(Events::QuickConnect{"127.0.0.1", 1, "someone"});
    TerminalPane* pane = w.tabs->focusedTerminalPane();
    ASSERT_NE(pane, nullptr);
    EXPECT_TRUE(openSet(*pane->pluginViewData).empty());
    w.tabs->togglePluginPanel(pane->paneId, "memory");
    // The toggle still works in the pane itself; just the setting stays untouched.
    EXPECT_EQ(openSet(*pane->pluginViewData), PluginPanelSet{"memory"});
    EXPECT_EQ(w.settings.getString(kKey), R"({"0":["cpu"]})");
}

TEST(PluginPanelState, AToastActionOpensThePanelInTheFocusedPaneOnce) {
    test::TabManagerWorld w;
    w.bus.publish(Events::PluginToastAction{"cpu", "open_view"});  // no tab yet: nothing happens
    const int id = w.connections.createProfile(closedPort("toast"));
    w.bus.publish(Events::ConnectRequest{id});
    TerminalPane* pane = w.tabs->focusedTerminalPane();
    ASSERT_NE(pane, nullptr);

    w.bus.publish(Events::PluginToastAction{"cpu", "open_view"});
    EXPECT_EQ(openSet(*pane->pluginViewData), PluginPanelSet{"cpu"});
    // The set alone could not reveal a panel closed and opened again, since it would end up equal.
    // An unchanged generation rules that out for the three events that follow.
    const uint64_t generation = pane->pluginViewData->generation.load();
    w.bus.publish(Events::PluginToastAction{"cpu", "open_view"});  // open already: left open
    w.bus.publish(Events::PluginToastAction{"disk", "show_alert"});
    w.bus.publish(Events::PluginToastAction{"disk", ""});
    EXPECT_EQ(openSet(*pane->pluginViewData), PluginPanelSet{"cpu"});
    EXPECT_EQ(pane->pluginViewData->generation.load(), generation);
    // "open_logs" opens a panel as "open_view" does, and the event's first field names which one.
    w.bus.publish(Events::PluginToastAction{"logtail", "open_logs"});
    EXPECT_EQ(openSet(*pane->pluginViewData), (PluginPanelSet{"cpu", "logtail"}));
    // A panel opened from a toast is stored for the pane's profile, like one toggled by hand.
    EXPECT_EQ(loadPluginPanelState(w.settings, id), (PluginPanelSet{"cpu", "logtail"}));
}

} // namespace
} // namespace ovrin
