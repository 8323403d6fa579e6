#include "lumo/themes/ThemeEngine.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using lumo::rgba;
using lumo::ThemeEngine;
using ovrin::test::TempDir;
namespace fs = std::filesystem;

void addThemeFolder(const fs::path& root, const std::string& folder, const std::string& json) {
    fs::create_directories(root / folder);
    ovrin::test::writeFile(root / folder / "theme.json", json);
}

class ThemeEngineTest : public ::testing::Test {
protected:
    fs::path userThemes() const { return config_.path() / "themes"; }
    fs::path assetThemes() const { return assets_.path(); }

    TempDir config_{"ovrin-theme-config"};
    TempDir assets_{"ovrin-theme-assets"};
};

TEST_F(ThemeEngineTest, BuiltinThemesAndAccentOverride) {
    ThemeEngine engine(config_.path().string());
    EXPECT_EQ(engine.effectiveTheme().id, "dark");
    const auto ids = engine.availableThemes();
    ASSERT_GE(ids.size(), 2u);
    EXPECT_EQ(ids[0], "dark");
    EXPECT_EQ(ids[1], "light");

    EXPECT_TRUE(engine.setTheme("light", 1.0f));
    EXPECT_EQ(engine.effectiveTheme().accent, 0xFFC86432u);
    EXPECT_EQ(engine.clearColor(), 0xFFF5F0F0u);

    engine.setAccentOverride("#112233");
    EXPECT_EQ(engine.effectiveTheme().accent, rgba(0x11, 0x22, 0x33));
    EXPECT_EQ(engine.currentTheme().accent, 0xFFC86432u);
    // The override survives a theme change and reaches the toolkit theme the frame paints with.
    EXPECT_TRUE(engine.setTheme("dark", 1.0f));
    EXPECT_EQ(engine.lumoTheme().colors.at("accent"), rgba(0x11, 0x22, 0x33));

    for (const char* ignored : {"", "112233", "#123"}) {
        engine.setAccentOverride(ignored);
        EXPECT_EQ(engine.effectiveTheme().accent, 0xFF74A5D4u) << '"' << ignored << '"';
    }
}

TEST_F(ThemeEngineTest, UnknownIdFallsBackToDark) {
    ThemeEngine engine(config_.path().string());
    ASSERT_TRUE(engine.setTheme("light", 1.0f));
    EXPECT_FALSE(engine.setTheme("nope", 1.0f));
    EXPECT_EQ(engine.effectiveTheme().id, "dark");
}

TEST_F(ThemeEngineTest, UserFolderWithOnlyANameListsByFolderAndLoadsOverDark) {
    addThemeFolder(userThemes(), "ocean", R"({"name": "Ocean"})");
    ThemeEngine engine(config_.path().string());
    const auto list = engine.listThemes();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].id, "ocean");
    EXPECT_EQ(list[0].name, "Ocean");
    EXPECT_EQ(list[0].base, "dark");
    EXPECT_FALSE(list[0].fromAssets);
    EXPECT_EQ(engine.availableThemes().back(), "ocean");

    EXPECT_TRUE(engine.setTheme("ocean", 1.0f));
    EXPECT_EQ(engine.effectiveTheme().name, "Ocean");
    EXPECT_EQ(engine.effectiveTheme().id, "dark");
    EXPECT_EQ(engine.effectiveTheme().accent, ThemeEngine::defaultTheme()->accent);
}

TEST_F(ThemeEngineTest, UserThemeColoursAndAccentOverrideReachTheToolkitTheme) {
    addThemeFolder(userThemes(), "sea", R"({"base": "light", "colors": {
        "background": "#010203", "surface": "#102030", "text": "#ffeedd", "accent": "#00ff00"}})");
    ThemeEngine engine(config_.path().string());
    ASSERT_TRUE(engine.setTheme("sea", 1.0f));
    lumo::Theme t = engine.lumoTheme();
    EXPECT_EQ(t.colors.at("surface"), rgba(0x10, 0x20, 0x30));
    EXPECT_EQ(t.colors.at("surfaceAlt"), rgba(0x10, 0x20, 0x30));
    EXPECT_EQ(t.colors.at("text"), rgba(0xff, 0xee, 0xdd));
    EXPECT_EQ(t.colors.at("accent"), rgba(0, 255, 0));
    EXPECT_EQ(t.colors.at("border"), 0xFFD2C8C8u);  // from the light base
    EXPECT_EQ(engine.clearColor(), rgba(1, 2, 3));

    engine.setAccentOverride("#abcdef");
    EXPECT_EQ(engine.lumoTheme().colors.at("accent"), rgba(0xab, 0xcd, 0xef));
    EXPECT_EQ(engine.lumoTheme().colors.at("surface"), rgba(0x10, 0x20, 0x30));
}

TEST_F(ThemeEngineTest, MalformedColourTextsStayVisible) {
    addThemeFolder(userThemes(), "typo", R"({"colors": {"text": "red", "textDim": "#zzzzzz", "accent": "#12"}})");
    ThemeEngine engine(config_.path().string());
    ASSERT_TRUE(engine.setTheme("typo", 1.0f));
    EXPECT_EQ(engine.effectiveTheme().text, 0xFF808080u);
    EXPECT_EQ(engine.effectiveTheme().textDim, 0xFF808080u);
    EXPECT_EQ(engine.effectiveTheme().accent, 0xFF808080u);
}

TEST_F(ThemeEngineTest, UserFolderReplacesAssetsFolderOfTheSameIdInPlace) {
    addThemeFolder(assetThemes(), "shipped", R"({"id": "shared", "name": "Asset Shared"})");
    addThemeFolder(userThemes(), "mine", R"({"id": "shared", "name": "User Shared", "base": "light"})");
    addThemeFolder(userThemes(), "other", R"({"name": "Other"})");
    ThemeEngine engine(config_.path().string(), assetThemes().string());
    const auto list = engine.listThemes();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].id, "shared");  // keeps the position of the shipped entry
    EXPECT_EQ(list[0].name, "User Shared");
    EXPECT_EQ(list[0].base, "light");
    EXPECT_FALSE(list[0].fromAssets);
    EXPECT_EQ(fs::path(list[0].dir).filename(), "mine");
    EXPECT_EQ(list[1].id, "other");
}

TEST_F(ThemeEngineTest, BrokenThemeFilesAreSkippedOrRejected) {
    addThemeFolder(userThemes(), "broken", "{ not json");
    addThemeFolder(userThemes(), "wrongtype", R"({"id": 5})");
    addThemeFolder(userThemes(), "good", R"({"name": "Good"})");
    fs::create_directories(userThemes() / "empty-folder");
    ThemeEngine engine(config_.path().string());
    const auto list = engine.listThemes();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].id, "good");

    // The folder was listed while valid and broke afterwards: the load fails and the previous theme stays.
    ASSERT_TRUE(engine.setTheme("light", 1.0f));
    ovrin::test::writeFile(userThemes() / "good" / "theme.json", R"({"colors": {"text": 7}})");
    EXPECT_FALSE(engine.setTheme("good", 1.0f));
    EXPECT_EQ(engine.effectiveTheme().id, "light");

    // A new folder is seen only after the list is forgotten.
    addThemeFolder(userThemes(), "later", "{}");
    EXPECT_EQ(engine.listThemes().size(), 1u);
    engine.forgetThemeList();
    EXPECT_EQ(engine.listThemes().size(), 2u);
}

TEST(MakeLumoTheme, CopiesRecordColoursOverTheDefault) {
    const lumo::Theme def = lumo::Theme::makeDefault();
    const lumo::Theme none = lumo::makeLumoTheme(nullptr);
    EXPECT_EQ(none.colors, def.colors);
    EXPECT_EQ(none.metrics, def.metrics);

    const lumo::Theme dark = lumo::makeLumoTheme(ThemeEngine::defaultTheme());
    EXPECT_EQ(dark.colors.at("surface"), 0xFF372323u);
    EXPECT_EQ(dark.colors.at("surfaceAlt"), 0xFF372323u);
    EXPECT_EQ(dark.colors.at("background"), def.colors.at("background"));
    EXPECT_EQ(dark.colors.at("accentText"), def.colors.at("accentText"));
    EXPECT_EQ(dark.colors.at("scrim"), def.colors.at("scrim"));
    EXPECT_EQ(dark.colors.count("textDanger"), 0u);
}

} // namespace
