// The appearance each pane draws with, from the settings and its connection profile, and the pane's own font size.
// Panes point at a closed loopback port: their connects fail at once and the panes stay, which is all these need.
#include "app/Events.h"
#include "terminal/ColorScheme.h"
#include "terminal/TerminalEmulator.h"
#include "terminal/tabs/TerminalPane.h"
#include "terminal/view/TerminalGridRenderer.h"
#include "tests/terminal/tabs/TabManagerFixture.h"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <string>

namespace ovrin {
namespace {

// Checks that settings, profile values and per-pane overrides combine into the look and font size
// a pane ends up with. Two tables of cases and one plain test open panes in a fresh
// TabManagerWorld, change one of those sources and read the result back. The table tests read it
// twice, from the TerminalPane and from the TerminalViewPane that findPane fills, so a value that
// stops at the pane is noticed. Appearance cases must finish their changes before
// refreshAllTerminalSettings, which works the look out again.
ConnectionProfile closedPort() {
    ConnectionProfile p;
    p.name = "styled";
    p.hostname = "127.0.0.1";
    p.port = 1;
    p.username = "nobody";
    return p;
}

// One row of the appearance table. Rows are filled by position, so a new or moved field shifts the
// values in the rows below. The expectations default to the look with no settings and an empty
// profile, which lets a row stop after the last value it changes.
struct AppearanceCase {
    const char* name;
    std::map<std::string, SettingValue> settings;
    // Profile fields: cursor shape, cursor colour, hide-cursor text, colour scheme.
    std::string shape, color, hide, scheme;
    // The pane's saved profile is gone, or the pane is a quick-connect pane holding the profile itself.
    enum class Source { Saved, Deleted, AdHoc } source = Source::Saved;
    std::string expectShape = "default";
    bool expectColorEnabled = false;
    std::string expectColor = "#00FF00";
    bool expectHide = true;
    // Zero means that no colour was chosen and the theme's is used.
    lumo::Color expectBorder = 0;
    std::string expectScheme = "default-dark";
};

class AppearanceTest : public ::testing::TestWithParam<AppearanceCase> {};

TEST_P(AppearanceTest, SettingsAndProfileGiveThePaneItsLook) {
    const auto& c = GetParam();
    test::TabManagerWorld w;
    for (const auto& [key, value] : c.settings) w.settings.set(key, value);
    ConnectionProfile profile = closedPort();
    profile.cursorShape = c.shape;
    profile.cursorColor = c.color;
    profile.hideCursorWhenUnfocused = c.hide;
    profile.terminalColorScheme = c.scheme;
    // The id is written back because the request below needs it and the quick-connect case later
    // copies this profile into the pane.
    profile.id = w.connections.createProfile(profile);
    w.bus.publish(Events::ConnectRequest{profile.id});
    TerminalPane* pane = w.tabs->focusedTerminalPane();
    ASSERT_NE(pane, nullptr);
    // The profile goes only after its pane has opened, since the connect request looks it up by
    // id.
    if (c.source == AppearanceCase::Source::Deleted) w.connections.deleteProfile(profile.id);
    // A quick-connect pane is imitated by removing the saved profile, setting the pane's id to 0
    // and giving it its own copy. The look can then come only from that copy and the settings.
    if (c.source == AppearanceCase::Source::AdHoc) {
        w.connections.deleteProfile(profile.id);
        pane->profileId = 0;
        pane->profile = profile;
    }
    // The pane took its look before the changes above, so it has to be worked out again here.
    w.tabs->refreshAllTerminalSettings();

    EXPECT_EQ(pane->cursorShapeName, c.expectShape) << c.name;
    EXPECT_EQ(pane->cursorColorEnabled, c.expectColorEnabled) << c.name;
    EXPECT_EQ(pane->cursorColor, c.expectColor) << c.name;
    EXPECT_EQ(pane->hideCursorWhenUnfocused, c.expectHide) << c.name;
    EXPECT_EQ(pane->focusBorderColor, c.expectBorder) << c.name;
    ASSERT_NE(pane->colorScheme, nullptr);
    EXPECT_EQ(pane->colorSchemeId, c.expectScheme) << c.name;
    EXPECT_EQ(pane->colorScheme->id, c.expectScheme) << c.name;
    // The emulator keeps default colours of its own, which must follow the scheme, or text and
    // background would not match the pane.
    EXPECT_EQ(pane->emulator->defaultFg(), pane->colorScheme->foreground) << c.name;
    EXPECT_EQ(pane->emulator->defaultBg(), pane->colorScheme->background) << c.name;

    // What the pane's view is handed.
    TerminalViewPane view;
    ASSERT_TRUE(w.tabs->findPane(pane->paneId, view));
    // The pane holds the shape as a name while the view gets the converted value, so the expected
    // name goes through the same conversion.
    EXPECT_EQ(view.cursorShape, cursorShapeFromName(c.expectShape)) << c.name;
    EXPECT_EQ(view.focusBorderColor, c.expectBorder) << c.name;
    EXPECT_EQ(view.hideCursorWhenUnfocused, c.expectHide) << c.name;
}

using S = AppearanceCase::Source;
using Settings = std::map<std::string, SettingValue>;
const Settings kBar{{"terminal.cursor_shape", SettingValue(std::string("bar"))}};
// Turns the setting off, against its default of true, so that a true result can come only from the
// profile.
const Settings kNoHide{{"terminal.hide_cursor_when_unfocused", SettingValue(false)}};
// The alpha of 200 is 0xC8 and goes in the top byte, followed by blue, green and red: "#112233"
// becomes 0xC8332211. The accent is used when the border colour cannot be read, so "#123" with
// accent "#445566" gives 0xC8665544. If neither can be read the result is plain 0, without the
// alpha.
Settings border(const std::string& color, const std::string& accent) {
    return {{"terminal.focus_border_alpha", SettingValue(200)},
            {"terminal.focus_border_color", SettingValue(color)},
            {"ui.accent_color", SettingValue(accent)}};
}

// Several rows are built so that only one source can explain the result. A hide text other than
// "true", such as "TRUE" or "yes", counts as false even though the setting is true. Both misspelt
// colours are seven characters long, so a check of length alone would let them pass. A profile
// naming the unknown scheme "gone" gets "default-dark" and not the setting's "nord". The deleted
// profile's values all differ from what is expected, so any that leaked through would show.
INSTANTIATE_TEST_SUITE_P(
    TabManagerSettings, AppearanceTest,
    ::testing::Values(
        AppearanceCase{"defaults", {}, "", "", "", ""},
        AppearanceCase{"setting shape", kBar, "", "", "", "", S::Saved, "bar"},
        AppearanceCase{"profile shape wins", kBar, "block", "", "", "", S::Saved, "block"},
        AppearanceCase{"setting colour",
                       {{"terminal.cursor_color_enabled", SettingValue(true)},
                        {"terminal.cursor_color", SettingValue(std::string("#123456"))}},
                       "", "", "", "", S::Saved, "default", true, "#123456"},
        AppearanceCase{"profile colour enables it", {}, "", "#FF0000", "", "", S::Saved, "default", true, "#FF0000"},
        AppearanceCase{"hide: TRUE is not true", {}, "", "", "TRUE", "", S::Saved, "default", false, "#00FF00", false},
        AppearanceCase{"hide: yes is not true", {}, "", "", "yes", "", S::Saved, "default", false, "#00FF00", false},
        AppearanceCase{"hide: true", kNoHide, "", "", "true", "", S::Saved, "default", false, "#00FF00", true},
        AppearanceCase{"hide: empty follows setting", kNoHide, "", "", "", "", S::Saved, "default", false, "#00FF00",
                       false},
        AppearanceCase{"border colour with alpha", border("#112233", "#445566"), "", "", "", "", S::Saved, "default",
                       false, "#00FF00", true, 0xC8332211u},
        AppearanceCase{"short border colour: accent", border("#123", "#445566"), "", "", "", "", S::Saved, "default",
                       false, "#00FF00", true, 0xC8665544u},
        AppearanceCase{"short border, no accent: theme", border("#123", ""), "", "", "", "", S::Saved, "default", false,
                       "#00FF00", true, 0},
        AppearanceCase{"misspelt colours: theme", border("#11223G", "445566a"), "", "", "", "", S::Saved, "default",
                       false, "#00FF00", true, 0},
        AppearanceCase{"profile scheme", {}, "", "", "", "nord", S::Saved, "default", false, "#00FF00", true, 0,
                       "nord"},
        AppearanceCase{"setting scheme", {{"terminal.color_scheme", SettingValue(std::string("nord"))}}, "", "", "",
                       "", S::Saved, "default", false, "#00FF00", true, 0, "nord"},
        AppearanceCase{"missing scheme: default", {{"terminal.color_scheme", SettingValue(std::string("nord"))}}, "",
                       "", "", "gone", S::Saved, "default", false, "#00FF00", true, 0, "default-dark"},
        AppearanceCase{"deleted profile: settings alone", kBar, "block", "#FF0000", "yes", "nord", S::Deleted, "bar"},
        AppearanceCase{"quick-connect profile", kBar, "underline", "", "", "nord", S::AdHoc, "underline", false,
                       "#00FF00", true, 0, "nord"}),
    [](const ::testing::TestParamInfo<AppearanceCase>& info) {
        // GoogleTest accepts only letters, digits and underscores here, and names must be unique
        // within the suite. "hide: true" becomes "hide__true", so two case names that differ only
        // in punctuation would collide.
        std::string name = info.param.name;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        // The cast above is needed because isalnum is undefined for negative values, which a plain
        // char can hold.
        return name;
    });

// An override of 0 means the pane has none and follows the setting; the change is then counted
// from fontSize.
struct FontCase {
    const char* name;
    int fontSize;
    int override;
    int delta;
    int expected;
};

class PaneFontTest : public ::testing::TestWithParam<FontCase> {};

TEST_P(PaneFontTest, TheFocusedPaneAloneChangesWithinSixToSeventyTwo) {
    const auto& c = GetParam();
    test::TabManagerWorld w;
    w.settings.set("terminal.font_size", SettingValue(c.fontSize));
    const int id = w.connections.createProfile(closedPort());
    w.bus.publish(Events::ConnectRequest{id});
    TerminalPane* other = w.tabs->focusedTerminalPane();
    // The same profile is opened twice to get two panes, of which the second has the focus and the
    // first must stay untouched.
    w.bus.publish(Events::ConnectRequest{id});
    TerminalPane* pane = w.tabs->focusedTerminalPane();
    ASSERT_NE(pane, other);
    pane->fontSizeOverride = c.override;
    w.tabs->adjustFocusedPaneFontSize(c.delta);
    EXPECT_EQ(pane->fontSizeOverride, c.expected) << c.name;
    EXPECT_EQ(other->fontSizeOverride, 0) << c.name;
    // This holds even in the row where the setting is 8, because the new size lives in the pane's
    // override and not in the shared font.
    EXPECT_EQ(w.fonts.size(), 14.0f) << "the shared font keeps its size";
    TerminalViewPane view;
    ASSERT_TRUE(w.tabs->findPane(pane->paneId, view));
    EXPECT_EQ(view.fontSizeOverride, c.expected) << c.name;
}

// The sum is limited to 6 through 72: 72 + 1 stays 72 and 6 - 1 stays 6. With no override, 14 + 1
// gives 15, and 8 - 1 gives 7, which is kept because it is still above the lower limit.
INSTANTIATE_TEST_SUITE_P(TabManagerSettings, PaneFontTest,
                         ::testing::Values(FontCase{"from the setting", 14, 0, 1, 15},
                                           FontCase{"from the override", 14, 20, -1, 19},
                                           FontCase{"at the top", 14, 72, 1, 72},
                                           FontCase{"at the bottom", 14, 6, -1, 6},
                                           FontCase{"below the setting's range", 8, 0, -1, 7}));

TEST(TabManagerSettings, FontCommandsWithoutAPaneAndClearingEveryOverride) {
    test::TabManagerWorld w;
    w.tabs->adjustFocusedPaneFontSize(1);  // no tab: nothing to change, nothing thrown
    const int id = w.connections.createProfile(closedPort());
    w.bus.publish(Events::ConnectRequest{id});
    TerminalPane* first = w.tabs->focusedTerminalPane();
    // The split moves the focus to the new pane, which is how the second pointer is obtained.
    w.tabs->splitFocusedPane(0);
    TerminalPane* second = w.tabs->focusedTerminalPane();
    ASSERT_NE(first, second);
    // Both panes of the tab get an override, so clearing the focused pane alone would not be
    // enough.
    first->fontSizeOverride = 30;
    second->fontSizeOverride = 9;
    w.tabs->clearAllPaneFontOverrides();
    EXPECT_EQ(first->fontSizeOverride, 0);
    EXPECT_EQ(second->fontSizeOverride, 0);
}

} // namespace
} // namespace ovrin
