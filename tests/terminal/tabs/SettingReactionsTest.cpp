// Which setting keys reach the open terminals, and how: over the real settings store, each key's reactions in
// their order; a new theme waits for the loop's next iteration, once however many changes came; and a changed
// profile refreshes every open pane.
#include "app/EventBus.h"
#include "app/Events.h"
#include "app/MainLoop.h"
#include "app/settings/SettingsCatalogue.h"
#include "app/settings/SettingsManager.h"
#include "terminal/ColorScheme.h"
#include "terminal/TerminalEmulator.h"
#include "terminal/tabs/SettingReactions.h"
#include "terminal/tabs/TerminalPane.h"
#include "tests/terminal/tabs/TabManagerFixture.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace ovrin {
namespace {

// The reactions' targets, writing down each call in order.
class ReactionsWorld {
public:
    ReactionsWorld() {
        addAllSettingSections(settings, {"default-dark", "nord"}, {"dark", "light"});
        settings.load();
    }
    SettingReactions::Targets targets() {
        return {[this](float size) { calls.push_back("setSize " + std::to_string(static_cast<int>(size))); },
                [this] { calls.push_back("clearOverrides"); }, [this] { calls.push_back("refresh"); }};
    }

    EventBus bus;
    SettingsManager settings{"", &bus};
    bool themeDirty = false;
    SettingReactions reactions{bus, settings, themeDirty, targets()};
    std::vector<std::string> calls;
};

struct RouteCase {
    const char* key;
    // Set through the settings (which publishes the change); otherwise only the change is published.
    std::optional<SettingValue> value;
    std::vector<std::string> calls;
    bool flagsTheme = false;
};

class SettingRouteTest : public ::testing::TestWithParam<RouteCase> {};

TEST_P(SettingRouteTest, EachKeyReachesWhatDependsOnItInOrder) {
    const RouteCase& c = GetParam();
    ReactionsWorld w;
    if (c.value)
        w.settings.set(c.key, *c.value);
    else
        w.bus.publish(Events::SettingChanged{c.key});
    EXPECT_EQ(w.calls, c.calls) << c.key;
    EXPECT_EQ(w.themeDirty, c.flagsTheme) << c.key;
}

INSTANTIATE_TEST_SUITE_P(
    SettingReactions, SettingRouteTest,
    ::testing::Values(RouteCase{"terminal.font_size", SettingValue(20), {"setSize 20", "clearOverrides", "refresh"}},
                      RouteCase{"terminal.cursor_shape", SettingValue(std::string("bar")), {"refresh"}},
                      RouteCase{"terminal.", std::nullopt, {"refresh"}},
                      RouteCase{"terminalx.y", std::nullopt, {}},
                      RouteCase{"terminal", std::nullopt, {}},
                      RouteCase{"terminal_font_size", std::nullopt, {}},
                      RouteCase{"ui.theme", SettingValue(std::string("light")), {}, true},
                      RouteCase{"ui.accent_color", SettingValue(std::string("#102030")), {}, true},
                      RouteCase{"ui.font_size", std::nullopt, {}},
                      RouteCase{"swarm.enabled", SettingValue(false), {}}));

TEST(SettingReactions, TwoThemeChangesBeforeTheNextIterationApplyTheThemeOnce) {
    ReactionsWorld w;
    int applied = 0;
    auto iteration = [&] { MainLoop::applyPendingTerminalSettings(&w.themeDirty, [&] { ++applied; }, {}); };
    w.settings.set("ui.theme", std::string("light"));
    w.settings.set("ui.accent_color", std::string("#102030"));
    w.settings.set("ui.theme", std::string("dark"));
    iteration();
    iteration();
    EXPECT_EQ(applied, 1);
    w.settings.set("ui.theme", std::string("light"));
    iteration();
    EXPECT_EQ(applied, 2);
    EXPECT_TRUE(w.calls.empty());
}

// A saved profile edited while panes are open: every pane reads its settings afresh when the change is published,
// and nothing arrives once the reactions are gone.
TEST(SettingReactions, AProfileChangeRefreshesEveryPane) {
    test::TabManagerWorld w;
    bool themeDirty = false;
    ConnectionProfile p;
    p.name = "p";
    p.hostname = "127.0.0.1";
    p.port = 1;
    p.id = w.connections.createProfile(p);
    ConnectionProfile other = p;
    other.name = "other";
    other.id = w.connections.createProfile(other);
    w.bus.publish(Events::ConnectRequest{p.id});
    TerminalPane* first = w.tabs->focusedTerminalPane();
    w.bus.publish(Events::ConnectRequest{other.id});
    TerminalPane* second = w.tabs->focusedTerminalPane();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_NE(first, second);
    {
        SettingReactions reactions(w.bus, *w.tabs, w.fonts, w.settings, themeDirty);
        second->cursorShapeName = "unrefreshed";
        p.terminalColorScheme = "nord";
        p.cursorShape = "bar";
        w.connections.updateProfile(p);
        EXPECT_EQ(first->colorSchemeId, "default-dark") << "nothing changes before the change is published";
        w.bus.publish(Events::ConnectionProfileChanged{p.id, ""});
        EXPECT_EQ(first->colorSchemeId, "nord");
        EXPECT_EQ(first->cursorShapeName, "bar");
        EXPECT_EQ(first->emulator->defaultBg(), findColorScheme("nord")->background);
        EXPECT_NE(second->cursorShapeName, "unrefreshed") << "every pane is refreshed";
        // The font size reaches the terminal font and takes the panes' own sizes away.
        second->fontSizeOverride = 30;
        w.settings.set("terminal.font_size", SettingValue(20));
        EXPECT_EQ(w.fonts.size(), 20.0f);
        EXPECT_EQ(second->fontSizeOverride, 0);
    }
    p.cursorShape = "block";
    w.connections.updateProfile(p);
    w.bus.publish(Events::ConnectionProfileChanged{p.id, ""});
    w.settings.set("terminal.font_size", SettingValue(22));
    w.settings.set("ui.theme", SettingValue(std::string("light")));
    EXPECT_EQ(first->cursorShapeName, "bar") << "no reaction outlives its owner";
    EXPECT_EQ(w.fonts.size(), 20.0f);
    EXPECT_FALSE(themeDirty);
}

} // namespace
} // namespace ovrin
