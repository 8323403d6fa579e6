/*
 * Runs the update checker against a local TLS server and checks what a probe concludes about
 * installed plug-ins and screensavers. Tests publish archives below the server's root, install
 * packages whose source records hold the matching URLs, and hand the checker a callback that
 * returns the installed list. checkNow returns while the probe is still running, so tests wait for
 * lastProbeAt to change before they read the results. They then compare statuses and errors, the
 * captured log, and the files left in the temporary folder, where offered archives stay staged
 * until the offer is cleared.
 */
#include "plugins/catalogue/PluginUpdateChecker.h"

#include "app/platform/SigV4Signer.h"
#include "app/settings/SettingsCatalogue.h"
#include "app/settings/SettingsManager.h"
#include "plugins/runtime/SourceRecord.h"

#include "tests/plugins/catalogue/ZipFixture.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/FileTree.h"
#include "tests/support/HttpServer.h"
#include "tests/support/HttpServerSuite.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>

namespace ovrin {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::CapturedLog;
using test::HttpServer;
using test::pluginScript;
using test::readFile;
using test::readTree;
using test::ScopedEnv;
using test::TempDir;
using test::waitUntil;
using test::writeFile;
using test::writeZip;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Status = PluginUpdateChecker::Status;

// One archive entry in the form writeZip takes: the path inside the archive and the content.
json file(const std::string& name, const std::string& text) {
    return {{"name", name}, {"text", text}};
}

// The version is part of the name as well, so a test can tell whether a reported name was read
// from the installed copy or from the downloaded one.
std::string screensaverScript(const std::string& id, const std::string& version) {
    return "screensaver = { id = \"" + id + "\", name = \"Waves " + version + "\", version = \"" + version +
           "\" }\nfunction frame(grid, t) end\n";
}

// One TLS server for the suite; each test has its own configuration and temporary folders, and installed
// packages whose source records point at the server.
class PluginUpdateCheckerTest : public test::WithTlsServer<::testing::Test> {
protected:
    // home_ is declared first because three of the values are made from it, and server_ has to be
    // running already, since its CA bundle is needed here.
    PluginUpdateCheckerTest()
        : uitest_("OVRIN_UITEST", "1"), ca_("OVRIN_UITEST_CA_BUNDLE", server_->caBundle().string()),
          config_("OVRIN_CONFIG_DIR", (home_.path() / "config").string()),
          tmp_("TMPDIR", (home_.path() / "tmp").string()), settings_("", nullptr) {
        settings_.addSection(makePluginsSettings());
        // Turned off so that probes start only where a test calls checkNow; the test of the
        // settings switches it on itself.
        settings_.set("plugins.update_check.enabled", false);
        fs::create_directories(home_.path() / "tmp");
        fs::create_directories(plugins());
        fs::create_directories(screensavers());
    }

    static std::string url(const std::string& path) { return server_->baseUrl() + path; }
    // Publishes an archive as /files/<name>; returns the URL.
    std::string publish(const std::string& name, const json& layout) {
        // The root is served below /files/, so a test that later deletes a file from it turns that
        // URL into a 404.
        writeZip(server_->root() / name, layout);
        return url("/files/" + name);
    }
    fs::path plugins() const { return home_.path() / "config" / "plugins"; }
    fs::path screensavers() const { return home_.path() / "config" / "screensavers"; }
    fs::path tmp() const { return home_.path() / "tmp"; }

    // An installed plug-in as the loader lists it, with a source record when `sourceUrl` is given.
    void install(const std::string& id, const std::string& version, const std::string& sourceUrl,
                 const std::string& sha256 = "") {
        // No loader runs here: the metadata is filled in by hand, and each call adds another
        // entry, so an id is to be installed once per list.
        const fs::path folder = plugins() / id;
        fs::create_directories(folder);
        writeFile(folder / "plugin.lua", pluginScript(id, version));
        std::string error;
        if (!sourceUrl.empty()) {
            // In a helper, ASSERT leaves only the helper; a package whose record could not be
            // written is then missing from loaded_ and the test goes on.
            ASSERT_TRUE(writeSourceJson(folder.string(), sourceUrl, sha256, version, error));
        }
        PluginMetadata m;
        m.id = id;
        m.name = id;
        m.version = version;
        m.script_path = (folder / "plugin.lua").string();
        loaded_.push_back(m);
    }
    // The callback reads loaded_ through this when it is called, so packages installed after the
    // checker was built are seen, and the checker must not outlive the fixture.
    PluginUpdateChecker::PluginList list() {
        return [this] { return loaded_; };
    }
    // Runs one probe to its end.
    void probe(PluginUpdateChecker& checker) {
        // Read before checkNow, because a quick probe could otherwise end first and the wait would
        // then see no change. The wait has a long limit but returns as soon as the value differs.
        const int64_t before = checker.lastProbeAt();
        checker.checkNow();
        ASSERT_TRUE(waitUntil([&] { return checker.lastProbeAt() != before; }, std::chrono::seconds(120)));
        EXPECT_EQ(checker.state(), PluginUpdateChecker::State::Idle);
    }

    // Built first and destroyed last, so the environment variables are restored before the folder
    // they point to goes.
    TempDir home_{"ovrin-update-check"};
    ScopedEnv uitest_;
    ScopedEnv ca_;
    ScopedEnv config_;
    ScopedEnv tmp_;
    SettingsManager settings_;
    // Changed only while no probe is running: packages are installed before checkNow, and the list
    // is cleared after the earlier checker is gone.
    std::vector<PluginMetadata> loaded_;
};


TEST_F(PluginUpdateCheckerTest, AProbeOffersNewerPackagesOfTheSameIdAndNothingElse) {
    CapturedLog log;
    // The top folder is called upd-1.1, not upd: the id declared in the script decides whether an
    // archive belongs to a package, not the folder's name.
    const std::string newer = publish("upd.zip", {{"entries",
                                                   {file("upd-1.1/plugin.lua",
                                                         pluginScript("upd", "1.1.0") +
                                                             "\nfunction collect(ssh) return ssh:exec('uptime') end\n")}}});
    install("upd", "1.0.0", newer);
    // Byte-identical to what was installed: never an update, whatever it declares.
    const std::string same = publish("same.zip", {{"entries", {file("same/plugin.lua", pluginScript("same", "9.0.0"))}}});
    // The hash can only be taken once publish has written the archive. Matching hashes settle the
    // case before versions count; otherwise 9.0.0 against 1.0.0 would be an offer.
    install("same", "1.0.0", same, http::sha256FileHex((server_->root() / "same.zip").string()));
    install("older", "2.0.0", publish("older.zip", {{"entries", {file("o/plugin.lua", pluginScript("older", "1.10.0"))}}}));
    // Versions compare number by number: 10 is above 9, so 1.10.0 is newer than 1.9.0, although it
    // sorts below it as text.
    install("numeric", "1.9.0",
            publish("numeric.zip", {{"entries", {file("n/plugin.lua", pluginScript("numeric", "1.10.0"))}}}));
    install("mine", "1.0.0", publish("mine.zip", {{"entries", {file("m/plugin.lua", pluginScript("theirs", "2.0.0"))}}}));
    install("gone", "1.0.0", url("/files/nothing-here.zip"));
    // The scheme alone decides: the error expected below is about https, not about a failed
    // connection.
    install("plain", "1.0.0", "http://127.0.0.1:1/plain.zip");
    install("local", "1.0.0", "");  // installed from a local archive: untracked
    // Not added to loaded_, because screensavers do not come through the callback; the checker has
    // to find this one in the configuration folder.
    const fs::path ss = screensavers() / "waves";
    fs::create_directories(ss);
    writeFile(ss / "screensaver.lua", screensaverScript("waves", "1.0.0"));
    std::string error;
    ASSERT_TRUE(writeSourceJson(ss.string(),
                                publish("waves.zip", {{"entries", {file("waves/screensaver.lua",
                                                                         screensaverScript("waves", "2.0.0"))}}}),
                                "", "1.0.0", error));
    // Taken after the last plug-in is installed, to show later that probing writes nothing among
    // the plug-ins.
    const auto installed = readTree(plugins());

    PluginUpdateChecker checker(settings_, list());
    probe(checker);
    const auto updates = checker.pluginUpdates();
    EXPECT_EQ(updates.count("local"), 0u);

    // A reference into the local copy, not into the checker, so the archive's path can still be
    // read after clearPluginUpdate has dropped the entry.
    const PluginUpdateInfo& upd = updates.at("upd");
    EXPECT_EQ(upd.status, Status::UpdateAvailable);
    EXPECT_EQ(upd.installedVersion, "1.0.0");
    EXPECT_EQ(upd.availableVersion, "1.1.0");
    EXPECT_EQ(upd.sourceUrl, newer);
    EXPECT_THAT(upd.stagedArchive, StartsWith((tmp() / "ovrin-plugin-update-upd-").string()));
    EXPECT_EQ(readFile(upd.stagedArchive), readFile(server_->root() / "upd.zip"));
    EXPECT_EQ(upd.sha256, http::sha256FileHex((server_->root() / "upd.zip").string()));
    EXPECT_TRUE(upd.validation.ok);
    EXPECT_EQ(upd.validation.topFolder, "upd-1.1");
    EXPECT_THAT(upd.commands.execCommands, ::testing::Contains("uptime"));
    EXPECT_TRUE(log.contains("PluginUpdateChecker: 'upd' update available 1.0.0 -> 1.1.0"));

    for (const char* id : {"same", "older"}) EXPECT_EQ(updates.at(id).status, Status::UpToDate) << id;
    EXPECT_EQ(updates.at("numeric").status, Status::UpdateAvailable);
    EXPECT_EQ(updates.at("mine").status, Status::Refused);
    EXPECT_EQ(updates.at("mine").error,
              "Upstream archive declares plugin id 'theirs' (expected 'mine'); refusing to update");
    EXPECT_TRUE(log.contains("PluginUpdateChecker: update of plugin 'mine' refused: Upstream archive declares plugin "
                             "id 'theirs' (expected 'mine'); refusing to update"));
    EXPECT_EQ(updates.at("gone").status, Status::CheckFailed);
    EXPECT_THAT(updates.at("gone").error, HasSubstr("404"));
    EXPECT_EQ(updates.at("plain").error, "Only https:// URLs are allowed");

    const auto savers = checker.screensaverUpdates();
    ASSERT_EQ(savers.count("waves"), 1u);
    EXPECT_EQ(savers.at("waves").status, Status::UpdateAvailable);
    EXPECT_EQ(savers.at("waves").name, "Waves 2.0.0");
    EXPECT_TRUE(log.contains("PluginUpdateChecker: screensaver 'waves' update available 1.0.0 -> 2.0.0"));

    // Only the offered archives are kept; nothing installed was touched.
    std::set<std::string> kept;
    // readTree names files relative to the folder, while stagedArchive is a full path, so the two
    // are brought to the same form before comparing.
    for (const auto& [name, bytes] : readTree(tmp())) kept.insert((tmp() / name).string());
    EXPECT_EQ(kept, (std::set<std::string>{upd.stagedArchive, updates.at("numeric").stagedArchive,
                                           savers.at("waves").stagedArchive}));
    EXPECT_EQ(readTree(plugins()), installed);

    // A later probe that cannot download keeps the offer while its archive is there; one whose archive went
    // does not.
    fs::remove(server_->root() / "upd.zip");
    fs::remove(server_->root() / "numeric.zip");
    // Both downloads now fail in the same way; the missing staged archive is the only thing that
    // sets numeric apart from upd.
    fs::remove(updates.at("numeric").stagedArchive);
    probe(checker);
    const auto again = checker.pluginUpdates();
    EXPECT_EQ(again.at("upd").status, Status::UpdateAvailable);
    EXPECT_EQ(again.at("upd").stagedArchive, upd.stagedArchive);
    // The kept offer also carries the error of the latest probe, so UpdateAvailable does not mean
    // that the last download worked.
    EXPECT_THAT(again.at("upd").error, HasSubstr("404"));
    EXPECT_EQ(again.at("numeric").status, Status::CheckFailed);

    // Clearing after the install drops the entry and its archive.
    checker.clearPluginUpdate("upd");
    EXPECT_FALSE(checker.pluginUpdate("upd").has_value());
    EXPECT_FALSE(fs::exists(upd.stagedArchive));
}

TEST_F(PluginUpdateCheckerTest, HostileUpstreamArchivesAreRefusedInTheLogAndInstallNothing) {
    // One byte over the limit: 64 MiB is 67,108,864 bytes, so this is 67,108,865.
    const uint64_t overCap = 64ull * 1024 * 1024 + 1;
    struct Case {
        const char* id;
        json entries;
        std::string error;
        uint64_t many = 0;
    };
    // This script declares the id h, while the packages are installed under other ids. Validation
    // comes before the ids are compared, so the errors below name the archive's own problem and
    // not a wrong id.
    const std::string script = pluginScript("h");
    // h-lying declares 100 bytes for an entry that unpacks past the limit, so the bytes really
    // produced have to be counted. In h-junk the __MACOSX folder does not count as a top-level
    // directory, which gives found 0, while the loose readme.txt of h-two does count.
    // h//plugin.lua and h/plugin.lua name one path. The bytecode string is given its length of 7
    // because it holds a zero byte, where a plain literal would end. The error handler in h-hang
    // loops forever, so running the script has to be cut off.
    const Case cases[] = {
        {"h-escape", {file("h/plugin.lua", script), file("h/../evil.lua", "x")},
         "Archive contains unsafe entry: h/../evil.lua"},
        {"h-abs", {file("h/plugin.lua", script), file("/abs", "x")}, "Archive contains unsafe entry: /abs"},
        {"h-link", {file("h/plugin.lua", script), {{"name", "h/passwd"}, {"text", "/etc/passwd"}, {"unix_mode", 0120777}}},
         "Archive contains a link: h/passwd"},
        {"h-lying", {file("h/plugin.lua", script), {{"name", "h/z"}, {"zeros", overCap}, {"declare_size", 100}}},
         "Archive expands to more than 64 MiB"},
        {"h-many", {file("bulk/plugin.lua", script)}, "Archive has more than 10,000 entries", 10000},
        {"h-junk", {file("__MACOSX/x", "x")}, "Archive must contain exactly one top-level directory (found 0)"},
        {"h-two", {file("h/plugin.lua", script), file("readme.txt", "x")},
         "Archive must contain exactly one top-level directory (found 2)"},
        {"h-root", {file("plugin.lua", script)}, "Archive must wrap plugin in a single top-level directory"},
        {"h-victim", {file("h/plugin.lua", pluginScript("../../victim", "9.0.0"))},
         "Invalid plugin: Invalid plugin id '../../victim'"},
        {"h-bytecode", {file("h/plugin.lua", std::string("\x1bLuaT\0\x19", 7))}, "Archive contains precompiled Lua"},
        {"h-twice", {file("h/plugin.lua", script), file("h//plugin.lua", "ssh:exec('rm -rf ~')")},
         "Archive contains two entries for the same path: h//plugin.lua"},
        {"h-hang",
         {file("h/plugin.lua",
               "xpcall(function() error('x') end, function() while true do end end)\n" + pluginScript("h-hang", "2.0.0"))},
         "Invalid plugin: "},
    };
    for (const Case& c : cases) {
        json layout = {{"entries", c.entries}};
        // 10,000 extra entries and plugin.lua make 10,001, the first number over the limit. The
        // key is left out for the other cases.
        if (c.many) layout["many"] = c.many;
        install(c.id, "1.0.0", publish(std::string(c.id) + ".zip", layout));
    }
    const auto installed = readTree(plugins());
    CapturedLog log;
    PluginUpdateChecker checker(settings_, list());
    probe(checker);
    const auto updates = checker.pluginUpdates();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const PluginUpdateInfo& info = updates.at(c.id);
        EXPECT_EQ(info.status, Status::Refused);
        // Only the beginning is compared, because the h-hang case leaves the rest of its message
        // open.
        EXPECT_THAT(info.error, StartsWith("Upstream archive failed validation: " + c.error));
        // Exactly one warning for each refusal, carrying the same text as the result.
        EXPECT_EQ(log.count(spdlog::level::warn, "update of plugin '" + std::string(c.id) + "' refused: " + info.error), 1);
        EXPECT_EQ(info.stagedArchive, "");
    }
    EXPECT_EQ(readTree(plugins()), installed);
    // A refused download has to be deleted as well, so nothing may be left in the temporary
    // folder.
    EXPECT_TRUE(readTree(tmp()).empty());
    // Joined to the plug-ins folder, the id ../../victim would climb out of plugins and config and
    // end up here.
    EXPECT_FALSE(fs::exists(home_.path() / "victim"));
}

TEST_F(PluginUpdateCheckerTest, ShutdownCutsADownloadShortAndTheLogKeepsNoSecrets) {
    CapturedLog log;
    // The body arrives slowly, so the download is still under way when shutdown is called.
    install("slow", "1.0.0", url("/drip/4000000/50"));
    {
        // Lives in its own block, so it is gone before the second half changes the list its
        // callback reads.
        PluginUpdateChecker checker(settings_, list());
        checker.checkNow();
        // The body has started to drip into the probe's file.
        ASSERT_TRUE(waitUntil([&] {
            // An empty file is not enough, because it would not show that part of the body has
            // arrived.
            for (const auto& [name, bytes] : readTree(tmp()))
                if (!bytes.empty()) return true;
            return false;
        }));
        const auto started = std::chrono::steady_clock::now();
        // Everything is checked directly afterwards without waiting, so shutdown may return only
        // once the probe has ended, its result has been taken in and the partial file is deleted.
        checker.shutdown();
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
        EXPECT_EQ(checker.state(), PluginUpdateChecker::State::Idle);
        EXPECT_EQ(checker.pluginUpdates().at("slow").error, "cancelled");
        EXPECT_TRUE(readTree(tmp()).empty());
    }

    // Credentials and a token in a source URL never reach the log, on success or failure.
    loaded_.clear();
    std::string base = server_->baseUrl();
    // Goes in right after the 8 characters of the scheme, so the user name and password stand in
    // front of the host.
    base.insert(std::string("https://").size(), "u:pw@");
    publish("secret.zip", {{"entries", {file("s/plugin.lua", pluginScript("secret", "2.0.0"))}}});
    install("secret", "1.0.0", base + "/files/secret.zip?token=SECRET");
    install("secret-404", "1.0.0", base + "/files/none.zip?token=SECRET");
    PluginUpdateChecker checker(settings_, list());
    probe(checker);
    EXPECT_EQ(checker.pluginUpdate("secret")->status, Status::UpdateAvailable);
    EXPECT_EQ(checker.pluginUpdate("secret-404")->status, Status::CheckFailed);
    // Shows that the downloads were logged at all; the two searches that follow would also succeed
    // on an empty log.
    EXPECT_TRUE(log.contains("downloaded"));
    EXPECT_EQ(log.text().find("pw"), std::string::npos) << log.text();
    EXPECT_EQ(log.text().find("SECRET"), std::string::npos) << log.text();
}

TEST_F(PluginUpdateCheckerTest, AnIdClearedWhileAProbeRunsIsDroppedWithTheArchiveItStaged) {
    CapturedLog log;
    install("upd", "1.0.0", publish("upd.zip", {{"entries", {file("u/plugin.lua", pluginScript("upd", "2.0.0"))}}}));
    install("late", "1.0.0", url("/delay/1500"));  // keeps the probe running after the offer was found
    PluginUpdateChecker checker(settings_, list());
    const int64_t before = checker.lastProbeAt();
    checker.checkNow();
    ASSERT_TRUE(waitUntil([&] { return log.contains("'upd' update available 1.0.0 -> 2.0.0"); }));
    // Makes sure that the clearing below really falls into a running probe.
    EXPECT_EQ(checker.state(), PluginUpdateChecker::State::Probing);
    // The offer is so far only a finding of the running probe. The checker has to remember the
    // cleared id until that probe's results come in, or they would bring the offer back.
    checker.clearPluginUpdate("upd");  // installed meanwhile
    ASSERT_TRUE(waitUntil([&] { return checker.lastProbeAt() != before; }));
    EXPECT_FALSE(checker.pluginUpdate("upd").has_value());
    EXPECT_EQ(checker.pluginUpdate("late")->status, Status::Refused);  // its answer is no archive
    // Neither the archive staged for upd nor the refused answer for late may stay behind.
    EXPECT_TRUE(readTree(tmp()).empty());
    // The probe after that reports it again.
    probe(checker);
    // A cleared id is held back only for the probe that was running, not for good: the archive is
    // still published and still newer.
    EXPECT_EQ(checker.pluginUpdate("upd")->status, Status::UpdateAvailable);
}

TEST_F(PluginUpdateCheckerTest, StartAndTickFollowTheSettings) {
    CapturedLog log;
    PluginUpdateChecker checker(settings_, list());
    checker.start();
    EXPECT_TRUE(log.contains("PluginUpdateChecker: disabled by settings"));
    checker.tick();
    EXPECT_EQ(checker.state(), PluginUpdateChecker::State::Idle);
    // Zero stands for no completed probe, which is also why the first tick after switching on
    // starts one.
    EXPECT_EQ(checker.lastProbeAt(), 0);

    // Switched on: the next tick probes, since none has completed; then not again within the interval.
    settings_.set("plugins.update_check.enabled", true);
    checker.tick();
    EXPECT_EQ(checker.state(), PluginUpdateChecker::State::Probing);
    // One probe at a time: asked again while the first runs, nothing more starts. The first may already have ended
    // (its result waits in the mailbox), and then this is a second probe: wait for whichever ran to end.
    checker.checkNow();
    // Both conditions are needed: lastProbeAt is set as soon as one probe ends, but a second one
    // started by checkNow may still be running then.
    ASSERT_TRUE(waitUntil([&] {
        return checker.lastProbeAt() != 0 && checker.state() == PluginUpdateChecker::State::Idle;
    }));
    EXPECT_TRUE(log.contains("PluginUpdateChecker: probe complete"));
    const int64_t first = checker.lastProbeAt();
    // The tolerance is wide because only the same clock and unit as now() are being checked, not
    // the exact moment.
    EXPECT_NEAR(static_cast<double>(first), static_cast<double>(PluginUpdateChecker::now()), 600'000'000.0);
    // Counts the line that the log gets when a probe starts, searching on from one character past
    // each hit until find returns npos.
    const auto probes = [&] {
        const std::string text = log.text();
        size_t n = 0;
        for (size_t at = text.find("probing source URLs"); at != std::string::npos;
             at = text.find("probing source URLs", at + 1))
            ++n;
        return n;
    };
    const size_t before = probes();
    // At most one probe from tick and one from checkNow.
    EXPECT_LE(before, 2u);
    // A probe has just completed, so this tick falls within the interval and must start nothing,
    // although the setting is still on.
    checker.tick();
    EXPECT_EQ(checker.state(), PluginUpdateChecker::State::Idle);
    EXPECT_EQ(probes(), before) << "no probe within the interval";
}

} // namespace
} // namespace ovrin
