// The object browser's row menu, properties, message overlay and change dialogs over a pretend file system that is
// not object storage: what the menu offers, what the overlays show, how the dialog slot is kept, and the name checks.
#include "s3/ui/S3PaneContent.h"

#include "lumo/text/Clipboard.h"
#include "s3/widgets/RemoteFileList.h"
#include "sftp/transfer/TransferQueue.h"
#include "sftp/widgets/LiveLabel.h"
#include "tests/s3/ui/S3PaneProbe.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ovrin {
namespace {

using remotefs::RemoteEntry;
using remotefs::RemoteError;
using remotefs::Result;

// Folders with fixed rows, details by path, and the folders asked for; shared with the worker's threads.
struct FakeStore {
    // Held by list, stat and makeDirectory, which run on worker threads. Tests fill the maps
    // before open() and read madeFolders once the request is done, so they do not lock.
    std::mutex mutex;
    // Keyed by location with its final slash, such as "bkt/d/". A location without an entry lists
    // as empty.
    std::map<std::string, std::vector<RemoteEntry>> folders;
    // Keyed by full path. A value can be an error as well as an entry, and a path that is absent
    // answers NotFound.
    std::map<std::string, Result<RemoteEntry>> details;
    std::vector<std::string> madeFolders;
    // The answer to each makeDirectory call, given after the path has been recorded.
    RemoteError makeFolderError{remotefs::AccessDenied, "Access denied.", {}};
};

// Only list, stat and makeDirectory use the store; reading, removing and renaming answer
// Unsupported. Each instance shares the one store, so a test sees what a worker's instance did.
class FakeFs final : public remotefs::IRemoteFs {
public:
    explicit FakeFs(std::shared_ptr<FakeStore> store) : store_(std::move(store)) {}
    remotefs::Capabilities capabilities() override { return {}; }
    // Ignores the page token and fills in nothing but the entries, so a folder comes as a single
    // page.
    Result<remotefs::ListPage> list(const std::string& path, const std::string&, const std::atomic<bool>*) override {
        std::lock_guard lock(store_->mutex);
        remotefs::ListPage page;
        // The lookup inserts an empty folder when the path is unknown, so even listing writes to
        // the map and needs the lock.
        page.entries = store_->folders[path];
        return page;
    }
    Result<RemoteEntry> stat(const std::string& path, const std::atomic<bool>*) override {
        std::lock_guard lock(store_->mutex);
        auto it = store_->details.find(path);
        if (it == store_->details.end()) return RemoteError{remotefs::NotFound, "Not found.", {}};
        return it->second;
    }
    Result<std::string> read(const std::string&, uint64_t, const std::atomic<bool>*) override { return no(); }
    Result<bool> remove(const std::string&, const std::atomic<bool>*) override { return no(); }
    Result<bool> rename(const std::string&, const std::string&, const std::atomic<bool>*) override { return no(); }
    Result<bool> makeDirectory(const std::string& path, const std::atomic<bool>*) override {
        std::lock_guard lock(store_->mutex);
        store_->madeFolders.push_back(path);
        return store_->makeFolderError;
    }

private:
    static RemoteError no() { return {remotefs::Unsupported, "Not here", {}}; }
    std::shared_ptr<FakeStore> store_;
};

// Fields not set here keep their defaults. The properties test relies on that: no time means no
// Modified row, and no storage class leaves a gap to fill.
RemoteEntry object(const std::string& name, uint64_t size = 10) {
    RemoteEntry e;
    e.name = name;
    e.size = size;
    return e;
}
RemoteEntry folder(const std::string& name) {
    RemoteEntry e;
    e.name = name;
    e.isDirectory = true;
    return e;
}

class S3PaneMenusTest : public ::testing::Test {
protected:
    S3PaneMenusTest() {
        connection.id = 3;
        connection.name = "store";
        connection.endpointUrl = "http://127.0.0.1:9000";
        connection.addressingStyle = "path";
        connection.accessKeyId = "AKID";
        connection.defaultBucket = "bkt";
        store->folders["bkt/d/"] = {object("a.txt"), object("b.txt"), object("c.txt"), folder("sub")};
        store->folders["bkt/"] = {folder("d")};
    }

    // A failed ASSERT leaves only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
    // stop the test as well.
    void open(TransferQueue* queue = nullptr) {
        pane = std::make_unique<S3PaneContent>(connection, "secret", queue, nullptr, nullptr,
                                               [s = store] { return std::make_unique<FakeFs>(s); });
        // The first frame opens the default bucket. Navigating before it would let that first
        // opening compete with "bkt/d/".
        probe.frame(*pane);
        pane->navigateTo("bkt/d/");
        ASSERT_TRUE(probe.settle(*pane));
        ASSERT_EQ(pane->model.entries.size(), 4u);
    }
    // Looks the row up by name, so tests do not depend on how the model orders its entries. A
    // missing name gives -1, which must not be used as an index.
    int row(const std::string& name) const {
        for (size_t i = 0; i < pane->model.entries.size(); ++i)
            if (pane->model.entries[i].name == name) return static_cast<int>(i);
        return -1;
    }
    std::string warning() const {
        auto* label = probe.find<LiveLabel>();
        return label && label->textProvider ? label->textProvider() : "<no warning label>";
    }

    std::shared_ptr<FakeStore> store = std::make_shared<FakeStore>();
    S3ConnectionDef connection;
    // Declared before the pane, so its context and layers outlive it. Tests that reset the pane
    // depend on this to keep using overlays the pane opened.
    test::PaneProbe probe;
    std::unique_ptr<S3PaneContent> pane;
};

TEST_F(S3PaneMenusTest, ARowInASelectionActsForTheWholeSelection) {
    TransferQueue queue(1);
    ASSERT_NO_FATAL_FAILURE(open(&queue));
    ASSERT_NE(pane->fileList, nullptr);
    pane->fileList->selection = {row("a.txt"), row("b.txt"), row("c.txt")};

    pane->openRowMenu(row("b.txt"), 10, 10);
    // Download and Delete carry the count of three because b.txt is part of the selection. Rename
    // is not offered for several rows.
    const std::vector<std::string> many = {"Preview", "Download 3 Items\u2026", "Copy URL", "Copy Key",
                                           "Properties\u2026", "Delete 3 Items\u2026"};
    EXPECT_EQ(probe.menuLabels(), many);
    // The labels are read from the open layers, so the old menu is removed before the next one
    // opens.
    probe.context.clearLayers();

    pane->openRowMenu(row("sub"), 10, 10);  // not selected: that row alone
    const std::vector<std::string> one = {"Open", "Download\u2026", "Copy URL", "Copy Key", "Delete\u2026"};
    EXPECT_EQ(probe.menuLabels(), one);
    EXPECT_EQ(pane->entriesForRow(row("sub")).size(), 1u);
    // Index 99 is far past the four rows and must give an empty list, not an access out of range.
    EXPECT_EQ(pane->entriesForRow(99).size(), 0u);

    probe.context.clearLayers();
    // The first index past the end, which an off-by-one check would let through.
    pane->openRowMenu(static_cast<int>(pane->model.entries.size()), 10, 10);
    EXPECT_TRUE(probe.context.layers().empty()) << "no menu for a row that is not loaded";
}

TEST_F(S3PaneMenusTest, CopyKeyAndCopyUrlPutThemOnTheClipboard) {
    ASSERT_NO_FATAL_FAILURE(open());
    pane->openRowMenu(row("a.txt"), 10, 10);
    ASSERT_NE(probe.menuItem("Copy Key"), nullptr) << probe.joined();
    EXPECT_EQ(probe.menuItem("Rename\u2026"), nullptr) << "no changes without a transfer queue";
    probe.menuItem("Copy Key")->action();
    // The key leaves out the bucket: "bkt/d/a.txt" is copied as "d/a.txt".
    EXPECT_EQ(lumo::clipboardGetText(), "d/a.txt");
    pane->openRowMenu(row("a.txt"), 10, 10);
    ASSERT_NE(probe.menuItem("Copy URL"), nullptr) << probe.joined();
    probe.menuItem("Copy URL")->action();
    EXPECT_EQ(lumo::clipboardGetText(), "http://127.0.0.1:9000/bkt/d/a.txt");

    // The changed definition is tried on a new pane, so open() runs again.
    connection.endpointUrl = "";  // no host: no URL to offer
    ASSERT_NO_FATAL_FAILURE(open());
    // The menus of the earlier pane are still layers, and their Copy URL item would be found
    // instead.
    probe.context.clearLayers();
    pane->openRowMenu(row("a.txt"), 10, 10);
    EXPECT_EQ(probe.menuItem("Copy URL"), nullptr);
}

TEST_F(S3PaneMenusTest, PropertiesShowTheStoresDetailsWithMetadataInKeyOrder) {
    RemoteEntry details = object("a.txt", 1536);
    details.etag = "\"abc\"";
    details.contentType = "text/plain";
    // Given with b first, while the overlay is expected to show a first.
    details.metadata = {{"b", "second"}, {"a", "first"}};
    store->details.emplace("bkt/d/a.txt", details);
    ASSERT_NO_FATAL_FAILURE(open());
    // The store's details have no storage class, so the one on the listed row must be used. It is
    // set by hand because the listed rows have none either.
    pane->model.entries[static_cast<size_t>(row("a.txt"))].storageClass = "GLACIER";

    pane->requestProperties(pane->model.entries[static_cast<size_t>(row("a.txt"))]);
    // The details come from a worker, so the overlay appears only in a later frame.
    ASSERT_TRUE(probe.frameUntil(*pane, [&] { return pane->activeOverlay != nullptr; }));
    const std::string shown = probe.joined();
    // 1536 divided by 1024 is 1.5, shown beside the exact byte count. Searching for the run of
    // lines also fixes the order of the rows.
    EXPECT_NE(shown.find("Bucket\nbkt\nKey\nd/a.txt\nSize\n1.5 KiB (1536 bytes)\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Storage class\nGLACIER\n"), std::string::npos) << "the listed class fills a gap\n" << shown;
    const size_t a = shown.find("Metadata: a\nfirst");
    const size_t b = shown.find("Metadata: b\nsecond");
    ASSERT_NE(a, std::string::npos) << shown;
    ASSERT_NE(b, std::string::npos) << shown;
    EXPECT_LT(a, b);
    EXPECT_EQ(shown.find("Modified"), std::string::npos) << "no time, no row\n" << shown;
    ASSERT_NE(probe.button("Copy Key"), nullptr);
    probe.button("Copy Key")->action();
    EXPECT_EQ(lumo::clipboardGetText(), "d/a.txt");
    // Still Opening means nothing has begun to close it.
    EXPECT_EQ(pane->activeOverlay->state, lumo::Overlay::Opening) << "copying leaves the overlay open";
}

TEST_F(S3PaneMenusTest, AFailedOrAbandonedPropertiesRequest) {
    store->details.emplace("bkt/d/b.txt", Result<RemoteEntry>(RemoteError{remotefs::AccessDenied, "Access denied.",
                                                                            "request id R1"}));
    ASSERT_NO_FATAL_FAILURE(open());
    // The store has no details for a.txt, so the answer is NotFound and would open an error
    // overlay if it were applied.
    pane->requestProperties(pane->model.entries[static_cast<size_t>(row("a.txt"))]);
    // No frame runs between the request and this call, so the answer cannot have been applied yet.
    // Leaving the folder must make the pane drop it.
    pane->navigateTo("bkt/");  // leaves before the answer is applied
    ASSERT_TRUE(probe.settle(*pane));
    EXPECT_EQ(pane->activeOverlay, nullptr) << probe.joined();

    ASSERT_TRUE(probe.frameUntil(*pane, [&] { return true; }));
    pane->navigateTo("bkt/d/");
    ASSERT_TRUE(probe.settle(*pane));
    // An entry made by hand is enough, since the path is formed from the current location and the
    // name: "bkt/d/" and "b.txt".
    pane->requestProperties(object("b.txt"));
    ASSERT_TRUE(probe.frameUntil(*pane, [&] { return pane->activeOverlay != nullptr; }));
    // Comparing the whole list shows that a failure gives only the message with its detail on the
    // next line, and no property rows.
    EXPECT_EQ(probe.texts(), (std::vector<std::string>{"Properties", "Access denied.\nrequest id R1", "Close"}));
}

TEST_F(S3PaneMenusTest, AReplacedDialogDoesNotReleaseItsSuccessor) {
    ASSERT_NO_FATAL_FAILURE(open());
    pane->openMessageOverlay("First", "one");
    lumo::Overlay* first = pane->activeOverlay;
    // Opening a second dialog starts closing the first, yet the first remains a layer until its
    // closing ends.
    pane->openMessageOverlay("Second", "two");
    lumo::Overlay* second = pane->activeOverlay;
    ASSERT_NE(first, second);
    EXPECT_EQ(first->state, lumo::Overlay::Closing);
    // The test plays the host here, ending the close and calling onClose late. That callback may
    // clear the slot only if the slot still holds its own dialog; otherwise the pane would lose
    // track of the second one and could not close it.
    first->state = lumo::Overlay::Closed;
    first->onClose();
    EXPECT_EQ(pane->activeOverlay, second);
    pane->closeOverlays();
    EXPECT_EQ(second->state, lumo::Overlay::Closing);
    // This time the slot does hold the closing dialog, so it is cleared.
    second->onClose();
    EXPECT_EQ(pane->activeOverlay, nullptr);

    pane->openMessageOverlay("Third", "three");
    lumo::Overlay* third = pane->activeOverlay;
    pane.reset();  // the layer outlives the pane
    // The callback runs after the pane is destroyed and must notice that before touching any of
    // its members.
    third->onClose();
}

// A tab closed while its dialogs fade out: what their buttons and labels still do must not reach the pane.
TEST_F(S3PaneMenusTest, DialogsThatOutliveThePaneNoLongerReachIt) {
    TransferQueue queue(1);
    ASSERT_NO_FATAL_FAILURE(open(&queue));
    bool ran = false;
    pane->openChoiceOverlay("Replace?", "It exists.", {{"Go", [&ran] { ran = true; }}});
    // Taken before the pane goes. The pointer stays good because the probe's context owns the
    // layers.
    lumo::Button* go = probe.button("Go");
    ASSERT_NE(go, nullptr);
    lumo::Overlay* choice = pane->activeOverlay;
    // The progress label reads this through a provider, so it shows the pane's current text
    // without being rebuilt.
    pane->progressText = "Deleting\u2026";
    pane->openProgressOverlay("Deleting");
    auto* live = probe.find<LiveLabel>();
    lumo::Button* stop = probe.button("Stop");
    ASSERT_TRUE(live && stop);
    EXPECT_EQ(live->text(), "Deleting\u2026");
    lumo::Overlay* progress = pane->progressOverlay;

    pane.reset();
    // Pressing a button of a fading dialog must do nothing now. The choice's own action is skipped
    // as well, so ran stays false.
    go->action();
    stop->action();
    EXPECT_FALSE(ran);
    // With the pane gone the provider has nothing to read and must give an empty text.
    EXPECT_EQ(live->text(), "");
    choice->onClose();
    progress->onClose();
}

TEST_F(S3PaneMenusTest, NameDialogsCheckTheNameAndKeepOpenUntilItIsUsable) {
    TransferQueue queue(1);
    ASSERT_NO_FATAL_FAILURE(open(&queue));
    pane->openRenameOverlay(pane->model.entries[static_cast<size_t>(row("a.txt"))]);
    ASSERT_NE(probe.field(), nullptr);
    EXPECT_EQ(probe.field()->value(), "a.txt");
    EXPECT_EQ(probe.context.focused(), probe.field());
    // One name holds a slash, which would point into another folder, and one is only spaces, which
    // counts as no name.
    const std::pair<const char*, const char*> bad[] = {{"b/c.txt", "A name cannot contain a slash."},
                                                       {"   ", "Enter a name."}};
    for (const auto& [name, expected] : bad) {
        probe.field()->setText(name);
        probe.field()->onSubmit();
        EXPECT_EQ(warning(), expected);
        // Still Opening with no job id: the rejected name neither closed the dialog nor started
        // any work.
        EXPECT_EQ(pane->activeOverlay->state, lumo::Overlay::Opening);
        EXPECT_EQ(pane->bulkJobId, 0u);
    }
    probe.field()->setText("a.txt");
    // An unchanged name is accepted as done: the dialog closes and no job starts.
    probe.button("Rename")->action();
    EXPECT_EQ(pane->activeOverlay->state, lumo::Overlay::Closing);
    EXPECT_EQ(pane->bulkJobId, 0u) << "the same name changes nothing";

    pane->openRenameOverlay(folder("sub"));
    // The slot still holds the earlier dialog on its way out. A new one would have replaced it and
    // be Opening.
    EXPECT_EQ(pane->activeOverlay->state, lumo::Overlay::Closing) << "folders are not renamed";
}

TEST_F(S3PaneMenusTest, ChangesOnAStoreThatIsNotObjectStorageSayWhy) {
    TransferQueue queue(1);
    ASSERT_NO_FATAL_FAILURE(open(&queue));
    pane->openRenameOverlay(pane->model.entries[static_cast<size_t>(row("a.txt"))]);
    probe.field()->setText("z.txt");
    probe.field()->onSubmit();
    // The job id is set as soon as the name is submitted. The store has no details for z.txt, so
    // the check answers NotFound, the name is free and the rename itself is tried.
    EXPECT_NE(pane->bulkJobId, 0u) << "the check for z.txt runs";
    ASSERT_TRUE(probe.frameUntil(*pane, [&] { return probe.texts().size() > 0 && probe.texts()[0] == "Rename"; }))
        << probe.joined();
    // The text is not the fake's own "Not here", so the refusal comes from the pane and not from a
    // call to rename.
    EXPECT_EQ(probe.texts()[1], "This connection cannot make changes");

    // Called directly, which skips the question a user would get first.
    pane->runDelete("bkt", {{"d/a.txt", false}});
    ASSERT_TRUE(probe.frameUntil(*pane, [&] { return !probe.texts().empty() && probe.texts()[0] == "Delete"; }));
    EXPECT_EQ(probe.texts()[1], "This connection cannot make changes");
}

TEST_F(S3PaneMenusTest, AFailedNewFolderSaysSoAndRelistsOnlyWhereItWasAsked) {
    TransferQueue queue(1);
    ASSERT_NO_FATAL_FAILURE(open(&queue));
    pane->openNewFolderOverlay();
    ASSERT_NE(probe.field(), nullptr);
    EXPECT_EQ(probe.field()->placeholder, "Folder name");
    probe.field()->setText("new");
    probe.button("Create")->action();
    ASSERT_NE(pane->bulkJobId, 0u);
    // Leaves before any frame could apply the answer, so the result arrives while another folder
    // is open.
    pane->navigateTo("bkt/");  // the user moves on before the store answers
    ASSERT_TRUE(probe.settle(*pane));
    // The path uses the location where the dialog was opened, "bkt/d/", with the name and a final
    // slash added.
    EXPECT_EQ(store->madeFolders, (std::vector<std::string>{"bkt/d/new/"}));
    EXPECT_EQ(probe.texts(),
              (std::vector<std::string>{"New Folder", "The folder could not be created: Access denied.", "Close"}));
    // The failure is reported, but it must not take the user back to the folder where it was
    // asked.
    EXPECT_EQ(pane->model.location, "bkt/");
}

TEST_F(S3PaneMenusTest, EmptyBucketNeedsTheExactName) {
    TransferQueue queue(1);
    ASSERT_NO_FATAL_FAILURE(open(&queue));
    pane->openEmptyBucketOverlay("bkt");
    lumo::TextField* field = probe.field();
    lumo::Button* confirm = probe.button("Empty Bucket");
    ASSERT_NE(field, nullptr);
    ASSERT_NE(confirm, nullptr);
    EXPECT_FALSE(confirm->enabled);
    // Wrong case, a trailing space and a name cut short: the comparison is exact and trims
    // nothing.
    for (const char* typed : {"BKT", "bkt ", "bk"}) {
        // Typed text is added to what the field holds, so it is emptied first. Otherwise the
        // second round would test both names run together.
        field->setText("");
        field->onTextInput(typed);
        EXPECT_FALSE(confirm->enabled) << typed;
        // Calling the action directly goes past the disabled state, so the action has to check the
        // name itself. The job id staying at 0 shows that it does.
        confirm->action();
        EXPECT_EQ(pane->bulkJobId, 0u) << typed;
    }
    field->setText("");
    field->onTextInput("bkt");
    EXPECT_TRUE(confirm->enabled);
    // The button must become reachable by keyboard together with being enabled.
    EXPECT_TRUE(confirm->focusable);
}

} // namespace
} // namespace ovrin
