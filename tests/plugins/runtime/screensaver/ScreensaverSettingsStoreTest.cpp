/*
 * Checks the store that keeps the values of all screensavers in one setting, screensaver.values: a
 * string holding a JSON object keyed by screensaver id, then by setting key. Writes go through a
 * SettingsManager backed by a temporary file, and the tests compare the raw string, the parsed
 * object or the saved file. Reads have to survive any stored text, since effectiveValues() falls
 * back to the declared defaults.
 */
#include "plugins/runtime/screensaver/ScreensaverSettingsStore.h"

#include "app/settings/SettingsCatalogue.h"
#include "app/settings/SettingsManager.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace ovrin::test {
namespace {

using Store = ScreensaverSettingsStore;
using nlohmann::json;

class ScreensaverSettingsStoreTest : public ::testing::Test {
protected:
    ScreensaverSettingsStoreTest() : settings((dir / "settings.json").string(), nullptr) {
        // Declares the settings, screensaver.values among them. A manager without this section
        // refuses to store the value, which the tests with 'bare' rely on.
        settings.addSection(makeAppearanceSettings({"dark"}, {"aquarium"}));
    }
    std::string raw() const { return settings.getString("screensaver.values"); }

    // Has to stay above settings: members are built in order of declaration, and the constructor
    // takes the file path from dir.
    TempDir dir;
    SettingsManager settings;
    CapturedLog log;
};

TEST_F(ScreensaverSettingsStoreTest, SetValueLandsInSettingsJsonCompactly) {
    Store::setValue(settings, "aquarium", "speed", 7);
    ASSERT_TRUE(settings.save());
    const json file = json::parse(readFile(dir / "settings.json"));
    // The file holds the object as a string inside JSON, not as a nested object, and without
    // spaces.
    EXPECT_EQ(file.at("screensaver.values"), "{\"aquarium\":{\"speed\":7}}");
    EXPECT_EQ(Store::getValue(settings, "aquarium", "speed"), 7);
    EXPECT_TRUE(Store::getValue(settings, "aquarium", "other").is_null());
    EXPECT_TRUE(Store::getValue(settings, "nobody", "speed").is_null());
}

TEST_F(ScreensaverSettingsStoreTest, BrokenValuesReadAsEmpty) {
    // Text that parses but is no object, and the empty string, count as nothing stored and give no
    // warning. Only text that fails to parse warns, and a comment makes it fail.
    const std::pair<const char*, bool> cases[] = {{"[]", false}, {"42", false}, {"", false},
                                                  {"not json", true}, {"{/* c */}", true}};
    for (const auto& [text, warns] : cases) {
        // A new log for each row, so that a warning from an earlier row cannot satisfy a later
        // one.
        CapturedLog local;
        settings.set("screensaver.values", std::string(text));
        EXPECT_EQ(Store::loadAll(settings), json::object()) << text;
        EXPECT_EQ(local.contains("ScreensaverSettingsStore: malformed screensaver.values JSON, ignoring"), warns)
            << text;
    }
    SettingsManager bare("", nullptr);
    EXPECT_EQ(Store::loadAll(bare), json::object());
}

TEST_F(ScreensaverSettingsStoreTest, SetAndResetKeepTheObjectTidy) {
    settings.set("screensaver.values", std::string(R"({"aquarium":"junk","other":{"a":1}})"));
    // The entry for aquarium is a string where an object belongs; setting a value replaces it, and
    // the other screensaver's entry is untouched.
    Store::setValue(settings, "aquarium", "speed", 2.5);
    EXPECT_EQ(json::parse(raw()), json::parse(R"({"aquarium":{"speed":2.5},"other":{"a":1}})"));
    // speed was the only key left, so the whole aquarium entry goes with it and no empty object
    // stays behind.
    Store::resetValue(settings, "aquarium", "speed");
    EXPECT_EQ(raw(), R"({"other":{"a":1}})");
    // Nothing stored for the id: nothing written, not even a normalised copy.
    settings.set("screensaver.values", std::string(R"({ "other": {"a":1} })"));
    Store::resetValue(settings, "aquarium", "speed");
    EXPECT_EQ(raw(), R"({ "other": {"a":1} })");
}

TEST_F(ScreensaverSettingsStoreTest, InvalidUtf8IsStoredReplacedInsteadOfLosingTheEdit) {
    // nlohmann::json by default throws when it writes a string that is not valid UTF-8, so the bad
    // byte has to be replaced by U+FFFD for the edit to be stored.
    Store::setValue(settings, "aquarium", "mode", std::string("bad\xFF"));
    EXPECT_EQ(raw(), "{\"aquarium\":{\"mode\":\"bad\xEF\xBF\xBD\"}}");
    EXPECT_FALSE(log.contains("failed to persist"));
    // A value the settings manager refuses keeps the old one, with a warning.
    SettingsManager bare("", nullptr);
    EXPECT_FALSE(Store::saveAll(bare, json::object()));
    EXPECT_TRUE(log.contains("ScreensaverSettingsStore: failed to persist values: "));
}

TEST_F(ScreensaverSettingsStoreTest, EffectiveValuesTakeFittingStoredValuesElseDefaults) {
    ScreensaverMetadata m;
    m.id = "aquarium";
    // The decltype keeps the parameter the same variant as the field, so {} passed for it means no
    // default.
    const auto def = [](std::string key, std::string type, decltype(ScreensaverSettingDef::defaultValue) value) {
        ScreensaverSettingDef d;
        d.key = std::move(key);
        d.type = std::move(type);
        d.defaultValue = std::move(value);
        return d;
    };
    m.settings = {def("speed", "number", 2.0),       def("count", "number", 2.0),  def("on", "bool", true),
                  def("tint", "color", std::string("#000000")), def("mode", "enum", {}),
                  def("flag", "boolean", false)};
    settings.set("screensaver.values",
                 std::string(R"({"aquarium":{"speed":"fast","count":7,"on":1,"tint":"#FFFFFF","gone":3,
                                 "flag":true}})"));
    const json values = Store::effectiveValues(m, settings);
    // speed holds text and on holds 1, so neither fits its type and both take their defaults. mode
    // has neither a stored value nor a default and is left out, as is the undeclared gone.
    // 'boolean' accepts a stored true just as 'bool' would.
    EXPECT_EQ(values, json::parse(R"({"speed":2.0,"count":7,"on":true,"tint":"#FFFFFF","flag":true})"));
    // Checked separately because json compares 7 and 7.0 as equal: a stored integer must stay an
    // integer, and a default stays a floating-point number.
    EXPECT_TRUE(values.at("count").is_number_integer());
    EXPECT_TRUE(values.at("speed").is_number_float());
    EXPECT_EQ(json::parse(raw()).at("aquarium").at("gone"), 3);  // undeclared keys stay stored
}

} // namespace
} // namespace ovrin::test
