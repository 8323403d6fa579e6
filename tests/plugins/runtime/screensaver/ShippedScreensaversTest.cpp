/*
 * Runs the screensavers under the source tree's assets/screensavers instead of scripts written by
 * the test. One test installs them into an empty user folder through the loader and checks the
 * metadata the scan returns. The other gives the same folder to an engine and draws frame after
 * frame on a clock the test moves by hand, calling settle() wherever it needs the worker's result
 * before looking at it.
 */
#include "plugins/runtime/screensaver/ScreensaverEngine.h"

#include "app/settings/SettingsCatalogue.h"
#include "app/settings/SettingsManager.h"
#include "plugins/runtime/screensaver/ScreensaverLoader.h"
#include "plugins/runtime/screensaver/ScreensaverSettingsStore.h"
#include "tests/plugins/runtime/screensaver/ScreensaverTestSupport.h"
#include "tests/support/CapturedLog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

namespace ovrin::test {
namespace {

using namespace std::chrono_literals;
using TimePoint = std::chrono::steady_clock::time_point;

// OVRIN_SOURCE_DIR must be set in the environment: getenv returns null otherwise, and a
// std::string cannot be built from that.
std::string shippedFolder() { return std::string(std::getenv("OVRIN_SOURCE_DIR")) + "/assets/screensavers"; }

TEST(ShippedScreensavers, AquariumIsTheDefaultAndDeclaresEveryKindOfSetting) {
    TempDir dir;
    CapturedLog log;
    ScreensaverLoader loader((dir / "user").string(), shippedFolder());
    loader.installBundled();
    const auto found = loader.scan();
    std::set<std::string> ids;
    for (const auto& m : found) ids.insert(m.id);
    EXPECT_GE(found.size(), 2u);
    ASSERT_TRUE(ids.count("aquarium")) << log.text();
    // The ASSERT above has already left the test if the id is missing, so find_if cannot return
    // end() here.
    const auto& aquarium = *std::find_if(found.begin(), found.end(), [](const auto& m) { return m.id == "aquarium"; });
    std::set<std::string> types;
    for (const auto& s : aquarium.settings) {
        types.insert(s.type);
        EXPECT_FALSE(std::holds_alternative<std::monostate>(s.defaultValue)) << s.key;
        if (s.type == "number") EXPECT_TRUE(s.hasRange) << s.key;
        if (s.type == "enum") EXPECT_FALSE(s.values.empty()) << s.key;
    }
    // The sets must be equal, so a fifth type, or "bool" in place of "boolean", fails as surely as
    // a missing one.
    EXPECT_EQ(types, (std::set<std::string>{"boolean", "number", "color", "enum"}));
    EXPECT_EQ(log.count(spdlog::level::warn, ""), 0) << log.text();
}

// Each shipped script runs for a while at a large, a tiny and an odd size, with its defaults and with other
// values, without one error, and keeps changing the screen.
TEST(ShippedScreensavers, RunCleanlyAtEverySizeAndSetting) {
    TempDir dir;
    CapturedLog log;
    SettingsManager settings("", nullptr);
    settings.addSection(makeAppearanceSettings({"dark"}, {"aquarium"}));
    TimePoint now = TimePoint{} + 1000s;
    ScreensaverEngine engine(settings, shippedFolder(), (dir / "user").string(), [&] { return now; });
    engine.setThemeColorProvider([] { return screensaver::ThemeColors{{"accent", 0xFF3080F0}}; });
    engine.installed();
    ASSERT_TRUE(settle(engine));
    // The list is read again after settle(), once the worker is idle and its reports are taken;
    // the first call's result is not used.
    const std::vector<ScreensaverMetadata> installed = engine.installed();
    ASSERT_GE(installed.size(), 2u);
    for (const auto& m : installed) {
        // Defaults go first because the changed values stay in `settings` for the rest of the
        // test.
        for (const bool changed : {false, true}) {
            if (changed) {
                // Every setting at the far end of what the settings page offers.
                for (const auto& s : m.settings) {
                    nlohmann::json value;
                    if (s.type == "number") value = s.hasRange ? s.max : 1.0;
                    else if (s.type == "boolean" || s.type == "bool") value = false;
                    else if (s.type == "enum") value = s.values.back();
                    else if (s.type == "color") value = "#FF00FF";
                    else value = "x";
                    ScreensaverSettingsStore::setValue(settings, m.id, s.key, value);
                }
            }
            engine.triggerById(m.id);
            ASSERT_TRUE(settle(engine));
            ASSERT_TRUE(engine.isActive()) << m.id;
            for (const auto& [rows, cols] : {std::pair{60, 200}, std::pair{1, 1}, std::pair{3, 7}}) {
                std::vector<screensaver::Cell> before;
                int changes = 0;
                for (int i = 0; i < 40; ++i) {
                    now += 100ms;
                    engine.renderFrame(rows, cols);
                    // Without this wait the grid could be compared before the worker has finished
                    // the frame just asked for.
                    ASSERT_TRUE(settle(engine));
                    if (engine.grid().cells() != before) ++changes;
                    before = engine.grid().cells();
                }
                // At least 31 of the 40 frames must differ from the one before, the first being
                // compared with an empty vector. The tiny sizes are exempt, since a single cell
                // may well stay the same.
                if (rows == 60) EXPECT_GT(changes, 30) << m.id << " keeps still";
            }
            engine.noteUserInput();
            engine.tick();
        }
    }
    EXPECT_EQ(log.count(spdlog::level::warn, ""), 0) << log.text();
}

} // namespace
} // namespace ovrin::test
