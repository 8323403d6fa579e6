// The object browser's listing side over a pretend store: the first location it opens, paging on demand and with
// Load All, navigation while a page is in flight, the error view, and a connection without a saved secret.
#include "s3/ui/S3PaneContent.h"

#include "lumo/Context.h"
#include "lumo/Widget.h"
#include "lumo/controls/Modal.h"
#include "lumo/controls/Button.h"
#include "lumo/controls/IconButton.h"
#include "lumo/text/TextField.h"
#include "s3/ui/S3PaneTexts.h"
#include "s3/ui/S3TabContent.h"
#include "s3/widgets/RemoteFileList.h"
#include "sftp/transfer/TransferQueue.h"
#include "terminal/tabs/TabHostContext.h"
#include "tests/s3/ui/FakeListingStore.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ovrin {
namespace {

// Walks depth first and stores a widget ahead of its children, so the result is in tree order. The
// pointers are borrowed from the tree and dangle once a rebuild replaces it, so collect again
// after a frame that may have rebuilt.
void collect(lumo::Widget& w, std::vector<lumo::Widget*>& out) {
    out.push_back(&w);
    for (auto& child : w.children) collect(*child, out);
}

class S3PaneContentTest : public ::testing::Test {
protected:
    S3PaneContentTest() {
        connection.id = 7;
        connection.name = "store";
        connection.endpointUrl = "http://127.0.0.1:1";
        connection.accessKeyId = "AKID";
    }

    // The first of the three null pointers is the transfer queue, so a pane made here has no
    // transfers. The factory captures the shared store by value, which keeps the store alive for
    // as long as a file system made from it. Nothing is listed yet: the first frame starts that.
    void open(const std::string& secret = "secret") {
        pane = std::make_unique<S3PaneContent>(connection, secret, nullptr, nullptr, nullptr,
                                               [s = store] { return std::make_unique<test::FakeListingFs>(s); });
    }

    // One frame of the host: a rebuild when the signature changed, then the pane's update.
    void frame() {
        // The build comes before the update, so whatever update() changes, such as a listing that
        // has just failed, reaches the tree only on the next frame. That is why tests call frame()
        // once more after settle() before they look at texts.
        if (!tree || pane->sceneSignature() != builtSignature) {
            ++host.generation;
            tree = pane->build(host);
            builtSignature = pane->sceneSignature();
        }
        pane->update(host);
    }
    // A frame runs before each check, so results from the worker are applied on the test's own
    // thread. The condition is tested right after an update, when the tree can still be one build
    // behind.
    bool frameUntil(const std::function<bool()>& done) {
        return test::waitUntil([&] {
            frame();
            return done();
        }, std::chrono::seconds(30));
    }
    // Waits until the listing in flight has landed.
    bool settle() { return frameUntil([&] { return !pane->model.loading; }); }

    // Gives the non-empty texts in tree order, or nothing before the first build.
    std::vector<std::string> texts() {
        std::vector<lumo::Widget*> all;
        if (tree) collect(*tree, all);
        std::vector<std::string> out;
        for (lumo::Widget* w : all)
            if (std::string t = w->text(); !t.empty()) out.push_back(t);
        return out;
    }
    // Compares whole strings, so "Upload" would not match a longer label that merely starts with
    // it.
    bool shows(const std::string& text) {
        for (const auto& t : texts())
            if (t == text) return true;
        return false;
    }
    // Returns the first match in tree order, or null when no button has that label. The pointer is
    // good only until the next rebuild, so look the button up again after frame().
    lumo::Button* button(const std::string& label) {
        std::vector<lumo::Widget*> all;
        if (tree) collect(*tree, all);
        for (lumo::Widget* w : all)
            if (auto* b = dynamic_cast<lumo::Button*>(w); b && b->label == label) return b;
        return nullptr;
    }

    S3ConnectionDef connection;
    // Shared with the file systems the pane's factory makes, so a test can steer answers and read
    // the recorded requests while a worker is using it.
    std::shared_ptr<test::FakeListingStore> store = std::make_shared<test::FakeListingStore>();
    std::unique_ptr<S3PaneContent> pane;
    TabHostContext host;
    // Declared after the pane, so it is destroyed first and the widgets go before the pane that
    // built them.
    std::unique_ptr<lumo::Widget> tree;
    // The signature the current tree was built for. frame() compares it with the pane's present
    // one to decide on a rebuild.
    std::string builtSignature;
};

TEST_F(S3PaneContentTest, AConnectionWithoutASavedSecretSendsNothingAndSaysSoAtOnce) {
    connection.defaultBucket = "media";
    open("");
    frame();
    // The first frame built its tree before update() found the secret missing, so the error view
    // appears only with this second one.
    frame();
    EXPECT_EQ(pane->model.error.kind, remotefs::BadCredentials);
    EXPECT_FALSE(pane->model.loading);
    EXPECT_TRUE(shows("No secret key is saved for this connection.")) << ::testing::PrintToString(texts());
    EXPECT_TRUE(shows(kEditKeysAdvice));
    ASSERT_NE(button("Try Again"), nullptr);
    // Trying again has to meet the same check: the message is still there a frame later and the
    // store has recorded no request.
    button("Try Again")->action();
    frame();
    EXPECT_TRUE(shows("No secret key is saved for this connection."));
    EXPECT_TRUE(store->requests().empty()) << "no request may leave without a secret";
}

TEST_F(S3PaneContentTest, AConnectionWithoutAnAccessKeyNamesThatKey) {
    // The secret is present here, so the message must name the other half of the key pair.
    connection.accessKeyId.clear();
    open("secret");
    frame();
    frame();
    EXPECT_TRUE(shows("No access key is saved for this connection.")) << ::testing::PrintToString(texts());
    EXPECT_TRUE(store->requests().empty());
}

// hasInitial tells a given empty location from no location at all. With "media" as default bucket
// and an empty initial, false opens "media/" while true opens "", the bucket list.
struct StartCase {
    const char* name;
    const char* defaultBucket;
    bool hasInitial;
    const char* initial;
    const char* expected;
};
class S3PaneStartTest : public S3PaneContentTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(S3PaneStartTest, TheFirstUpdateOpensTheRightPlace) {
    const StartCase& c = GetParam();
    connection.defaultBucket = c.defaultBucket;
    open();
    // Set between open() and the first frame, because the first update decides where to start.
    pane->hasInitialLocation = c.hasInitial;
    pane->initialLocation = c.initial;
    frame();
    ASSERT_TRUE(settle());
    EXPECT_EQ(pane->model.location, c.expected) << c.name;
    // Exactly one request: the pane must go straight to the right place, not list the default
    // bucket first and then move on.
    ASSERT_EQ(store->requests().size(), 1u) << c.name;
    EXPECT_EQ(store->requests()[0].location, c.expected) << c.name;
}

INSTANTIATE_TEST_SUITE_P(S3Pane, S3PaneStartTest, ::testing::Values(
    StartCase{"no default bucket", "", false, "", ""},
    StartCase{"default bucket", "media", false, "", "media/"},
    StartCase{"given location wins", "media", true, "logs/2024/", "logs/2024/"},
    StartCase{"given empty location is the bucket list", "media", true, "", ""}),
    [](const ::testing::TestParamInfo<StartCase>& info) {
        std::string name = info.param.name;
        // GoogleTest accepts only letters, digits and underscores in these names, so "default
        // bucket" becomes "default_bucket". The cast matters because isalnum is undefined for
        // negative char values.
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

TEST_F(S3PaneContentTest, PagesComeOnDemandOneAtATimeAndLoadAllFetchesTheRest) {
    // The store answers in pages of 1,000, so 2,500 entries take three requests: 1,000, 1,000 and
    // 500.
    store->fill("bkt/", 2500);
    connection.defaultBucket = "bkt";
    open();
    frame();
    ASSERT_TRUE(settle());
    EXPECT_EQ(pane->model.entries.size(), 1000u);
    EXPECT_EQ(pane->footerText(), "1,000 items loaded \u00B7 more available");
    ASSERT_NE(pane->loadAllButton, nullptr);
    EXPECT_TRUE(pane->loadAllButton->visible);
    EXPECT_FALSE(pane->stopButton->visible);

    // The list asks on every frame while near the end; only one page is in flight at a time.
    store->hold("bkt/");
    // The second call comes while the first one's page is held, and must be ignored. One waiting
    // request shows that it was.
    pane->fileList->onNearEnd();
    pane->fileList->onNearEnd();
    ASSERT_TRUE(test::waitUntil([&] { return store->waiting() == 1; }));
    pane->loadAllButton->action();  // pressed while that page is in flight: nothing more is asked yet
    EXPECT_EQ(store->requests().size(), 2u);
    frame();
    // The count stays at 1,000 because the held page has not landed, and the loading remark is
    // added behind it. Stop shows now that Load All is on.
    EXPECT_EQ(pane->footerText(), "1,000 items loaded \u00B7 more available  \u00B7  loading\u2026");
    EXPECT_TRUE(pane->stopButton->visible);
    store->release();

    // The landing page continues the run to the end.
    ASSERT_TRUE(frameUntil([&] { return pane->model.entries.size() == 2500 && !pane->model.loading; }));
    EXPECT_EQ(store->requests().size(), 3u);
    // The third request carries on from the 2,000 entries already loaded, so no page is skipped or
    // fetched twice.
    EXPECT_EQ(store->requests()[2].token, "2000");
    // The run has to end by itself when the last page lands, without Stop being pressed.
    EXPECT_FALSE(pane->loadAll);
    EXPECT_EQ(pane->footerText(), "2,500 items");
    EXPECT_FALSE(pane->loadAllButton->visible);
    EXPECT_FALSE(pane->stopButton->visible);
    pane->fileList->onNearEnd();
    frame();
    EXPECT_EQ(store->requests().size(), 3u) << "nothing is asked once the listing has ended";
}

TEST_F(S3PaneContentTest, StopLetsThePageInFlightLandAndAsksForNothingMore) {
    store->fill("bkt/", 3500);
    connection.defaultBucket = "bkt";
    open();
    frame();
    ASSERT_TRUE(settle());
    // Held before the press, so that Stop is certain to fall between the request and its answer.
    store->hold("bkt/");
    pane->loadAllButton->action();
    ASSERT_TRUE(test::waitUntil([&] { return store->waiting() == 1; }));
    pane->stopButton->action();
    store->release();
    ASSERT_TRUE(settle());
    frame();
    // The first page and the one in flight make 2,000 of 3,500. The remaining 1,500 are not asked
    // for, so Load All is offered again.
    EXPECT_EQ(pane->model.entries.size(), 2000u);
    EXPECT_EQ(store->requests().size(), 2u);
    EXPECT_TRUE(pane->loadAllButton->visible);
}

TEST_F(S3PaneContentTest, APageOfTheFolderLeftBehindIsDropped) {
    // The last argument sets how the names begin, so an entry's first letter tells which folder it
    // came from.
    store->fill("bkt/a/", 5, "a");
    store->fill("bkt/b/", 3, "b");
    connection.defaultBucket = "bkt";
    open();
    pane->hasInitialLocation = true;
    pane->initialLocation = "bkt/a/";
    store->hold("bkt/a/");
    frame();
    ASSERT_TRUE(test::waitUntil([&] { return store->waiting() == 1; }));
    // Navigation must raise the revision by exactly one, which changes the signature and makes the
    // host rebuild.
    const uint64_t revision = pane->sceneRevision;
    pane->navigateTo("bkt/b/");
    EXPECT_EQ(pane->sceneRevision, revision + 1);
    store->release();
    ASSERT_TRUE(settle());
    // Both requests are recorded and none is held any more, so the old folder's page has been let
    // go too. Without this wait the test could pass merely because that page was still stuck.
    ASSERT_TRUE(test::waitUntil([&] { return store->requests().size() == 2 && store->waiting() == 0; }));
    // Further frames give the late page a chance to be applied by mistake. Its five entries would
    // then show in the count or in the first letters.
    for (int i = 0; i < 20; ++i) frame();
    ASSERT_EQ(pane->model.entries.size(), 3u);
    for (const auto& e : pane->model.entries) EXPECT_EQ(e.name[0], 'b') << e.name;
}

TEST_F(S3PaneContentTest, AFailedListingShowsTheErrorViewAndTryAgainStartsFromTheFirstPage) {
    store->fill("bkt/", 1500);
    connection.defaultBucket = "bkt";
    open();
    frame();
    ASSERT_TRUE(settle());
    // The location comes first. After the failure below it stays the same while the parts after
    // "e" and "#" change, and that difference makes frame() rebuild into the error view.
    EXPECT_EQ(pane->sceneSignature(), "s3:bkt/|e0#1");

    // A later page fails while Load All runs: loading all stops and the error view replaces the list.
    store->failWith("bkt/", {remotefs::AccessDenied, "Access Denied", "request id R1"});
    pane->loadAllButton->action();
    ASSERT_TRUE(settle());
    frame();
    EXPECT_FALSE(pane->loadAll);
    EXPECT_EQ(pane->sceneSignature(), "s3:bkt/|e2#2");
    // The list widget went with the old tree, so the pane must not keep a pointer to it.
    EXPECT_EQ(pane->fileList, nullptr);
    EXPECT_TRUE(shows("Access Denied")) << ::testing::PrintToString(texts());
    EXPECT_TRUE(shows(errorHint(remotefs::AccessDenied, true)));
    EXPECT_TRUE(shows("request id R1"));
    EXPECT_TRUE(shows("Back to Buckets"));

    store->succeed("bkt/");
    // Looked up in the present tree, since the rebuild into the error view replaced the earlier
    // widgets.
    button("Try Again")->action();
    ASSERT_TRUE(settle());
    frame();
    EXPECT_EQ(pane->model.error.kind, remotefs::None);
    // The failure came after 1,000 of 1,500 entries. An empty token asks for the first page again
    // instead of resuming there.
    EXPECT_EQ(store->requests().back().token, "") << "Try Again starts from the first page";
    EXPECT_NE(pane->fileList, nullptr);
}

TEST_F(S3PaneContentTest, TheBucketListOffersNoWayBackToItself) {
    // The empty location is the bucket list, and with no default bucket the pane opens it first.
    store->failWith("", {remotefs::Network, "Could not connect", ""});
    open();
    frame();
    ASSERT_TRUE(settle());
    frame();
    EXPECT_TRUE(shows(errorHint(remotefs::Network, true))) << ::testing::PrintToString(texts());
    EXPECT_TRUE(shows("Try Again"));
    EXPECT_FALSE(shows("Back to Buckets"));
}

TEST_F(S3PaneContentTest, ThePathBoxAndTheUpButtonNavigate) {
    store->addFolder("", "bkt");
    open();
    frame();
    ASSERT_TRUE(settle());
    std::vector<lumo::Widget*> all;
    collect(*tree, all);
    lumo::TextField* box = nullptr;
    // There is no early exit, so the last text field in tree order is taken. A second field later
    // in the tree would be picked instead of the path box.
    for (lumo::Widget* w : all)
        if (auto* f = dynamic_cast<lumo::TextField*>(w)) box = f;
    ASSERT_NE(box, nullptr);
    // Covers three clean-ups at once: outer spaces, a scheme in capitals and a missing final
    // slash. The result is "bkt/d/".
    box->setText(" S3://bkt/d ");
    box->onSubmit();
    ASSERT_TRUE(settle());
    EXPECT_EQ(pane->model.location, "bkt/d/");
    frame();
    EXPECT_TRUE(shows("d")) << "the breadcrumb shows the new folder";
    // The frame above rebuilt the tree for the new location, so the pointers gathered earlier are
    // stale.
    all.clear();
    collect(*tree, all);
    IconButton* up = nullptr;
    for (lumo::Widget* w : all)
        if (auto* b = dynamic_cast<IconButton*>(w)) up = b;
    ASSERT_NE(up, nullptr);
    EXPECT_TRUE(up->enabled);
    up->action();
    ASSERT_TRUE(settle());
    EXPECT_EQ(pane->model.location, "bkt/");
}

TEST_F(S3PaneContentTest, APaneGoesAtOnceWhileAListingWaitsAndItsResultIsDropped) {
    connection.defaultBucket = "bkt";
    store->fill("bkt/", 3);
    open();
    // Held before the first frame, so the wait below proves a worker is inside the store when the
    // pane is destroyed.
    store->hold("bkt/");
    frame();
    ASSERT_TRUE(test::waitUntil([&] { return store->waiting() == 1; }));
    const auto started = std::chrono::steady_clock::now();
    pane.reset();
    // The store stays held until release() further down, so a destructor that joined the worker
    // would not return. Five seconds leaves room for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << "no wait for the store";
    store->release();
    // The late answer now arrives with no pane to take it. Waiting for the workers keeps them from
    // running on into the next test.
    EXPECT_TRUE(remotefs::waitForWorkerThreads(30000));
}

TEST_F(S3PaneContentTest, TheTabSavesWhereThePaneIsOrWillOpen) {
    connection.defaultBucket = "media";
    store->fill("logs/", 1);
    // The pane moves into the tab and leaves the fixture's pointer null, so frame() and settle()
    // cannot be used here. The test updates the tab itself.
    auto makeTab = [&] {
        open();
        return std::make_unique<S3TabContent>(std::move(pane), "#ff0000");
    };
    auto tab = makeTab();
    EXPECT_EQ(tab->locationText(), "media/") << "not browsing yet: the default bucket";
    EXPECT_EQ(tab->connectionId(), 7);
    EXPECT_EQ(tab->title(), "store");
    tab->setInitialLocation(" s3://logs ");
    EXPECT_EQ(tab->locationText(), "logs/");
    TabHostContext ctx;
    tab->update(ctx);
    ASSERT_TRUE(test::waitUntil([&] {
        tab->update(ctx);
        return tab->pane().model.entries.size() == 1;
    }, std::chrono::seconds(30)));
    // The saved location follows at once, without waiting for the new listing.
    tab->pane().navigateTo("logs/2024/");
    EXPECT_EQ(tab->locationText(), "logs/2024/");
    EXPECT_FALSE(tab->hasActiveSession()) << "no queue, no bulk job";
}

TEST_F(S3PaneContentTest, OverlaysCloseOnlyWhileTheyAreStillLayers) {
    open();
    lumo::Context context;
    host.context = &context;
    frame();
    lumo::Overlay* dialog = context.addLayer(lumo::makeModal());
    lumo::Overlay* progress = context.addLayer(lumo::makeModal());
    pane->activeOverlay = dialog;
    pane->progressOverlay = progress;
    pane->closeOverlays();
    EXPECT_EQ(dialog->state, lumo::Overlay::Closing);
    EXPECT_EQ(progress->state, lumo::Overlay::Closing);

    // Dropped with the scene: a pointer to what is no longer a layer is left alone.
    auto stray = lumo::makeModal();
    pane->activeOverlay = stray.get();
    pane->progressOverlay = nullptr;
    pane->closeOverlays();
    EXPECT_EQ(stray->state, lumo::Overlay::Opening);
    // The context is a local and dies before the fixture's pane, so the pane must let go of its
    // pointers first.
    pane->detachHost();
    EXPECT_EQ(pane->hostContext, nullptr);
    EXPECT_EQ(pane->activeOverlay, nullptr);
}

TEST_F(S3PaneContentTest, OnlyAPaneWithAQueueHasTransfersOfItsOwn) {
    // Declared before the panes that use it, so it is destroyed after them.
    TransferQueue queue(1);
    auto withQueue = [&] {
        return std::make_unique<S3PaneContent>(connection, "secret", &queue, nullptr, nullptr,
                                               [s = store] { return std::make_unique<test::FakeListingFs>(s); });
    };
    auto first = withQueue();
    auto second = withQueue();
    EXPECT_EQ(first->transportSpec.kind, "s3");
    EXPECT_EQ(first->transportSpec.key.find("secret"), std::string::npos) << "keys reach the log";
    // Zero marks a pane without transfers. Two panes on one queue need different ids to tell their
    // own transfers apart.
    EXPECT_NE(first->transferOwnerId, 0u);
    EXPECT_NE(first->transferOwnerId, second->transferOwnerId);
    EXPECT_EQ(first->activeTransferCount(), 0);
    open();
    EXPECT_TRUE(pane->transportSpec.kind.empty());
    EXPECT_EQ(pane->transferOwnerId, 0u);
    EXPECT_EQ(pane->activeTransferCount(), 0);
    frame();
    EXPECT_FALSE(shows("Upload")) << "no transfer controls without a queue";
    EXPECT_TRUE(shows("Refresh"));
}

TEST(S3PaneTextsTest, ErrorHintsByKind) {
    struct Case {
        int kind;
        bool secret;
        const char* hint;
    };
    // The secret flag changes the hint for BadCredentials: a rejected key and a missing one need
    // different advice. None, Cancelled and Failed have no advice, so the hint is empty.
    const Case cases[] = {
        {remotefs::None, true, ""},
        {remotefs::NotFound, true, "It may have been deleted or renamed, or the name may be mistyped."},
        {remotefs::BadCredentials, true,
         "The store rejected the access key or secret key. Edit the connection to correct them."},
        {remotefs::BadCredentials, false,
         "No secret key is saved for this connection. Edit the connection to enter one."},
        {remotefs::ClockSkew, true,
         "This computer's clock is too far from the store's. Correct the date and time, then try again."},
        {remotefs::Network, false,
         "The store could not be reached. Check the endpoint address and your network connection."},
        {remotefs::Cancelled, true, ""},
        {remotefs::Unsupported, true, "This store does not support that operation."},
        {remotefs::Failed, true, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(errorHint(c.kind, c.secret), c.hint) << c.kind << " " << c.secret;
    // Only the advice that matters is pinned down; the rest of this hint may be reworded.
    EXPECT_NE(errorHint(remotefs::AccessDenied, true).find("set a default bucket on the connection"),
              std::string::npos);
}

TEST(S3PaneTextsTest, ParentLocationsAndFooters) {
    // The last part is dropped and the final slash kept. A bucket's parent is the bucket list, "",
    // which is its own parent, so going up stops there.
    EXPECT_EQ(parentLocation("bkt/a/b/"), "bkt/a/");
    EXPECT_EQ(parentLocation("bkt/"), "");
    EXPECT_EQ(parentLocation(""), "");
    // One selected row adds nothing, while two add a count. A text that already says it is loading
    // gets no second remark, unlike the footer with 1,000 items loaded in the paging test.
    EXPECT_EQ(composeFooter("3 items", 1, false, 3), "3 items");
    EXPECT_EQ(composeFooter("3 items", 2, false, 3), "3 items  \u00B7  2 selected");
    EXPECT_EQ(composeFooter("Loading\u2026", 0, true, 0), "Loading\u2026") << "no second loading remark";
}

} // namespace
} // namespace ovrin
