/*
 * Pins down how SettingsManager keeps typed values: definitions come in through addSection, load
 * reads a JSON file over the defaults, set and resetToDefault change values and publish
 * SettingChanged, and save writes the document back. Most tests use Store, which joins a manager,
 * an event bus and a private folder and records the published keys. Two tables cover the checks
 * made by set and the older key names that load still accepts. The later tests cover failed writes
 * and sections added after the load, whose stored values must survive until a definition claims
 * them.
 */
#include "app/settings/SettingsManager.h"

#include "app/EventBus.h"
#include "app/Events.h"
#include "tests/support/CapturedLog.h"
#include "tests/app/FileSizeLimit.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace ovrin {
namespace {

using test::CapturedLog;
using test::readFile;
using test::TempDir;
using test::writeFile;
using Level = spdlog::level::level_enum;

// The alternative held by defaultValue has to fit type, because the getters read the variant by
// alternative and throw on another one. Ranges and choices keep their member defaults unless the
// caller sets them, so an Int made here accepts 0..100.
SettingDef def(std::string key, SettingType type, SettingValue defaultValue, std::string section = "Terminal") {
    SettingDef d;
    d.key = std::move(key);
    d.label = d.key;
    d.section = std::move(section);
    d.type = type;
    d.defaultValue = std::move(defaultValue);
    return d;
}

std::vector<SettingDef> terminalSection() {
    auto fontSize = def("terminal.font_size", SettingType::Int, 14);
    fontSize.intMin = 8;
    fontSize.intMax = 32;
    auto shape = def("terminal.cursor_shape", SettingType::Enum, std::string("block"));
    shape.choices = {"block", "underline", "bar"};
    return {fontSize,
            shape,
            def("terminal.cursor_color_enabled", SettingType::Bool, false),
            def("terminal.cursor_color", SettingType::Color, std::string()),
            def("terminal.color_scheme", SettingType::String, std::string("default"))};
}

std::vector<SettingDef> appearanceSection() {
    auto theme = def("ui.theme", SettingType::Enum, std::string("dark"), "Appearance");
    theme.choices = {"dark", "light"};
    auto opacity = def("ui.opacity", SettingType::Float, 1.0f, "Appearance");
    // Only the lower bound is set; the upper one stays at the member default, and the table below
    // shows 7.0 being cut to 1.0.
    opacity.floatMin = 0.2f;
    return {theme, def("ui.accent_color", SettingType::Color, std::string("#3366FF"), "Appearance"), opacity,
            def("ui.big_default", SettingType::Int, 300, "Appearance")};  // member-default range 0..100
}

// A store on a private folder that records the keys of every SettingChanged.
struct Store {
    // Declaration order matters: path is built from dir, and settings takes both path and the
    // address of bus, so these must be constructed first and destroyed after it.
    TempDir dir;
    std::string path = (dir / "settings.json").string();
    EventBus bus;
    std::vector<std::string> changed;
    SettingsManager settings{path, &bus};

    Store() {
        // Subscribing before the sections are added means that an event published while adding
        // them would be recorded too; the first test relies on this when it expects changed to be
        // empty. The handler captures this, so a Store must stay where it was constructed.
        bus.subscribe<Events::SettingChanged>([this](const Events::SettingChanged& e) { changed.push_back(e.key); });
        settings.addSection(terminalSection());
        settings.addSection(appearanceSection());
    }
    void loadFile(const std::string& text) {
        writeFile(path, text);
        settings.load();
    }
};

TEST(SettingsManagerTest, FirstStartServesDefaultsAndWritesNothing) {
    Store s;
    s.settings.load();
    EXPECT_EQ(s.settings.getInt("terminal.font_size"), 14);
    EXPECT_EQ(s.settings.getString("terminal.cursor_shape"), "block");
    EXPECT_FALSE(s.settings.getBool("terminal.cursor_color_enabled"));
    EXPECT_FLOAT_EQ(s.settings.getFloat("ui.opacity"), 1.0f);
    EXPECT_EQ(s.settings.getInt("ui.big_default"), 300);  // defaults are not clamped when added
    EXPECT_TRUE(s.settings.isDefault("ui.big_default"));
    EXPECT_FALSE(s.settings.isDirty());
    // With nothing to write, saveIfDirty still reports success, and the next line checks that it
    // created no file.
    EXPECT_TRUE(s.settings.saveIfDirty());
    EXPECT_FALSE(std::filesystem::exists(s.path));
    EXPECT_TRUE(s.changed.empty());
}

TEST(SettingsManagerTest, UnknownKeysAndWrongAlternativesLeaveTheStoreUnchanged) {
    Store s;
    // A try block instead of EXPECT_THROW, because the message text is checked as well as the
    // type.
    try {
        s.settings.getInt("no.such.key");
        FAIL() << "expected invalid_argument";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Unknown setting: no.such.key");
    }
    EXPECT_THROW(s.settings.set("no.such.key", 1), std::invalid_argument);
    EXPECT_THROW(s.settings.isDefault("no.such.key"), std::invalid_argument);
    EXPECT_THROW(s.settings.resetToDefault("no.such.key"), std::invalid_argument);
    EXPECT_THROW(s.settings.getBool("terminal.font_size"), std::bad_variant_access);
    EXPECT_THROW(s.settings.set("terminal.font_size", 1.5f), std::bad_variant_access);
    // set does not convert between numbers: an int for a Float setting is refused, although load
    // accepts a JSON integer for one.
    EXPECT_THROW(s.settings.set("ui.opacity", 1), std::bad_variant_access);
    EXPECT_THROW(s.settings.set("terminal.cursor_color", true), std::bad_variant_access);
    // The type check has to come before the store, the dirty flag and the event, so the refused
    // calls above leave no trace in any of them.
    EXPECT_EQ(s.settings.getInt("terminal.font_size"), 14);
    EXPECT_FALSE(s.settings.isDirty());
    EXPECT_TRUE(s.changed.empty());
}

struct SetCase {
    const char* name;
    const char* key;
    SettingValue value;
    // Its alternative also selects the getter the test calls, so it must be of the setting's own
    // type.
    SettingValue expected;
};
class SettingsSetTest : public ::testing::TestWithParam<SetCase> {};

TEST_P(SettingsSetTest, StoresCheckedValue) {
    const auto& c = GetParam();
    Store s;
    s.settings.set(c.key, c.value);
    const SettingValue stored = std::holds_alternative<int32_t>(c.expected) ? SettingValue(s.settings.getInt(c.key))
                                : std::holds_alternative<float>(c.expected) ? SettingValue(s.settings.getFloat(c.key))
                                : std::holds_alternative<bool>(c.expected)  ? SettingValue(s.settings.getBool(c.key))
                                                                            : SettingValue(s.settings.getString(c.key));
    EXPECT_EQ(stored, c.expected) << c.name;
    EXPECT_TRUE(s.settings.isDirty()) << c.name;
    // Exactly one event for each set, even in the "same value as before" row, where the value does
    // not change; the dirty flag is raised there as well. resetToDefault behaves differently and
    // stays silent when nothing changes.
    EXPECT_EQ(s.changed, std::vector<std::string>{c.key}) << c.name;
}

// The bounds come from the section helpers above: font_size has 8..32, so 4 becomes 8 and 99
// becomes 32. For ui.big_default the value set is its own default of 300, and it still ends at
// 100, since set clamps where addSection does not.
INSTANTIATE_TEST_SUITE_P(SettingsManager, SettingsSetTest, ::testing::Values(
    SetCase{"int in range", "terminal.font_size", 20, 20},
    SetCase{"int below minimum", "terminal.font_size", 4, 8},
    SetCase{"int above maximum", "terminal.font_size", 99, 32},
    SetCase{"int with member-default range", "ui.big_default", 300, 100},
    SetCase{"float below minimum", "ui.opacity", 0.0f, 0.2f},
    SetCase{"float above maximum", "ui.opacity", 7.0f, 1.0f},
    SetCase{"enum choice", "terminal.cursor_shape", std::string("bar"), std::string("bar")},
    SetCase{"colour is not checked", "ui.accent_color", std::string("not a colour"), std::string("not a colour")},
    SetCase{"same value as before", "terminal.cursor_color_enabled", false, false}));

TEST(SettingsManagerTest, EnumOutsideChoicesIsRefusedWithItsMessage) {
    Store s;
    try {
        // Choices are compared with case, so "Bar" does not match "bar". Unlike a number out of
        // range, which is clamped, a wrong choice has no nearest value and is thrown out.
        s.settings.set("terminal.cursor_shape", std::string("Bar"));
        FAIL() << "expected invalid_argument";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Invalid enum value 'Bar' for setting terminal.cursor_shape");
    }
    EXPECT_EQ(s.settings.getString("terminal.cursor_shape"), "block");
    EXPECT_TRUE(s.changed.empty());
    EXPECT_FALSE(s.settings.isDirty());
}

TEST(SettingsManagerTest, NanPassesTheClampAndNeverEqualsTheDefault) {
    Store s;
    // Comparisons with NaN are false, so neither bound catches it. For the same reason it never
    // equals the default, which lets resetToDefault see a difference and restore 1.0.
    s.settings.set("ui.opacity", std::numeric_limits<float>::quiet_NaN());
    EXPECT_TRUE(std::isnan(s.settings.getFloat("ui.opacity")));
    EXPECT_FALSE(s.settings.isDefault("ui.opacity"));
    s.settings.resetToDefault("ui.opacity");
    EXPECT_FLOAT_EQ(s.settings.getFloat("ui.opacity"), 1.0f);
}

TEST(SettingsManagerTest, ResetPublishesOnlyWhenTheValueDiffers) {
    Store s;
    s.settings.resetToDefault("terminal.font_size");
    EXPECT_TRUE(s.changed.empty());
    EXPECT_FALSE(s.settings.isDirty());

    s.settings.set("terminal.font_size", 20);
    EXPECT_FALSE(s.settings.isDefault("terminal.font_size"));
    // Drops the event of the set above, so that the final comparison sees only what the reset
    // published.
    s.changed.clear();
    s.settings.resetToDefault("terminal.font_size");
    EXPECT_EQ(s.settings.getInt("terminal.font_size"), 14);
    EXPECT_TRUE(s.settings.isDefault("terminal.font_size"));
    EXPECT_EQ(s.changed, std::vector<std::string>{"terminal.font_size"});
}

TEST(SettingsManagerTest, HandlersSeeTheNewValue) {
    Store s;
    int seen = 0;
    // The handler reads the manager while set is still running, so set must store the value before
    // it publishes and must allow a getter call from inside a handler.
    s.bus.subscribe<Events::SettingChanged>([&](const Events::SettingChanged&) {
        seen = s.settings.getInt("terminal.font_size");
    });
    s.settings.set("terminal.font_size", 18);
    EXPECT_EQ(seen, 18);
}

TEST(SettingsManagerTest, SectionsDefinitionsAndChoices) {
    Store s;
    // The key already exists, so its default of 99 is not taken, yet the new section is still
    // listed.
    s.settings.addSection({def("terminal.font_size", SettingType::Int, 99, "Duplicate")});
    EXPECT_EQ(s.settings.sections(), (std::vector<std::string>{"Terminal", "Appearance", "Duplicate"}));
    EXPECT_EQ(s.settings.getInt("terminal.font_size"), 14);  // a second definition keeps the value
    // The value 40 tells the two definitions apart: the duplicate's range of 0..100 would let it
    // through, while the first one's maximum cuts it to 32.
    s.settings.set("terminal.font_size", 40);
    EXPECT_EQ(s.settings.getInt("terminal.font_size"), 32);  // and lookups use the first definition

    const auto appearance = s.settings.definitionsInSection("Appearance");
    ASSERT_EQ(appearance.size(), 4u);
    EXPECT_EQ(appearance[0].key, "ui.theme");
    EXPECT_EQ(appearance[2].key, "ui.opacity");
    // Section names are matched with case, and an unknown name gives an empty list instead of an
    // exception.
    EXPECT_TRUE(s.settings.definitionsInSection("appearance").empty());

    s.settings.setChoices("ui.theme", {"dark", "light", "solar"});
    // An unknown key is ignored here, whereas set, isDefault and resetToDefault throw for one.
    s.settings.setChoices("no.such.key", {"x"});
    // Accepted only because setChoices added "solar"; the section was created with "dark" and
    // "light".
    s.settings.set("ui.theme", std::string("solar"));
    EXPECT_EQ(s.settings.getString("ui.theme"), "solar");
    EXPECT_EQ(s.settings.definitionsInSection("Appearance")[0].choices.size(), 3u);
}

TEST(SettingsManagerTest, SaveWritesSortedIndentedDocumentWithLineFeed) {
    TempDir dir;
    const auto path = (dir / "settings.json").string();
    // Without a bus, set must still store the value and mark the manager dirty; it just has nobody
    // to tell.
    SettingsManager settings(path, nullptr);
    // Added out of alphabetical order on purpose, so the sorted output below cannot come from the
    // order of definition.
    settings.addSection({def("z.flag", SettingType::Bool, true), def("b.ratio", SettingType::Float, 0.1f),
                         def("a.name", SettingType::String, std::string("Grüße")),
                         def("c.count", SettingType::Int, 7)});
    settings.set("c.count", 9);
    ASSERT_TRUE(settings.saveIfDirty());
    EXPECT_FALSE(settings.isDirty());
    // The document holds every setting, not just the changed c.count. The float 0.1f is widened to
    // double before printing, which gives 0.10000000149011612, and the non-ASCII letters are
    // written as they are, without escapes.
    EXPECT_EQ(readFile(path),
              "{\n"
              "  \"a.name\": \"Grüße\",\n"
              "  \"b.ratio\": 0.10000000149011612,\n"
              "  \"c.count\": 9,\n"
              "  \"z.flag\": true\n"
              "}\n");
}

TEST(SettingsManagerTest, EmptyPathMakesLoadAndSaveNoOps) {
    SettingsManager settings("", nullptr);
    settings.addSection(terminalSection());
    settings.load();
    settings.set("terminal.font_size", 10);
    EXPECT_TRUE(settings.save());
    EXPECT_EQ(settings.getInt("terminal.font_size"), 10);
}

TEST(SettingsManagerTest, LoadTakesOnlyMatchingJsonTypesThroughSet) {
    Store s;
    s.loadFile(R"({
        "terminal.font_size": 14.0,
        "terminal.cursor_color_enabled": 1,
        "terminal.cursor_color": "#00FF00",
        "terminal.color_scheme": 5,
        "ui.opacity": 0,
        "ui.big_default": 300
    })");
    EXPECT_EQ(s.settings.getInt("terminal.font_size"), 14);            // floating point for an int: ignored
    EXPECT_FALSE(s.settings.getBool("terminal.cursor_color_enabled"));  // number for a bool: ignored
    EXPECT_EQ(s.settings.getString("terminal.cursor_color"), "#00FF00");
    EXPECT_EQ(s.settings.getString("terminal.color_scheme"), "default");
    EXPECT_FLOAT_EQ(s.settings.getFloat("ui.opacity"), 0.2f);  // integer for a float: taken, then clamped
    EXPECT_EQ(s.settings.getInt("ui.big_default"), 100);        // an out-of-range default clamps once read back
    // Ignored members publish nothing, and the accepted ones are reported in the order of their
    // definitions.
    EXPECT_EQ(s.changed, (std::vector<std::string>{"terminal.cursor_color", "ui.opacity", "ui.big_default"}));
    EXPECT_FALSE(s.settings.isDirty());  // a load alone never causes a write

    // A stored number passes the same clamp as set: 4 is below the minimum and becomes 8.
    s.loadFile(R"({"terminal.font_size": 4})");
    EXPECT_EQ(s.settings.getInt("terminal.font_size"), 8);
    s.loadFile(R"({"terminal.font_size": 4294967306})");  // low 32 bits: 10
    EXPECT_EQ(s.settings.getInt("terminal.font_size"), 10);
}

TEST(SettingsManagerTest, StoredEnumOutsideChoicesIsWarnedAndSkipped) {
    Store s;
    CapturedLog log;
    s.loadFile(R"({"terminal.cursor_shape": "Bar", "terminal.font_size": 20})");
    EXPECT_EQ(s.settings.getString("terminal.cursor_shape"), "block");
    // One bad member must not end the load: font_size from the same file is still applied.
    EXPECT_EQ(s.settings.getInt("terminal.font_size"), 20);
    EXPECT_EQ(log.count(Level::warn, "Failed to load setting 'terminal.cursor_shape': Invalid enum value 'Bar'"), 1);
}

TEST(SettingsManagerTest, UnreadableFilesKeepCurrentValues) {
    Store s;
    // Leaves a changed, unsaved value behind, so the checks below can tell that a failed load
    // touches neither the value nor the dirty flag.
    s.settings.set("terminal.font_size", 20);
    {
        CapturedLog log;
        s.loadFile("");
        EXPECT_EQ(log.count(Level::warn, "Failed to parse settings file: "), 1);
    }
    {
        CapturedLog log;
        // The comment and the trailing comma are not valid JSON, so the whole file is refused and
        // the 9 before them is not applied.
        s.loadFile(R"({"terminal.font_size": 9, /* comment */ })");
        EXPECT_EQ(log.count(Level::warn, "Failed to parse settings file: "), 1);
    }
    EXPECT_EQ(s.settings.getInt("terminal.font_size"), 20);
    EXPECT_TRUE(s.settings.isDirty());  // the failed loads did not pretend the file matches
    {
        CapturedLog log;
        // This parses, but the top level is an array and not an object, so it is passed over
        // without a warning.
        s.loadFile(R"([{"terminal.font_size": 9}])");
        EXPECT_TRUE(log.empty());
    }
    EXPECT_EQ(s.settings.getInt("terminal.font_size"), 20);
}

struct LegacyCase {
    const char* name;
    // The text of the settings file, not a path to one.
    const char* file;
    const char* key;
    SettingValue expected;
};
class SettingsLegacyTest : public ::testing::TestWithParam<LegacyCase> {};

TEST_P(SettingsLegacyTest, ReadsOlderNames) {
    const auto& c = GetParam();
    Store s;
    s.loadFile(c.file);
    // The table holds only bool and string values, so these two getters are enough; a row of
    // another type needs a further branch.
    const SettingValue stored = std::holds_alternative<bool>(c.expected) ? SettingValue(s.settings.getBool(c.key))
                                                                         : SettingValue(s.settings.getString(c.key));
    EXPECT_EQ(stored, c.expected) << c.name;
}

// Older files use flat names such as appTheme and a nested "cursor" object. A current key in the
// same file wins over its older name, and a "cursor" that is not an object is ignored, leaving the
// default "block".
INSTANTIATE_TEST_SUITE_P(SettingsManager, SettingsLegacyTest, ::testing::Values(
    LegacyCase{"new key wins", R"({"appTheme": "light", "ui.theme": "dark"})", "ui.theme", std::string("dark")},
    LegacyCase{"legacy alone", R"({"appTheme": "light"})", "ui.theme", std::string("light")},
    LegacyCase{"accent", R"({"accentColor": "#112233"})", "ui.accent_color", std::string("#112233")},
    LegacyCase{"scheme", R"({"terminalColorScheme": "solar"})", "terminal.color_scheme", std::string("solar")},
    LegacyCase{"cursor shape", R"({"cursor": {"shape": "bar"}})", "terminal.cursor_shape", std::string("bar")},
    LegacyCase{"cursor flag", R"({"cursor": {"colorEnabled": true}})", "terminal.cursor_color_enabled", true},
    LegacyCase{"cursor colour", R"({"cursor": {"color": "#00FF00"}})", "terminal.cursor_color",
               std::string("#00FF00")},
    LegacyCase{"cursor as string", R"({"cursor": "bar"})", "terminal.cursor_shape", std::string("block")},
    LegacyCase{"cursor vs new key", R"({"cursor": {"shape": "bar"}, "terminal.cursor_shape": "underline"})",
               "terminal.cursor_shape", std::string("underline")}));

TEST(SettingsManagerTest, LegacyNamesAreNotWrittenBack) {
    Store s;
    s.loadFile(R"({"appTheme": "light", "cursor": {"shape": "bar"}, "accentColor": "#112233"})");
    s.settings.set("terminal.font_size", 9);
    ASSERT_TRUE(s.settings.save());
    const std::string text = readFile(s.path);
    EXPECT_EQ(text.find("appTheme"), std::string::npos);
    // The quotes are part of the search, because current keys such as terminal.cursor_shape
    // contain the word too.
    EXPECT_EQ(text.find("\"cursor\""), std::string::npos);
    EXPECT_EQ(text.find("accentColor"), std::string::npos);
    // The value moves to its current key, so dropping the older name loses nothing.
    EXPECT_NE(text.find("\"ui.theme\": \"light\""), std::string::npos);
}

TEST(SettingsManagerTest, FailedSaveKeepsTheOldFileAndStaysDirty) {
    Store s;
    s.settings.set("terminal.font_size", 20);
    ASSERT_TRUE(s.settings.save());
    const std::string before = readFile(s.path);

    s.settings.set("terminal.font_size", 22);
    {
        CapturedLog log;
        // Makes the write fail partway. The limit ends with this block, which the successful retry
        // below depends on.
        test::FileSizeLimit diskFull(16);
        EXPECT_FALSE(s.settings.saveIfDirty());
        EXPECT_EQ(log.count(Level::err, "Failed to write settings to " + s.path), 1);
    }
    // The failed attempt must not have truncated or replaced the target, so the earlier document
    // with 20 is still there in full.
    EXPECT_EQ(readFile(s.path), before);
    EXPECT_TRUE(s.settings.isDirty());

    ASSERT_TRUE(s.settings.saveIfDirty());  // room again: the next attempt goes through
    EXPECT_FALSE(s.settings.isDirty());
    EXPECT_NE(readFile(s.path).find("\"terminal.font_size\": 22"), std::string::npos);
}

// Plug-in sections arrive after the load; their stored values must neither be lost nor erased by a save.
std::vector<SettingDef> pluginSection() {
    auto interval = def("plugin.cpu.interval", SettingType::Float, 5.0f, "Plugin: cpu");
    interval.floatMin = 1.0f;
    interval.floatMax = 60.0f;
    auto mode = def("plugin.cpu.mode", SettingType::Enum, std::string("avg"), "Plugin: cpu");
    mode.choices = {"avg", "max"};
    // No range is given, so the member default of 0..100 applies and the stored 500 in the next
    // test becomes 100.
    auto limit = def("plugin.cpu.limit", SettingType::Int, 50, "Plugin: cpu");
    return {interval, mode, limit, def("plugin.cpu.label", SettingType::String, std::string("CPU"), "Plugin: cpu")};
}

TEST(SettingsManagerTest, SectionAddedAfterLoadTakesItsStoredValuesChecked) {
    Store s;
    s.loadFile(R"({
        "plugin.cpu.interval": 2.5,
        "plugin.cpu.mode": "MAX",
        "plugin.cpu.limit": 500,
        "plugin.cpu.label": 12
    })");
    // Forgets whatever the load published, so the check below covers addSection alone.
    s.changed.clear();
    CapturedLog log;
    s.settings.addSection(pluginSection());
    EXPECT_FLOAT_EQ(s.settings.getFloat("plugin.cpu.interval"), 2.5f);
    EXPECT_EQ(s.settings.getString("plugin.cpu.mode"), "avg");  // outside the choices: default
    EXPECT_EQ(log.count(Level::warn, "Failed to load setting 'plugin.cpu.mode': Invalid enum value 'MAX'"), 1);
    EXPECT_EQ(s.settings.getInt("plugin.cpu.limit"), 100);         // clamped like a set
    EXPECT_EQ(s.settings.getString("plugin.cpu.label"), "CPU");    // wrong JSON type: default
    // Values picked up by addSection are not announced, unlike those taken by load. Nor do they
    // mark the manager dirty, even where the stored value was clamped or replaced by a default.
    EXPECT_TRUE(s.changed.empty());
    EXPECT_FALSE(s.settings.isDirty());

    s.settings.set("terminal.font_size", 9);
    ASSERT_TRUE(s.settings.save());
    const std::string text = readFile(s.path);
    EXPECT_NE(text.find("\"plugin.cpu.interval\": 2.5"), std::string::npos);
    // A save writes the values in use, so the refused "MAX" and the number stored for the label
    // are replaced in the file by the defaults.
    EXPECT_NE(text.find("\"plugin.cpu.mode\": \"avg\""), std::string::npos);
    EXPECT_NE(text.find("\"plugin.cpu.label\": \"CPU\""), std::string::npos);
}

TEST(SettingsManagerTest, SaveKeepsMembersNoDefinitionClaimed) {
    Store s;
    // The two plug-in members have no definition in this Store. One is a nested list with a null,
    // to show that a member is carried over whole whatever its JSON type.
    s.loadFile(R"({"plugin.gone.interval": 3.5, "plugin.gone.list": [1, {"a": null}], "terminal.font_size": 20})");
    s.settings.set("terminal.font_size", 21);
    ASSERT_TRUE(s.settings.save());
    const std::string text = readFile(s.path);
    // The layout follows the two-space indent of the document, so the list's elements stand four
    // spaces in.
    EXPECT_NE(text.find("\"plugin.gone.list\": [\n    1,\n    {\n      \"a\": null\n    }\n  ]"), std::string::npos);

    // The next run, with the plug-in back, finds its value.
    SettingsManager next(s.path, nullptr);
    // Reads the file while s is still alive, since s owns the temporary folder.
    next.addSection(terminalSection());
    next.load();
    auto interval = def("plugin.gone.interval", SettingType::Float, 1.0f, "Plugin: gone");
    // Needed for the check below: with the default upper bound of 1.0, the stored 3.5 would be
    // clamped to 1.0, which is also this setting's default, and a lost value would look the same.
    interval.floatMax = 10.0f;
    next.addSection({interval});
    EXPECT_FLOAT_EQ(next.getFloat("plugin.gone.interval"), 3.5f);
    // The change saved by the first manager and the unclaimed member went through the same file,
    // so neither displaced the other.
    EXPECT_EQ(next.getInt("terminal.font_size"), 21);
}

} // namespace
} // namespace ovrin
