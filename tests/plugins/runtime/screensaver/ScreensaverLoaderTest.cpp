/*
 * Exercises a ScreensaverLoader over two folders of one temporary directory: the user folder,
 * which it scans, and the builtin folder, from which it copies missing screensavers. Tests write
 * small Lua scripts, run scan() or installBundled(), then compare the returned metadata, the files
 * left on disk and the captured log. Most calls go to a newly built loader, so what carries over
 * from one call to the next is what lies on disk. A shipped screensaver shows up in a scan only
 * after installBundled() has copied it, so tests that need both call them in that order.
 */
#include "plugins/runtime/RemovedBundled.h"
#include "plugins/runtime/screensaver/ScreensaverLoader.h"
#include "plugins/runtime/screensaver/ScreensaverLuaApi.h"
#include "tests/plugins/runtime/screensaver/ScreensaverTestSupport.h"
#include "tests/support/CapturedLog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include <sys/stat.h>

namespace ovrin::test {
namespace {

namespace fs = std::filesystem;

// Neither folder exists until a test writes into it, which lets the missing-folder case run with
// no preparation. The log gathers lines for the whole test, so a count taken late includes the
// messages of earlier calls.
class ScreensaverLoaderTest : public ::testing::Test {
protected:
    fs::path user() const { return dir.path() / "user"; }
    fs::path builtin() const { return dir.path() / "builtin"; }
    ScreensaverLoader loader() const { return ScreensaverLoader(user().string(), builtin().string()); }
    // Deletes the user folder first, so a call inside a loop sees only its own table and the
    // result holds at most one entry.
    std::vector<ScreensaverMetadata> scanOne(const std::string& table) {
        fs::remove_all(user());
        writeSaver(user(), "one", "screensaver = " + table);
        return loader().scan();
    }

    TempDir dir;
    CapturedLog log;
};

TEST_F(ScreensaverLoaderTest, FpsIsAnIntegerClampedToOneToSixty) {
    // A value with no exact integer form gives 1 instead of being rounded: 29.5, 1e300 and NaN
    // (0/0) end where 0 and -5 end after clamping. 30.0 converts exactly, and the string '24'
    // follows Lua's string-to-number conversion. Values that are no number at all, true and nil,
    // give the default of 15.
    const std::pair<const char*, int> cases[] = {{"0", 1},      {"120", 60},  {"'24'", 24}, {"29.5", 1},
                                                 {"true", 15},  {"nil", 15},  {"30.0", 30}, {"1e300", 1},
                                                 {"-5", 1},     {"0/0", 1}};
    for (const auto& [fps, expected] : cases) {
        const auto found = scanOne(std::string("{ id = 'a', fps = ") + fps + " }");
        // Stops the test here, because indexing found[0] in an empty vector would be undefined
        // behaviour.
        ASSERT_EQ(found.size(), 1u) << fps << log.text();
        EXPECT_EQ(found[0].fps, expected) << fps;
    }
}

TEST_F(ScreensaverLoaderTest, ReadsFieldsAndDeclaredSettings) {
    // Each entry bends one rule. Numbers given for text fields are taken as text (id 7 becomes
    // "7"), while a table given as description reads as empty.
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
    // Ten entries go in and six stay. The ones dropped have the unknown type 'slider', no type, no
    // key, or are not a table; the kept ones close up, so the indices below follow the order of
    // declaration.
    ASSERT_EQ(m.settings.size(), 6u);
    // A default of the wrong type does not drop the setting. 'yes' is no boolean, so the entry
    // stays with no default, and the same happens to 'many' for the number below.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(m.settings[0].defaultValue));
    EXPECT_EQ(std::get<bool>(m.settings[1].defaultValue), false);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(m.settings[2].defaultValue));
    // A range needs both ends: 'n' gives only min.
    EXPECT_FALSE(m.settings[2].hasRange);
    EXPECT_EQ(m.settings[2].label, "n");
    // The string '2.5' converts to a number and so counts as a fitting default.
    EXPECT_EQ(std::get<double>(m.settings[3].defaultValue), 2.5);
    EXPECT_TRUE(m.settings[3].hasRange);
    EXPECT_EQ(m.settings[3].max, 9);
    EXPECT_EQ(m.settings[3].label, "Em");
    // An enum default is turned into text without being matched against the choices: 3 is kept
    // although the choices are a, 4 and b.
    EXPECT_EQ(std::get<std::string>(m.settings[4].defaultValue), "3");
    // The table among the choices is left out and the number 4 becomes text, so four values give
    // three.
    EXPECT_EQ(m.settings[4].values, (std::vector<std::string>{"a", "4", "b"}));
    EXPECT_EQ(std::get<std::string>(m.settings[5].defaultValue), "#102030");
    EXPECT_EQ(log.count(spdlog::level::warn, "setting 'slide' has unsupported type 'slider'; skipping"), 1);
    // An entry with no type is dropped without its key being logged, unlike one whose type is
    // unknown.
    EXPECT_FALSE(log.contains("untyped"));
}

TEST_F(ScreensaverLoaderTest, ScanListsByNameAndSkipsBrokenFolders) {
    // Folder names run against the display names (z is Beta, y is Alpha), so a listing in
    // directory order would fail. Two folders share the id 'dup' and both must be listed: the scan
    // does not merge equal ids.
    writeSaver(user(), "z", "screensaver = { id = 'dup', name = 'Beta' }");
    writeSaver(user(), "y", "screensaver = { id = 'dup', name = 'Alpha' }");
    writeSaver(user(), "x", "screensaver = { id = 'c', name = 'Alpha2' }");
    writeSaver(user(), "syntax", "screensaver = {");
    writeSaver(user(), "notable", "screensaver = 5");
    writeSaver(user(), "noid", "screensaver = { name = 'x' }");
    // load_asset is not defined while a script is scanned, so calling it at the top level is a
    // call of nil and the screensaver is skipped. Scripts may use it only once they are run by the
    // animator.
    writeSaver(user(), "asset", "local x = load_asset('a')\nscreensaver = { id = 'asset' }");
    // Would never return by itself; the sandbox's instruction limit ends it, and the scan goes on
    // with the other folders.
    writeSaver(user(), "loops", "while true do end");
    // A folder without a script and a loose Lua file beside the folders are both passed over.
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
    // The three are the syntax error, the load_asset call and the endless loop. A script that runs
    // but leaves no table or no id is reported by the other messages.
    EXPECT_EQ(log.count(spdlog::level::warn, "ScreensaverLoader: failed to load"), 3);
}

TEST_F(ScreensaverLoaderTest, ScriptTextsAreCleanedToUtf8) {
    // The doubled backslashes hand the escapes on to Lua, which turns them into raw bytes. 0xFF
    // can never occur in UTF-8, and 0xC3 opens a two-byte sequence that is not completed here.
    const auto found = scanOne("{ id = 'u', name = 'bad\\xFF\\xC3', settings = {\n"
                               "  { key = 'e', type = 'enum', values = { 'ok', 'x\\x80' }, default = '\\xFE' } } }");
    ASSERT_EQ(found.size(), 1u) << log.text();
    // Each bad byte becomes its own U+FFFD (EF BF BD in UTF-8), so two bad bytes give two marks.
    EXPECT_EQ(found[0].name, "bad\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(found[0].settings[0].values[1], "x\xEF\xBF\xBD");
    EXPECT_EQ(std::get<std::string>(found[0].settings[0].defaultValue), "\xEF\xBF\xBD");
    // ED A0 80 would encode the surrogate U+D800, which UTF-8 forbids. Its bytes are replaced one
    // by one, giving three marks, while the valid two- and four-byte characters before it pass
    // unchanged.
    EXPECT_EQ(validUtf8("é😀 \xED\xA0\x80"), "é😀 \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

// What a script declares reaches the host capped, read without running the script's metamethods: the copies are
// bounded however the tables are built.
TEST_F(ScreensaverLoaderTest, DeclarationsAreReadRawAndCapped) {
    struct Case {
        const char* name;
        const char* prelude;  // runs before the table
        // A Lua expression pasted in as the value of the settings field; it may name locals made
        // by the prelude.
        const char* settings;
        size_t settingsKept;
        size_t longestDescription;
    };
    // The first and last rows claim a huge length through __len, and the second would loop forever
    // if __index were called; a raw read sees one entry, none and one choice. The third row is
    // cheap to build in Lua because 1,000 slots share one string, but copying it whole each time
    // would take about 1,000 MiB. It is cut to 64 entries, each with a description of at most 4096
    // + 3 bytes.
    const Case cases[] = {
        {"settings whose __len says maxinteger", "",
         "setmetatable({ { key = 'a', type = 'bool' } }, { __len = function() return math.maxinteger end })", 1, 0},
        {"entries behind __index", "",
         "setmetatable({}, { __index = function(t, i) while true do end end })", 0, 0},
        {"1,000 references to one entry with a 1 MiB description",
         "local e = { key = 'k', type = 'string', description = string.rep('d', 1024 * 1024) }\n"
         "local list = {} for i = 1, 1000 do list[i] = e end",
         "list", 64, 4096 + 3},
        {"choices whose __len says maxinteger and a 1 MiB choice",
         "local v = setmetatable({ string.rep('c', 1024 * 1024) }, { __len = function() return math.maxinteger end })",
         "{ { key = 'e', type = 'enum', values = v } }", 1, 0},
    };
    for (const Case& c : cases) {
        const auto started = std::chrono::steady_clock::now();
        fs::remove_all(user());
        writeSaver(user(), "one", std::string(c.prelude) + "\nscreensaver = { id = 'a', settings = " + c.settings +
                                      " }");
        const auto found = loader().scan();
        // The limit is generous for a slow machine; it is there to catch a read that follows a
        // claimed length or a metamethod.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << c.name;
        ASSERT_EQ(found.size(), 1u) << c.name << log.text();
        EXPECT_EQ(found[0].settings.size(), c.settingsKept) << c.name;
        size_t longest = 0, choiceBytes = 0;
        for (const auto& def : found[0].settings) {
            longest = std::max(longest, def.description.size());
            for (const auto& choice : def.values) choiceBytes += choice.size();
        }
        EXPECT_EQ(longest, c.longestDescription) << c.name;
        // The bound is 64 × 256 + 3 = 16,387 bytes, so the single choice of 1,048,576 bytes must
        // have been shortened before it reached the host.
        EXPECT_LE(choiceBytes, 64u * 256u + 3u) << c.name;
    }
    // The log is shared by all rows, and only the row with 1,000 entries goes over the limit.
    EXPECT_TRUE(log.contains("declares more than 64 settings")) << log.text();
}

// Only a regular file below the size cap is read as a script, and opening one never blocks: a FIFO named
// screensaver.lua (no writer ever comes) is skipped with a warning at once.
TEST_F(ScreensaverLoaderTest, AScriptThatIsNoRegularFileOrTooLargeIsSkipped) {
    writeSaver(user(), "good", "screensaver = { id = 'good' }");
    fs::create_directories(user() / "fifo");
    ASSERT_EQ(mkfifo((user() / "fifo" / "screensaver.lua").c_str(), 0600), 0);
    // A directory bearing the script's name is the second of the two "not a regular file" warnings
    // counted below.
    fs::create_directories(user() / "dir" / "screensaver.lua");
    // The table comes first and the padding is a Lua comment, so the file would be valid if it
    // were read whole or cut at the cap. Its absence from the result therefore shows that it was
    // refused for its size.
    writeSaver(user(), "huge",
               "screensaver = { id = 'huge' }\n--" + std::string(screensaver::kMaxScreensaverScriptBytes, 'x'));
    const auto started = std::chrono::steady_clock::now();
    const auto found = loader().scan();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    ASSERT_EQ(found.size(), 1u) << log.text();
    EXPECT_EQ(found[0].id, "good");
    EXPECT_EQ(log.count(spdlog::level::warn, "is not a regular file"), 2) << log.text();
    EXPECT_EQ(log.count(spdlog::level::warn, "is larger than 262144 bytes"), 1) << log.text();
}

TEST_F(ScreensaverLoaderTest, SymlinkLoopsAndUnreadableEntriesOnlyWarn) {
    writeSaver(user(), "good", "screensaver = { id = 'good' }");
    fs::create_directories(user() / "loop");
    // A link that names itself: resolving it fails with an error instead of saying that the file
    // is missing. The same trap follows as a whole folder entry, inside a shipped screensaver and
    // at the top of the builtin folder.
    fs::create_symlink("screensaver.lua", user() / "loop" / "screensaver.lua");
    fs::create_symlink("self", user() / "self");
    writeSaver(builtin(), "shipped", "screensaver = { id = 'shipped' }");
    fs::create_symlink("x", builtin() / "shipped" / "x");
    // Points at the looping link next to it, so it fails one step further on.
    fs::create_symlink("x", builtin() / "shipped" / "dangling-loop-x");
    fs::create_symlink("x", builtin() / "x");

    ScreensaverLoader l = loader();
    // Runs before the scan because 'shipped' can be found only once it is copied to the user
    // folder. The bad links inside its source must not stop its script from being copied.
    EXPECT_NO_THROW(l.installBundled());
    std::vector<ScreensaverMetadata> found;
    EXPECT_NO_THROW(found = l.scan());
    ASSERT_EQ(found.size(), 2u) << log.text();
    EXPECT_EQ(found[0].id, "good");
    EXPECT_EQ(found[1].id, "shipped");
    // A lower bound, since several of the links may be reported and the exact number is not what
    // is tested. The text is the system's own message for the error.
    EXPECT_GE(log.count(spdlog::level::warn, "Too many levels of symbolic links"), 2) << log.text();
}

TEST_F(ScreensaverLoaderTest, InstallBundledRestoresWhatIsMissingAndKeepsUserEdits) {
    writeSaver(builtin(), "aquarium", "screensaver = { id = 'aquarium' }");
    fs::create_directories(builtin() / "aquarium" / "art");
    writeFile(builtin() / "aquarium" / "art" / "fish.txt", "><>");
    writeFile(builtin() / "README", "plain files at the top are ignored");
    // The first run has nothing in the user folder, so the whole tree is copied, with the nested
    // art folder. Only folders at the top of the builtin folder count as screensavers.
    loader().installBundled();
    EXPECT_EQ(readFile(user() / "aquarium" / "art" / "fish.txt"), "><>");
    EXPECT_FALSE(fs::exists(user() / "README"));
    EXPECT_EQ(log.count(spdlog::level::info, "ScreensaverLoader: installed bundled screensaver 'aquarium'"), 1);

    // One file is changed and one deleted, to show that the next run decides file by file: an
    // existing file is left alone whatever it contains, and a missing one is copied.
    writeFile(user() / "aquarium" / "screensaver.lua", "-- edited");
    fs::remove(user() / "aquarium" / "art" / "fish.txt");
    loader().installBundled();
    EXPECT_EQ(readFile(user() / "aquarium" / "screensaver.lua"), "-- edited");
    EXPECT_EQ(readFile(user() / "aquarium" / "art" / "fish.txt"), "><>");
    EXPECT_EQ(log.count(spdlog::level::info, "installed bundled screensaver"), 1);  // the script was there

    // The folder is deleted without being put on the list of removed names, so it counts as
    // missing and is installed and logged again, which brings the total to 2.
    fs::remove_all(user() / "aquarium");
    loader().installBundled();
    EXPECT_EQ(log.count(spdlog::level::info, "installed bundled screensaver 'aquarium'"), 2);
}

// A shipped screensaver the user uninstalled stays gone at every start until the name is off the list again; one
// the user keeps a folder of still gets its missing files.
TEST_F(ScreensaverLoaderTest, AnUninstalledShippedScreensaverIsNotCopiedBack) {
    writeSaver(builtin(), "aquarium", "screensaver = { id = 'aquarium' }");
    writeSaver(builtin(), "plasma", "screensaver = { id = 'plasma' }");
    writeFile(builtin() / "plasma" / "palette.txt", "hot");
    loader().installBundled();
    std::string error;
    // Both names go on the list, but only aquarium loses its folder below. That separates the two
    // conditions: a listed name is held back only while its folder is absent.
    for (const char* name : {"aquarium", "plasma"})
        ASSERT_TRUE(rememberRemovedBundled(user().string(), builtin().string(), name, error)) << error;
    fs::remove_all(user() / "aquarium");
    fs::remove(user() / "plasma" / "palette.txt");

    loader().installBundled();
    EXPECT_FALSE(fs::exists(user() / "aquarium"));
    EXPECT_EQ(readFile(user() / "plasma" / "palette.txt"), "hot");
    EXPECT_EQ(log.count(spdlog::level::debug,
                        "ScreensaverLoader: bundled screensaver 'aquarium' was uninstalled by the user; not copied"),
              1);
    // Only plasma is left to be found.
    ASSERT_EQ(loader().scan().size(), 1u);

    // Taking the name off the list copies nothing by itself; the folder comes back with the next
    // installBundled().
    ASSERT_TRUE(forgetRemovedBundled(user().string(), "aquarium", error)) << error;
    loader().installBundled();
    EXPECT_EQ(loader().scan().size(), 2u);
}

// The target lies three levels deep so that a wrong write would land in a place that can be
// checked. From a/builtin/shipped the secret is ../../../secret.txt, and the same path applied to
// x/y/user/shipped is x/secret.txt. The link must be skipped with a warning while the script
// beside it is still copied.
TEST_F(ScreensaverLoaderTest, CopyTreeKeepsLinksOutOfTheSourceFromWritingOutsideTheTarget) {
    writeFile(dir / "secret.txt", "secret");
    writeSaver(dir / "a" / "builtin", "shipped", "screensaver = { id = 'shipped' }");
    fs::create_symlink(dir / "secret.txt", dir / "a" / "builtin" / "shipped" / "leak.txt");
    // None of x, y and user exists yet, so installing also has to create the parents of the user
    // folder.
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
    // The folder 'sub' cannot be created because a file has its name, and the failure must come
    // back as false, not as an exception.
    EXPECT_FALSE(loader().copyTree((builtin() / "s").string(), (user() / "s").string()));
    // Here the target root itself cannot be made, since its parent is that same file.
    EXPECT_FALSE(loader().copyTree((builtin() / "s").string(), (user() / "s" / "sub" / "deeper").string()));
    EXPECT_TRUE(log.contains("ScreensaverLoader: failed to create"));
}

TEST_F(ScreensaverLoaderTest, MissingFoldersGiveNothing) {
    EXPECT_TRUE(loader().scan().empty());
    loader().installBundled();
    // With no builtin folder the install stops before it creates anything, so an empty user folder
    // is not left behind.
    EXPECT_FALSE(fs::exists(user()));
    EXPECT_TRUE(log.contains("ScreensaverLoader: no bundled screensavers dir at"));
}

} // namespace
} // namespace ovrin::test
