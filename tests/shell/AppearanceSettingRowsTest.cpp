// The settings page's own appearance rows over the real catalogue, in a window as wide as the program's: the
// colour scheme's preview follows the chosen scheme, and every row's reset is in view and brings back the default.
#include "shell/settingsrows/AppearanceSettingRows.h"

#include "app/settings/SettingsCatalogue.h"
#include "app/settings/SettingsManager.h"
#include "lumo/controls/Combo.h"
#include "lumo/controls/PalettePreview.h"
#include "lumo/text/TextField.h"
#include "lumo/themes/ThemeEngine.h"
#include "shell/SettingsView.h"
#include "terminal/ColorScheme.h"
#include "tests/shell/HostedViewHarness.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <vector>

namespace ovrin {
namespace {

std::vector<lumo::Color> paletteOf(const ColorScheme& scheme) {
    return {std::begin(scheme.palette), std::end(scheme.palette)};
}

std::vector<std::string> schemeIds() {
    std::vector<std::string> ids;
    for (const ColorScheme& scheme : builtinColorSchemes()) ids.push_back(scheme.id);
    return ids;
}

// Any scheme but the default one, with a palette of its own.
const ColorScheme* otherScheme() {
    for (const ColorScheme& scheme : builtinColorSchemes())
        if (scheme.id != defaultColorScheme()->id && paletteOf(scheme) != paletteOf(*defaultColorScheme()))
            return &scheme;
    return nullptr;
}

class AppearanceSettingRowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        addAllSettingSections(settings, schemeIds(), themes.availableThemes());
        registerAppearanceSettingRows(view, themes);
        // The program's window.
        ui.r.width = 1280;
        ui.r.height = 800;
    }
    // Opens the page on the rows whose label matches, found as a user would.
    void showOnly(const std::string& label) {
        view.open();
        ui.frames(30);
        auto* search = ui.first<lumo::TextField>();
        ASSERT_NE(search, nullptr);
        ui.ctx.setFocus(search);
        ui.typeText(label);
        ui.frames(2);
    }

    test::TempDir dir{"ovrin-appearance-rows"};
    lumo::ThemeEngine themes{dir.path().string(), (dir.path() / "themes").string()};
    SettingsManager settings{(dir.path() / "settings.json").string(), nullptr};
    SettingsView view{settings};
    test::HostedViewHarness ui{view};
};

TEST_F(AppearanceSettingRowsTest, TheSchemePreviewShowsTheChosenSchemesSixteenSwatches) {
    const ColorScheme* chosen = otherScheme();
    ASSERT_NE(chosen, nullptr);
    settings.set("terminal.color_scheme", chosen->id);
    showOnly("Color Scheme");
    auto* preview = ui.first<PalettePreview>();
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->colors, paletteOf(*chosen));
    EXPECT_EQ(preview->background, chosen->background);
    EXPECT_EQ(preview->foreground, chosen->foreground);

    ui.click("Reset to default");
    EXPECT_EQ(settings.getString("terminal.color_scheme"), defaultColorScheme()->id);
    preview = ui.first<PalettePreview>();
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->colors, paletteOf(*defaultColorScheme()));
}

// A row whose control fills its width would push the changed marker and the reset past the page's edge, where
// no click reaches them.
TEST_F(AppearanceSettingRowsTest, EveryRowsResetIsInViewAndRestoresTheDefault) {
    struct Case {
        const char* key;
        const char* label;
        std::string value;
    };
    const std::vector<Case> cases = {{"terminal.color_scheme", "Color Scheme", otherScheme()->id},
                                     {"ui.theme", "Theme", "light"},
                                     {"ui.accent_color", "Accent Color", "#112233"},
                                     {"terminal.cursor_shape", "Cursor Shape", "bar"},
                                     {"sftp.external_editor", "External Editor", "/usr/bin/vi"},
                                     {"plugins.marketplace.index_url", "Marketplace index URL",
                                      "https://index.example.test/plugins.json"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const std::string before = settings.getString(c.key);
        settings.set(c.key, c.value);
        showOnly(c.label);
        lumo::Widget* reset = ui.find("Reset to default");
        ASSERT_NE(reset, nullptr);
        for (const lumo::Widget* p = reset->parent; p; p = p->parent)
            EXPECT_LE(reset->bounds.x + reset->bounds.w, p->bounds.x + p->bounds.w + 0.5f);
        ui.click("Reset to default");
        EXPECT_EQ(settings.getString(c.key), before);
        view.LumoHost::open = false;
        ui.frames(40);
    }
}

// The page read the theme choices when it opened; a theme folder added since shows in the row once the list is
// read again, and choosing it is stored rather than refused by the older choices.
TEST_F(AppearanceSettingRowsTest, AThemeFolderAddedWhileThePageIsOpenCanBeChosen) {
    settings.setChoices("ui.theme", themes.availableThemes());
    showOnly("Theme");
    std::filesystem::create_directories(dir.path() / "themes" / "ocean");
    test::writeFile(dir.path() / "themes" / "ocean" / "theme.json", R"({"name": "Ocean"})");
    themes.forgetThemeList();
    view.requestRebuild();
    ui.frames(2);
    auto* picker = ui.first<lumo::Combo>();
    ASSERT_NE(picker, nullptr);
    ASSERT_TRUE(picker->onChange);
    const auto& options = picker->options;
    const auto ocean = std::find(options.begin(), options.end(), "Ocean");
    ASSERT_NE(ocean, options.end());
    picker->onChange(static_cast<int>(ocean - options.begin()), "Ocean");
    EXPECT_EQ(settings.getString("ui.theme"), "ocean");
}

} // namespace
} // namespace ovrin
