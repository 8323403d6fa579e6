/*
 * Builds the settings sections the way the program's factories define them and checks them as
 * data, then runs them through a SettingsManager. The first two tests look only at the
 * definitions: counts, unique keys, defaults within ranges and the screensaver choices. The last
 * one saves to a temporary file and reads it back with a second manager, so the catalogue and the
 * store are checked together.
 */
#include "app/settings/SettingsCatalogue.h"

#include "app/EventBus.h"
#include "app/settings/SettingsManager.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <set>
#include <variant>

namespace ovrin {
namespace {

// The order of the sections here must match the expected table in the next test, which compares
// them by index.
std::vector<std::vector<SettingDef>> allSections(const std::vector<std::string>& savers = {}) {
    return {makeTerminalSettings({"default-dark", "default-light"}),
            makeAppearanceSettings({"dark", "light"}, savers),
            makeGeneralSettings(), makePowerSettings(), makeSftpSettings(), makeObjectStorageSettings(),
            makeSwarmSettings(), makeUpdatesSettings(), makePluginsSettings()};
}

TEST(SettingsCatalogueTest, NineSectionsOf86UniqueKeysWhoseDefaultsFitTheirRanges) {
    // The counts add up to the 86 checked at the end; adding a setting means changing its
    // section's count and that total.
    const std::vector<std::pair<std::string, size_t>> expected{
        {"Terminal", 15}, {"Appearance", 12}, {"General", 5}, {"Power", 4}, {"SFTP", 6},
        {"Object Storage", 4}, {"Swarm", 24}, {"Updates", 6}, {"Plugins", 10}};
    auto sections = allSections();
    // Must stop the test on a mismatch, because the loop indexes expected by the position in
    // sections.
    ASSERT_EQ(sections.size(), expected.size());
    std::set<std::string> keys;
    for (size_t i = 0; i < sections.size(); ++i) {
        EXPECT_EQ(sections[i].size(), expected[i].second) << expected[i].first;
        for (const auto& d : sections[i]) {
            EXPECT_EQ(d.section, expected[i].first) << d.key;
            EXPECT_TRUE(keys.insert(d.key).second) << "duplicate " << d.key;
            EXPECT_FALSE(d.label.empty()) << d.key;
            if (d.type == SettingType::Int) {
                const int v = std::get<int32_t>(d.defaultValue);
                EXPECT_LE(d.intMin, v) << d.key;
                EXPECT_GE(d.intMax, v) << d.key;
            }
            if (d.type == SettingType::Enum) {
                const auto& v = std::get<std::string>(d.defaultValue);
                // "screensaver.active_id" may default outside the installed list; every other enum must not.
                if (d.key != "screensaver.active_id") {
                    EXPECT_NE(std::find(d.choices.begin(), d.choices.end(), v), d.choices.end()) << d.key;
                }
            }
        }
    }
    EXPECT_EQ(keys.size(), 86u);
}

TEST(SettingsCatalogueTest, ScreensaverChoicesFallBackToAquarium) {
    auto none = makeAppearanceSettings({"dark"}, {});
    auto some = makeAppearanceSettings({"dark"}, {"matrix", "stars"});
    auto find = [](const std::vector<SettingDef>& defs, const std::string& key) {
        for (const auto& d : defs)
            if (d.key == key) return d;
        // A missing key yields an empty definition, so the comparisons below fail instead of
        // reading a dangling reference.
        return SettingDef{};
    };
    EXPECT_EQ(find(none, "screensaver.active_id").choices, std::vector<std::string>{"aquarium"});
    EXPECT_EQ(find(some, "screensaver.active_id").choices, (std::vector<std::string>{"matrix", "stars"}));
    // The default stays "aquarium" although the choices are only "matrix" and "stars", which is
    // why the range test exempts this key.
    EXPECT_EQ(std::get<std::string>(find(some, "screensaver.active_id").defaultValue), "aquarium");
}

TEST(SettingsCatalogueTest, DefaultsSurviveASaveAndReload) {
    test::TempDir dir;
    const auto path = (dir / "settings.json").string();
    {
        EventBus bus;
        SettingsManager s(path, &bus);
        for (auto& sec : allSections()) s.addSection(sec);
        s.load();
        // A stored 0 has to come back as 0 and not be taken for a missing value.
        s.set("swarm.max_log_tails", 0);
        ASSERT_TRUE(s.save());
    }
    EventBus bus;
    SettingsManager s(path, &bus);
    for (auto& sec : allSections()) s.addSection(sec);
    s.load();
    EXPECT_EQ(s.getInt("screensaver.idle_seconds"), 300);
    EXPECT_EQ(s.getInt("s3.list_page_size"), 1000);
    EXPECT_EQ(s.getInt("swarm.max_log_tails"), 0);
    EXPECT_EQ(s.getString("power.fps_cap"), "display");
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(s.getString("updates.manifest_url").rfind("https://", 0), 0u);
    s.set("swarm.metrics_retention_hours", 100000);
    EXPECT_EQ(s.getInt("swarm.metrics_retention_hours"), 8760);
}

} // namespace
} // namespace ovrin
