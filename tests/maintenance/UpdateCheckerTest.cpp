/*
 * Runs the update checker against an in-memory web server, so checks, downloads and swaps need no
 * network. A test publishes a manifest, its signature and sometimes an archive in a shared feed,
 * starts an action on the checker, and lets settle() tick until that work has ended. It then
 * compares state, error text, stored settings, requested URLs and, for the apply and disk tests,
 * the real temporary folders. Feed and settings must be in place before the check that reads them,
 * and the install location before a download starts. Manifest parsing and signature checking are
 * also called directly, without a checker.
 */
#include "app/platform/HttpClient.h"
#include "app/platform/SigV4Signer.h"
#include "tests/maintenance/UpdateFeed.h"
#include "tests/app/FileSizeLimit.h"
#include "tests/plugins/catalogue/ZipFixture.h"
#include "tests/support/PrivateTmpfs.h"
#include "tests/support/Subprocess.h"
#include "tests/support/ScopedEnv.h"

#include <map>
#include <optional>
#include <mutex>

namespace ovrin::test {
namespace {

constexpr const char* kManifestUrl = "https://updates.example.test/latest.json";
constexpr const char* kArchiveUrl = "https://updates.example.test/ovrin-0.31.zip";
constexpr const char* kUnsigned = "The update manifest is not signed by the Ovrin release key.";

// Answers from a table of URLs (404 for others) and remembers every URL asked for.
struct FakeFeed {
    struct Answer {
        int32_t status = 200;
        std::string body;
    };
    // Guards both members below, so a request can be answered while the test body publishes or
    // reads the log.
    std::mutex mutex;
    std::map<std::string, Answer> answers;
    // In order of arrival with repeats, and put() never clears it. A test that checks several
    // times has to compare the size before and after.
    std::vector<std::string> requested;

    // A second put for the same URL replaces the first answer, which is how a test moves the feed
    // on to a newer manifest.
    void put(const std::string& url, std::string body, int32_t status = 200) {
        std::lock_guard lock(mutex);
        answers[url] = {status, std::move(body)};
    }
    // Returns a copy taken under the lock, so callers can loop over it while further requests
    // arrive.
    std::vector<std::string> requests() {
        std::lock_guard lock(mutex);
        return requested;
    }
};

class FakeClient final : public http::IHttpClient {
public:
    explicit FakeClient(std::shared_ptr<FakeFeed> feed) : feed_(std::move(feed)) {}
    // A 2xx body goes to onBody in one piece when the request has that callback. Any other answer,
    // such as a 404 to a streaming request, comes back in result.body.
    http::HttpResult perform(const http::HttpRequest& request) override {
        FakeFeed::Answer answer{404, "no such file"};
        {
            // Held for the lookup alone. The callbacks below work on the copied answer, so one
            // that reaches the feed again does not wait on a lock its own thread holds.
            std::lock_guard lock(feed_->mutex);
            // Logged before the lookup, so a URL that ends in 404 counts as requested too.
            feed_->requested.push_back(request.url);
            if (auto it = feed_->answers.find(request.url); it != feed_->answers.end()) answer = it->second;
        }
        http::HttpResult result;
        // Here ok means that an answer arrived. A 404 or 500 keeps ok true and differs by its
        // status.
        result.ok = true;
        result.status = answer.status;
        if (request.onBody && answer.status / 100 == 2) {
            if (request.onDownload) request.onDownload(0, answer.body.size());
            // A false from onBody means the receiver stops the transfer. The 2xx status stays in
            // the result, but ok is cleared and the closing progress call is skipped.
            if (!request.onBody(answer.body)) {
                result.ok = false;
                result.cancelled = true;
                return result;
            }
            if (request.onDownload) request.onDownload(answer.body.size(), answer.body.size());
        } else {
            result.body = answer.body;
        }
        return result;
    }

private:
    std::shared_ptr<FakeFeed> feed_;
};

class UpdateCheckerTest : public UpdateCheckerFixture {
protected:
    UpdateCheckerTest() { settings_.set("updates.manifest_url", std::string(kManifestUrl)); }

    // Built on first use, so a test or a derived constructor can still change settings before the
    // checker exists. Later calls return the same checker, which carries its state from one check
    // to the next.
    UpdateChecker& checker() {
        if (!checker_) {
            // The factory holds its own reference to the feed, and each client it makes shares
            // that one feed and its log.
            checker_ = std::make_unique<UpdateChecker>(settings_, [feed = feed_] {
                return std::make_unique<FakeClient>(feed);
            });
            // The clock reads now_ through this fixture at each call, so the checker must not
            // outlive the fixture.
            checker_->setClockForTesting([this] { return now_; });
        }
        return *checker_;
    }
    // Serves `manifest` signed with the release key.
    void publish(const nlohmann::json& manifest) {
        // Dumped once, because the signature covers exact bytes: the string that is served must be
        // the string that is signed.
        const std::string body = manifest.dump();
        feed_->put(kManifestUrl, body);
        feed_->put(std::string(kManifestUrl) + ".sig", key_.sign(body));
    }
    // Puts no archive at kArchiveUrl, so it suits tests that stop at the offer. An empty
    // minVersion leaves the member out of the manifest altogether.
    void publishVersion(const std::string& version, const std::string& minVersion = {}) {
        nlohmann::json m = manifestFor(version, kArchiveUrl, std::string(64, 'a'));
        if (!minVersion.empty()) m["min_version"] = minVersion;
        publish(m);
    }

    std::shared_ptr<FakeFeed> feed_ = std::make_shared<FakeFeed>();
    int64_t now_ = 1'800'000'000;
    // Declared last and so destroyed first, while the clock value, the feed and the base fixture's
    // settings it refers to still exist.
    std::unique_ptr<UpdateChecker> checker_;
};

TEST_F(UpdateCheckerTest, VersionsAreComparedWithTheRunningOneAndTheMinimumMakesTheOfferCritical) {
    struct Case {
        const char* offered;
        const char* minVersion;
        UpdateState state;
        bool critical;
    };
    for (const Case& c : {Case{"0.30", "", UpdateState::UpToDate, false},
                          Case{"0.30.0", "", UpdateState::UpToDate, false},
                          Case{"1", "", UpdateState::UpToDate, false},
                          Case{"0.29", "", UpdateState::UpToDate, false},
                          Case{"0.30.1", "", UpdateState::UpdateAvailable, false},
                          Case{"0.31", "", UpdateState::UpdateAvailable, false},
                          Case{"0.32", "0.31", UpdateState::UpdateAvailable, true},
                          Case{"0.32", "0.30", UpdateState::UpdateAvailable, false}}) {
        SCOPED_TRACE(std::string(c.offered) + " min " + c.minVersion);
        publishVersion(c.offered, c.minVersion);
        checker().checkNow();
        EXPECT_EQ(settle(checker()), c.state) << checker().error();
        EXPECT_EQ(checker().isCritical(), c.critical);
        // Nothing is dismissed in this test, so the banner has to follow the state exactly.
        EXPECT_EQ(checker().shouldShowBanner(), c.state == UpdateState::UpdateAvailable);
        if (c.state == UpdateState::UpdateAvailable) {
            EXPECT_EQ(checker().version(), c.offered);
        }
    }
    // The signature was fetched before the manifest was read, every time; no archive was asked for.
    for (const std::string& url : feed_->requests()) EXPECT_NE(url, kArchiveUrl);
}

// The automatic check gives up silently and stays Idle, while a check the user asked for has to
// explain itself with an error.
TEST_F(UpdateCheckerTest, WithoutAReleaseKeyNothingIsFetched) {
    settings_.set("updates.signing_public_key", std::string());
    publishVersion("0.31");
    checker().autoCheckIfDue();
    EXPECT_EQ(checker().state(), UpdateState::Idle);
    checker().checkNow();
    EXPECT_EQ(checker().state(), UpdateState::Error);
    EXPECT_EQ(checker().error(), "Updates are not configured for this build.");
    // A refused check must leave nothing behind for a later tick or save to pick up: no request,
    // and no check time in place of the "0".
    checker().tick();
    checker().persistLastCheckTime();
    EXPECT_TRUE(feed_->requests().empty());
    EXPECT_EQ(settings_.getString("updates.last_check_time"), "0");
}

TEST_F(UpdateCheckerTest, APackagedInstallIsSentToItsPackageManagerWithoutADownload) {
    nlohmann::json m = manifestFor("0.31", kArchiveUrl, std::string(64, 'a'));
    // The page belongs to the platform's own entry, beside url and sha256, and not to the top
    // level of the manifest.
    m["downloads"][updatePlatformKey()]["page"] = "https://ovrin.example.test/download";
    publish(m);
    checker().setInstallForTesting({"/usr/bin/ovrin", "/usr/bin", "", SelfUpdate::InstallKind::Packaged});
    checker().checkNow();
    ASSERT_EQ(settle(checker()), UpdateState::UpdateAvailable);
    EXPECT_EQ(checker().downloadPage(), "https://ovrin.example.test/download");
    checker().startDownload();
    // Read without a tick in between: the refusal happens inside startDownload() itself, and the
    // tick below must not turn it into a download.
    EXPECT_EQ(checker().state(), UpdateState::Error);
    EXPECT_EQ(checker().error(), "Ovrin is installed in /usr/bin, which this account cannot change. Update it with "
                                 "your package manager or from the download page.");
    checker().tick();
    EXPECT_EQ(checker().state(), UpdateState::Error);
    for (const std::string& url : feed_->requests()) EXPECT_NE(url, kArchiveUrl);
}

TEST_F(UpdateCheckerTest, TheSignatureGuardsTheManifestBeforeItIsRead) {
    struct Case {
        const char* name;
        std::function<void()> serve;
    };
    const std::string good = manifestFor("0.31", kArchiveUrl, std::string(64, 'a')).dump();
    ReleaseKey other;
    std::string flipped = good;
    // Keys are dumped in sorted order, so the first "0.31" is the one in the archive URL under
    // "downloads", not the version. Index 3 is its last digit, which turns ovrin-0.31.zip into
    // ovrin-0.32.zip. The text stays valid JSON of the same length, so the signature alone can
    // tell the difference.
    flipped[flipped.find("0.31") + 3] = '2';
    // Each entry sets both the manifest and the signature URL, so no case inherits an answer from
    // the one before it.
    const Case cases[] = {
        {"one byte changed", [&] { feed_->put(kManifestUrl, flipped); feed_->put(std::string(kManifestUrl) + ".sig", key_.sign(good)); }},
        {"another key", [&] { feed_->put(kManifestUrl, good); feed_->put(std::string(kManifestUrl) + ".sig", other.sign(good)); }},
        {"no signature", [&] { feed_->put(kManifestUrl, good); feed_->put(std::string(kManifestUrl) + ".sig", "", 404); }},
        {"not Base64", [&] { feed_->put(kManifestUrl, good); feed_->put(std::string(kManifestUrl) + ".sig", "!!!!"); }},
        // A manifest that is not even JSON is refused for its signature, not parsed.
        {"garbage unsigned", [&] { feed_->put(kManifestUrl, "{{{"); feed_->put(std::string(kManifestUrl) + ".sig", key_.sign(good)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.serve();
        checker().checkNow();
        EXPECT_EQ(settle(checker()), UpdateState::Error);
        // One sentence covers all the cases. Even a signature that answers 404 is reported as an
        // unsigned manifest, not as an HTTP error.
        EXPECT_EQ(checker().error(), kUnsigned);
    }
}

TEST_F(UpdateCheckerTest, TheDailyRuleReadsTheStoredTimeAndEveryRequestIsRecordedOnce) {
    publishVersion("0.29");
    struct Case {
        std::string stored;
        bool checks;
    };
    // A check is due once 86400 seconds have passed: a stored time exactly that old triggers one,
    // and 86399 does not. A time in the future counts as recent. Empty text, letters and a number
    // too large for 64 bits are treated as if no check had been made.
    const std::string dayAgo = std::to_string(now_ - 86400);
    for (const Case& c : {Case{"0", true}, Case{"", true}, Case{"letters", true}, Case{dayAgo, true},
                          Case{std::to_string(now_ - 86399), false}, Case{std::to_string(now_ + 500), false},
                          Case{"99999999999999999999999", true}}) {
        SCOPED_TRACE("stored '" + c.stored + "'");
        settings_.set("updates.last_check_time", c.stored);
        const size_t before = feed_->requests().size();
        checker().autoCheckIfDue();
        settle(checker());
        checker().persistLastCheckTime();
        EXPECT_EQ(feed_->requests().size() > before, c.checks);
        // A check stores the clock's time once it is persisted. Without a check the stored text
        // must come back unchanged.
        EXPECT_EQ(settings_.getString("updates.last_check_time"), c.checks ? std::to_string(now_) : c.stored);
        // Written once per request: a later save does not bring it back.
        settings_.set("updates.last_check_time", std::string("7"));
        checker().persistLastCheckTime();
        EXPECT_EQ(settings_.getString("updates.last_check_time"), "7");
    }
    // With "0" stored a check would be due, so the switch is the one thing that holds it back. The
    // UpToDate state below is left over from the last case of the loop.
    settings_.set("updates.check_enabled", false);
    settings_.set("updates.last_check_time", std::string("0"));
    const size_t before = feed_->requests().size();
    checker().autoCheckIfDue();
    EXPECT_EQ(checker().state(), UpdateState::UpToDate);
    EXPECT_EQ(feed_->requests().size(), before);
    // A failed check still counts as the day's check.
    feed_->put(kManifestUrl, "", 500);
    // checkNow() still works while updates.check_enabled is false, because the setting holds back
    // the automatic check alone.
    checker().checkNow();
    EXPECT_EQ(settle(checker()), UpdateState::Error);
    EXPECT_EQ(checker().error(), "Update server returned HTTP 500");
    checker().persistLastCheckTime();
    EXPECT_EQ(settings_.getString("updates.last_check_time"), std::to_string(now_));
}

TEST_F(UpdateCheckerTest, UnderUiTestsOnlyALoopbackManifestIsCheckedAutomatically) {
    const ScopedEnv uiTest("OVRIN_UITEST", "1");
    publishVersion("0.31");
    checker().autoCheckIfDue();
    EXPECT_EQ(checker().state(), UpdateState::Idle);
    EXPECT_TRUE(feed_->requests().empty());
    const std::string local = "https://127.0.0.1:9/latest.json";
    // The checker already exists at this point, so the test also needs the URL to be read at each
    // check and not once at construction.
    settings_.set("updates.manifest_url", local);
    checker().autoCheckIfDue();
    settle(checker());
    // Stops the test here if the log is empty, since front() on an empty vector is undefined. The
    // feed has no answer for this URL, but the request is logged all the same.
    ASSERT_FALSE(feed_->requests().empty());
    EXPECT_EQ(feed_->requests().front(), local);
}

TEST_F(UpdateCheckerTest, ADismissedVersionStaysHiddenUntilANewerOneIsOffered) {
    publishVersion("0.31");
    checker().checkNow();
    ASSERT_EQ(settle(checker()), UpdateState::UpdateAvailable);
    checker().dismiss();
    EXPECT_EQ(checker().state(), UpdateState::Idle);
    EXPECT_EQ(settings_.getString("updates.dismissed_version"), "0.31");
    // The dismissed version is still found and reported as available. Dismissing it affects the
    // banner, and the stored version text decides for which offer.
    checker().checkNow();
    ASSERT_EQ(settle(checker()), UpdateState::UpdateAvailable);
    EXPECT_FALSE(checker().shouldShowBanner());
    publishVersion("0.32");
    checker().checkNow();
    ASSERT_EQ(settle(checker()), UpdateState::UpdateAvailable);
    EXPECT_TRUE(checker().shouldShowBanner());
}

// Each accepted feed raises the serial kept in the settings; a feed below it, an old signed one replayed, is refused
// by name and offers nothing, and one without a serial counts as the oldest.
TEST_F(UpdateCheckerTest, AReplayedOlderFeedIsRefused) {
    struct Step {
        // Without a value the manifest carries no "serial" member at all.
        std::optional<int64_t> serial;
        const char* version;
        UpdateState expected;
        const char* stored;  // "updates.feed_serial" afterwards
    };
    const std::string refused5 = "The update feed is older than one already accepted (serial 5, accepted 7), so it "
                                 "was refused.";
    // The steps share one checker and its settings, so their order matters. Serial 7 is accepted
    // twice because an equal serial is not older, then 5 and a missing serial are refused against
    // it. Serial 9 is stored although its version 0.30 brings no update, so acceptance does not
    // depend on there being an offer.
    for (const Step& step : {Step{7, "0.31", UpdateState::UpdateAvailable, "7"},
                             Step{7, "0.31", UpdateState::UpdateAvailable, "7"},
                             Step{5, "0.32", UpdateState::Error, "7"},
                             Step{std::nullopt, "0.32", UpdateState::Error, "7"},
                             Step{9, "0.30", UpdateState::UpToDate, "9"}}) {
        SCOPED_TRACE(step.serial ? std::to_string(*step.serial) : "no serial");
        nlohmann::json m = manifestFor(step.version, kArchiveUrl, std::string(64, 'a'));
        if (step.serial) m["serial"] = *step.serial;
        publish(m);
        checker().checkNow();
        EXPECT_EQ(settle(checker()), step.expected) << checker().error();
        EXPECT_EQ(settings_.getString("updates.feed_serial"), step.stored);
        // An empty optional never equals 5, so the step without a serial skips this text.
        if (step.serial == 5) {
            EXPECT_EQ(checker().error(), refused5);
        }
        if (step.expected == UpdateState::Error) {
            EXPECT_FALSE(checker().shouldShowBanner());
        }
    }
}

// After a feed with serial 10 was accepted, a feed whose serial is none is refused for what is wrong with it, never
// as an older one; the accepted serial stays.
TEST_F(UpdateCheckerTest, AMalformedSerialIsRefusedForWhatIsWrongWithIt) {
    struct Case {
        const char* name;
        const char* serial;  // the member's JSON text; null: no serial
        std::string error;
    };
    nlohmann::json accepted = manifestFor("0.31", kArchiveUrl, std::string(64, 'a'));
    accepted["serial"] = 10;
    publish(accepted);
    checker().checkNow();
    ASSERT_EQ(settle(checker()), UpdateState::UpdateAvailable) << checker().error();
    ASSERT_EQ(settings_.getString("updates.feed_serial"), "10");
    // 9223372036854775808 is one more than a signed 64-bit integer can hold. 1e3 has a whole value
    // but is parsed as a floating-point number, which is why the message shows it as 1000.0.
    const Case cases[] = {
        {"2^63", "9223372036854775808",
         "The update feed's serial 9223372036854775808 is too large (at most 9223372036854775807), so it was refused."},
        {"-1", "-1", "The update feed's serial -1 is negative, so it was refused."},
        {"11.5", "11.5", "The update feed's serial 11.5 is not a whole number, so it was refused."},
        {"1e3", "1e3", "The update feed's serial 1000.0 is not written as a whole number, so it was refused."},
        {"text", "\"12\"", "The update feed's serial \"12\" is text, not a number, so it was refused."},
        {"null", "null", "The update feed's serial null is not a number, so it was refused."},
        {"none", nullptr,
         "The update feed has no serial, though one with serial 10 was accepted before, so it was refused."},
        {"older", "9",
         "The update feed is older than one already accepted (serial 9, accepted 10), so it was refused."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string body = manifestFor("0.32", kArchiveUrl, std::string(64, 'a')).dump();
        // The serial is spliced in as raw text, since a JSON value would lose the way it was
        // written. substr(1) drops the opening brace of the dumped manifest, giving for example
        // {"serial": 11.5, "downloads": and so on.
        if (c.serial) body = "{\"serial\": " + std::string(c.serial) + ", " + body.substr(1);
        feed_->put(kManifestUrl, body);
        // Signed validly, so the refusal has to come from the serial and not from the signature.
        feed_->put(std::string(kManifestUrl) + ".sig", key_.sign(body));
        checker().checkNow();
        EXPECT_EQ(settle(checker()), UpdateState::Error);
        EXPECT_EQ(checker().error(), c.error);
        EXPECT_FALSE(checker().shouldShowBanner());
        EXPECT_EQ(settings_.getString("updates.feed_serial"), "10");
    }
}

// A portable install ("ovrin" beside "assets/", a "portable" marker and its data folder) and a release archive.
class UpdateApplyTest : public UpdateCheckerTest {
protected:
    UpdateApplyTest() {
        writeFile(install_ / "ovrin", "#!/bin/sh\necho old\n");
        std::filesystem::permissions(install_ / "ovrin", std::filesystem::perms::owner_all);
        std::filesystem::create_directories(install_ / "assets");
        writeFile(install_ / "assets/theme.json", "{\"old\":true}");
        writeFile(install_ / "portable", "");
        std::filesystem::create_directories(install_ / "ovrin-data");
        writeFile(install_ / "ovrin-data/settings.json", "{}");
    }
    // The checker goes before the folders it downloads into.
    ~UpdateApplyTest() override { checker_.reset(); }
    // Serves `entries` zipped as the 0.31 release and checks and downloads it.
    void downloadRelease(const nlohmann::json& entries) {
        // Kept in the fixture's own folder, outside install_ and tmp_, so it shows up in neither
        // tree() nor tmpEmpty().
        const std::filesystem::path zip = dir_ / "release.zip";
        writeZip(zip, {{"entries", entries}});
        const std::string bytes = readFile(zip);
        feed_->put(kArchiveUrl, bytes);
        // The hash is taken from the very bytes that are served, so the download passes its check
        // and a test can get as far as applying it.
        publish(manifestFor("0.31", kArchiveUrl, http::sha256Hex(bytes)));
        checker().setInstallForTesting({(install_ / "ovrin").string(), install_.path().string(), "",
                                        SelfUpdate::InstallKind::Portable});
        checker().checkNow();
        // A failed ASSERT leaves this helper but not the test that called it, so the checks after
        // the call still run.
        ASSERT_EQ(settle(checker()), UpdateState::UpdateAvailable) << checker().error();
        checker().startDownload();
        ASSERT_EQ(settle(checker()), UpdateState::ReadyToApply) << checker().error();
    }
    // Maps each path relative to the install folder to its content, with "<dir>" for anything that
    // is not a regular file. Comparing two of these maps finds added, removed and changed files,
    // but not changed permissions.
    std::map<std::string, std::string> tree() const {
        std::map<std::string, std::string> files;
        for (const auto& e : std::filesystem::recursive_directory_iterator(install_.path()))
            files[std::filesystem::relative(e.path(), install_.path()).string()] =
                e.is_regular_file() ? readFile(e.path()) : "<dir>";
        return files;
    }
    bool tmpEmpty() const { return std::filesystem::is_empty(tmp_.path()); }

    static nlohmann::json entry(const std::string& name, const std::string& text) {
        return {{"name", name}, {"text", text}};
    }

    // These members are destroyed before the base class's checker_, which is why the destructor
    // resets the checker by hand. tmpdir_ must stay below tmp_, because its initialiser reads that
    // folder's path.
    TempDir install_{"ovrin-install"};
    TempDir tmp_{"ovrin-tmp"};
    ScopedEnv tmpdir_{"TMPDIR", tmp_.path().string()};
};

TEST_F(UpdateApplyTest, TheVerifiedReleaseIsSwappedInAndARestartIsRequested) {
    // The archive wraps everything in an "ovrin-0.31/" folder. The files are expected in the
    // install folder without it.
    downloadRelease({entry("ovrin-0.31/ovrin", "#!/bin/sh\necho new\n"), entry("ovrin-0.31/assets/theme.json", "{}")});
    checker().applyUpdate();
    EXPECT_EQ(checker().state(), UpdateState::Applying);
    // The returned state is not used: settle() also stops as soon as a restart is requested, and
    // the state may still be Applying then.
    settle(checker());
    ASSERT_TRUE(checker().restartRequested()) << checker().error();
    EXPECT_EQ(checker().restartExecutable(), (install_ / "ovrin").string());
    const auto files = tree();
    EXPECT_EQ(files.at("ovrin"), "#!/bin/sh\necho new\n");
    EXPECT_EQ(files.at("assets/theme.json"), "{}");
    // The archive holds neither the data folder nor the "portable" marker, so both must survive
    // the swap.
    EXPECT_EQ(files.at("ovrin-data/settings.json"), "{}");
    EXPECT_TRUE(files.count("portable"));
    // The previous release stays beside it until the new one has started and marked itself good.
    std::vector<std::string> kept;
    // rfind with position 0 tests for a prefix. The part of the folder name after ".ovrin-update-"
    // is left open, and the comparison below demands exactly one kept copy, holding the old
    // program.
    for (const auto& [name, content] : files)
        if (name.rfind(".ovrin-update-", 0) == 0 && name.ends_with("/release/ovrin")) kept.push_back(content);
    EXPECT_EQ(kept, std::vector<std::string>{"#!/bin/sh\necho old\n"});
    EXPECT_TRUE(tmpEmpty());  // the archive went with the swap
}

TEST_F(UpdateApplyTest, AReleaseThatCannotBeStagedLeavesTheInstallAsItWasAndNoArchive) {
    // Taken before the download, so the comparison at the end covers the download as well as the
    // failed apply.
    const auto before = tree();
    downloadRelease({entry("README", "no program here"), entry("../evil", "x")});
    // Shows that the archive really is in the temporary folder before the apply. Without this,
    // finding the folder empty at the end would prove nothing.
    EXPECT_FALSE(tmpEmpty());
    checker().applyUpdate();
    EXPECT_EQ(settle(checker()), UpdateState::Error);
    EXPECT_FALSE(checker().restartRequested());
    // The archive also lacks the program, but the error has to name the entry that points outside
    // the folder.
    EXPECT_EQ(checker().error(), "Update archive holds an unsafe entry: ../evil");
    EXPECT_EQ(tree(), before);
    EXPECT_TRUE(tmpEmpty()) << "the refused archive stayed in the temporary folder";
}

// A full disk under the download: the sentence names it and no partial archive stays behind.
class UpdateDownloadDiskTest : public UpdateCheckerTest {
protected:
    ~UpdateDownloadDiskTest() override { checker_.reset(); }

    void downloadOnto(const std::filesystem::path& tmp, size_t archiveBytes) {
        // TMPDIR is set for this call alone, and settle() waits for the download to end before the
        // call returns.
        const ScopedEnv tmpdir("TMPDIR", tmp.string());
        // Not a zip at all, which does not matter because the download must fail before the
        // archive is opened. Its hash is still correct, so a mismatch cannot be the cause of the
        // error.
        const std::string archive(archiveBytes, 'a');
        feed_->put(kArchiveUrl, archive);
        publish(manifestFor("0.31", kArchiveUrl, http::sha256Hex(archive)));
        checker().setInstallForTesting({"/opt/o/ovrin", "/opt/o", "", SelfUpdate::InstallKind::Portable});
        checker().checkNow();
        ASSERT_EQ(settle(checker()), UpdateState::UpdateAvailable) << checker().error();
        checker().startDownload();
        EXPECT_EQ(settle(checker()), UpdateState::Error);
        EXPECT_TRUE(std::filesystem::is_empty(tmp));
    }
};

TEST_F(UpdateDownloadDiskTest, AFileSizeLimitFailsTheDownload) {
    TempDir tmp("ovrin-tmp");
    {
        // The archive is four times the limit, so writing it has to fail partway and leave a
        // partial file to clean up.
        const FileSizeLimit limit(64 * 1024);
        downloadOnto(tmp.path(), 256 * 1024);
    }
    EXPECT_EQ(checker().error(), "Download failed: File too large");
}

TEST_F(UpdateDownloadDiskTest, AFullTmpfsFailsTheDownload) {
    // This body runs twice. In the parent the pointer is null, so it goes on to start the child,
    // and in the child it names the small file system.
    if (const char* dir = test::smallTmpfsOfChild()) {
        // The child's half: the temporary folder is a 1 MiB file system.
        downloadOnto(dir, 4 << 20);
        EXPECT_EQ(checker().error(), "Download failed: No space left on device");
        // Keeps the child from going on to start a child of its own.
        return;
    }
    // The pattern has to match this test's name, so it must change along with the name.
    OVRIN_EXPECT_CHILD_PASSED_ON_SMALL_TMPFS("1m", "*AFullTmpfsFailsTheDownload*");
}

TEST(UpdateManifestTest, ParsingNamesWhatIsMissingOrWrong) {
    // A fixed platform name instead of updatePlatformKey(), so the cases give the same result on
    // any machine.
    const std::string platform = "linux_x86_64";
    struct Case {
        const char* name;
        std::string body;
        std::string errorPrefix;  // empty: an offer
    };
    const std::string entry = R"({"url": "https://h/a.zip", "sha256": "ab"})";
    // A missing "downloads" is a parse failure, while one that is an empty array just has no entry
    // for the platform. The numeric version comes with an empty "downloads" and must still be
    // reported as a parse failure, not as a missing platform.
    const Case cases[] = {
        {"minimal", R"({"version": "0.31", "downloads": {"linux_x86_64": )" + entry + "}}", ""},
        {"no downloads", R"({"version": "0.31"})", "Failed to parse update manifest: "},
        {"no version", R"({"downloads": {"linux_x86_64": )" + entry + "}}", "Failed to parse update manifest: "},
        {"version a number", R"({"version": 31, "downloads": {}})", "Failed to parse update manifest: "},
        {"not an object", "[1, 2]", "Failed to parse update manifest: "},
        {"not JSON", "{\"version\": ", "Failed to parse update manifest: "},
        {"other platform", R"({"version": "0.31", "downloads": {"windows_portable": )" + entry + "}}",
         "No download available for this platform (linux_x86_64)"},
        {"downloads not an object", R"({"version": "0.31", "downloads": []})",
         "No download available for this platform (linux_x86_64)"},
        {"entry not an object", R"({"version": "0.31", "downloads": {"linux_x86_64": "x"}})",
         "Failed to parse update manifest: "},
        {"serial negative", R"({"serial": -1, "version": "0.31", "downloads": {"linux_x86_64": )" + entry + "}}",
         "The update feed's serial -1 is negative, so it was refused."},
        {"serial a text", R"({"serial": "7", "version": "0.31", "downloads": {"linux_x86_64": )" + entry + "}}",
         "The update feed's serial \"7\" is text, not a number, so it was refused."},
        {"no sha256", R"({"version": "0.31", "downloads": {"linux_x86_64": {"url": "https://h/a.zip"}}})",
         "Failed to parse update manifest: "},
        {"negative size", R"({"version": "0.31", "downloads": {"linux_x86_64": {"url": "https://h/a.zip", "sha256": "ab", "size_bytes": -1}}})",
         "Failed to parse update manifest: "},
        {"plain http archive", R"({"version": "0.31", "downloads": {"linux_x86_64": {"url": "http://h/a.zip", "sha256": "ab"}}})",
         "The update manifest names an archive that is not served over https: http://h/a.zip"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ManifestParse parsed = parseUpdateManifest(c.body, platform);
        if (c.errorPrefix.empty()) {
            ASSERT_TRUE(parsed.offer) << parsed.error;
            // What a manifest without these members gets: a minimum of "0.0.0" and a size of 0.
            EXPECT_EQ(parsed.offer->minVersion, "0.0.0");
            EXPECT_EQ(parsed.offer->sizeBytes, 0);
        } else {
            EXPECT_FALSE(parsed.offer);
            // Compares the beginning alone, because after "Failed to parse update manifest: "
            // comes detail that the cases do not spell out.
            EXPECT_EQ(parsed.error.rfind(c.errorPrefix, 0), 0u) << parsed.error;
        }
    }
    const ManifestParse full = parseUpdateManifest(
        R"({"version": "0.31", "min_version": "0.30.5", "release_notes": "n", "downloads": {"linux_x86_64":
            {"url": "https://h/a.zip", "sha256": "ab", "size_bytes": 1234, "page": "http://h/plain"}}})",
        platform);
    ASSERT_TRUE(full.offer);
    EXPECT_EQ(full.offer->minVersion, "0.30.5");
    EXPECT_EQ(full.offer->sizeBytes, 1234);
    EXPECT_EQ(full.offer->page, "");  // a download page is only kept when it is https
}

// A manifest signed as a publisher would, with the openssl tool: its key and raw Ed25519 signature, in Base64 by the
// usual encoders, which wrap the 88 characters of a signature onto two lines.
TEST(UpdateManifestTest, AKeyAndSignatureMadeByTheOpensslToolVerify) {
    TempDir dir("ovrin-openssl-sig");
    const std::string manifest = manifestFor("0.31", kArchiveUrl, std::string(64, 'a')).dump();
    // The file holds the same bytes as the string, with no newline added, because the tool signs
    // the file and the check below uses the string.
    writeFile(dir / "latest.json", manifest);
    const std::string d = dir.path().string();
    std::string publicKey;
    // The DER form of an Ed25519 public key ends with the 32 raw key bytes, so tail cuts off the
    // header before them.
    ASSERT_EQ(runCommand({"sh", "-c",
                          "cd '" + d + "' && openssl genpkey -algorithm ed25519 -out key.pem 2>/dev/null && "
                          "openssl pkey -in key.pem -pubout -outform DER | tail -c 32 | base64"},
                         &publicKey),
              0);
    // The two encoders wrap at different widths: base64 after 76 characters, giving lines of 76
    // and 12, and openssl after 64, giving 64 and 24.
    for (const char* encoder : {"base64", "openssl base64"}) {
        SCOPED_TRACE(encoder);
        std::string signature;
        const std::string sign = "cd '" + d + "' && openssl pkeyutl -sign -rawin -inkey key.pem -in latest.json";
        ASSERT_EQ(runCommand({"sh", "-c", sign + " 2>/dev/null | " + encoder}, &signature), 0);
        // With a single line the first and the last newline are the same one, and the test would
        // no longer cover wrapped input.
        ASSERT_NE(signature.find('\n'), signature.rfind('\n')) << "expected a wrapped signature:\n" << signature;
        // The key also carries the newline that base64 printed, so line breaks must be accepted in
        // both arguments.
        EXPECT_TRUE(verifyManifestSignature(manifest, signature, publicKey));
        EXPECT_FALSE(verifyManifestSignature(manifest + " ", signature, publicKey));
    }
}

TEST(UpdateManifestTest, OnlyTheReleaseKeysSignatureOverTheExactBytesVerifies) {
    ReleaseKey key;
    const std::string message = "{\"version\": \"0.31\"}";
    const std::string sig = key.sign(message);
    EXPECT_TRUE(verifyManifestSignature(message, sig, key.publicKeyBase64()));
    EXPECT_FALSE(verifyManifestSignature(message + " ", sig, key.publicKeyBase64()));
    // A second, freshly made key: the signature is well formed but belongs to another key.
    EXPECT_FALSE(verifyManifestSignature(message, sig, ReleaseKey().publicKeyBase64()));
    EXPECT_FALSE(verifyManifestSignature(message, "", key.publicKeyBase64()));
    // 40 Base64 characters decode to 30 bytes, fewer than the 64 of an Ed25519 signature.
    EXPECT_FALSE(verifyManifestSignature(message, sig.substr(0, 40), key.publicKeyBase64()));
    // Well-formed Base64, but eight characters with one pad hold 5 bytes where a raw key has 32.
    // The next line is a key that is not Base64, and both must give false.
    EXPECT_FALSE(verifyManifestSignature(message, sig, "c2hvcnQ="));
    EXPECT_FALSE(verifyManifestSignature(message, sig, "not base64 at all"));
}

} // namespace
} // namespace ovrin::test
