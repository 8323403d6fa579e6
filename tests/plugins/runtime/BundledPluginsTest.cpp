/*
 * Lays out two temporary folders, one standing for the plug-ins shipped with the program and one
 * for the user's own, lets a PluginLoader scan them, and then judges the outcome from the files on
 * disk and the captured log. The folder contents are the only input, so each test first builds its
 * starting state with ship, writePlugin and writeFile. Later scans in a test reuse the same
 * loader, which shows that what is on disk at each scan decides, not what an earlier scan saw.
 * Writing the source.json record and installing a single folder are also tested directly, without
 * a loader.
 */
#include "plugins/runtime/BundledPlugins.h"
#include "plugins/runtime/PluginLoader.h"
#include "plugins/runtime/RemovedBundled.h"
#include "plugins/runtime/SourceRecord.h"
#include "tests/plugins/runtime/PluginTestSupport.h"
#include "tests/support/CapturedLog.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <regex>

namespace ovrin::test {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as they are, which the checks on a missing final newline need. A
// file that cannot be opened gives an empty string, not an error.
std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Calling this again for the same folder with another version plays the part of a program update.
// Without the manifest the folder counts as incomplete. The "extra" key is there to show that the
// installed record does not carry over keys it does not know.
void ship(const fs::path& root, const std::string& folder, const std::string& version, bool withManifest = true) {
    writePlugin(root, folder, "id = '" + folder + "', name = 'N', version = '" + version + "'");
    if (withManifest) {
        writeFile(root / folder / ".manifest.json",
                  R"({"version": ")" + version + R"(", "source_url": "https://example.org/)" + folder +
                      R"(.zip", "sha256": "ab12", "extra": 1})");
    }
}

TEST(SourceRecordFile, SortedKeysTwoSpaceIndentAndNoFinalNewline) {
    // The whole text is compared, so key order, indentation and the missing last newline are all
    // fixed. The time is seconds since the epoch in UTC: 1700000000 is 2023-11-14T22:13:20Z.
    EXPECT_EQ(sourceJsonText("https://x/y.zip", "ff00", "1.2.0", 1700000000),
              "{\n  \"installed_at\": \"2023-11-14T22:13:20Z\",\n  \"plugin_version\": \"1.2.0\",\n"
              "  \"sha256\": \"ff00\",\n  \"source_url\": \"https://x/y.zip\"\n}");
    TempDir dir;
    std::string error;
    // Writing a record never creates its folder. A missing folder is reported through the error
    // text and is still missing afterwards.
    EXPECT_FALSE(writeSourceJson((dir / "absent").string(), "", "", "1", error));
    EXPECT_EQ(error, "Could not open source.json for writing");
    EXPECT_FALSE(fs::exists(dir / "absent"));
    writeFile(dir / "source.json", "old and longer than the new record will be, so that truncation shows........");
    ASSERT_TRUE(writeSourceJson(dir.path().string(), "u", "s", "2", error)) << error;
    // If a tail of the longer old text were left behind the new record, this parse would throw.
    const auto record = nlohmann::json::parse(readAll(dir / "source.json"));
    EXPECT_EQ(record["plugin_version"], "2");
    // This call stamps the current time, so only its shape can be checked.
    EXPECT_TRUE(std::regex_match(record["installed_at"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
}

TEST(BundledPluginInstall, FirstRunCopiesLaterRunsLeaveTheCopyAlone) {
    TempDir shipped;
    TempDir user;
    ship(shipped.path(), "alpha", "1.0.0");
    writeFile(shipped / "alpha" / "README.txt", "notes");
    fs::create_directories(shipped / "alpha" / "sub");
    writeFile(shipped / "alpha" / "sub" / "deep.lua", "-- not copied");
    // With plugin.lua but no manifest this folder must be skipped with a warning, and stray.txt
    // must not be taken for a plug-in at all. Only alpha is left to install.
    ship(shipped.path(), "half", "1.0.0", false);
    writeFile(shipped / "stray.txt", "a file, not a plug-in");

    CapturedLog log;
    PluginLoader loader(user.path().string(), shipped.path().string());
    const auto plugins = loader.loadAll();
    ASSERT_EQ(plugins.size(), 1u);
    EXPECT_EQ(plugins[0].id, "alpha");
    EXPECT_TRUE(fs::exists(user / "alpha" / "plugin.lua"));
    EXPECT_TRUE(fs::exists(user / "alpha" / "README.txt"));
    // Regular files at the top of the shipped folder are copied. The manifest is left out because
    // its facts go into source.json, and subfolders are not followed.
    EXPECT_FALSE(fs::exists(user / "alpha" / ".manifest.json"));
    EXPECT_FALSE(fs::exists(user / "alpha" / "sub"));
    EXPECT_FALSE(fs::exists(user / "half"));
    const std::string text = readAll(user / "alpha" / "source.json");
    // A missing file reads as empty text, and back() on an empty string is undefined, so the test
    // has to stop here in that case.
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.back(), '\n');
    const auto record = nlohmann::json::parse(text);
    EXPECT_EQ(record["plugin_version"], "1.0.0");
    EXPECT_EQ(record["source_url"], "https://example.org/alpha.zip");
    EXPECT_EQ(record["sha256"], "ab12");
    // Three values come from the manifest and installed_at is added, which makes four. A fifth
    // would mean that the manifest's "extra" key had slipped through.
    EXPECT_EQ(record.size(), 4u);
    EXPECT_EQ(log.count(spdlog::level::info, "PluginLoader: installed bundled plugin 'alpha' on first run"), 1);
    EXPECT_EQ(log.count(spdlog::level::warn, "PluginLoader: bundled plugin 'half' missing plugin.lua or .manifest.json"),
              1);

    // The user edits the copy and a newer version ships: the copy stays. A copy the user deleted comes back.
    writeFile(user / "alpha" / "plugin.lua", "plugin = {id = 'alpha', name = 'Mine', version = '0.9'}");
    ship(shipped.path(), "alpha", "2.0.0");
    const auto again = loader.loadAll();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].name, "Mine");
    // The record stays at 1.0.0 as well: an existing copy gets neither the new script nor a new
    // record, so the two still belong together.
    EXPECT_EQ(nlohmann::json::parse(readAll(user / "alpha" / "source.json"))["plugin_version"], "1.0.0");
    // With the folder gone and its name not on the removed list, the next scan treats it as a
    // first run and installs what is shipped now, version 2.0.0.
    fs::remove_all(user / "alpha");
    EXPECT_EQ(loader.loadAll().size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(readAll(user / "alpha" / "source.json"))["plugin_version"], "2.0.0");
}

// The user uninstalled a shipped plug-in: scans leave it out until the name is off the list again; a copy that is
// there all the same (the user made one) is looked after as before.
TEST(BundledPluginInstall, AnUninstalledShippedPluginIsNotCopiedBack) {
    TempDir shipped;
    TempDir user;
    ship(shipped.path(), "cpu", "1.0.0");
    ship(shipped.path(), "legacy", "1.0.0");
    // This name is on the removed list too, but its folder exists and carries the old marker. The
    // list only stops copying, so the migration must still take place.
    writePlugin(user.path(), "legacy", "id = 'legacy', name = 'L', version = '0.9'");
    writeFile(user / "legacy" / ".bundled-sha256", "x");
    writeFile(user / kRemovedBundledFile, "cpu\nlegacy\n");

    CapturedLog log;
    PluginLoader loader(user.path().string(), shipped.path().string());
    // The one plug-in is legacy; cpu is on the list and has no folder.
    EXPECT_EQ(loader.loadAll().size(), 1u);
    EXPECT_FALSE(fs::exists(user / "cpu"));
    EXPECT_EQ(log.count(spdlog::level::debug,
                        "PluginLoader: bundled plugin 'cpu' was uninstalled by the user; not copied"),
              1);
    EXPECT_EQ(log.count(spdlog::level::info, "migrated legacy stock plugin 'legacy'"), 1);

    std::string error;
    // The same loader picks up the change at its next scan, so the removed list must be read anew
    // each time and not kept from construction. The result is two plug-ins: legacy and the freshly
    // copied cpu.
    ASSERT_TRUE(forgetRemovedBundled(user.path().string(), "cpu", error)) << error;
    EXPECT_EQ(loader.loadAll().size(), 2u);
    EXPECT_TRUE(fs::exists(user / "cpu" / "source.json"));
}

TEST(BundledPluginInstall, LegacyMarkersAreMigratedOrDropped) {
    TempDir shipped;
    TempDir user;
    // Four starting states follow: legacy has the old marker and no record, both has marker and
    // record, own has neither, and retired has the marker but is no longer shipped.
    ship(shipped.path(), "legacy", "1.1.0");
    ship(shipped.path(), "both", "1.1.0");
    ship(shipped.path(), "own", "1.1.0");
    writePlugin(user.path(), "legacy", "id = 'legacy', name = 'L', version = '1.0'");
    writeFile(user / "legacy" / ".bundled-sha256", "deadbeef");
    writePlugin(user.path(), "both", "id = 'both', name = 'B', version = '1.0'");
    writeFile(user / "both" / ".bundled-sha256", "deadbeef");
    writeFile(user / "both" / "source.json", "{}");
    writePlugin(user.path(), "own", "id = 'own', name = 'O', version = '1.0'");
    writePlugin(user.path(), "retired", "id = 'retired', name = 'R', version = '1.0'");
    writeFile(user / "retired" / ".bundled-sha256", "deadbeef");

    CapturedLog log;
    PluginLoader loader(user.path().string(), shipped.path().string());
    EXPECT_EQ(loader.loadAll().size(), 4u);
    EXPECT_FALSE(fs::exists(user / "legacy" / ".bundled-sha256"));
    // The recorded version is the shipped 1.1.0, although the user's script still says 1.0.
    // Migration only writes the record; the next check shows that the script was not replaced.
    EXPECT_EQ(nlohmann::json::parse(readAll(user / "legacy" / "source.json"))["plugin_version"], "1.1.0");
    EXPECT_EQ(readAll(user / "legacy" / "plugin.lua"), "plugin = {id = 'legacy', name = 'L', version = '1.0'}\n");
    // An existing source.json wins: the folder counts as tracked already, so neither the record
    // nor the marker beside it is touched.
    EXPECT_TRUE(fs::exists(user / "both" / ".bundled-sha256"));
    EXPECT_EQ(readAll(user / "both" / "source.json"), "{}");
    // A folder without the marker is the user's own work, even when a shipped plug-in has the same
    // name, and must not be given a record.
    EXPECT_FALSE(fs::exists(user / "own" / "source.json"));
    // Nothing is shipped under this name any more, so the marker goes and the plug-in itself
    // stays.
    EXPECT_FALSE(fs::exists(user / "retired" / ".bundled-sha256"));
    EXPECT_TRUE(fs::exists(user / "retired" / "plugin.lua"));
    EXPECT_EQ(log.count(spdlog::level::info, "PluginLoader: migrated legacy stock plugin 'legacy' to registry-tracked"),
              1);
    EXPECT_EQ(log.count(spdlog::level::info, "PluginLoader: removed legacy .bundled-sha256 from formerly-bundled "
                                             "plugin 'retired' (now user-managed)"),
              1);
    EXPECT_EQ(log.count(spdlog::level::info, "migrated legacy stock plugin 'both'"), 0);
}

TEST(BundledPluginInstall, NoShippedFolderTouchesNothing) {
    TempDir user;
    writePlugin(user.path(), "retired", "id = 'retired', name = 'R', version = '1.0'");
    writeFile(user / "retired" / ".bundled-sha256", "x");
    CapturedLog log;
    PluginLoader loader(user.path().string(), (user / "no-such-assets").string());
    EXPECT_EQ(loader.loadAll().size(), 1u);
    // The same folder loses its marker when a shipped folder exists but lacks the name. If the
    // shipped folder is missing altogether, that says nothing about what was retired, so the
    // marker has to stay.
    EXPECT_TRUE(fs::exists(user / "retired" / ".bundled-sha256"));
    EXPECT_EQ(log.count(spdlog::level::debug, "PluginLoader: no bundled plugins dir at"), 1);
}

TEST(BundledPluginInstall, ResultsOfOneShippedFolder) {
    TempDir shipped;
    TempDir user;
    ship(shipped.path(), "ok", "1");
    ship(shipped.path(), "nomanifest", "1", false);
    ship(shipped.path(), "malformed", "1", false);
    // The comment inside the JSON would pass a lenient parser. The manifest must be refused as
    // malformed instead.
    writeFile(shipped / "malformed" / ".manifest.json", "{\"version\": // no comments\n\"1\"}");
    ship(shipped.path(), "array", "1", false);
    // This is valid JSON but not an object, so it passes the parser and must fail later.
    writeFile(shipped / "array" / ".manifest.json", "[1, 2]");
    // A regular file in the place of a parent folder makes creating the target folder fail.
    writeFile(user / "blocked", "a file where the copy's folder would go");
    CapturedLog log;
    auto install = [&](const std::string& from, const std::string& to) {
        return installBundledPlugin((shipped / from).string(), (user / to).string());
    };
    // The order matters: the first call creates the folder that the second one finds.
    EXPECT_EQ(install("ok", "ok"), BundledInstallResult::Installed);
    EXPECT_EQ(install("ok", "ok"), BundledInstallResult::AlreadyPresent);
    EXPECT_EQ(install("ok", "nested/deeper/ok"), BundledInstallResult::Installed) << "missing parents are made";
    // An incomplete shipped folder and one that does not exist give the same result.
    EXPECT_EQ(install("nomanifest", "nomanifest"), BundledInstallResult::MissingFiles);
    EXPECT_EQ(install("absent", "absent"), BundledInstallResult::MissingFiles);
    EXPECT_EQ(install("malformed", "malformed"), BundledInstallResult::Failed);
    EXPECT_EQ(install("array", "array"), BundledInstallResult::Failed);
    EXPECT_EQ(install("ok", "blocked/ok"), BundledInstallResult::Failed);
    // The bad manifest must be noticed before the target is created. A folder left behind would
    // count as present at the next scan and block a later install.
    EXPECT_FALSE(fs::exists(user / "malformed"));
    EXPECT_EQ(log.count(spdlog::level::warn,
                        "PluginLoader: malformed .manifest.json at " + (shipped / "malformed" / ".manifest.json").string()),
              1);
    // A manifest that is not there is an empty optional, not an exception.
    EXPECT_EQ(readManifestJson((shipped / "none.json").string()), std::nullopt);
}

} // namespace
} // namespace ovrin::test
