// The update banner and the "Check for Updates" dialog over a real checker whose requests a scripted feed answers:
// the dialog through every state with its texts, buttons and sizes, the progress bar moving without a rebuild, the
// banner's colours and sentences, its key, "Update", "Dismiss" and the download page of a packaged install.
#include "app/platform/HttpClient.h"
#include "app/platform/SigV4Signer.h"
#include "lumo/Box.h"
#include "lumo/controls/Button.h"
#include "lumo/controls/Label.h"
#include "lumo/controls/Overlay.h"
#include "lumo/controls/Paragraph.h"
#include "lumo/controls/ProgressBar.h"
#include "lumo/controls/ScrollView.h"
#include "maintenance/ui/UpdateBannerView.h"
#include "tests/connections_ui/UiDriver.h"
#include "tests/lumo/FakeRenderer.h"
#include "tests/maintenance/UpdateFeed.h"
#include "tests/plugins/catalogue/ZipFixture.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/ScopedEnv.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

namespace ovrin::test {
namespace {

// The addresses are keys into the feed's table and are not contacted. The manifest's signature is
// served under the same address with ".sig" added.
constexpr const char* kManifestUrl = "https://updates.example.test/latest.json";
constexpr const char* kArchiveUrl = "https://updates.example.test/ovrin-0.31.zip";
constexpr const char* kPage = "https://ovrin.example.test/download";
// 64 KiB that download and hash like a release but are no zip, so a download succeeds and applying
// it fails. Held halfway, 32 KiB have arrived, which is 50 percent.
const std::string kArchive(64 * 1024, 'z');

// Answers from a table of URLs (404 for others). A held URL answers only once released: a held archive sends its
// first half, reports it, and waits there.
struct Feed {
    // Guards the members below. A held request blocks its thread while the test goes on running
    // frames and changing the table, so the two sides meet here.
    std::mutex mutex;
    std::condition_variable released;
    std::map<std::string, std::pair<int32_t, std::string>> answers;
    std::set<std::string> held;
    // Keeps repeats, in the order of arrival, so that requests() can count them.
    std::vector<std::string> requested;

    // Replaces an earlier answer for the URL. A request that has already picked up its answer
    // keeps the old one, even while it is held.
    void put(const std::string& url, std::string body, int32_t status = 200) {
        std::lock_guard lock(mutex);
        answers[url] = {status, std::move(body)};
    }
    // Has to come before the request starts: the client looks once, at the start, whether its URL
    // is held.
    void hold(const std::string& url) {
        std::lock_guard lock(mutex);
        held.insert(url);
    }
    void release(const std::string& url) {
        std::lock_guard lock(mutex);
        held.erase(url);
        // Wakes the waiting requests, and those whose own URL is still held go back to waiting.
        released.notify_all();
    }
    size_t requests(const std::string& url) {
        std::lock_guard lock(mutex);
        return static_cast<size_t>(std::count(requested.begin(), requested.end(), url));
    }
    // False when the request was cancelled while it waited.
    bool waitWhileHeld(const std::string& url, const std::atomic<bool>* cancel) {
        std::unique_lock lock(mutex);
        while (held.count(url)) {
            if (cancel && cancel->load()) return false;
            // Setting the cancel flag does not signal the condition, so the wait ends every 10 ms
            // to look at the flag again.
            released.wait_for(lock, std::chrono::milliseconds(10));
        }
        return true;
    }
};

// Plays one request against the shared feed. Clients hold the feed by shared pointer, so a client
// still at work keeps it alive.
class FeedClient final : public http::IHttpClient {
public:
    explicit FeedClient(std::shared_ptr<Feed> feed) : feed_(std::move(feed)) {}
    // Logs the request and picks its answer, sends the first half if the URL is held, waits for
    // the release, then sends the rest. A cancelled wait returns early, with the first half
    // possibly already delivered.
    http::HttpResult perform(const http::HttpRequest& request) override {
        std::pair<int32_t, std::string> answer{404, "no such file"};
        bool isHeld = false;
        {
            // The answer is copied and the lock dropped before the callbacks and the wait.
            // waitWhileHeld() locks the same mutex, which must not be locked twice by one thread.
            std::lock_guard lock(feed_->mutex);
            feed_->requested.push_back(request.url);
            if (auto it = feed_->answers.find(request.url); it != feed_->answers.end()) answer = it->second;
            isHeld = feed_->held.count(request.url) > 0;
        }
        http::HttpResult result;
        const auto& [status, body] = answer;
        // A body goes through the callback for a 2xx status, where 200 / 100 = 2. A 404 gives 4,
        // so its text ends up in the result instead and is not taken for a piece of the archive.
        const bool streamed = request.onBody && status / 100 == 2;
        size_t sent = 0;
        if (isHeld && streamed) {
            // For the 64 KiB archive this is 32768 of 65536 bytes. The progress reported after it
            // is what the bar test waits for.
            sent = body.size() / 2;
            if (request.onDownload) request.onDownload(0, body.size());
            request.onBody(std::string_view(body).substr(0, sent));
            if (request.onDownload) request.onDownload(sent, body.size());
        }
        if (isHeld && !feed_->waitWhileHeld(request.url, request.cancel)) {
            result.cancelled = true;
            return result;
        }
        // Says that the exchange took place, not that the server agreed: a 404 is also ok here and
        // is told apart by its status.
        result.ok = true;
        result.status = status;
        if (streamed) {
            // After a hold this is the second half. Otherwise sent is 0 and the whole body goes
            // out in one piece.
            request.onBody(std::string_view(body).substr(sent));
            if (request.onDownload) request.onDownload(body.size(), body.size());
        } else {
            result.body = body;
        }
        return result;
    }

private:
    std::shared_ptr<Feed> feed_;
};

// The first visible match, with a widget looked at before its children. A hidden widget hides its
// whole subtree, and a null start gives null.
template <class W>
W* findIn(lumo::Widget* w) {
    if (!w || !w->visible) return nullptr;
    if (auto* hit = dynamic_cast<W*>(w)) return hit;
    for (auto& c : w->children)
        if (W* f = findIn<W>(c.get())) return f;
    return nullptr;
}

// Joins a real UpdateChecker, fed by FeedClient, to an UpdateBannerView shown by a UiDriver. A
// test publishes a manifest, lets the checker reach a state while frames run, then reads the
// dialog or the banner. The base fixture supplies the settings, the directory and the signing key.
class UpdateBannerViewTest : public UpdateCheckerFixture {
protected:
    UpdateBannerViewTest() {
        settings_.set("updates.manifest_url", std::string(kManifestUrl));
        // A portable install inside the test's own directory, so applying a release replaces files
        // there.
        checker.setInstallForTesting(
            {(dir_ / "ovrin").string(), dir_.path().string(), "", SelfUpdate::InstallKind::Portable});
        feed->put(kArchiveUrl, kArchive);
        driver.context.setRoot(lumo::makeBox());
        driver.host.add(view.dialogHost());
        // Counts the dialog's scene builds.
        view.dialogHost().build = [this] {
            ++dialogBuilds;
            // The host's build function is replaced as a whole, so this one has to return the
            // view's scene itself.
            return view.buildDialogScene();
        };
    }

    // Serves a signed manifest offering `version` with the archive's true digest unless another is given.
    void publish(const std::string& version, const std::string& minVersion = {}, const std::string& notes = "Fixes.",
                 const std::string& page = {}, std::string digest = {}) {
        // An empty digest means the true one of kArchive. A test that serves another archive has
        // to pass that archive's digest, or the download is refused as a mismatch.
        nlohmann::json m = manifestFor(version, kArchiveUrl, digest.empty() ? http::sha256Hex(kArchive) : digest);
        if (!minVersion.empty()) m["min_version"] = minVersion;
        // Without notes the key is removed altogether, so the manifest does not carry an empty
        // text.
        if (notes.empty()) m.erase("release_notes");
        else m["release_notes"] = notes;
        if (!page.empty()) m["downloads"][updatePlatformKey()]["page"] = page;
        // Dumped once, because the signature covers exact bytes: the string that is signed has to
        // be the string that is served.
        const std::string body = m.dump();
        feed->put(kManifestUrl, body);
        feed->put(std::string(kManifestUrl) + ".sig", key_.sign(body));
    }
    // Frames as the program's loop runs them, the checker's tick first, until the condition holds.
    void framesUntil(const std::function<bool()>& condition) {
        // The tick takes up what the checker's requests have brought, so frames alone would not
        // move its state on. A condition that does not come true in time fails the test, though
        // the ASSERT leaves this helper and not its caller.
        ASSERT_TRUE(waitUntil([&] {
            checker.tick();
            driver.frames();
            return condition();
        }));
    }
    void settleInState(UpdateState state) {
        framesUntil([&] { return checker.state() == state; });
        driver.frames(2);  // the watcher sees the state, the shell rebuilds the dialog
    }
    // Publish or change the feed first, since the check reads whatever is served when its request
    // starts.
    void check(UpdateState expected) {
        checker.checkNow();
        settleInState(expected);
    }
    // The topmost layer that is not closed, searched from the end of the list. Null once the
    // dialog has gone.
    lumo::Widget* dialog() const {
        const auto& layers = driver.context.layers();
        for (auto it = layers.rbegin(); it != layers.rend(); ++it)
            if (!(*it)->isClosed()) return it->get();
        return nullptr;
    }
    // Captions of the visible buttons in tree order. The list is empty without a dialog too, so
    // tests that expect no buttons also look for a text of the dialog.
    std::vector<std::string> buttons() const {
        std::vector<std::string> out;
        std::function<void(lumo::Widget*)> walk = [&](lumo::Widget* w) {
            if (!w->visible) return;
            if (auto* b = dynamic_cast<lumo::Button*>(w)) out.push_back(b->label);
            for (auto& c : w->children) walk(c.get());
        };
        if (lumo::Widget* d = dialog()) walk(d);
        return out;
    }
    // Null when the text is missing or belongs to another kind of widget, so a test checks both at
    // once. paragraph() works the same way.
    lumo::Label* label(const std::string& text) const { return dynamic_cast<lumo::Label*>(driver.find(text)); }
    lumo::Paragraph* paragraph(const std::string& text) const {
        return dynamic_cast<lumo::Paragraph*>(driver.find(text));
    }

    std::shared_ptr<Feed> feed = std::make_shared<Feed>();
    // The checker calls this factory to get a client, and the captured pointer makes each client
    // share the one feed.
    UpdateChecker checker{settings_, [f = feed] { return std::make_unique<FeedClient>(f); }};
    std::vector<std::string> opened;
    // Download pages are recorded here instead of being opened.
    UpdateBannerView view{checker, [this](const std::string& url) { opened.push_back(url); }};
    lumo::test::FakeRenderer painter;
    // Declared after the view, so it is destroyed first and does not outlive the dialog host it
    // was given.
    UiDriver driver{&painter};
    int dialogBuilds = 0;
};

TEST_F(UpdateBannerViewTest, TheDialogFollowsTheCheckerThroughItsStates) {
    view.showDialog();
    driver.frames(2);
    ASSERT_NE(dialog(), nullptr);
    EXPECT_TRUE(driver.find("Check for updates?"));
    EXPECT_EQ(buttons(), (std::vector<std::string>{"Check Now", "Close"}));
    EXPECT_EQ(view.dialogHost().modalWidth, 460);
    EXPECT_EQ(view.dialogHost().modalHeight, 240) << "an unchanged state keeps the opening size";

    publish("0.31");
    // Without the hold the answer could arrive before the Checking state had been looked at.
    feed->hold(kManifestUrl);
    ASSERT_TRUE(driver.clickText("Check Now"));
    settleInState(UpdateState::Checking);
    EXPECT_TRUE(driver.find("Checking for updates…"));
    EXPECT_TRUE(buttons().empty());
    EXPECT_EQ(view.dialogHost().modalHeight, 220);

    // Taken while the dialog shows Checking, so the difference counts the one step to the offer.
    const int buildsBefore = dialogBuilds;
    feed->release(kManifestUrl);
    settleInState(UpdateState::UpdateAvailable);
    EXPECT_EQ(dialogBuilds, buildsBefore + 1) << "one rebuild per new state";
    EXPECT_TRUE(paragraph("Ovrin v0.31 is available!"));
    EXPECT_FALSE(paragraph("Ovrin v0.31 is available!")->hasColorOverride);
    auto* notes = dynamic_cast<lumo::Paragraph*>(driver.find("Fixes."));
    ASSERT_NE(notes, nullptr);
    EXPECT_EQ(notes->colorKey, "textDim");
    EXPECT_NE(findIn<lumo::ScrollView>(dialog()), nullptr);
    EXPECT_EQ(buttons(), (std::vector<std::string>{"Download & Install", "Close"}));
    EXPECT_EQ(view.dialogHost().modalHeight, 320);

    // One row publishes a manifest or an error and lists what the dialog shows once the checker
    // has taken it up. An empty body also means that there is nothing to scroll.
    struct Case {
        const char* name;
        std::function<void()> publish;
        UpdateState state;
        float height;
        std::string title;
        bool redTitle;
        std::string body;  // a paragraph under the title; empty when none is expected
        std::vector<std::string> buttons;
    };
    // The running version is 0.30. A minimum of 0.31 lies above it and makes the offer critical,
    // while a manifest for 0.30 itself offers nothing new. The rows run in order against one open
    // dialog, so each also tests the change from the state before it.
    const std::vector<Case> cases = {
        {"critical offer without notes", [&] { publish("0.31", "0.31", ""); }, UpdateState::UpdateAvailable, 320,
         "Critical update: Ovrin v0.31 is required!", true, "", {"Download & Install", "Close"}},
        {"same version", [&] { publish("0.30"); }, UpdateState::UpToDate, 220,
         "You're running the latest version (v0.30).", false, "", {"Close"}},
        {"server error", [&] { feed->put(kManifestUrl, "gone", 404); }, UpdateState::Error, 320,
         "Update check failed", true, "Update server returned HTTP 404", {"Retry", "Close"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.publish();
        check(c.state);
        // Titles wrap instead of being cut (the critical one is wider than the dialog).
        lumo::Paragraph* title = paragraph(c.title);
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(title->scale, 1.3f);
        EXPECT_EQ(title->hasColorOverride, c.redTitle);
        if (c.redTitle) {
            EXPECT_EQ(title->colorOverride, UpdateBannerView::kAlertTitleColor);
        }
        if (!c.body.empty()) {
            EXPECT_NE(dynamic_cast<lumo::Paragraph*>(driver.find(c.body)), nullptr);
        }
        // Only an offer with notes or an error sentence has something to scroll.
        EXPECT_EQ(findIn<lumo::ScrollView>(dialog()) != nullptr, !c.body.empty());
        EXPECT_EQ(buttons(), c.buttons);
        EXPECT_EQ(view.dialogHost().modalHeight, c.height);
    }

    // "Retry" checks again; "Close" only closes.
    publish("0.30");
    // The feed was left answering 404 by the last row, and the manifest published above takes its
    // place before the click.
    ASSERT_TRUE(driver.clickText("Retry"));
    settleInState(UpdateState::UpToDate);
    ASSERT_TRUE(driver.clickText("Close"));
    driver.settleLayers();
    EXPECT_FALSE(view.dialogHost().open);
    EXPECT_EQ(dialog(), nullptr);
    // Closing the dialog leaves the checker's result as it was.
    EXPECT_EQ(checker.state(), UpdateState::UpToDate);
}

TEST_F(UpdateBannerViewTest, TheBannerAnnouncesTheOfferAndTurnsCriticalWhenTheMinimumRises) {
    publish("0.31");
    check(UpdateState::UpdateAvailable);
    // The call remembers the key it has just compared, so asking twice gives true, then false. An
    // extra call would use up the change that a later check waits for.
    EXPECT_TRUE(view.bannerKeyChanged());
    EXPECT_FALSE(view.bannerKeyChanged()) << "the key holds until the offer changes";

    struct Case {
        const char* name;
        lumo::Color fill;
        std::string sentence;
    };
    const Case normal{"normal", 0xff73661a, "Ovrin v0.31 is available."};
    const Case critical{"critical", 0xff262699, "A critical update is available — please update to Ovrin v0.31."};
    // Puts the banner up as the root of the scene, draws it and compares what was painted as well
    // as the widgets.
    auto expectBanner = [&](const Case& c) {
        SCOPED_TRACE(c.name);
        driver.context.setRoot(view.buildBannerScene());
        driver.frames();
        auto* root = dynamic_cast<BannerRoot*>(driver.context.root());
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(root->background, c.fill);
        EXPECT_EQ(root->direction, lumo::Box::Row);
        const auto rects = painter.ofOp(lumo::test::FakeRenderer::Op::Rect);
        // Other rectangles are drawn in the same frame, so it looks for one with both the banner's
        // colour and its full size.
        EXPECT_TRUE(std::any_of(rects.begin(), rects.end(), [&](const auto& call) {
            return call.color == c.fill && call.w == root->bounds.w && call.h == root->bounds.h;
        })) << "the banner fills its bounds with its colour";
        lumo::Label* text = label(c.sentence);
        ASSERT_NE(text, nullptr);
        EXPECT_TRUE(text->hasColorOverride);
        EXPECT_EQ(text->colorOverride, 0xffffffffu);
        EXPECT_EQ(text->scale, 1.1f);
        for (const char* caption : {"Update", "Dismiss"}) {
            auto* button = dynamic_cast<lumo::Button*>(driver.find(caption));
            ASSERT_NE(button, nullptr) << caption;
            EXPECT_EQ(button->textScale, 1.0f);
        }
    };
    expectBanner(normal);

    // The version stays 0.31 and just the minimum rises to it, so a key made from the version
    // alone would miss the change.
    publish("0.31", "0.31");
    check(UpdateState::UpdateAvailable);
    EXPECT_TRUE(view.bannerKeyChanged()) << "the same version turned critical changes the key";
    expectBanner(critical);

    ASSERT_TRUE(driver.clickText("Dismiss"));
    EXPECT_FALSE(checker.shouldShowBanner());
    EXPECT_EQ(checker.state(), UpdateState::Idle);
    // The checker finds the same offer again and reports it, but the dismissal is remembered by
    // version and holds even though the offer is critical.
    check(UpdateState::UpdateAvailable);
    EXPECT_FALSE(checker.shouldShowBanner()) << "a dismissed version stays hidden";
    EXPECT_FALSE(view.bannerKeyChanged());
}

TEST_F(UpdateBannerViewTest, UpdateDownloadsWithAMovingBarUntilTheReleaseIsReady) {
    publish("0.31");
    check(UpdateState::UpdateAvailable);
    // Held before "Update" is clicked, so the download stops at its first half and the bar can be
    // checked at a known value.
    feed->hold(kArchiveUrl);
    driver.context.setRoot(view.buildBannerScene());
    driver.frames();
    ASSERT_TRUE(driver.clickText("Update"));
    EXPECT_TRUE(view.dialogHost().open) << "\"Update\" opens the dialog";
    settleInState(UpdateState::Downloading);
    EXPECT_TRUE(driver.find("Downloading update…"));
    EXPECT_EQ(buttons(), std::vector<std::string>{"Cancel"});
    EXPECT_EQ(view.dialogHost().modalHeight, 220);
    // Points into the current scene. It is good for as long as that scene is not rebuilt, so it is
    // read before the archive is released.
    lumo::ProgressBar* bar = view.progressBar();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(findIn<lumo::ProgressBar>(dialog()), bar);
    EXPECT_EQ(bar->barHeight, 8);

    const int builds = dialogBuilds;
    // 32768 of 65536 bytes is 50 percent, which the bar shows as 0.5.
    framesUntil([&] { return checker.progress() == 50; });
    // One more frame lets the view carry the progress it has just reached over to the bar.
    driver.frames();
    EXPECT_FLOAT_EQ(bar->value, 0.5f) << "the bar follows the download";
    EXPECT_EQ(view.progressBar(), bar);
    EXPECT_EQ(dialogBuilds, builds) << "progress moves the bar without a rebuild";

    feed->release(kArchiveUrl);
    settleInState(UpdateState::ReadyToApply);
    EXPECT_EQ(view.progressBar(), nullptr) << "the new scene has no bar";
    EXPECT_TRUE(driver.find("Update downloaded and verified."));
    auto* note = dynamic_cast<lumo::Paragraph*>(driver.find("Ovrin will restart to apply the update."));
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->colorKey, "textDim");
    EXPECT_EQ(buttons(), (std::vector<std::string>{"Restart Ovrin Now", "Later"}));
    EXPECT_EQ(view.dialogHost().modalHeight, 220);

    ASSERT_TRUE(driver.clickText("Later"));
    driver.settleLayers();
    EXPECT_FALSE(view.dialogHost().open);
    EXPECT_EQ(dialog(), nullptr);
    EXPECT_EQ(checker.state(), UpdateState::ReadyToApply) << "\"Later\" leaves the release ready";

    // Opened again while nothing changed, the dialog keeps its opening size and shows the same state.
    view.showDialog();
    driver.frames(2);
    // The height follows a change of state, and there was none since the dialog closed, so the
    // opening 240 stands in place of the 220 seen before.
    EXPECT_EQ(view.dialogHost().modalHeight, 240);

    // The archive is no zip: applying shows its title until the loop's tick takes up the failure.
    ASSERT_TRUE(driver.clickText("Restart Ovrin Now"));
    // Frames without the checker's tick: the failure is not taken up yet, so the Applying state
    // holds still for the checks below.
    driver.frames(2);
    EXPECT_EQ(checker.state(), UpdateState::Applying);
    EXPECT_TRUE(driver.find("Applying update…"));
    EXPECT_TRUE(buttons().empty());
    EXPECT_EQ(view.dialogHost().modalHeight, 220);
    settleInState(UpdateState::Error);
    EXPECT_TRUE(paragraph("Update check failed")) << "a failed apply reads as the check's failure";
    EXPECT_FALSE(checker.error().empty());
    // Looks for the checker's own error text, so the wording of the failure is not fixed here.
    EXPECT_TRUE(driver.find(checker.error()));
}

// Applying ends with the program asked to close; when the user keeps it open (sessions are open and the quit
// question is declined), the dialog says the release is in place instead of applying forever.
TEST_F(UpdateBannerViewTest, AReleaseSwappedInWhileTheProgramStaysOpenSaysItStartsAtTheNextQuit) {
    // The program file to be replaced. Its text differs from the one in the release, so reading it
    // back shows whether the swap took place.
    writeFile(dir_ / "ovrin", "#!/bin/sh\necho old\n");
    std::filesystem::create_directories(dir_ / "assets");
    const std::filesystem::path zip = dir_ / "release.zip";
    // The program lies inside a top folder named after the version. The check on the file below
    // shows that its content lands directly in the install directory.
    test::writeZip(zip, {{"entries", {{{"name", "ovrin-0.31/ovrin"}, {"text", "#!/bin/sh\necho new\n"}}}}});
    const std::string release = readFile(zip);
    feed->put(kArchiveUrl, release);
    // The digest is taken from the zip's own bytes, since the default would be that of kArchive.
    publish("0.31", "", "Fixes.", "", http::sha256Hex(release));
    check(UpdateState::UpdateAvailable);
    view.showDialog();
    driver.frames(2);
    ASSERT_TRUE(driver.clickText("Download & Install"));
    settleInState(UpdateState::ReadyToApply);
    ASSERT_TRUE(driver.clickText("Restart Ovrin Now"));
    // The state stays at Applying after the swap, so the wait is for the restart request. That
    // request is also what separates "Applying update…" from "Update installed."
    framesUntil([&] { return checker.restartRequested(); });
    driver.frames(2);
    EXPECT_EQ(checker.state(), UpdateState::Applying);
    EXPECT_EQ(readFile(dir_ / "ovrin"), "#!/bin/sh\necho new\n");
    EXPECT_FALSE(driver.find("Applying update…"));
    EXPECT_TRUE(driver.find("Update installed."));
    EXPECT_TRUE(paragraph("Ovrin starts the new version when it quits."));
    ASSERT_EQ(buttons(), std::vector<std::string>{"Close"});
    ASSERT_TRUE(driver.clickText("Close"));
    driver.settleLayers();
    EXPECT_FALSE(view.dialogHost().open);
}

TEST_F(UpdateBannerViewTest, AFailedDownloadOffersARetryAndAPackagedInstallItsDownloadPage) {
    // A well-formed digest of 64 hex digits, the length of a SHA-256, that does not match the
    // archive. The download runs to its end and then fails the comparison.
    publish("0.31", "", "Fixes.", "", std::string(64, 'a'));
    check(UpdateState::UpdateAvailable);
    view.showDialog();
    driver.frames(2);
    ASSERT_TRUE(driver.clickText("Download & Install"));
    settleInState(UpdateState::Error);
    EXPECT_TRUE(paragraph("Update check failed"));
    EXPECT_TRUE(driver.find("SHA-256 mismatch — download may be corrupted"));
    EXPECT_EQ(buttons(), (std::vector<std::string>{"Retry", "Close"})) << "no download page was named";

    // A packaged install is refused before any download; the manifest's page is offered instead.
    publish("0.31", "", "Fixes.", kPage);
    // Counted after the failed download, so the check further down can show that the packaged
    // install added no request.
    const size_t archiveRequests = feed->requests(kArchiveUrl);
    ASSERT_TRUE(driver.clickText("Retry"));
    settleInState(UpdateState::UpdateAvailable);
    // Changed once the offer is back and before the click, so the refusal comes from the install
    // step and not from the check.
    checker.setInstallForTesting({"/usr/bin/ovrin", "/usr/bin", "", SelfUpdate::InstallKind::Packaged});
    ASSERT_TRUE(driver.clickText("Download & Install"));
    settleInState(UpdateState::Error);
    EXPECT_TRUE(driver.find("Ovrin is installed in /usr/bin, which this account cannot change. Update it with your "
                            "package manager or from the download page."));
    EXPECT_EQ(buttons(), (std::vector<std::string>{"Retry", "Open Download Page", "Close"}));
    ASSERT_TRUE(driver.clickText("Open Download Page"));
    EXPECT_EQ(opened, (std::vector<std::string>{kPage}));
    EXPECT_EQ(feed->requests(kArchiveUrl), archiveRequests);

    // Under a UI test the desktop's opener is not started: no browser outlives the run.
    const ScopedEnv uiTest("OVRIN_UITEST", "1");
    const CapturedLog log;
    // Built without an opener of its own, so it falls back on the default one. It shares the
    // checker, which still holds the error and the page, and shows the button without a new check.
    UpdateBannerView plainView(checker);
    // Declared after plainView for the same reason as in the fixture: the driver has to go first.
    UiDriver plain;
    plain.context.setRoot(lumo::makeBox());
    plain.host.add(plainView.dialogHost());
    plainView.showDialog();
    plain.frames(3);
    ASSERT_TRUE(plain.clickText("Open Download Page"));
    // The log line shows that the click did reach the opener and stopped there, which a missing
    // browser alone would not prove.
    EXPECT_EQ(log.count(spdlog::level::info, "not opening the download page"), 1);
}

} // namespace
} // namespace ovrin::test
