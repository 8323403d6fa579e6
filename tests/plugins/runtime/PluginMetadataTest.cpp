#include "plugins/runtime/PluginId.h"
#include "plugins/runtime/PluginLoader.h"
#include "plugins/runtime/ProfilePluginConfig.h"
#include "tests/plugins/runtime/PluginTestSupport.h"
#include "tests/support/CapturedLog.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace ovrin::test {
namespace {

constexpr const char* kValid = "id = 'cpu', name = 'CPU', version = '1.0'";

PluginMetadata loadManifest(const std::string& manifest, const std::string& code = "") {
    TempDir dir;
    writePlugin(dir.path(), "p", manifest, code);
    PluginLoader loader(dir.path().string());
    auto all = loader.loadAll();
    EXPECT_EQ(all.size(), 1u) << (loader.failures().empty() ? "" : loader.failures()[0].reason);
    return all.empty() ? PluginMetadata{} : all[0];
}

TEST(PluginManifest, FieldsTakeOnlyValuesOfTheirType) {
    EXPECT_EQ(loadManifest(std::string(kValid) + ", default_interval = 60").default_interval, 60);
    EXPECT_EQ(loadManifest(std::string(kValid) + ", default_interval = 60.0").default_interval, 30);
    EXPECT_EQ(loadManifest(std::string(kValid) + ", default_interval = '60'").default_interval, 30);
    EXPECT_EQ(loadManifest("id = 'cpu', name = 'CPU', version = 1.5").version, "1.5");
    EXPECT_FALSE(loadManifest(std::string(kValid) + ", statusbar = 'yes'").statusbar);
    EXPECT_TRUE(loadManifest(std::string(kValid) + ", statusbar = true").statusbar);
    EXPECT_EQ(loadManifest(std::string(kValid) + ", retention = ''").retention, "24h");
    EXPECT_EQ(loadManifest(kValid).retention, "24h");
    EXPECT_FALSE(loadManifest(kValid).has_render);
    EXPECT_TRUE(loadManifest(kValid, "function render() end").has_render);
}

TEST(PluginManifest, SettingsAndPermissionsKeepTheirUsableEntries) {
    const PluginMetadata m = loadManifest(std::string(kValid) +
                                          ", settings = { {label = 'no key'}, 'not a table',"
                                          " {key = 'mode', type = 'choice', default = 'a', values = {1, 'a', {}}} },"
                                          " permissions = {'notifications', 7, {}}");
    ASSERT_EQ(m.settings.size(), 1u);
    EXPECT_EQ(m.settings[0].key, "mode");
    EXPECT_EQ(m.settings[0].values, (std::vector<std::string>{"1", "a"}));
    EXPECT_EQ(m.permissions, (std::vector<std::string>{"notifications", "7"}));
    EXPECT_EQ(m.path, (std::filesystem::path(m.path).parent_path() / "plugin.lua").string());
    EXPECT_TRUE(std::filesystem::path(m.path).is_absolute());
}

TEST(PluginManifest, CompatibilityNamesItsReason) {
    const std::pair<std::string, std::string> cases[] = {
        {", api_version = '2'", "Requires plugin API version 2"},
        {", ovrin_min_version = '99.0.0'", "Requires Ovrin 99.0.0 or newer"},
        {", ovrin_min_version = 'soon'", "Invalid ovrin_min_version 'soon'"},
        {", settings = {{key = 'limit', type = 'number', default = 'lots'}}",
         "Setting 'limit' has a default that is not a number: 'lots'"},
        {", settings = {{key = 'limit', type = 'number', default = '1e99'}}", "Setting 'limit' has a default"},
    };
    for (const auto& [extra, reason] : cases) {
        const PluginMetadata m = loadManifest(kValid + extra);
        EXPECT_FALSE(m.compatible) << extra;
        EXPECT_EQ(m.incompatible_reason.rfind(reason, 0), 0u) << m.incompatible_reason;
    }
    for (const char* fine : {", api_version = '1'", ", ovrin_min_version = '0.0.1'",
                             ", settings = {{key = 'limit', type = 'number', default = '12abc'}}"}) {
        EXPECT_TRUE(loadManifest(kValid + std::string(fine)).compatible) << fine;
    }
}

TEST(PluginLoaderFolders, BadFoldersFailAloneAndTheRestLoad) {
    TempDir dir;
    writePlugin(dir.path(), "a-good", kValid);
    writePlugin(dir.path(), "b-no-version", "id = 'x', name = 'X'");
    std::filesystem::create_directories(dir / "c-no-table");
    writeFile(dir / "c-no-table" / "plugin.lua", "local x = 1");
    writePlugin(dir.path(), "d-syntax", kValid, "function (");
    writePlugin(dir.path(), "e-duplicate", kValid);
    writePlugin(dir.path(), "f-spins", "id = 'spin', name = 'S', version = '1'", "while true do end");
    std::filesystem::create_directory_symlink(dir / "loop-b", dir / "loop-a");
    std::filesystem::create_directory_symlink(dir / "loop-a", dir / "loop-b");
    writeFile(dir / "stray-file.txt", "not a plug-in");
    std::filesystem::create_directories(dir / "g-empty-folder");
    writePlugin(dir.path(), "z-good", "id = 'mem', name = 'Mem', version = '1'");

    CapturedLog log;
    PluginLoader loader(dir.path().string());
    const auto plugins = loader.loadAll();
    ASSERT_EQ(plugins.size(), 2u);
    EXPECT_EQ(plugins[0].id, "cpu");
    EXPECT_EQ(plugins[1].id, "mem");
    std::map<std::string, std::string> failures;
    for (const auto& f : loader.failures()) failures[f.folder] = f.reason;
    EXPECT_EQ(failures["b-no-version"], "Invalid metadata (missing id, name, or version)");
    EXPECT_EQ(failures["c-no-table"], "Invalid metadata (missing id, name, or version)");
    EXPECT_NE(failures["d-syntax"].find("plugin.lua:2:"), std::string::npos);
    EXPECT_EQ(failures["e-duplicate"], "Duplicate plugin id 'cpu'");
    EXPECT_NE(failures["f-spins"].find("CPU instruction limit exceeded"), std::string::npos);
    EXPECT_NE(failures["loop-a"].find("Too many levels of symbolic links"), std::string::npos) << failures["loop-a"];
    EXPECT_NE(failures["loop-b"].find("Too many levels of symbolic links"), std::string::npos);
    EXPECT_EQ(failures.size(), 7u);
    EXPECT_EQ(log.count(spdlog::level::warn, "PluginLoader: 'plugin' table not found in"), 1);
}

TEST(PluginIds, OnlyLettersDigitsDashAndUnderscoreUpTo64Characters) {
    const struct {
        std::string id;
        bool valid;
    } cases[] = {
        {"cpu", true},
        {"9lives", true},
        {"disk-usage_v2", true},
        {std::string(64, 'a'), true},
        {"", false},
        {std::string(65, 'a'), false},
        {"-cpu", false},
        {"_cpu", false},
        {"a.b", false},          // "plugin.a.b.key" would read as a setting of "a"
        {"swarm:explain", false}, // a notification key of another subsystem
        {"../up", false},
        {"a/b", false},
        {"caf\xc3\xa9", false},
        {"a b", false},
        {std::string("a\0b", 3), false},
    };
    for (const auto& c : cases) EXPECT_EQ(isValidPluginId(c.id), c.valid) << c.id;
}

TEST(PluginLoaderFolders, APluginWithAnIdThatBreaksTheRuleIsRefused) {
    TempDir dir;
    writePlugin(dir.path(), "dotted", "id = 'a.b', name = 'A', version = '1'");
    writePlugin(dir.path(), "escaping", "id = '../../x\\n', name = 'X', version = '1'");
    writePlugin(dir.path(), "fine", kValid);
    PluginLoader loader(dir.path().string());
    const auto plugins = loader.loadAll();
    ASSERT_EQ(plugins.size(), 1u);
    EXPECT_EQ(plugins[0].id, "cpu");
    std::map<std::string, std::string> failures;
    for (const auto& f : loader.failures()) failures[f.folder] = f.reason;
    EXPECT_EQ(failures["dotted"], "Invalid plugin id 'a.b'");
    EXPECT_EQ(failures["escaping"], "Invalid plugin id '../../x\\n'") << "the line break is shown escaped";
}

TEST(ProfilePluginConfigReaders, OverridesAndVariablesComeOnlyFromObjects) {
    const auto empty = parseProfilePluginConfig("");
    EXPECT_TRUE(empty.valid);
    EXPECT_EQ(empty.config, nlohmann::json::object());
    EXPECT_EQ(profilePluginVars(empty.config), nlohmann::json::object());
    for (const char* bad : {"[1, 2]", "{not json", "\"text\""}) {
        const auto parsed = parseProfilePluginConfig(bad);
        EXPECT_FALSE(parsed.valid) << bad;
        EXPECT_EQ(parsed.config, nlohmann::json::object());
    }
    const auto parsed = parseProfilePluginConfig(
        R"({"cpu": {"enabled": false, "settings": {"threshold": 90}}, "mem": {"enabled": "no"}, "_vars": {"env": "prod"}, "disk": 5})");
    ASSERT_TRUE(parsed.valid);
    EXPECT_EQ(profilePluginEnabled(parsed.config, "cpu"), false);
    EXPECT_EQ(profilePluginEnabled(parsed.config, "mem"), std::nullopt);
    EXPECT_EQ(profilePluginEnabled(parsed.config, "disk"), std::nullopt);
    EXPECT_EQ(profilePluginSetting(parsed.config, "cpu", "threshold"), nlohmann::json(90));
    EXPECT_EQ(profilePluginSetting(parsed.config, "cpu", "other"), std::nullopt);
    EXPECT_EQ(profilePluginSetting(parsed.config, "disk", "threshold"), std::nullopt);
    EXPECT_EQ(profilePluginVars(parsed.config), nlohmann::json({{"env", "prod"}}));
}

} // namespace
} // namespace ovrin::test
