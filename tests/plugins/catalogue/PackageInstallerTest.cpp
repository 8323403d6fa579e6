/*
 * Exercises package validation, staging, installation and extraction, mostly by building small zip
 * archives from JSON layouts and running the real functions on them. The shared fixture points the
 * configuration and temporary folders at a throwaway directory, so a test can snapshot the plugins
 * folder, run an operation and compare what is on disk afterwards. Table-driven tests push many
 * bad archives through the same entry points and compare whole error sentences, which makes the
 * wording part of what is checked. Later tests follow a package from staging through its call scan
 * to installation, and show that the staged bytes are the ones installed.
 */
#include "plugins/catalogue/PackageInstaller.h"
#include "plugins/runtime/LuaSandbox.h"

#include "tests/plugins/catalogue/ZipFixture.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>

namespace ovrin {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::pluginScript;
using test::readFile;
using test::ScopedEnv;
using test::TempDir;
using test::writeFile;
using test::writeZip;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Every regular file below a folder with its bytes, for before/after comparisons.
std::map<std::string, std::string> tree(const fs::path& root) {
    // Folders are recorded too, with a trailing slash and empty content, so a leftover empty
    // folder makes two snapshots differ. Keys are relative to the root, which lets them be
    // compared whatever the temporary directory is called.
    std::map<std::string, std::string> files;
    std::error_code ec;
    // A missing root gives an empty map instead of an exception. Callers rely on this: a staging
    // folder that was not created counts as empty.
    if (!fs::exists(root, ec)) return files;
    for (fs::recursive_directory_iterator it(root), end; it != end; ++it) {
        if (it->is_regular_file()) files[fs::relative(it->path(), root).string()] = readFile(it->path());
        else if (it->is_directory()) files[fs::relative(it->path(), root).string() + "/"] = "";
    }
    return files;
}

// The nested braces become a JSON object, not an array, because each inner pair starts with a
// string. The result is one element for a layout's "entries" list; entries that need a mode, a
// declared size or a flag are spelled out by hand.
json file(const std::string& name, const std::string& text) {
    return {{"name", name}, {"text", text}};
}

// A configuration folder and a temporary folder of the test's own, with a sentinel folder beside plugins/ that
// no install may touch.
class PackageInstallerTest : public ::testing::Test {
protected:
    // Both variables are set in the initialiser list from paths under home_, before the folders
    // themselves exist. The staging folder is not created here, so the code under test has to make
    // it when it needs it.
    PackageInstallerTest()
        : configEnv_("OVRIN_CONFIG_DIR", (home_ / "config").string()), tmpEnv_("TMPDIR", (home_ / "tmp").string()) {
        fs::create_directories(home_ / "config" / "plugins");
        fs::create_directories(home_ / "tmp");
        fs::create_directories(home_ / "config" / "sentinel");
        // This is where the id "../../victim" would lead if it were joined to config/plugins: two
        // steps up is home_, then victim. Its keep.txt shows whether something was replaced or
        // deleted there.
        fs::create_directories(home_ / "victim");
        writeFile(home_ / "config" / "sentinel" / "keep.txt", "keep");
        writeFile(home_ / "victim" / "keep.txt", "keep");
    }

    fs::path config() const { return home_ / "config"; }
    fs::path plugins() const { return home_ / "config" / "plugins"; }
    // Archives share the name pkg.zip unless told otherwise, so a second call reuses the path of
    // the first. A test that needs several archives side by side must pass its own names.
    fs::path archive(const json& layout, const std::string& name = "pkg.zip") {
        const fs::path p = home_ / name;
        writeZip(p, layout);
        return p;
    }
    // Nothing left in the temporary folder or the staging folder, and nothing outside them changed.
    void expectNoTraces(const std::map<std::string, std::string>& pluginsBefore) {
        EXPECT_TRUE(tree(home_ / "tmp").empty());
        EXPECT_TRUE(tree(config() / "staging").empty());
        // The whole plugins tree is compared, names and bytes, so the caller must take its
        // snapshot after any install that is meant to succeed and before the operation being
        // checked.
        EXPECT_EQ(tree(plugins()), pluginsBefore);
        EXPECT_EQ(readFile(config() / "sentinel" / "keep.txt"), "keep");
        EXPECT_EQ(readFile(home_ / "victim" / "keep.txt"), "keep");
        // Matches the absolute id "/etc/x" used in several cases, since joining an absolute path
        // to a folder with the / operator discards the folder. The check needs a machine where
        // that path does not already exist.
        EXPECT_FALSE(fs::exists("/etc/x"));
    }

    // Must stay declared before the two environment members: members are built in declaration
    // order and the others take their paths from it. Destruction runs in reverse, so the variables
    // are released before the directory object.
    TempDir home_{"ovrin-pkg"};
    ScopedEnv configEnv_;
    ScopedEnv tmpEnv_;
};

TEST(ZipEntryNames, SafeJunkAndTopRules) {
    struct Case {
        const char* name;
        bool safe;
        bool junk;
        const char* top;
    };
    // Both slash kinds separate components, and ".." is unsafe only as a whole component:
    // "my..plug/a..b" passes while "myplug\..\evil.lua" does not. The top component is empty when
    // there is no separator, as for "notes.txt", or when the name starts with one, as for "/abs".
    // Junk and unsafe are independent answers, so "__MACOSX" is both safe and junk. "._" marks
    // junk only at the start of a component's name, so "myplug/x._" is ordinary.
    const Case cases[] = {
        {"myplug/plugin.lua", true, false, "myplug"},
        {"myplug\\lib\\util.lua", true, false, "myplug"},
        {"notes.txt", true, false, ""},
        {"myplug/../evil.lua", false, false, "myplug"},
        {"myplug\\..\\evil.lua", false, false, "myplug"},
        {"..", false, false, ""},
        {"/abs", false, false, ""},
        {"\\abs", false, false, ""},
        {"C:x", false, false, ""},
        {"", false, false, ""},
        {"my..plug/a..b", true, false, "my..plug"},
        {"__MACOSX/myplug/._plugin.lua", true, true, "__MACOSX"},
        {"__MACOSX", true, true, ""},
        {"__MACOSX\\x", true, true, "__MACOSX"},
        {"myplug/.DS_Store", true, true, "myplug"},
        {"myplug\\Thumbs.db", true, true, "myplug"},
        {"myplug/._x", true, true, "myplug"},
        {"myplug/x._", true, false, "myplug"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isSafeZipEntryPath(c.name), c.safe);
        EXPECT_EQ(isJunkZipEntry(c.name), c.junk);
        EXPECT_EQ(zipEntryTopComponent(c.name), c.top);
    }
}

TEST_F(PackageInstallerTest, AWellFormedArchiveValidatesAndInstallsUnderItsId) {
    // The archive mixes an explicit folder entry, forward slashes, backslashes and a junk entry
    // under a second top-level name. The junk must not count as a second top folder, or validation
    // would refuse the archive.
    const fs::path zip = archive({{"entries",
                                   {{{"name", "myplug/"}},
                                    file("myplug/plugin.lua", pluginScript("cpu-load")),
                                    file("myplug\\lib\\util.lua", "return 1"),
                                    file("__MACOSX/myplug/._plugin.lua", "junk")}}});
    const PluginZipValidation v = validatePluginZip(zip.string());
    ASSERT_TRUE(v.ok) << v.error;
    // The folder name inside the archive and the id in the script differ on purpose: the first
    // selects what to extract, the second names the installed folder.
    EXPECT_EQ(v.topFolder, "myplug");
    EXPECT_EQ(v.metadata.id, "cpu-load");
    EXPECT_TRUE(tree(home_ / "tmp").empty());

    std::string recordedIn;
    // The callback runs while the package is still in staging, so the file it writes travels with
    // the package into plugins/. Returning true lets the install go on.
    const std::string error = installPackage(PackageKind::Plugin, zip.string(), v.topFolder, v.metadata.id,
                                             [&](const std::string& folder, std::string&) {
                                                 recordedIn = folder;
                                                 writeFile(fs::path(folder) / "source.json", "{}");
                                                 return true;
                                             });
    ASSERT_EQ(error, "");
    EXPECT_EQ(readFile(plugins() / "cpu-load" / "plugin.lua"), pluginScript("cpu-load"));
    // The entry was named with backslashes, so finding it here shows they were turned into real
    // folders and did not end up inside a file name.
    EXPECT_EQ(readFile(plugins() / "cpu-load" / "lib" / "util.lua"), "return 1");
    EXPECT_EQ(readFile(plugins() / "cpu-load" / "source.json"), "{}");
    EXPECT_FALSE(fs::exists(plugins() / "cpu-load" / "._plugin.lua"));
    // Proves the callback saw the staging copy and not the final folder, so a package appears
    // under plugins/ with its record already in place.
    EXPECT_THAT(recordedIn, StartsWith((config() / "staging").string()));
    EXPECT_TRUE(tree(config() / "staging").empty());
}

TEST_F(PackageInstallerTest, HostileArchivesAreRefusedWithTheirSentenceAndLeaveNoTrace) {
    const std::string script = pluginScript("myplug");
    // One byte over the cap: 64 * 1024 * 1024 + 1 = 67,108,865.
    const uint64_t overCap = 64ull * 1024 * 1024 + 1;
    struct Case {
        const char* what;
        json layout;
        // The whole sentence, not a fragment. Where it names an entry, it quotes the name as the
        // archive spells it. For two entries that meet on one path it quotes the second:
        // "myplug/plugin.lua" followed by "myplug/./plugin.lua" reports the latter.
        std::string error;
        bool installerRefuses = false;  // the same sentence from installPackage (others never reach it)
    };
    // Some rows fix which check speaks first. "root script" has two files at the top, yet must get
    // the wrapping sentence and not "found 2". "junk only" must report 0 because junk is left out
    // of the count. The lying header declares 100 bytes for content over the cap, so a check of
    // declared sizes alone would let it through; the bytes have to be counted as they unpack. The
    // first bytecode row passes an explicit length of 7 because the data contains a zero byte that
    // would otherwise end the string.
    const Case cases[] = {
        {"parent escape", {{"entries", {file("myplug/plugin.lua", script), file("myplug/../evil.lua", "x")}}},
         "Archive contains unsafe entry: myplug/../evil.lua", true},
        {"absolute", {{"entries", {file("myplug/plugin.lua", script), file("/abs", "x")}}},
         "Archive contains unsafe entry: /abs"},
        {"drive letter", {{"entries", {file("myplug/plugin.lua", script), file("C:x", "x")}}},
         "Archive contains unsafe entry: C:x"},
        {"backslashes", {{"entries", {file("myplug/plugin.lua", script), file("myplug\\..\\..\\evil", "x")}}},
         "Archive contains unsafe entry: myplug\\..\\..\\evil", true},
        {"link",
         {{"entries",
           {file("myplug/plugin.lua", script),
            {{"name", "myplug/passwd"}, {"text", "/etc/passwd"}, {"unix_mode", 0120777}}}}},
         "Archive contains a link: myplug/passwd", true},
        {"over the cap by its header",
         {{"entries", {file("myplug/plugin.lua", script), {{"name", "myplug/zeros"}, {"zeros", overCap}}}}},
         "Archive expands to more than 64 MiB", true},
        {"over the cap behind a lying header",
         {{"entries",
           {file("myplug/plugin.lua", script),
            {{"name", "myplug/zeros"}, {"zeros", overCap}, {"declare_size", 100}}}}},
         "Archive expands to more than 64 MiB", true},
        {"too many entries", {{"entries", {file("bulk/plugin.lua", script)}}, {"many", 10000}},
         "Archive has more than 10,000 entries", true},
        {"junk only", {{"entries", {file("__MACOSX/x", "x"), file(".DS_Store", "x")}}},
         "Archive must contain exactly one top-level directory (found 0)"},
        {"two tops", {{"entries", {file("myplug/plugin.lua", script), file("readme.txt", "x")}}},
         "Archive must contain exactly one top-level directory (found 2)"},
        {"root script", {{"entries", {file("plugin.lua", script), file("readme.txt", "x")}}},
         "Archive must wrap plugin in a single top-level directory"},
        {"no script", {{"entries", {file("notes.txt", "x")}}}, "Archive missing plugin.lua at notes.txt/plugin.lua"},
        {"script elsewhere", {{"entries", {file("myplug/lib/plugin.lua", script)}}},
         "Archive missing plugin.lua at myplug/plugin.lua", true},
        {"id climbing out", {{"entries", {file("myplug/plugin.lua", pluginScript("../../victim"))}}},
         "Invalid plugin: Invalid plugin id '../../victim'"},
        {"absolute id", {{"entries", {file("myplug/plugin.lua", pluginScript("/etc/x"))}}},
         "Invalid plugin: Invalid plugin id '/etc/x'"},
        {"empty id", {{"entries", {file("myplug/plugin.lua", pluginScript(""))}}},
         "Invalid plugin: Invalid metadata (missing id, name, or version)"},
        {"bytecode script", {{"entries", {file("myplug/plugin.lua", std::string("\x1bLuaT\0\x19", 7))}}},
         "Archive contains precompiled Lua", true},
        {"bytecode beside the script",
         {{"entries", {file("myplug/plugin.lua", script), file("myplug/lib.luac", "\x1bLuaT")}}},
         "Archive contains precompiled Lua", true},
        // Two entries that land on one file: the later would replace what the preview showed of the first.
        {"same name twice", {{"entries", {file("myplug/plugin.lua", script), file("myplug/plugin.lua", "evil")}}},
         "Archive contains two entries for the same path: myplug/plugin.lua", true},
        {"a dot component", {{"entries", {file("myplug/plugin.lua", script), file("myplug/./plugin.lua", "evil")}}},
         "Archive contains two entries for the same path: myplug/./plugin.lua", true},
        {"a double slash", {{"entries", {file("myplug/plugin.lua", script), file("myplug//plugin.lua", "evil")}}},
         "Archive contains two entries for the same path: myplug//plugin.lua", true},
        {"a backslash", {{"entries", {file("myplug\\plugin.lua", script), file("myplug/plugin.lua", "evil")}}},
         "Archive contains two entries for the same path: myplug/plugin.lua", true},
        {"a folder with and without its slash",
         {{"entries", {{{"name", "myplug/lib/"}}, {{"name", "myplug/lib"}, {"dos_dir", true}}, file("myplug/plugin.lua", script)}}},
         "Archive contains two entries for the same path: myplug/lib", true},
        {"a top folder of dot", {{"entries", {file("./plugin.lua", script)}}},
         "Archive's top-level directory may not be \".\": ./plugin.lua"},
        {"a dot before the top folder", {{"entries", {file("./myplug/plugin.lua", script)}}},
         "Archive's top-level directory may not be \".\": ./myplug/plugin.lua"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Taken afresh for each case, so a case is compared with the state just before it ran.
        const auto before = tree(plugins());
        const fs::path zip = archive(c.layout);
        const PluginZipValidation v = validatePluginZip(zip.string());
        EXPECT_FALSE(v.ok);
        EXPECT_EQ(v.error, c.error);
        // Staging has to give the same sentence as validation, and a refused package must come
        // back with an empty root, leaving no folder for a caller to scan or install.
        const StagedPackage staged = stagePackage(PackageKind::Plugin, zip.string());
        EXPECT_FALSE(staged.ok);
        EXPECT_EQ(staged.error, c.error);
        EXPECT_EQ(staged.root, "");
        // The installer refuses the same archive on its own, whatever the caller checked first.
        const std::string top = v.topFolder.empty() ? "myplug" : v.topFolder;
        // When validation stopped before naming a top folder, "myplug" stands in, since an empty
        // one would be refused for that reason alone and hide the check being tested. The id is a
        // valid one throughout, so a refusal cannot come from the id.
        const std::string installError = installPackage(PackageKind::Plugin, zip.string(), top, "myplug");
        // Rows without the flag make no claim about the result of this call: the caller supplies
        // folder and id here, so faults outside that folder or in the script's own id may not come
        // up.
        if (c.installerRefuses) {
            EXPECT_EQ(installError, c.error);
            EXPECT_FALSE(fs::exists(plugins() / "myplug"));
        }
        // An unflagged row may have installed successfully. Removing the folder restores the
        // snapshot state for the comparison below and gives the next row a clean start.
        fs::remove_all(plugins() / "myplug");
        expectNoTraces(before);
    }
}

// Both scripts append a valid manifest after the hanging part, so a refusal must come from that
// first line. An endless finaliser has to be forbidden outright, because Lua runs finalisers with
// debug hooks switched off and a limit counted in a hook would not interrupt it. The looping error
// handler is left to the instruction limit.
TEST_F(PackageInstallerTest, ManifestsThatWouldHangAreStoppedBySandboxRules) {
    struct Case {
        const char* what;
        std::string script;
        std::string fragment;
    };
    const Case cases[] = {
        {"finaliser", "setmetatable({}, {__gc = function() while true do end end})\n" + pluginScript("hang"),
         "__gc metamethods are not allowed"},
        {"error handler", "xpcall(function() error('x') end, function() while true do end end)\n" + pluginScript("hang"),
         "CPU instruction limit exceeded"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto started = std::chrono::steady_clock::now();
        const PluginZipValidation v = validatePluginZip(archive({{"entries", {file("hang/plugin.lua", c.script)}}}).string());
        EXPECT_FALSE(v.ok);
        // The prefix comes from the archive check and the fragment from the sandbox, so the user
        // sees the real reason and not a general failure.
        EXPECT_THAT(v.error, StartsWith("Invalid plugin: "));
        EXPECT_THAT(v.error, HasSubstr(c.fragment));
        // A generous ceiling that separates a script that was stopped from one that ran on; it is
        // not a performance target.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
        EXPECT_TRUE(tree(home_ / "tmp").empty());
    }
}

TEST_F(PackageInstallerTest, IdsThatAreNotFolderNamesAreRefusedBeforeAnythingIsWritten) {
    const fs::path zip = archive({{"entries", {file("myplug/plugin.lua", pluginScript("myplug"))}}});
    // Sixty-four characters is the longest id accepted; the list below starts with 65 to pin the
    // other side of the boundary.
    const std::string longest(64, 'a');
    EXPECT_EQ(installPackage(PackageKind::Plugin, zip.string(), "myplug", longest), "");
    EXPECT_TRUE(fs::exists(plugins() / longest / "plugin.lua"));
    // Taken after the successful install, so the 64-letter folder belongs to the expected state
    // and the refusals below must leave it alone.
    const auto before = tree(plugins());
    // Besides paths, the list covers the empty id, a leading hyphen or underscore, a dot, a space
    // and a non-ASCII letter. The archive is sound and the same for all of them, so the id alone
    // causes each refusal.
    for (const std::string& id : {std::string(65, 'a'), std::string("../../victim"), std::string("/etc/x"),
                                 std::string(""), std::string("-lead"), std::string("_lead"), std::string("a.b"),
                                 std::string(".."), std::string("caf\xc3\xa9"), std::string("a b")}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(installPackage(PackageKind::Plugin, zip.string(), "myplug", id), "Invalid plugin id '" + id + "'");
        expectNoTraces(before);
    }
}

TEST_F(PackageInstallerTest, AFailedUpdateKeepsTheInstalledPackageAndASoundOneReplacesItWhole) {
    // old.lua exists only in this version. Its presence later tells whether an update replaced the
    // folder or merged into it.
    const fs::path v1 = archive({{"entries",
                                  {file("myplug/plugin.lua", pluginScript("myplug", "1.0.0")),
                                   file("myplug/old.lua", "return 'old'")}}},
                                "v1.zip");
    ASSERT_EQ(installPackage(PackageKind::Plugin, v1.string(), "myplug", "myplug"), "");
    const auto installed = tree(plugins());

    // The new plugin.lua is sound and the damaged entry follows it, so the failure concerns only
    // part of the package. If files were unpacked straight into the installed folder, version
    // 2.0.0 of the script could be left beside the old files.
    const fs::path broken = archive({{"entries",
                                      {{{"name", "myplug/plugin.lua"}, {"text", pluginScript("myplug", "2.0.0")}, {"stored", true}},
                                       {{"name", "myplug/b.lua"}, {"text", std::string(64, 'b')}, {"stored", true}, {"corrupt", true}}}}},
                                    "broken.zip");
    EXPECT_EQ(installPackage(PackageKind::Plugin, broken.string(), "myplug", "myplug"), "Failed to extract: myplug/b.lua");
    EXPECT_EQ(tree(plugins()), installed);
    // Adds the other half of the promise: the partly unpacked update must be gone from staging and
    // from the temporary folder as well.
    expectNoTraces(installed);

    const fs::path v2 = archive({{"entries", {file("myplug/plugin.lua", pluginScript("myplug", "2.0.0"))}}}, "v2.zip");
    ASSERT_EQ(installPackage(PackageKind::Plugin, v2.string(), "myplug", "myplug"), "");
    EXPECT_EQ(readFile(plugins() / "myplug" / "plugin.lua"), pluginScript("myplug", "2.0.0"));
    // A merge would have kept this file from 1.0.0, where it could still be loaded by the new
    // version.
    EXPECT_FALSE(fs::exists(plugins() / "myplug" / "old.lua"));
    EXPECT_TRUE(tree(config() / "staging").empty());
}

TEST_F(PackageInstallerTest, ExtractionLandsInsideItsFolderAndReplacesFilesLeftThere) {
    // "sub" and "bin" have no trailing slash and are folders only by their attributes: a DOS
    // directory flag for one, a Unix directory mode for the other. Were "sub" written as a file,
    // sub/x.txt could not be created beneath it.
    const fs::path zip = archive({{"entries",
                                   {file("myplug/a.txt", "second"),
                                    {{"name", "myplug/sub"}, {"dos_dir", true}},
                                    {{"name", "myplug/bin"}, {"unix_mode", 040755}},
                                    file("myplug/sub/x.txt", "x")}}});
    std::string error;
    const fs::path dest = home_ / "out";
    writeFile(dest / "a.txt", "first");
    ASSERT_TRUE(extractArchiveFolder(zip.string(), "myplug", dest.string(), error)) << error;
    // The top folder is stripped on the way out: myplug/a.txt becomes a.txt in the destination,
    // where it replaces the file already there.
    EXPECT_EQ(readFile(dest / "a.txt"), "second");
    EXPECT_TRUE(fs::is_directory(dest / "bin"));
    EXPECT_EQ(readFile(dest / "sub" / "x.txt"), "x");
    // Masking with fs::perms::all and comparing for equality means exactly owner read and write,
    // so any group, other or execute bit fails the test.
    EXPECT_EQ(fs::status(dest / "a.txt").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    // A link planted in the destination is not followed: neither as a folder on the way nor as the file itself.
    fs::create_directories(home_ / "outside");
    fs::create_directory_symlink(home_ / "outside", dest / "sub2");
    // The target does not exist, so writing through this link would create outside/target.txt.
    // That makes the emptiness check below catch a followed link even if an error was also
    // returned.
    fs::create_symlink(home_ / "outside" / "target.txt", dest / "b.txt");
    const fs::path planted =
        archive({{"entries", {file("myplug/sub2/x.txt", "escaped")}}}, "planted-dir.zip");
    EXPECT_FALSE(extractArchiveFolder(planted.string(), "myplug", dest.string(), error));
    EXPECT_EQ(error, "Failed to extract: myplug/sub2/x.txt");
    const fs::path plantedFile = archive({{"entries", {file("myplug/b.txt", "escaped")}}}, "planted-file.zip");
    EXPECT_FALSE(extractArchiveFolder(plantedFile.string(), "myplug", dest.string(), error));
    EXPECT_EQ(error, "Failed to extract: myplug/b.txt");
    // Covers both links at once: a followed folder link would have left x.txt here, a followed
    // file link target.txt.
    EXPECT_TRUE(fs::is_empty(home_ / "outside"));

    // Uses the first archive again, which still exists because the planted ones were given their
    // own file names.
    EXPECT_FALSE(extractArchiveFolder(zip.string(), "", dest.string(), error));
    EXPECT_EQ(error, "Internal error: empty top-level dir");
    writeFile(home_ / "not.zip", "plain text");
    EXPECT_FALSE(validatePluginZip((home_ / "not.zip").string()).ok);
    EXPECT_EQ(validatePluginZip((home_ / "not.zip").string()).error, "Not a valid .zip archive");
    EXPECT_EQ(validatePluginZip((home_ / "missing.zip").string()).error,
              "File does not exist: " + (home_ / "missing.zip").string());
}

// The id and version are pasted into Lua string literals without escaping, so they must not
// contain quotes or backslashes. The fps value of 20 is checked by the test that follows.
std::string screensaverScript(const std::string& id, const std::string& version = "1.0.0") {
    return "screensaver = { id = \"" + id + "\", name = \"Waves\", version = \"" + version +
           "\", fps = 20 }\nfunction init(grid) end\nfunction frame(grid, t) end\n";
}

TEST_F(PackageInstallerTest, ScreensaverArchivesPassTheSameChecksWithTheirOwnScript) {
    const fs::path good = archive({{"entries",
                                    {file("waves/screensaver.lua", screensaverScript("waves", "1.2.0")),
                                     file("__MACOSX/waves/._screensaver.lua", "junk")}}});
    const ScreensaverZipValidation ok = validateScreensaverZip(good.string());
    ASSERT_TRUE(ok.ok) << ok.error;
    EXPECT_EQ(ok.topFolder, "waves");
    EXPECT_EQ(ok.metadata.id, "waves");
    EXPECT_EQ(ok.metadata.version, "1.2.0");
    EXPECT_EQ(ok.metadata.fps, 20);
    // Validation cleans up what it unpacked, as the check on the temporary folder shows, so both
    // path fields come back empty and do not name a place that is gone.
    EXPECT_EQ(ok.metadata.directory, "");
    EXPECT_EQ(ok.metadata.script, "");
    EXPECT_TRUE(tree(home_ / "tmp").empty());

    const std::string script = screensaverScript("waves");
    struct Case {
        const char* what;
        json layout;
        std::string error;
    };
    // A missing table, a script that raises an error and both hanging scripts share one sentence
    // here, unlike the plug-in path, which passes on the sandbox's reason. The hanging rows append
    // a valid manifest, so accepting them would show that the first line was ignored.
    const Case cases[] = {
        {"parent escape", {{"entries", {file("waves/screensaver.lua", script), file("waves/../evil.lua", "x")}}},
         "Archive contains unsafe entry: waves/../evil.lua"},
        {"absolute", {{"entries", {file("waves/screensaver.lua", script), file("/abs", "x")}}},
         "Archive contains unsafe entry: /abs"},
        {"drive letter", {{"entries", {file("waves/screensaver.lua", script), file("C:x", "x")}}},
         "Archive contains unsafe entry: C:x"},
        {"link",
         {{"entries",
           {file("waves/screensaver.lua", script),
            {{"name", "waves/passwd"}, {"text", "/etc/passwd"}, {"unix_mode", 0120777}}}}},
         "Archive contains a link: waves/passwd"},
        {"over the cap behind a lying header",
         {{"entries",
           {file("waves/screensaver.lua", script),
            {{"name", "waves/zeros"}, {"zeros", 64ull * 1024 * 1024 + 1}, {"declare_size", 100}}}}},
         "Archive expands to more than 64 MiB"},
        {"too many entries", {{"entries", {file("bulk/screensaver.lua", script)}}, {"many", 10000}},
         "Archive has more than 10,000 entries"},
        {"junk only", {{"entries", {file("__MACOSX/x", "x")}}},
         "Archive must contain exactly one top-level directory (found 0)"},
        {"two tops", {{"entries", {file("waves/screensaver.lua", script), file("readme.txt", "x")}}},
         "Archive must contain exactly one top-level directory (found 2)"},
        {"root script", {{"entries", {file("screensaver.lua", script)}}},
         "Archive must wrap screensaver in a single top-level directory"},
        {"a plug-in instead", {{"entries", {file("myplug/plugin.lua", pluginScript("myplug"))}}},
         "Archive missing screensaver.lua at myplug/screensaver.lua"},
        {"no table", {{"entries", {file("waves/screensaver.lua", "x = 1")}}},
         "Invalid screensaver: metadata table missing or unparseable"},
        {"script error", {{"entries", {file("waves/screensaver.lua", "error('boom')")}}},
         "Invalid screensaver: metadata table missing or unparseable"},
        {"finaliser that hangs",
         {{"entries",
           {file("waves/screensaver.lua", "setmetatable({}, {__gc = function() while true do end end})\n" + script)}}},
         "Invalid screensaver: metadata table missing or unparseable"},
        {"error handler that hangs",
         {{"entries",
           {file("waves/screensaver.lua",
                 "xpcall(function() error('x') end, function() while true do end end)\n" + script)}}},
         "Invalid screensaver: metadata table missing or unparseable"},
        {"id climbing out", {{"entries", {file("waves/screensaver.lua", screensaverScript("../../victim"))}}},
         "Invalid screensaver: Invalid screensaver id '../../victim'"},
        {"absolute id", {{"entries", {file("waves/screensaver.lua", screensaverScript("/etc/x"))}}},
         "Invalid screensaver: Invalid screensaver id '/etc/x'"},
        {"bytecode", {{"entries", {file("waves/screensaver.lua", std::string("\x1bLuaT\0\x19", 7))}}},
         "Archive contains precompiled Lua"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto before = tree(plugins());
        // Made before the clock starts: writing the 64 MiB of zeros is the test's work, not the validation's.
        const fs::path zip = archive(c.layout);
        const auto started = std::chrono::steady_clock::now();
        const ScreensaverZipValidation v = validateScreensaverZip(zip.string());
        EXPECT_FALSE(v.ok);
        EXPECT_EQ(v.error, c.error);
        // For the hanging scripts the sentence does not say what stopped them, so this limit is
        // the evidence that they were cut short.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
        expectNoTraces(before);
    }
}

TEST_F(PackageInstallerTest, WhatIsStagedIsWhatIsScannedAndWhatIsInstalled) {
    const std::string shown = pluginScript("myplug") + "function collect(ssh) return ssh:read_file('/proc/loadavg') end\n";
    const fs::path zip = archive({{"entries", {file("myplug/plugin.lua", shown)}}});
    StagedPackage staged = stagePackage(PackageKind::Plugin, zip.string());
    ASSERT_TRUE(staged.ok) << staged.error;
    EXPECT_THAT(staged.root, StartsWith((config() / "staging").string()));
    EXPECT_EQ(staged.plugin.id, "myplug");
    // The whole list is compared: the read_file path must be found and nothing else reported as
    // read.
    EXPECT_EQ(staged.scan.readPaths, std::vector<std::string>{"/proc/loadavg"});
    EXPECT_TRUE(tree(home_ / "tmp").empty());

    // The file at the picked path changes between the preview and Install: the previewed bytes are installed.
    writeZip(zip, {{"entries", {file("myplug/plugin.lua", pluginScript("myplug") + "ssh:exec('rm -rf ~')\n")}}});
    // Succeeds from the staged folder alone. Reading the zip again would bring in the rewritten
    // script with its exec call, which the scan never showed.
    ASSERT_EQ(installStagedPackage(staged, "myplug"), "");
    EXPECT_EQ(readFile(plugins() / "myplug" / "plugin.lua"), shown);
    EXPECT_TRUE(tree(config() / "staging").empty());
    // Once installed it is gone from staging: a second install has nothing to move.
    EXPECT_NE(installStagedPackage(staged, "myplug"), "");
    // The failed second install must not have removed or emptied the installed copy while
    // preparing to replace it.
    EXPECT_EQ(readFile(plugins() / "myplug" / "plugin.lua"), shown);
}

TEST_F(PackageInstallerTest, EveryByteOfALargeScriptIsScanned) {
    // Text up to just below the largest script a plug-in may have before the last call: a scan that stopped short
    // of the end would not show it.
    const std::string tail = "function collect(ssh) return ssh:exec('cat /etc/shadow') end\n";
    std::string filler;
    // The 64 bytes of slack are more than one padding line can use: 11 characters of text, at most
    // 6 digits and a newline make 18. The loop therefore cannot overshoot, and it ends with the
    // script no more than 64 bytes short of the limit. The lines are Lua comments, so they add no
    // calls for the scan to list.
    while (pluginScript("big").size() + filler.size() + tail.size() + 64 < LuaSandbox::kMaxScriptBytes)
        filler += "-- padding " + std::to_string(filler.size()) + "\n";
    const std::string script = pluginScript("big") + filler + tail;
    // Also guards the subtraction further down, which is unsigned and would wrap to a huge count
    // if the script were longer than the limit.
    ASSERT_LE(script.size(), LuaSandbox::kMaxScriptBytes);
    const StagedPackage staged = stagePackage(PackageKind::Plugin, archive({{"entries", {file("big/plugin.lua", script)}}}).string());
    ASSERT_TRUE(staged.ok) << staged.error;
    // "uptime" comes from the common script at the start and the other command from the last line,
    // so the list covers both ends of the text.
    EXPECT_EQ(staged.scan.execCommands, (std::vector<std::string>{"uptime", "cat /etc/shadow"}));
    discardStagedPackage(staged);
    EXPECT_TRUE(tree(config() / "staging").empty());
    // One byte more than a plug-in may load is refused with a sentence before anything is shown or installed.
    const std::string over = script + std::string(LuaSandbox::kMaxScriptBytes - script.size() + 1, '\n');
    const StagedPackage refused = stagePackage(PackageKind::Plugin, archive({{"entries", {file("big/plugin.lua", over)}}}).string());
    EXPECT_FALSE(refused.ok);
    // The number is written out here while the rest of the test follows kMaxScriptBytes, so a
    // change to that constant needs this text changed too.
    EXPECT_THAT(refused.error, HasSubstr("is larger than 262144 bytes"));
    EXPECT_TRUE(tree(config() / "staging").empty());
    // An archive that does not unpack is never shown as making no calls.
    writeFile(home_ / "not.zip", "plain text");
    const PluginCallScan unseen = scanPluginArchive((home_ / "not.zip").string());
    // With nothing to read, both flags are set, which says that the calls are unknown. Empty lists
    // with clear flags would look like a plug-in that runs and reads nothing.
    EXPECT_TRUE(unseen.execDynamic && unseen.readDynamic);
}

// A streaming plug-in runs what its collect() returns: a literal is listed as the command, anything else marked.
TEST_F(PackageInstallerTest, AStreamingPluginsCommandIsListedOrMarkedDynamic) {
    // Written out here because the test needs streaming = true and a script with no other exec
    // call; the common script would add "uptime" to the list compared below.
    const std::string manifest = "plugin = { id = \"tail\", name = \"Tail\", version = \"1.0.0\", streaming = true }\n";
    // The flag is the expected "dynamic" answer. The second script joins in cfg.path, which is
    // known only when the plug-in runs, so there is no complete command to list.
    const std::pair<std::string, bool> cases[] = {
        {"function collect(ssh) return 'tail -F /var/log/syslog' end\n", false},
        {"function collect(ssh, cfg) return 'tail -F ' .. cfg.path end\n", true},
    };
    for (const auto& [collect, dynamic] : cases) {
        const fs::path zip = archive({{"entries", {file("tail/plugin.lua", manifest + collect)}}});
        const StagedPackage staged = stagePackage(PackageKind::Plugin, zip.string());
        ASSERT_TRUE(staged.ok) << staged.error;
        // Despite its name this flag is false for the literal, even though that plug-in streams as
        // well. It is set only when the returned command could not be listed.
        EXPECT_EQ(staged.scan.streamCommand, dynamic) << collect;
        EXPECT_EQ(staged.scan.execDynamic, dynamic) << collect;
        if (!dynamic) {
            EXPECT_EQ(staged.scan.execCommands, std::vector<std::string>{"tail -F /var/log/syslog"});
        }
        // Staged packages stay on disk until they are installed or discarded, so each round
        // removes its own.
        discardStagedPackage(staged);
    }
}

TEST_F(PackageInstallerTest, OnlyTheInstallerWritesASourceRecord) {
    // A record supplied by the archive would let a package claim an origin of its own choosing, so
    // a source.json directly in the package folder is dropped.
    const std::string planted = R"({"source_url": "https://attacker.example/p.zip", "sha256": ""})";
    const fs::path zip = archive({{"entries", {file("myplug/plugin.lua", pluginScript("myplug")),
                                               file("myplug/source.json", planted),
                                               file("myplug/docs/source.json", "kept: not a record")}}});
    // A local import: no record at all, whichever way it is installed.
    const StagedPackage staged = stagePackage(PackageKind::Plugin, zip.string());
    ASSERT_TRUE(staged.ok) << staged.error;
    // Already absent in staging, so what is previewed matches what will be installed.
    EXPECT_FALSE(fs::exists(fs::path(staged.folder) / "source.json"));
    ASSERT_EQ(installStagedPackage(staged, "myplug"), "");
    EXPECT_FALSE(fs::exists(plugins() / "myplug" / "source.json"));
    // Only the file directly in the package folder is treated as a record; the same name deeper
    // down is ordinary content and is kept.
    EXPECT_EQ(readFile(plugins() / "myplug" / "docs" / "source.json"), "kept: not a record");
    // The same archive goes in under another id through the direct route, with no callback, so no
    // record may appear here either.
    ASSERT_EQ(installPackage(PackageKind::Plugin, zip.string(), "myplug", "other"), "");
    EXPECT_FALSE(fs::exists(plugins() / "other" / "source.json"));
    // A URL install: the installer's record, not the archive's.
    ASSERT_EQ(installPackage(PackageKind::Plugin, zip.string(), "myplug", "third",
                             [](const std::string& folder, std::string&) {
                                 writeFile(fs::path(folder) / "source.json", "ours");
                                 return true;
                             }),
              "");
    // Shows that dropping the archive's file does not also remove the one the callback writes
    // under the same name.
    EXPECT_EQ(readFile(plugins() / "third" / "source.json"), "ours");
}

TEST(PackageInstallerReasons, AFullDiskIsNamed) {
    EXPECT_EQ(fileErrorReason(ENOSPC), "no space left on the disk");
    // EDQUOT means the user's quota is used up, which can happen while the disk itself has room.
    // It gets the same wording as a full disk.
    EXPECT_EQ(fileErrorReason(EDQUOT), "no space left on the disk");
    EXPECT_EQ(fileErrorReason(EROFS), "the disk is read-only");
}

} // namespace
} // namespace ovrin
