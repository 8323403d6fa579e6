/*
 * Checks the manager's detail page with stub instances whose state and health are chosen by the
 * test, so no plug-in has to collect anything. The usual order is to write plug-in files, call
 * `makeStubView`, activate panes where status rows are wanted, and let `showPage` build the page
 * from the engine's current lists. Widgets are then found by text or by their place in a row, and
 * clicks are checked in the settings store, the engine or the stub. The instance factory runs on
 * the engine's workers and hands out `setups` in the order of its calls.
 */
#include "tests/plugins/catalogue/manager/ManagerFixture.h"
#include "tests/support/WaitUntil.h"

#include "app/PanePluginViewData.h"
#include "app/PaneStatusBarData.h"
#include "connections/ConnectionProfile.h"
#include "lumo/Box.h"
#include "lumo/controls/Button.h"
#include "lumo/controls/Checkbox.h"
#include "lumo/controls/Combo.h"
#include "lumo/controls/Label.h"
#include "lumo/controls/Overlay.h"
#include "lumo/controls/Toggle.h"
#include "lumo/text/TextField.h"
#include "plugins/catalogue/manager/ManagerWidgets.h"
#include "plugins/runtime/IPluginInstance.h"
#include "ssh/SshTransport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

namespace ovrin {
namespace {

namespace fs = std::filesystem;
using State = IPluginInstance::State;

// What one stub instance reports. The default is an active pane with default health.
struct PaneSetup {
    State state = State::Active;
    PluginHealth health;
};

class DetailPagesTest : public test::ManagerFixture {
protected:
    DetailPagesTest() {
        // Both arguments are null: the tests only need a transport object whose address can be
        // handed to the engine.
        transport = std::make_unique<SshTransport>(nullptr, nullptr);
        // A window behind the manager: a Context without a root runs no frames.
        if (!driver.context.root()) driver.context.setRoot(lumo::makeBox());
    }
    // The engine belongs to the base class and outlives this class's members, yet it was given
    // pointers to the transport and the pane data. Deactivating here, before those members are
    // destroyed, keeps the pointers from dangling. Pane numbers start at 1, so the loop includes
    // `panes.size()`.
    ~DetailPagesTest() override {
        if (engine) {
            for (uint32_t pane = 1; pane <= panes.size(); ++pane) engine->deactivateForPane(pane);
        }
    }

    // The view with stub instances: the n-th pane activated runs with setups[n].
    void makeStubView() {
        makeView([this](const PluginMetadata& m, const ConnectionProfile&, const PluginEngine::InstanceContext&) {
            std::lock_guard lock(mutex);
            // Instances beyond the end of the list get the default setup, so a test may activate a
            // pane without describing it.
            const PaneSetup setup = next < setups.size() ? setups[next] : PaneSetup{};
            ++next;
            auto instance = std::make_shared<test::StateInstance>(m, setup.state, setup.health);
            made.push_back(instance);
            return instance;
        });
        view->modalHeight = 960;
    }
    // Entry 0 of the list goes to pane 1, entry 1 to pane 2, and so on. The wait inside the loop
    // keeps this true: if two panes were being built at once, the workers could take the entries
    // in either order. It also relies on one plug-in per test, as each instance uses up an entry.
    // Call it once per test, because `next` and `panes` are not reset.
    void activatePanes(const std::vector<PaneSetup>& list) {
        setups = list;
        for (uint32_t i = 0; i < list.size(); ++i) {
            panes.push_back(std::make_unique<Pane>());
            ConnectionProfile profile;
            profile.id = static_cast<int32_t>(i + 1);
            profile.name = "p";
            engine->activateForPane(i + 1, profile.id, transport.get(), profile, &panes[i]->status, &panes[i]->panel);
            // The engine builds a pane's instances on its workers after activation returns.
            test::waitUntil([&] { return !engine->hasPendingBuilds(i + 1); }, std::chrono::seconds(30));
        }
    }
    // The scene is shown and the page of the current selection built into the detail column.
    void showPage() {
        if (!view->open) {
            view->openInstalled();
            driver.frames(2);
        }
        ASSERT_NE(view->hostOverlay, nullptr);
        if (!view->detailBox) view->detailBox = lumo::addBox(*view->hostOverlay->content);
        // The view works on its own copies of these lists, so a change in the engine needs another
        // call to `showPage` to be sure of reaching the page.
        view->plugins = engine->plugins();
        view->loadFailures = engine->loadFailures();
        view->rebuildDetails();
        // The page has just been built, so the pending mark is dropped before the frames run.
        view->detailDirty = false;
        driver.frames(2);
    }
    // The list beside the page shows the same names in its rows: the first widget of the type with that text.
    template <class W>
    W* findOf(const std::string& text) {
        return dynamic_cast<W*>(
            driver.findWhere([&](lumo::Widget* w) { return dynamic_cast<W*>(w) && w->text() == text; }));
    }
    const lumo::Label* label(const std::string& text) { return findOf<lumo::Label>(text); }
    // The widget right after the one whose text is `text`, within the same parent.
    lumo::Widget* after(const std::string& text) {
        lumo::Widget* w = driver.find(text);
        if (!w || !w->parent) return nullptr;
        auto& siblings = w->parent->children;
        // Stops one short of the end, so a widget that is the last child has no successor and the
        // result is null. With a caption and its editor side by side in a row, this finds the
        // editor from the caption.
        for (size_t i = 0; i + 1 < siblings.size(); ++i) {
            if (siblings[i].get() == w) return siblings[i + 1].get();
        }
        return nullptr;
    }
    std::vector<std::string> rowTexts(const std::string& first) {
        std::vector<std::string> out;
        lumo::Widget* w = driver.find(first);
        if (!w || !w->parent) return out;
        for (auto& c : w->parent->children) out.push_back(c->text());
        return out;
    }

    std::unique_ptr<SshTransport> transport;
    struct Pane {
        PaneStatusBarData status;
        PanePluginViewData panel;
    };
    // Each pane is allocated on its own, so the addresses given to the engine stay valid when the
    // vector grows.
    std::vector<std::unique_ptr<Pane>> panes;
    std::mutex mutex;
    std::vector<PaneSetup> setups;
    // Index of the setup that the next instance takes. `made` grows in step with it, so `made[2]`
    // is the instance of pane 3 when one plug-in is installed.
    size_t next = 0;
    std::vector<std::shared_ptr<test::StateInstance>> made;
};

TEST_F(DetailPagesTest, HintsWithoutSelectionAndTheFailureListUnderEveryPage) {
    fs::create_directories(pluginsDir() / "broken-one");
    // The two files fail in different ways: this one is an unfinished Lua table and does not
    // parse, the other parses but sets `plugin` to a number. Each temporary stream closes at the
    // end of its statement, so the files are complete before the view loads them.
    std::ofstream(pluginsDir() / "broken-one" / "plugin.lua") << "plugin = {";
    fs::create_directories(pluginsDir() / "broken-two");
    std::ofstream(pluginsDir() / "broken-two" / "plugin.lua") << "plugin = 42\n";
    makeStubView();
    // Nothing loaded, so index 0 selects no plug-in and the page has to fall back to the hint.
    view->selectedPlugin = 0;
    showPage();
    EXPECT_NE(driver.find("Select a plugin from the list."), nullptr);
    const auto* count = label("2 plugin(s) failed to load:");
    ASSERT_NE(count, nullptr);
    EXPECT_TRUE(count->hasColorOverride);
    EXPECT_EQ(count->colorOverride, manager::kRed);
    EXPECT_NE(driver.find("broken-one"), nullptr);
    EXPECT_NE(driver.find("broken-two"), nullptr);

    // A screensaver id that matches nothing still switches the page to the screensaver hint,
    // although `selectedPlugin` remains 0. The failure list has to survive the switch.
    view->selectedScreensaverId = "gone";
    showPage();
    EXPECT_NE(driver.find("Select a screensaver from the list."), nullptr);
    EXPECT_EQ(driver.find("Select a plugin from the list."), nullptr);
    EXPECT_NE(driver.find("2 plugin(s) failed to load:"), nullptr);
}

TEST_F(DetailPagesTest, FactsFileRowAndPermissions) {
    // No author is given, which should give a dash in that row. Of the two permissions,
    // `notifications` gets a check box, while `filesystem` is only listed as unrecognized.
    writePlugin("alpha", "id = 'alpha', name = 'Alpha Stats', version = '1.2.0', default_interval = 30, "
                         "data_type = 'snapshot', description = 'Shows things', "
                         "permissions = { 'notifications', 'filesystem' }");
    makeStubView();
    showPage();
    EXPECT_NE(label("Alpha Stats"), nullptr);
    EXPECT_EQ(after("Interval")->text(), "30s");
    EXPECT_EQ(after("Version")->text(), "1.2.0");
    EXPECT_EQ(after("Author")->text(), "\xE2\x80\x94");
    EXPECT_NE(driver.find("Shows things"), nullptr);
    EXPECT_NE(driver.find("Reveal"), nullptr);
    EXPECT_NE(driver.find((pluginsDir() / "alpha" / "plugin.lua").string()), nullptr);
    EXPECT_NE(driver.find("declared: filesystem (unrecognized)"), nullptr);
    EXPECT_NE(driver.find("(reload plugin or reconnect for change to take effect)"), nullptr);

    auto* allow = findOf<lumo::Checkbox>("Allow notifications");
    ASSERT_NE(allow, nullptr);
    // Nothing has been stored yet, so a declared permission starts out allowed. The click stores
    // false, and the rebuilt page has to read that value back.
    EXPECT_TRUE(allow->checked);
    driver.click(allow);
    EXPECT_FALSE(settings.getBool("plugin.alpha.permission.notifications"));
    showPage();
    EXPECT_FALSE(findOf<lumo::Checkbox>("Allow notifications")->checked);
}

TEST_F(DetailPagesTest, AnIncompatiblePluginKeepsItsFullPageUnderTheNotice) {
    writePlugin("beta", "id = 'beta', name = 'Beta', version = '1.0.0'");
    makeStubView();
    view->openInstalled();
    driver.frames(2);
    view->plugins = engine->plugins();
    ASSERT_EQ(view->plugins.size(), 1u);
    // The flag is set on the view's own copy. `showPage` would fetch the list from the engine
    // again and lose it, which is why this test builds the page by hand.
    view->plugins[0].compatible = false;
    view->plugins[0].incompatible_reason = "needs a newer host";
    view->detailBox = lumo::addBox(*view->hostOverlay->content);
    view->rebuildDetails();
    driver.frames(2);
    const auto* notice = label("Incompatible \xE2\x80\x94 this plugin will not load:");
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->colorOverride, manager::kOrange);
    EXPECT_NE(driver.find("needs a newer host"), nullptr);
    EXPECT_NE(driver.find("Status"), nullptr);
    EXPECT_NE(driver.find("Enabled"), nullptr);
}

TEST_F(DetailPagesTest, SettingEditorsWriteThroughTheSettingsStore) {
    // One setting for each kind of editor: a boolean, a free number, a string with choices, a
    // number with choices and a free string.
    writePlugin("gamma", "id = 'gamma', name = 'Gamma', version = '1', settings = { "
                         "{ key = 'verbose', label = 'Verbose output', type = 'boolean', default = 'false' }, "
                         "{ key = 'threshold', label = 'Threshold', type = 'number', default = '5' }, "
                         "{ key = 'unit', label = 'Unit', type = 'string', default = 'MB', values = { 'KB', 'MB', 'GB' } }, "
                         "{ key = 'step', label = 'Step', type = 'number', default = '10', values = { '5', '10', '20' } }, "
                         "{ key = 'host', label = 'Host', type = 'string', default = 'db1' } }");
    makeStubView();
    ASSERT_EQ(engine->plugins().at(0).settings.size(), 5u);
    showPage();
    EXPECT_NE(driver.find("Settings"), nullptr);

    // A boolean is a check box carrying the label itself.
    auto* verbose = findOf<lumo::Checkbox>("Verbose output");
    ASSERT_NE(verbose, nullptr);
    // The search by type tells a check box from a separate caption with the same text, and shows
    // that there is no such caption.
    EXPECT_EQ(label("Verbose output"), nullptr);
    driver.click(verbose);
    EXPECT_TRUE(settings.getBool("plugin.gamma.verbose"));

    // A number field writes the number its text starts with, and nothing for text that holds none.
    auto* threshold = dynamic_cast<lumo::TextField*>(after("Threshold"));
    ASSERT_NE(threshold, nullptr);
    EXPECT_EQ(threshold->value(), "5");
    // Emptied first, because typing adds to the text already there. Typing "2.5abc" then stores
    // 2.5, and the "abc" that follows leaves 2.5 in place.
    threshold->setText("");
    driver.type(threshold, "2.5abc");
    EXPECT_FLOAT_EQ(settings.getFloat("plugin.gamma.threshold"), 2.5f);
    threshold->setText("");
    driver.type(threshold, "abc");
    EXPECT_FLOAT_EQ(settings.getFloat("plugin.gamma.threshold"), 2.5f);
    // A lone sign has no digits, and "inf" and "nan" are words that the standard C number parsers
    // accept. None of them may replace the stored 2.5.
    for (const char* none : {"-", "inf", "nan"}) {
        threshold->setText("");
        driver.type(threshold, none);
        EXPECT_FLOAT_EQ(settings.getFloat("plugin.gamma.threshold"), 2.5f) << none;
    }

    // Choices show as a combo, also for a number setting, which is still stored as a number.
    auto* unit = dynamic_cast<lumo::Combo*>(after("Unit"));
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(unit->selectedText(), "MB");
    // The callback is called directly, without opening the list. Index 2 of KB, MB, GB is GB, and
    // index 2 of 5, 10, 20 below is 20.
    unit->onChange(2, "GB");
    EXPECT_EQ(settings.getString("plugin.gamma.unit"), "GB");
    auto* step = dynamic_cast<lumo::Combo*>(after("Step"));
    ASSERT_NE(step, nullptr);
    EXPECT_EQ(step->selectedText(), "10");
    step->onChange(2, "20");
    EXPECT_FLOAT_EQ(settings.getFloat("plugin.gamma.step"), 20.0f);

    auto* host = dynamic_cast<lumo::TextField*>(after("Host"));
    ASSERT_NE(host, nullptr);
    // The field is not emptied here, so the typed text follows the default: "db1" becomes
    // "db1-replica".
    driver.type(host, "-replica");
    EXPECT_EQ(settings.getString("plugin.gamma.host"), "db1-replica");
}

TEST_F(DetailPagesTest, AStoredValueOutsideTheChoicesShowsTheFirstAndIsLeftAlone) {
    // The default 7 is not among the choices 5 and 10. The combo has to show something and takes
    // the first, 5, but building the page must not write it: the setting still reads 7 afterwards.
    writePlugin("delta", "id = 'delta', name = 'Delta', version = '1', settings = { "
                         "{ key = 'step', label = 'Step', type = 'number', default = '7', values = { '5', '10' } } }");
    makeStubView();
    showPage();
    auto* step = dynamic_cast<lumo::Combo*>(after("Step"));
    ASSERT_NE(step, nullptr);
    EXPECT_EQ(step->selectedText(), "5");
    EXPECT_FLOAT_EQ(settings.getFloat("plugin.delta.step"), 7.0f);
}

TEST_F(DetailPagesTest, DisabledPluginShowsOnlyTheSwitchAndTheActionsButton) {
    writePlugin("eps", "id = 'eps', name = 'Eps', version = '1'");
    makeStubView();
    showPage();
    EXPECT_NE(driver.find("No active connections."), nullptr);
    EXPECT_NE(driver.find("Reload"), nullptr);
    // With no panes at all the action reads Pause, not Resume.
    EXPECT_NE(driver.find("Pause"), nullptr);

    auto* enabled = findOf<lumo::Toggle>("Enabled");
    ASSERT_NE(enabled, nullptr);
    EXPECT_TRUE(enabled->on);
    driver.click(enabled);
    EXPECT_TRUE(engine->isDisabled("eps"));
    // The switch asks for a rebuild, which the next frame makes.
    driver.frames(2);
    EXPECT_NE(driver.find("Plugin is disabled."), nullptr);
    EXPECT_FALSE(findOf<lumo::Toggle>("Enabled")->on);
    EXPECT_EQ(driver.find("Reload"), nullptr);
    EXPECT_EQ(driver.find("Pause"), nullptr);
    EXPECT_EQ(driver.find("Resume"), nullptr);
    EXPECT_NE(driver.find("Actions  \xE2\x96\xBE"), nullptr);
}

// Builds the health of one stub pane. With `retryIn` at 0 or below, `nextRetry` keeps its default,
// so no retry is scheduled; otherwise it lies that many seconds from now.
PluginHealth health(double ratio, int runs, int failures = 0, std::string error = "", int retryIn = 0) {
    PluginHealth h;
    h.successRatio = ratio;
    h.recordedRuns = runs;
    h.consecutiveFailures = failures;
    h.lastError = std::move(error);
    if (retryIn > 0) h.nextRetry = std::chrono::steady_clock::now() + std::chrono::seconds(retryIn);
    return h;
}

TEST_F(DetailPagesTest, StatusRowsShowStateSuccessRateRetryAndError) {
    writePlugin("zeta", "id = 'zeta', name = 'Zeta', version = '1'");
    makeStubView();
    // The ratios sit on both sides of the colour limits. 0.95 is green, while 0.9499 also rounds
    // to 95% but is amber; 0.75 is amber, while 0.7499 also rounds to 75% but is red. The colour
    // must therefore come from the ratio itself and not from the rounded text. Pane 4 is active
    // without failures but has a retry due in 30 seconds, and pane 5 has no runs, so no percentage
    // may appear despite its ratio of 1.0.
    activatePanes({{State::Active, health(0.95, 20)},
                   {State::Paused, health(0.9499, 20)},
                   {State::Error, health(0.7499, 4, 3, "connection refused")},
                   {State::Active, health(0.75, 8, 0, "", 30)},
                   {State::Active, health(1.0, 0)}});
    ASSERT_EQ(engine->pluginStatus("zeta").size(), 5u);
    // The program names a pane after its tab; one it cannot name keeps its number.
    view->paneName = [](uint32_t paneId) { return paneId == 5 ? std::string() : "box (" + std::to_string(paneId) + ")"; };
    showPage();

    struct Want {
        const char* pane;
        const char* word;
        lumo::Color dot;
        const char* percent;  // empty: none shown
        // Not looked at when `percent` is empty.
        lumo::Color percentColour;
        bool retry;
    };
    const Want wants[] = {
        {"box (1)", "Active", manager::kGreen, "95%", manager::kGreen, false},
        {"box (2)", "Paused", manager::kAmber, "95%", manager::kAmber, false},
        {"box (3)", "Error", manager::kRed, "75%", manager::kRed, true},
        {"box (4)", "Active", manager::kGreen, "75%", manager::kAmber, true},
        {"Pane 5", "Active", manager::kGreen, "", 0, false},
    };
    for (const auto& want : wants) {
        lumo::Widget* name = driver.find(want.pane);
        ASSERT_NE(name, nullptr) << want.pane;
        auto& row = name->parent->children;
        ASSERT_GE(row.size(), 3u) << want.pane;
        auto* dot = dynamic_cast<manager::Dot*>(row[1].get());
        ASSERT_NE(dot, nullptr) << want.pane;
        EXPECT_EQ(dot->color, want.dot) << want.pane;
        EXPECT_EQ(dot->radius, 4) << want.pane;
        EXPECT_EQ(row[2]->text(), want.word) << want.pane;
        // Position after the three fixed children: name, dot and state word. A percentage takes
        // index 3 and moves the retry button to 4. This local hides the fixture's member of the
        // same name.
        size_t next = 3;
        if (*want.percent) {
            auto* percent = dynamic_cast<lumo::Label*>(row.at(next++).get());
            ASSERT_NE(percent, nullptr) << want.pane;
            EXPECT_EQ(percent->label, want.percent) << want.pane;
            EXPECT_EQ(percent->colorOverride, want.percentColour) << want.pane;
        }
        // The size is tested first, so a row that ends here counts as having no button instead of
        // being read past its end.
        EXPECT_EQ(row.size() > next && row[next]->text() == "Retry now", want.retry) << want.pane;
    }
    EXPECT_NE(driver.find("connection refused"), nullptr);

    // One pane not paused: the action reads Pause.
    EXPECT_NE(driver.find("Pause"), nullptr);
    EXPECT_EQ(driver.find("Resume"), nullptr);

    // The button is the last child of the row. Pane 3 was activated third, so its stub is
    // `made.at(2)`.
    lumo::Widget* retry = driver.find("box (3)")->parent->children.back().get();
    driver.click(retry);
    auto stuck = made.at(2);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The retry may reach the stub after the click has returned, so the counter is polled for up
    // to 20 seconds. The check after the loop expects one click to give exactly one retry.
    while (stuck->retries.load() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(stuck->retries.load(), 1);
}

TEST_F(DetailPagesTest, EveryPaneOfThePluginPausedOffersResume) {
    writePlugin("eta", "id = 'eta', name = 'Eta', version = '1'");
    makeStubView();
    activatePanes({{State::Paused, {}}, {State::Paused, {}}, {State::Paused, {}}});
    showPage();
    EXPECT_NE(driver.find("Resume"), nullptr);
    EXPECT_EQ(driver.find("Pause"), nullptr);
    // One click has to resume all three panes, not just the first.
    driver.clickText("Resume");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // False as soon as one pane is in another state. An empty list would give true, but three
    // panes are active in the engine here.
    auto allActive = [&] {
        for (const auto& pane : engine->pluginStatus("eta")) {
            if (pane.state != State::Active) return false;
        }
        return true;
    };
    while (!allActive() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(allActive());
    // The loop above ran no frames, so the page is rebuilt before its button is read again.
    showPage();
    EXPECT_NE(driver.find("Pause"), nullptr);
}

TEST_F(DetailPagesTest, DetailRowsAndBlocksShowADashForEmptyValues) {
    // A plain box is enough, as these helpers need neither view nor engine. A row adds one child
    // holding caption and value; a block adds two, the heading and the text below it. That gives 1
    // + 2 + 1 = 4 children, with the version row at index 3.
    lumo::Box page;
    addDetailRow(page, "Author", "");
    addDetailBlock(page, "Description", "");
    addDetailRow(page, "Version", "2.0");
    ASSERT_EQ(page.children.size(), 4u);
    auto& row = page.children[0]->children;
    ASSERT_EQ(row.size(), 2u);
    // Captions have a fixed width, so the values of different rows line up.
    EXPECT_EQ(row[0]->width, 130);
    EXPECT_EQ(row[1]->text(), "\xE2\x80\x94");
    EXPECT_EQ(page.children[1]->text(), "Description");
    EXPECT_EQ(page.children[2]->text(), "\xE2\x80\x94");
    EXPECT_EQ(page.children[3]->children[1]->text(), "2.0");
}

} // namespace
} // namespace ovrin
