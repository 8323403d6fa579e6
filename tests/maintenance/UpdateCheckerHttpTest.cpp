/*
 * Runs the update checker against a local TLS server, from fetching a signed manifest to holding a
 * verified archive. A test writes the archive, the manifest and its signature into the server's
 * folder, points the manifest setting at them, starts a check or a download and lets settle()
 * carry the checker to its next resting state. Failures are told apart by state, by the start of
 * the error text, by the requests the server recorded and by what is left in a private temporary
 * folder. File names carry a running number, so one case's files and requests are not mistaken for
 * another's.
 */
#include "app/platform/HttpClient.h"
#include "app/platform/SigV4Signer.h"
#include "tests/maintenance/UpdateFeed.h"
#include "tests/support/HttpServerSuite.h"
#include "tests/support/ScopedEnv.h"

#include <chrono>
#include <filesystem>
#include <functional>

namespace ovrin::test {
namespace {

namespace fs = std::filesystem;
// Shared by three cases below: an altered body, a foreign key and an absent signature must all end
// in this same text.
constexpr const char* kUnsigned = "The update manifest is not signed by the Ovrin release key.";

// The declaration order of the members matters here, because they are built from the top down and
// destroyed from the bottom up.
class UpdateCheckerHttpTest : public WithTlsServer<UpdateCheckerFixture> {
protected:
    UpdateCheckerHttpTest() {
        // Every name on the peer is this test's own, so its requests can be told apart.
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // A test named Foo that runs third gets "Foo-3". A slash, as parameterised test names
        // contain, would read as a folder in the file path and the URL, so the loop replaces it.
        prefix_ = std::string(info->name()) + "-" + std::to_string(++serial_);
        for (char& c : prefix_)
            if (c == '/') c = '_';
    }

    // Built on first use, so a test can change the settings beforehand, and can destroy the
    // checker and get a fresh one from the next call. The CA bundle has to be in place before the
    // first check, or the handshake with the test server fails.
    UpdateChecker& checker() {
        if (!checker_) {
            checker_ = std::make_unique<UpdateChecker>(settings_);
            checker_->setCaFileForTesting(server_->caBundle().string());
            checker_->setInstallForTesting(
                {(install_ / "ovrin").string(), install_.path().string(), "", SelfUpdate::InstallKind::Portable});
        }
        return *checker_;
    }

    std::string fileUrl(const std::string& name) const { return server_->baseUrl() + "/files/" + name; }
    std::string plainUrl(const std::string& https) const {
        return "http://" + https.substr(std::string("https://").size());
    }
    // Puts `bytes` on the peer as this test's archive; its https address.
    std::string putArchive(const std::string& bytes) {
        writeFile(server_->root() / (prefix_ + ".zip"), bytes);
        return fileUrl(prefix_ + ".zip");
    }
    // Puts `manifest` on the peer with a signature of `signedBody` (the manifest itself when empty) by `signer`
    // (the release key when null); no signature file when `withSig` is false. Points the setting at it.
    void putManifest(const std::string& manifest, const ReleaseKey* signer = nullptr, bool withSig = true,
                     const std::string& signedBody = {}) {
        const std::string name = prefix_ + ".json";
        writeFile(server_->root() / name, manifest);
        if (withSig)
            writeFile(server_->root() / (name + ".sig"),
                      (signer ? *signer : key_).sign(signedBody.empty() ? manifest : signedBody));
        // The table tests keep one checker while this value changes from case to case, so they
        // depend on the setting being read when a check starts.
        settings_.set("updates.manifest_url", fileUrl(name));
    }
    // The paths the peer was asked for that name this test's archive.
    int archiveRequests() {
        http::HttpRequest request;
        request.url = server_->baseUrl() + "/requests";
        request.caFile = server_->caBundle().string();
        const http::HttpResult result = http::makeCurlHttpClient()->perform(request);
        EXPECT_TRUE(result.ok) << result.error;
        int count = 0;
        // The failed expectation above has already marked the test, so this 0 cannot pass for "no
        // requests". Returning here also avoids parsing a body that did not arrive.
        if (!result.ok) return count;
        for (const auto& seen : nlohmann::json::parse(result.body))
            if (seen["path"].get<std::string>().find(prefix_ + ".zip") != std::string::npos) ++count;
        return count;
    }
    // Folders are listed too, so an empty result means that the download's folder is gone as well
    // as its file. A folder comes before its own contents.
    std::vector<std::string> tmpEntries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(tmp_.path())) names.push_back(e.path().string());
        return names;
    }

    // Static because the test framework builds a new fixture object for each test; a plain member
    // would start again at 0 and names could repeat.
    static inline int serial_ = 0;
    std::string prefix_;
    TempDir install_{"ovrin-install"};
    TempDir tmp_{"ovrin-tmp"};
    // Must follow tmp_, whose path it reads while being built. On the way out TMPDIR is restored
    // before that folder is removed.
    ScopedEnv tmpdir_{"TMPDIR", tmp_.path().string()};
    // Declared last so that it is destroyed first, while the temporary folder and TMPDIR are still
    // in place for its cleanup.
    std::unique_ptr<UpdateChecker> checker_;
};

TEST_F(UpdateCheckerHttpTest, ASignedNewerReleaseIsOfferedDownloadedAndVerified) {
    const std::string archive(300000, 'z');
    putManifest(manifestFor("0.31", putArchive(archive), http::sha256Hex(archive)).dump());
    checker().checkNow();
    EXPECT_EQ(checker().state(), UpdateState::Checking);
    ASSERT_EQ(settle(checker()), UpdateState::UpdateAvailable) << checker().error();
    EXPECT_EQ(checker().version(), "0.31");
    EXPECT_EQ(checker().releaseNotes(), "Fixes.");
    EXPECT_TRUE(checker().shouldShowBanner());
    // An offer alone must not fetch the archive; that waits for startDownload().
    EXPECT_EQ(archiveRequests(), 0);

    checker().startDownload();
    EXPECT_EQ(checker().state(), UpdateState::Downloading);
    // checkNow during a download changes nothing.
    checker().checkNow();
    EXPECT_EQ(checker().state(), UpdateState::Downloading);
    ASSERT_EQ(settle(checker()), UpdateState::ReadyToApply) << checker().error();
    EXPECT_EQ(checker().progress(), 100);
    EXPECT_EQ(archiveRequests(), 1);
    const std::vector<std::string> files = tmpEntries();
    // Has to be fatal, since the next line indexes the list. Element 0 is the folder because a
    // parent is visited before its contents.
    ASSERT_EQ(files.size(), 2u);  // the private folder and the archive in it
    EXPECT_EQ(fs::status(files[0]).permissions() & fs::perms::others_all, fs::perms::none);

    // A new check forgets the archive; so does quitting.
    checker().checkNow();
    // Looked at before settle(), so checkNow() itself must have removed the old archive, not the
    // arrival of the new answer.
    EXPECT_TRUE(tmpEntries().empty());
    ASSERT_EQ(settle(checker()), UpdateState::UpdateAvailable);
    checker().startDownload();
    ASSERT_EQ(settle(checker()), UpdateState::ReadyToApply);
    EXPECT_FALSE(tmpEntries().empty());
    checker_.reset();
    EXPECT_TRUE(tmpEntries().empty());
}

// A "cacert.pem" under the folder the program was started from is never trusted: here it is the peer's own CA, and
// the check still fails its TLS handshake, while the same bundle handed over as the install's own lets it through.
TEST_F(UpdateCheckerHttpTest, ACaBundleInTheWorkingFolderIsNotTrusted) {
    // No archive is put on the server and the digest is made up: a check judges the manifest and
    // does not need the archive to exist.
    putManifest(manifestFor("0.31", fileUrl("none.zip"), std::string(64, 'a')).dump());
    TempDir cwd("ovrin-cwd");
    fs::create_directories(cwd.path() / "assets");
    fs::copy_file(server_->caBundle(), cwd.path() / "assets" / "cacert.pem");
    const fs::path before = fs::current_path();
    fs::current_path(cwd.path());
    // Built directly because checker() would hand over the server's CA bundle, which is the very
    // thing this instance must do without.
    UpdateChecker fromCwd(settings_);
    fromCwd.checkNow();
    const UpdateState state = settle(fromCwd);
    // The old working folder comes back before the expectations run and before the temporary one
    // is deleted at the end of the scope.
    fs::current_path(before);
    EXPECT_EQ(state, UpdateState::Error);
    // Searching backwards from position 0 can match at the start alone, so this is a "starts with"
    // test; the rest of the message may vary.
    EXPECT_EQ(fromCwd.error().rfind("Network error: ", 0), 0u) << fromCwd.error();

    checker().checkNow();
    EXPECT_EQ(settle(checker()), UpdateState::UpdateAvailable) << checker().error();
}

TEST_F(UpdateCheckerHttpTest, ChecksThatFailLeaveTheArchiveAlone) {
    ReleaseKey other;
    struct Case {
        const char* name;
        // Receives a manifest that would be accepted, and publishes it with one thing wrong or
        // puts another in its place.
        std::function<void(const std::string& manifest)> serve;
        UpdateState state;
        std::string error;  // a prefix
    };
    // The lambdas read prefix_ when they are called, not when the table is built, so they see the
    // name the loop has just chosen.
    const Case cases[] = {
        {"one byte changed", [&](const std::string& m) {
             // "Fixes." turns into "fixes." while the signature still covers the original text.
             // The result is valid JSON, so the signature is what must reject it.
             std::string changed = m;
             changed[changed.find("Fixes")] = 'f';
             putManifest(changed, nullptr, true, m);
         }, UpdateState::Error, kUnsigned},
        {"another key", [&](const std::string& m) { putManifest(m, &other); }, UpdateState::Error, kUnsigned},
        {"no signature", [&](const std::string& m) { putManifest(m, nullptr, false); }, UpdateState::Error,
         kUnsigned},
        {"an older release", [&](const std::string&) {
             // Correctly signed, so the version alone decides: 0.29 is no update for a program to
             // which 0.31 is one.
             putManifest(manifestFor("0.29", fileUrl(prefix_ + ".zip"), std::string(64, 'a')).dump());
         }, UpdateState::UpToDate, ""},
        {"no manifest", [&](const std::string&) {
             settings_.set("updates.manifest_url", fileUrl(prefix_ + "-missing.json"));
         }, UpdateState::Error, "Update server returned HTTP 404"},
        {"plain http manifest", [&](const std::string& m) {
             putManifest(m);
             // Must come after putManifest(), which sets the https address itself.
             settings_.set("updates.manifest_url", plainUrl(fileUrl(prefix_ + ".json")));
         }, UpdateState::Error, "Network error: Refusing an unencrypted http:// URL"},
        {"redirect to plain http", [&](const std::string& m) {
             putManifest(m);
             settings_.set("updates.manifest_url",
                           server_->baseUrl() + "/redirect-to?" + plainUrl(fileUrl(prefix_ + ".json")));
         }, UpdateState::Error, "Network error: Refusing a redirect to an unencrypted http:// address"},
        {"plain http archive", [&](const std::string&) {
             // The signature and version are good here, and the refusal is expected from the check
             // already, before a download is asked for.
             putManifest(manifestFor("0.31", plainUrl(fileUrl(prefix_ + ".zip")), std::string(64, 'a')).dump());
         }, UpdateState::Error, "The update manifest names an archive that is not served over https: http://"},
        {"manifest over 64 KiB", [&](const std::string&) {
             nlohmann::json big = manifestFor("0.31", fileUrl(prefix_ + ".zip"), std::string(64, 'a'));
             // 64 KiB is 65536 bytes, so 70000 bytes of notes exceed the limit on their own. The
             // manifest is signed as usual, leaving size as its one defect.
             big["release_notes"] = std::string(70000, 'n');
             putManifest(big.dump());
         }, UpdateState::Error, "The update manifest is larger than 64 KiB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh name per case keeps the request count below limited to this case's archive.
        prefix_ = std::string("check-") + std::to_string(++serial_);
        const std::string archive = "release bytes";
        const std::string manifest = manifestFor("0.31", putArchive(archive), http::sha256Hex(archive)).dump();
        c.serve(manifest);
        checker().checkNow();
        EXPECT_EQ(settle(checker()), c.state);
        EXPECT_EQ(checker().error().rfind(c.error, 0), 0u) << checker().error();
        EXPECT_FALSE(checker().shouldShowBanner());
        checker().startDownload();  // refused outside an offer
        // Gives a download that was started by mistake the time to reach the server before the
        // requests are counted.
        settle(checker());
        EXPECT_EQ(archiveRequests(), 0);
    }
}

TEST_F(UpdateCheckerHttpTest, ADownloadThatFailsSaysWhyAndLeavesNoFile) {
    struct Case {
        const char* name;
        // The archive's address and the manifest entry's changes, given the archive's https address.
        std::function<void(nlohmann::json& entry, const std::string& archiveUrl)> edit;
        std::string error;  // a prefix
    };
    const std::string archive(200000, 'r');
    const Case cases[] = {
        {"archive changed", [&](nlohmann::json& e, const std::string&) { e["sha256"] = http::sha256Hex("other"); },
         "SHA-256 mismatch — download may be corrupted"},
        {"digest in upper case", [&](nlohmann::json& e, const std::string&) {
             // The right digest in the wrong case: the check accepts the manifest, but the
             // comparison after the download is case-sensitive and reports a mismatch.
             std::string upper = http::sha256Hex(archive);
             for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
             e["sha256"] = upper;
         }, "SHA-256 mismatch — download may be corrupted"},
        {"truncated", [&](nlohmann::json& e, const std::string& url) {
             // Keeps the part after the last slash, so ".../files/download-7.zip" is requested as
             // "/truncated/download-7.zip".
             e["url"] = server_->baseUrl() + "/truncated/" + url.substr(url.rfind('/') + 1);
         }, "Download failed: "},
        {"not found", [&](nlohmann::json& e, const std::string& url) { e["url"] = url + "-missing"; },
         "Download failed: HTTP 404"},
        {"redirect to plain http", [&](nlohmann::json& e, const std::string& url) {
             e["url"] = server_->baseUrl() + "/redirect-to?" + plainUrl(url);
         }, "Download failed: Refusing a redirect to an unencrypted http:// address"},
        {"larger than announced", [&](nlohmann::json& e, const std::string&) { e["size_bytes"] = 1000; },
         "Download failed: the archive is larger than 1000 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prefix_ = std::string("download-") + std::to_string(++serial_);
        const std::string url = putArchive(archive);
        nlohmann::json manifest = manifestFor("0.31", url, http::sha256Hex(archive));
        // The edit goes in before putManifest() signs, so the signature covers it and the check
        // still ends in an offer. The defect then shows up in the download.
        c.edit(manifest["downloads"][updatePlatformKey()], url);
        putManifest(manifest.dump());
        checker().checkNow();
        ASSERT_EQ(settle(checker()), UpdateState::UpdateAvailable) << checker().error();
        checker().startDownload();
        EXPECT_EQ(settle(checker()), UpdateState::Error);
        EXPECT_EQ(checker().error().rfind(c.error, 0), 0u) << checker().error();
        EXPECT_TRUE(tmpEntries().empty());
    }
}

class UpdateCheckerSlowDownloadTest : public UpdateCheckerHttpTest {
protected:
    // A download under way: ten megabytes at 1 KiB every 20 ms, minutes were it not cut short.
    void startSlowDownload() {
        // 10000000 bytes in 1 KiB steps are about 9766 steps, or some 195 seconds at 20 ms each.
        // The made-up digest does not matter, as no test lets the transfer finish.
        nlohmann::json manifest =
            manifestFor("0.31", server_->baseUrl() + "/drip/10000000/20", std::string(64, 'a'));
        putManifest(manifest.dump());
        checker().checkNow();
        ASSERT_EQ(settle(checker()), UpdateState::UpdateAvailable) << checker().error();
        checker().startDownload();
        // Waits for bytes on disk, not just for the state, so that cancelling or quitting meets a
        // partly written file. Folders are skipped before their size is asked for.
        ASSERT_TRUE(waitUntil([&] {
            checker().tick();
            for (const std::string& f : tmpEntries())
                if (fs::is_regular_file(f) && fs::file_size(f) > 0) return true;
            return false;
        }));
        EXPECT_EQ(checker().state(), UpdateState::Downloading);
    }
};

TEST_F(UpdateCheckerSlowDownloadTest, CancelStopsItLeavesNoFileAndTheOfferStands) {
    startSlowDownload();
    checker().cancelDownload();
    // The state must change within cancelDownload() itself, with no tick() in between. The file
    // may go a little later, hence the wait below.
    EXPECT_EQ(checker().state(), UpdateState::UpdateAvailable);
    EXPECT_EQ(checker().progress(), 0);
    EXPECT_TRUE(waitUntil([&] {
        checker().tick();
        return tmpEntries().empty();
    }));
    // The offer can be taken again, and nothing of the cancelled download reaches the new one.
    checker().startDownload();
    EXPECT_EQ(checker().state(), UpdateState::Downloading);
    // A late result of the cancelled transfer would be picked up here and move the state away from
    // Downloading.
    checker().tick();
    EXPECT_EQ(checker().state(), UpdateState::Downloading);
}

TEST_F(UpdateCheckerSlowDownloadTest, QuittingDuringItIsImmediateAndLeavesNoFile) {
    startSlowDownload();
    const auto start = std::chrono::steady_clock::now();
    checker_.reset();
    // Two seconds is far below the roughly 195 the transfer would need, so the destructor must
    // break it off instead of waiting for its end.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    // There is no waiting here, unlike after a cancel: the file and its folder must be gone by the
    // time the destructor returns.
    EXPECT_TRUE(tmpEntries().empty());
}

} // namespace
} // namespace ovrin::test
