#include "plugins/runtime/screensaver/ScreensaverLoader.h"
#include "tests/plugins/runtime/screensaver/ScreensaverTestSupport.h"
#include "tests/support/CapturedLog.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace ovrin::test {
namespace {

namespace fs = std::filesystem;

class ScreensaverLoaderTest : public ::testing::Test {
protected:
    fs::path user() const { return dir.path() / "user"; }
    fs::path builtin() const { return dir.path() / "builtin"; }
    ScreensaverLoader loader() const { return ScreensaverLoader(user().string(), builtin().string()); }
    std::vector<ScreensaverMetadata> scanOne(const std::string& table) {
        fs::remove_all(user());
        writeSaver(user(), "one", "screensaver = " + table);
        return loader().scan();
    }

    TempDir dir;
    CapturedLog log;
};

TEST_F(ScreensaverLoaderTest, FpsIsAnIntegerClampedToOneToSixty) {
    const std::pair<const char*, int> cases[] = {{"0", 1},      {"120", 60},  {"'24'", 24}, {"29.5", 1},
                                                 {"true", 15},  {"nil", 15},  {"30.0", 30}, {"1e300", 1},
                                                 {"-5", 1},     {"0/0", 1}};
    for (const auto& [fps, expected] : cases) {
        const auto found = scanOne(std::string("{ id = 'a', fps = ") + fps + " }");
        ASSERT_EQ(found.size(), 1u) << fps << log.text();
        EXPECT_EQ(found[0].fps, expected) << fps;
    }
}

TEST_F(ScreensaverLoaderTest, ReadsFieldsAndDeclaredSettings) {
    const auto found = scanOne(
        "{ id = 7, author = 'me', version = 2, description = {},\n"
        "  settings = {\n"
        "    { key = 'on', type = 'bool', default = 'yes' },\n"
        "    { key = 'flag', type = 'boolean', default = false },\n"
        "    { key = 'n', type = 'number', default = 'many', min = 1 },\n"
        "    { key = 'm', type = 'number', default = '2.5', min = 1, max = 9, label = 'Em', description = 'd' },\n"
        "    { key = 'pick', type = 'enum', default = 3, values = { 'a', 4, {}, 'b' } },\n"
        "    { key = 'tint', type = 'color', default = '#102030' },\n"
        "    { key = 'slide', type = 'slider' },\n"
        "    { key = 'untyped' },\n"
        "    { type = 'string' },\n"
        "    'not a table',\n"
        "  } }");
    ASSERT_EQ(found.size(), 1u) << log.text();
    const ScreensaverMetadata& m = found[0];
    EXPECT_EQ(m.id, "7");
    EXPECT_EQ(m.name, "7");  // no name: listed under its id
    EXPECT_EQ(m.author, "me");
    EXPECT_EQ(m.version, "2");
    EXPECT_EQ(m.description, "");
    EXPECT_EQ(m.fps, 15);
    EXPECT_EQ(m.directory, (user() / "one").string());
    EXPECT_EQ(m.script, (user() / "one" / "screensaver.lua").string());
    ASSERT_EQ(m.settings.size(), 6u);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(m.settings[0].defaultValue));
    EXPECT_EQ(std::get<bool>(m.settings[1].defaultValue), false);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(m.settings[2].defaultValue));
    EXPECT_FALSE(m.settings[2].hasRange);
    EXPECT_EQ(m.settings[2].label, "n");
    EXPECT_EQ(std::get<double>(m.settings[3].defaultValue), 2.5);
    EXPECT_TRUE(m.settings[3].hasRange);
    EXPECT_EQ(m.settings[3].max, 9);
    EXPECT_EQ(m.settings[3].label, "Em");
    EXPECT_EQ(std::get<std::string>(m.settings[4].defaultValue), "3");
    EXPECT_EQ(m.settings[4].values, (std::vector<std::string>{"a", "4", "b"}));
    EXPECT_EQ(std::get<std::string>(m.settings[5].defaultValue), "#102030");
    EXPECT_EQ(log.count(spdlog::level::warn, "setting 'slide' has unsupported type 'slider'; skipping"), 1);
    EXPECT_FALSE(log.contains("untyped"));
}

TEST_F(ScreensaverLoaderTest, ScanListsByNameAndSkipsBrokenFolders) {
    writeSaver(user(), "z", "screensaver = { id = 'dup', name = 'Beta' }");
    writeSaver(user(), "y", "screensaver = { id = 'dup', name = 'Alpha' }");
    writeSaver(user(), "x", "screensaver = { id = 'c', name = 'Alpha2' }");
    writeSaver(user(), "syntax", "screensaver = {");
    writeSaver(user(), "notable", "screensaver = 5");
    writeSaver(user(), "noid", "screensaver = { name = 'x' }");
    writeSaver(user(), "asset", "local x = load_asset('a')\nscreensaver = { id = 'asset' }");
    writeSaver(user(), "loops", "while true do end");
    fs::create_directories(user() / "empty");
    writeFile(user() / "stray.lua", "screensaver = { id = 'stray' }");
    const auto found = loader().scan();
    std::vector<std::string> names;
    for (const auto& m : found) names.push_back(m.name + ":" + m.id);
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha:dup", "Alpha2:c", "Beta:dup"}));
    EXPECT_TRUE(log.contains("is missing a top-level `screensaver` table")) << log.text();
    EXPECT_TRUE(log.contains("has no id; skipping"));
    EXPECT_TRUE(log.contains("attempt to call a nil value (global 'load_asset')"));
    EXPECT_TRUE(log.contains("CPU instruction limit exceeded"));
    EXPECT_EQ(log.count(spdlog::level::warn, "ScreensaverLoader: failed to load"), 3);
}

TEST_F(ScreensaverLoaderTest, ScriptTextsAreCleanedToUtf8) {
    const auto found = scanOne("{ id = 'u', name = 'bad\\xFF\\xC3', settings = {\n"
                               "  { key = 'e', type = 'enum', values = { 'ok', 'x\\x80' }, default = '\\xFE' } } }");
    ASSERT_EQ(found.size(), 1u) << log.text();
    EXPECT_EQ(found[0].name, "bad\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(found[0].settings[0].values[1], "x\xEF\xBF\xBD");
    EXPECT_EQ(std::get<std::string>(found[0].settings[0].defaultValue), "\xEF\xBF\xBD");
    EXPECT_EQ(validUtf8("é😀 \xED\xA0\x80"), "é😀 \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST_F(ScreensaverLoaderTest, SymlinkLoopsAndUnreadableEntriesOnlyWarn) {
    writeSaver(user(), "good", "screensaver = { id = 'good' }");
    fs::create_directories(user() / "loop");
    fs::create_symlink("screensaver.lua", user() / "loop" / "screensaver.lua");
    fs::create_symlink("self", user() / "self");
    writeSaver(builtin(), "shipped", "screensaver = { id = 'shipped' }");
    fs::create_symlink("x", builtin() / "shipped" / "x");
    fs::create_symlink("x", builtin() / "shipped" / "dangling-loop-x");
    fs::create_symlink("x", builtin() / "x");

    ScreensaverLoader l = loader();
    EXPECT_NO_THROW(l.installBundled());
    std::vector<ScreensaverMetadata> found;
    EXPECT_NO_THROW(found = l.scan());
    ASSERT_EQ(found.size(), 2u) << log.text();
    EXPECT_EQ(found[0].id, "good");
    EXPECT_EQ(found[1].id, "shipped");
    EXPECT_GE(log.count(spdlog::level::warn, "Too many levels of symbolic links"), 2) << log.text();
}

TEST_F(ScreensaverLoaderTest, InstallBundledRestoresWhatIsMissingAndKeepsUserEdits) {
    writeSaver(builtin(), "aquarium", "screensaver = { id = 'aquarium' }");
    fs::create_directories(builtin() / "aquarium" / "art");
    writeFile(builtin() / "aquarium" / "art" / "fish.txt", "><>");
    writeFile(builtin() / "README", "plain files at the top are ignored");
    loader().installBundled();
    EXPECT_EQ(readFile(user() / "aquarium" / "art" / "fish.txt"), "><>");
    EXPECT_FALSE(fs::exists(user() / "README"));
    EXPECT_EQ(log.count(spdlog::level::info, "ScreensaverLoader: installed bundled screensaver 'aquarium'"), 1);

    writeFile(user() / "aquarium" / "screensaver.lua", "-- edited");
    fs::remove(user() / "aquarium" / "art" / "fish.txt");
    loader().installBundled();
    EXPECT_EQ(readFile(user() / "aquarium" / "screensaver.lua"), "-- edited");
    EXPECT_EQ(readFile(user() / "aquarium" / "art" / "fish.txt"), "><>");
    EXPECT_EQ(log.count(spdlog::level::info, "installed bundled screensaver"), 1);  // the script was there

    fs::remove_all(user() / "aquarium");
    loader().installBundled();
    EXPECT_EQ(log.count(spdlog::level::info, "installed bundled screensaver 'aquarium'"), 2);
}

TEST_F(ScreensaverLoaderTest, CopyTreeKeepsLinksOutOfTheSourceFromWritingOutsideTheTarget) {
    writeFile(dir / "secret.txt", "secret");
    writeSaver(dir / "a" / "builtin", "shipped", "screensaver = { id = 'shipped' }");
    fs::create_symlink(dir / "secret.txt", dir / "a" / "builtin" / "shipped" / "leak.txt");
    ScreensaverLoader deep((dir / "x" / "y" / "user").string(), (dir / "a" / "builtin").string());
    deep.installBundled();
    EXPECT_TRUE(fs::exists(dir / "x" / "y" / "user" / "shipped" / "screensaver.lua"));
    EXPECT_FALSE(fs::exists(dir / "x" / "secret.txt"));
    EXPECT_TRUE(log.contains("leak.txt: it leads outside")) << log.text();
}

TEST_F(ScreensaverLoaderTest, CopyTreeReportsAFolderItCannotMake) {
    fs::create_directories(builtin() / "s" / "sub");
    fs::create_directories(user() / "s");
    writeFile(builtin() / "s" / "sub" / "a.txt", "a");
    writeFile(user() / "s" / "sub", "a file where the folder goes");
    EXPECT_FALSE(loader().copyTree((builtin() / "s").string(), (user() / "s").string()));
    EXPECT_FALSE(loader().copyTree((builtin() / "s").string(), (user() / "s" / "sub" / "deeper").string()));
    EXPECT_TRUE(log.contains("ScreensaverLoader: failed to create"));
}

TEST_F(ScreensaverLoaderTest, MissingFoldersGiveNothing) {
    EXPECT_TRUE(loader().scan().empty());
    loader().installBundled();
    EXPECT_FALSE(fs::exists(user()));
    EXPECT_TRUE(log.contains("ScreensaverLoader: no bundled screensavers dir at"));
}

} // namespace
} // namespace ovrin::test
