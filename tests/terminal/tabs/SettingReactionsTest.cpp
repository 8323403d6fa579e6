// Which setting keys reach the open terminals, and how.
#include "app/Events.h"
#include "terminal/ColorScheme.h"
#include "terminal/TerminalEmulator.h"
#include "terminal/tabs/SettingReactions.h"
#include "terminal/tabs/TerminalPane.h"
#include "tests/terminal/tabs/TabManagerFixture.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace ovrin {
namespace {

struct RouteCase {
    const char* key;
    // Set through the settings (which publishes the change); otherwise only the change is published.
    std::optional<SettingValue> value;
    bool refreshes;
    bool clearsOverrides;
    bool flagsTheme;
    float fontSize = 14;
};

class SettingRouteTest : public ::testing::TestWithParam<RouteCase> {};

TEST_P(SettingRouteTest, EachKeyReachesWhatDependsOnIt) {
    const auto& c = GetParam();
    test::TabManagerWorld w;
    bool themeDirty = false;
    SettingReactions reactions(w.bus, *w.tabs, w.fonts, w.settings, themeDirty);
    ConnectionProfile p;
    p.name = "p";
    p.hostname = "127.0.0.1";
    p.port = 1;
    w.bus.publish(Events::ConnectRequest{w.connections.createProfile(p)});
    TerminalPane* pane = w.tabs->focusedTerminalPane();
    ASSERT_NE(pane, nullptr);
    // Marks that only a refresh or a clear can take away.
    pane->cursorShapeName = "unrefreshed";
    pane->fontSizeOverride = 30;

    if (c.value)
        w.settings.set(c.key, *c.value);
    else
        w.bus.publish(Events::SettingChanged{c.key});

    EXPECT_EQ(pane->cursorShapeName != "unrefreshed", c.refreshes) << c.key;
    EXPECT_EQ(pane->fontSizeOverride == 0, c.clearsOverrides) << c.key;
    EXPECT_EQ(themeDirty, c.flagsTheme) << c.key;
    EXPECT_EQ(w.fonts.size(), c.fontSize) << c.key;
}

INSTANTIATE_TEST_SUITE_P(
    SettingReactions, SettingRouteTest,
    ::testing::Values(RouteCase{"terminal.font_size", SettingValue(20), true, true, false, 20},
                      RouteCase{"terminal.cursor_shape", SettingValue(std::string("bar")), true, false, false},
                      RouteCase{"terminal.", std::nullopt, true, false, false},
                      RouteCase{"terminalX.cursor_shape", std::nullopt, false, false, false},
                      RouteCase{"terminal", std::nullopt, false, false, false},
                      RouteCase{"terminal_font_size", std::nullopt, false, false, false},
                      RouteCase{"ui.theme", std::nullopt, false, false, true},
                      RouteCase{"ui.accent_color", SettingValue(std::string("#102030")), false, false, true},
                      RouteCase{"ui.font_size", std::nullopt, false, false, false}));

// A saved profile edited while its pane is open: the pane reads it afresh when the change is published.
TEST(SettingReactions, ProfileChangesRefreshAndNothingArrivesOnceGone) {
    test::TabManagerWorld w;
    bool themeDirty = false;
    ConnectionProfile p;
    p.name = "p";
    p.hostname = "127.0.0.1";
    p.port = 1;
    p.id = w.connections.createProfile(p);
    w.bus.publish(Events::ConnectRequest{p.id});
    TerminalPane* pane = w.tabs->focusedTerminalPane();
    ASSERT_NE(pane, nullptr);
    {
        SettingReactions reactions(w.bus, *w.tabs, w.fonts, w.settings, themeDirty);
        p.terminalColorScheme = "nord";
        p.cursorShape = "bar";
        w.connections.updateProfile(p);
        EXPECT_EQ(pane->colorSchemeId, "default-dark") << "nothing changes before the change is published";
        w.bus.publish(Events::ConnectionProfileChanged{p.id, ""});
        EXPECT_EQ(pane->colorSchemeId, "nord");
        EXPECT_EQ(pane->cursorShapeName, "bar");
        EXPECT_EQ(pane->emulator->defaultBg(), findColorScheme("nord")->background);
    }
    p.cursorShape = "block";
    w.connections.updateProfile(p);
    w.bus.publish(Events::ConnectionProfileChanged{p.id, ""});
    w.settings.set("terminal.font_size", SettingValue(20));
    w.settings.set("ui.theme", SettingValue(std::string("light")));
    EXPECT_EQ(pane->cursorShapeName, "bar") << "no reaction outlives its owner";
    EXPECT_EQ(w.fonts.size(), 14.0f);
    EXPECT_FALSE(themeDirty);
}

} // namespace
} // namespace ovrin
