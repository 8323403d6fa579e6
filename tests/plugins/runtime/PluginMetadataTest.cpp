#include "plugins/runtime/PluginId.h"
#include "plugins/runtime/PluginLoader.h"
#include "plugins/runtime/ProfilePluginConfig.h"
#include "tests/plugins/runtime/PluginTestSupport.h"
#include "tests/support/CapturedLog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

namespace ovrin::test {
namespace {

constexpr const char* kValid = "id = 'cpu', name = 'CPU', version = '1.0'";

PluginMetadata loadManifest(const std::string& manifest, const std::string& code = "") {
    TempDir dir;
    writePlugin(dir.path(), "p", manifest, code);
    PluginLoader loader(dir.path().string());
    auto all = loader.loadAll();
    EXPECT_EQ(all.size(), 1u) << (loader.failures().empty() ? "" : loader.failures()[0].error);
    return all.empty() ? PluginMetadata{} : all[0];
}

TEST(PluginManifest, FieldsTakeOnlyValuesOfTheirType) {
    const std::string valid = kValid;
    EXPECT_EQ(loadManifest(valid + ", default_interval = 60").default_interval, 60);
    EXPECT_EQ(loadManifest(valid + ", default_interval = 60.0").default_interval, 30);
    EXPECT_EQ(loadManifest(valid + ", default_interval = '60'").default_interval, 30);
    EXPECT_EQ(loadManifest(valid + ", min_interval = 4294967301").min_interval, 5) << "the low 32 bits";
    EXPECT_EQ(loadManifest("id = 'cpu', name = 'CPU', version = 1.0").version, "1.0");
    EXPECT_EQ(loadManifest("id = 'cpu', name = 'CPU', version = 2").version, "2");
    EXPECT_EQ(loadManifest(valid + ", author = 'a\\0b'").author, "a");
    EXPECT_FALSE(loadManifest(valid + ", statusbar = 1").statusbar);
    EXPECT_TRUE(loadManifest(valid + ", statusbar = true").statusbar);
    EXPECT_EQ(loadManifest(valid + ", retention = ''").retention, "24h");
    EXPECT_EQ(loadManifest(valid + ", retention = 500").retention, "500");
    EXPECT_FALSE(loadManifest(kValid).has_render);
    EXPECT_TRUE(loadManifest(kValid, "function render() end").has_render);
    EXPECT_FALSE(loadManifest(kValid, "render = 'text'").has_render);
}

TEST(PluginManifest, SettingsAndPermissionsKeepTheirUsableEntries) {
    const PluginMetadata m = loadManifest(std::string(kValid) +
                                          ", settings = { {label = 'no key'}, 'not a table',"
                                          " {key = 'mode', type = 'choice', default = 'a', values = {1, 'a', {}}},"
                                          " {key = 'on', type = 'boolean', default = true} },"
                                          " permissions = setmetatable({'notifications', 7, {}},"
                                          " {__index = function() return 'x' end, __len = function() return 9 end})");
    ASSERT_EQ(m.settings.size(), 2u);
    EXPECT_EQ(m.settings[0].key, "mode");
    EXPECT_EQ(m.settings[0].values, (std::vector<std::string>{"1", "a"}));
    EXPECT_EQ(m.settings[1].default_value, "") << "a boolean default reads as no text";
    EXPECT_EQ(m.permissions, (std::vector<std::string>{"notifications", "7"})) << "raw length, raw reads";
    EXPECT_EQ(m.script_path, (std::filesystem::path(m.script_path).parent_path() / "plugin.lua").string());
    EXPECT_TRUE(std::filesystem::path(m.script_path).is_absolute());
}

TEST(PluginManifest, CompatibilityComparesWithTheHostVersionAndTheApi) {
    const std::string api2 = "requires plugin api_version '2' which this ovrin does not support (host accepts: 1)";
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {", ovrin_min_version = '0.30.0'", ""},
        {", ovrin_min_version = '00.029.7'", ""},
        {", api_version = 1", ""},
        {", ovrin_min_version = '0.30.1'",
         "requires ovrin 0.30.1 or newer (running 0.30); upgrade ovrin to enable this plugin"},
        {", ovrin_min_version = '0.31.0'",
         "requires ovrin 0.31.0 or newer (running 0.30); upgrade ovrin to enable this plugin"},
        {", ovrin_min_version = '99999999999999999999.0.0'",
         "requires ovrin 99999999999999999999.0.0 or newer (running 0.30); upgrade ovrin to enable this plugin"},
        {", ovrin_min_version = '0.30'",
         "ovrin_min_version '0.30' is not a valid semver (expected MAJOR.MINOR.PATCH, e.g. 0.2.0)"},
        {", ovrin_min_version = 'v1.2.3', api_version = '2'",
         "ovrin_min_version 'v1.2.3' is not a valid semver (expected MAJOR.MINOR.PATCH, e.g. 0.2.0)"},
        {", ovrin_min_version = '1.2.3-beta'",
         "ovrin_min_version '1.2.3-beta' is not a valid semver (expected MAJOR.MINOR.PATCH, e.g. 0.2.0)"},
        {", ovrin_min_version = '1..3'",
         "ovrin_min_version '1..3' is not a valid semver (expected MAJOR.MINOR.PATCH, e.g. 0.2.0)"},
        {", api_version = 2", api2},
        {", settings = {{key = 'limit', type = 'number', default = 'lots'}}", ""},
    };
    for (const auto& [extra, reason] : cases) {
        const PluginMetadata m = loadManifest(kValid + extra);
        EXPECT_EQ(m.compatible, reason.empty()) << extra;
        EXPECT_EQ(m.incompatible_reason, reason) << extra;
    }
}

TEST(PluginLoaderFolders, EachFolderLoadsOrFailsAloneWithItsSentence) {
    TempDir dir;
    const struct {
        const char* folder;
        std::string script;  // empty: no plugin.lua
        const char* error;   // empty: no failure; else the failure's text, or a part of it after '~'
        bool returned;
    } cases[] = {
        {"good", "plugin = {" + std::string(kValid) + "}", "", true},
        {"no-script", "", "No plugin.lua found in directory", false},
        {"syntax", "plugin = {", "~plugin.lua:1:", false},
        {"raises", "error('broken on purpose')", "~broken on purpose", false},
        {"spins", "while true do end", "~CPU instruction limit exceeded", false},
        {"no-table", "local plugin = {id = 'x', name = 'X', version = '1'}",
         "Invalid metadata (missing id, name, or version)", false},
        {"no-version", "plugin = {id = 'x', name = 'X'}", "Invalid metadata (missing id, name, or version)", false},
        {"bad-id", "plugin = {id = 'a.b', name = 'A', version = '1'}", "Invalid plugin id 'a.b'", false},
        {"escaping-id", "plugin = {id = '../../x\\n', name = 'X', version = '1'}", "Invalid plugin id '../../x\\n'",
         false},
        {"too-new", "plugin = {id = 'new', name = 'N', version = '1', ovrin_min_version = '9.0.0'}",
         "requires ovrin 9.0.0 or newer (running 0.30); upgrade ovrin to enable this plugin", true},
        {"api-2", "plugin = {id = 'api', name = 'A', version = '1', api_version = '2'}",
         "requires plugin api_version '2' which this ovrin does not support (host accepts: 1)", true},
        {"twin", "plugin = {" + std::string(kValid) + "}", "", true},
        {"bytecode", std::string("\x1bLua\x54\x00\x19\x93\r\n\x1a\n", 12), "~binary chunk", false},
        {"huge", "plugin = {id = 'big', name = string.rep('x', 20 * 1024 * 1024), version = '1'}",
         "~not enough memory", false},
        // Manifest fields are read raw: a metamethod that would spin never runs.
        {"metatable", "plugin = setmetatable({}, {__index = function() while true do end end})",
         "Invalid metadata (missing id, name, or version)", false},
    };
    for (const auto& c : cases) {
        std::filesystem::create_directories(dir / c.folder);
        if (!c.script.empty()) writeFile(dir / c.folder / "plugin.lua", c.script);
    }
    std::filesystem::create_directory_symlink(dir / "loop-b", dir / "loop-a");
    std::filesystem::create_directory_symlink(dir / "loop-a", dir / "loop-b");
    writeFile(dir / "stray-file.txt", "not a plug-in");

    CapturedLog log;
    PluginLoader loader(dir.path().string());
    const auto plugins = loader.loadAll();
    std::map<std::string, PluginLoadFailure> failures;
    for (const auto& f : loader.failures()) failures[f.dirName] = f;
    std::multiset<std::string> folders;
    for (const auto& m : plugins) folders.insert(std::filesystem::path(m.script_path).parent_path().filename());
    for (const auto& c : cases) {
        EXPECT_EQ(folders.count(c.folder), c.returned ? 1u : 0u) << c.folder;
        const std::string expected = c.error;
        if (expected.empty()) {
            EXPECT_FALSE(failures.contains(c.folder)) << c.folder << ": " << failures[c.folder].error;
            continue;
        }
        ASSERT_TRUE(failures.contains(c.folder)) << c.folder;
        const PluginLoadFailure& f = failures[c.folder];
        EXPECT_EQ(f.scriptPath, (dir / c.folder).string() + "/plugin.lua");
        if (expected[0] == '~') {
            EXPECT_NE(f.error.find(expected.substr(1)), std::string::npos) << c.folder << ": " << f.error;
        } else {
            EXPECT_EQ(f.error, expected) << c.folder;
        }
    }
    // A link loop is that folder's failure; the scan goes on.
    EXPECT_NE(failures["loop-a"].error.find("Too many levels of symbolic links"), std::string::npos);
    EXPECT_NE(failures["loop-b"].error.find("Too many levels of symbolic links"), std::string::npos);
    EXPECT_EQ(loader.failures().size(), 15u);
    // Two folders declaring one id both load; incompatible ones load and count as failures too.
    EXPECT_EQ(plugins.size(), 4u);
    EXPECT_EQ(std::count_if(plugins.begin(), plugins.end(), [](const auto& m) { return m.id == "cpu"; }), 2);
    EXPECT_EQ(log.count(spdlog::level::info, "PluginLoader: loaded 4 plugins"), 1);
    EXPECT_EQ(log.count(spdlog::level::warn, "PluginLoader: 15 plugins failed to load"), 1);
    EXPECT_EQ(log.count(spdlog::level::warn, "PluginLoader: 'plugin' table not found in"), 1);
    EXPECT_EQ(log.count(spdlog::level::warn, "PluginLoader: no plugin.lua in " + (dir / "no-script").string()), 1);
    EXPECT_EQ(log.count(spdlog::level::warn, "PluginLoader: 'new' marked incompatible: requires ovrin 9.0.0"), 1);

    // The next scan starts over; an empty or missing folder yields nothing and no failure.
    TempDir empty;
    PluginLoader fresh(empty.path().string());
    EXPECT_TRUE(fresh.loadAll().empty());
    EXPECT_TRUE(fresh.failures().empty());
    PluginLoader missing((empty / "absent").string());
    EXPECT_TRUE(missing.loadAll().empty());
    EXPECT_TRUE(missing.failures().empty());
    EXPECT_EQ(log.count(spdlog::level::info, "PluginLoader: loaded 0 plugins"), 1) << "a missing folder logs nothing";
}

TEST(PluginLoaderFolders, LoadPluginAppendsToTheFailuresOfItsLoader) {
    TempDir dir;
    writePlugin(dir.path(), "one", "id = 'one'");
    writePlugin(dir.path(), "two", "id = 'two', name = 'Two', version = '1', api_version = '7'");
    PluginLoader loader;
    EXPECT_FALSE(loader.loadPlugin((dir / "one").string()));
    const auto two = loader.loadPlugin((dir / "two").string());
    ASSERT_TRUE(two);
    EXPECT_FALSE(two->compatible);
    ASSERT_EQ(loader.failures().size(), 2u);
    EXPECT_EQ(loader.failures()[0].dirName, "one");
    EXPECT_EQ(loader.failures()[1].dirName, "two");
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
