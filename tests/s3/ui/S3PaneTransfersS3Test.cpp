// The object browser's uploads, downloads, previews and opened copies through the real transfer queue against
// s3rver, with the file dialogs answered by the UI-test variables and the dialogs found on a real toolkit context.
#include "s3/ui/S3PaneContent.h"

#include "app/platform/HttpClient.h"
#include "lumo/Context.h"
#include "lumo/Widget.h"
#include "lumo/controls/Button.h"
#include "lumo/controls/Image.h"
#include "lumo/controls/Overlay.h"
#include "s3/core/S3Client.h"
#include "s3/transfer/S3TransferTransport.h"
#include "sftp/transfer/TransferQueue.h"
#include "terminal/tabs/TabHostContext.h"
#include "tests/s3/ui/SolidPng.h"
#include "tests/support/S3rverServer.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace ovrin {
namespace {

namespace fs = std::filesystem;
using test::S3rverServer;
using test::solidPng;

// Writes the low byte first, as zip headers need: 0x04034b50 in 4 bytes comes out as 50 4b 03 04.
// At most 4 bytes may be asked for, since a 32-bit value cannot be shifted by 32.
void putLe(std::string& out, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A zip of empty stored files "f0000.txt" ... with its central directory.
std::string zipOfEmptyFiles(int count) {
    // The local entries and the directory are built side by side, because the directory must
    // follow the last entry but needs the offset of each.
    std::string zip;
    std::string central;
    for (int i = 0; i < count; ++i) {
        char name[16];
        // The name must stay nine characters long, since both headers below write the length 9 as
        // a constant. That holds for counts up to 10000.
        std::snprintf(name, sizeof name, "f%04d.txt", i);
        // Taken before the entry is written, so it points at the start of its header. An entry is
        // 30 header bytes plus the 9-byte name, so entry 2 starts at 78.
        const uint32_t offset = static_cast<uint32_t>(zip.size());
        putLe(zip, 0x04034b50, 4);
        // Method 0 means stored. The date 0x21 is month 1, day 1 of the format's first year, 1980;
        // a plain 0 would have no valid month or day.
        putLe(zip, 10, 2), putLe(zip, 0, 2), putLe(zip, 0, 2), putLe(zip, 0, 2), putLe(zip, 0x21, 2);
        // Checksum and both sizes are zero, which is right for an empty file: the CRC-32 of no
        // bytes is 0.
        putLe(zip, 0, 4), putLe(zip, 0, 4), putLe(zip, 0, 4);
        putLe(zip, 9, 2), putLe(zip, 0, 2);
        zip += name;
        putLe(central, 0x02014b50, 4);
        putLe(central, 20, 2), putLe(central, 10, 2), putLe(central, 0, 2), putLe(central, 0, 2);
        putLe(central, 0, 2), putLe(central, 0x21, 2);
        putLe(central, 0, 4), putLe(central, 0, 4), putLe(central, 0, 4);
        putLe(central, 9, 2), putLe(central, 0, 2), putLe(central, 0, 2), putLe(central, 0, 2), putLe(central, 0, 2);
        putLe(central, 0, 4), putLe(central, offset, 4);
        central += name;
    }
    // Must be read before the directory is appended. For 600 files it is 600 * 39 = 23400, and the
    // directory adds 600 * 55 = 33000 bytes.
    const uint32_t centralAt = static_cast<uint32_t>(zip.size());
    zip += central;
    putLe(zip, 0x06054b50, 4);
    // The count is written twice, once for this disk and once for the whole archive, which are the
    // same in a single-file zip.
    putLe(zip, 0, 2), putLe(zip, 0, 2), putLe(zip, count, 2), putLe(zip, count, 2);
    putLe(zip, static_cast<uint32_t>(central.size()), 4), putLe(zip, centralAt, 4), putLe(zip, 0, 2);
    return zip;
}

// A file that is missing gives an empty string and no error, so comparing with the expected
// non-empty content is what catches it.
std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
// The stream is a temporary that closes at the end of the statement, so the data is written out
// before the next line reads or uploads it.
void writeFile(const fs::path& p, const std::string& data) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << data;
}

void collect(lumo::Widget& w, std::vector<lumo::Widget*>& out) {
    out.push_back(&w);
    for (auto& child : w.children) collect(*child, out);
}

// Runs the pane with a real transfer queue and a real store but no window and no tab. Tests call
// frame() to move the pane along, press dialog buttons by label, and check results with a second
// client that does not go through the pane.
class S3PaneTransfersTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The queue needs this transport to carry S3 jobs, so it is registered before the pane can
        // enqueue one.
        s3::registerS3TransferTransport();
        std::string error;
        store = S3rverServer::start({"bkt"}, error);
        ASSERT_TRUE(store) << error;
        // The id shows up again in the name of the folder for opened copies, "s3-5-", which a
        // later test checks.
        connection.id = 5;
        connection.name = "local";
        connection.endpointUrl = store->endpointUrl();
        connection.addressingStyle = "path";
        connection.accessKeyId = S3rverServer::kAccessKeyId;
        s3::S3ClientConfig config;
        config.endpointUrl = store->endpointUrl();
        config.addressingStyle = s3::Path;
        config.accessKeyId = S3rverServer::kAccessKeyId;
        config.secretKey = S3rverServer::kSecretKey;
        client = std::make_unique<s3::S3Client>(config, http.get());
        host.context = &context;
        pane = std::make_unique<S3PaneContent>(connection, S3rverServer::kSecretKey, &queue, nullptr, &retired);
    }
    void TearDown() override {
        // The pane goes first, while the queue it points to still exists; then the queue stops,
        // before the store and the clients are destroyed with the members.
        pane.reset();
        queue.stop();
    }

    void put(const std::string& key, const std::string& body) {
        ASSERT_TRUE(client->putObject("bkt", key, body, "", nullptr, {}).ok()) << key;
    }
    std::string etagOf(const std::string& key) {
        auto head = client->headObject("bkt", key, nullptr);
        // An empty string stands for a missing object as well as a failed request. Comparing tags
        // before and after tells whether an object was written with other content.
        return head.ok() ? head.value->etag : std::string();
    }

    void frame() {
        // The tree is rebuilt only when the pane's signature changes, and the generation is raised
        // first so the new build has a number of its own.
        if (!tree || pane->sceneSignature() != builtSignature) {
            ++host.generation;
            tree = pane->build(host);
            builtSignature = pane->sceneSignature();
        }
        pane->update(host);
    }
    bool frameUntil(const std::function<bool()>& done) {
        return test::waitUntil([&] {
            frame();
            return done();
        }, std::chrono::seconds(30));
    }
    void openFolder(const std::string& location) {
        frame();  // the first update opens the pane's start location
        pane->navigateTo(location);
        // Checked with frames running, because the listing arrives in the background and reaches
        // the model through the pane's update.
        ASSERT_TRUE(frameUntil([&] { return !pane->model.loading; }));
        ASSERT_EQ(pane->model.error.kind, remotefs::None) << pane->model.error.message;
    }
    // Returns a copy, so it stays usable after the folder is listed again. A missing name fails
    // the test and gives back an empty entry.
    remotefs::RemoteEntry entry(const std::string& name) {
        for (const auto& e : pane->model.entries)
            if (e.name == name) return e;
        ADD_FAILURE() << name << " is not listed";
        return {};
    }
    // The widgets of the dialog the pane shows now.
    std::vector<lumo::Widget*> dialogWidgets() {
        std::vector<lumo::Widget*> all;
        if (pane->activeOverlay) collect(*pane->activeOverlay, all);
        return all;
    }
    std::vector<std::string> dialogTexts() {
        std::vector<std::string> out;
        for (lumo::Widget* w : dialogWidgets())
            if (std::string t = w->text(); !t.empty()) out.push_back(t);
        return out;
    }
    bool dialogShows(const std::string& text) {
        const auto texts = dialogTexts();
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }
    void press(const std::string& label) {
        // Calls the button's action directly, with no pointer and no layout. It returns at once
        // because the action may replace the dialog and leave the collected pointers stale.
        for (lumo::Widget* w : dialogWidgets())
            if (auto* b = dynamic_cast<lumo::Button*>(w); b && b->label == label) {
                b->action();
                return;
            }
        FAIL() << "no button " << label << " in " << ::testing::PrintToString(dialogTexts());
    }
    bool ownerJobsFinished(int count) {
        return test::waitUntil([&] {
            frame();
            // The numbers cover all jobs of this pane since the test began, so a later call must
            // include the earlier ones. Failed and cancelled jobs count as finished too, which is
            // why tests also check the stored result. A folder walk still running may yet add
            // jobs, so it must have ended.
            const TransferQueue::Stats s = queue.stats(pane->transferOwnerId);
            return s.done + s.failed + s.cancelled >= count && s.queued + s.active == 0 &&
                   queue.walkCount(pane->transferOwnerId) == 0;
        }, std::chrono::seconds(30));
    }

    test::ScopedEnv uiTest{"OVRIN_UITEST", "1"};
    // Declared before configHome, whose value is a path inside it, and so removed only after the
    // variable has been restored.
    test::TempDir dir{"ovrin-s3-pane"};
    test::ScopedEnv configHome{"OVRIN_CONFIG_DIR", (dir.path() / "config").string()};
    std::unique_ptr<S3rverServer> store;
    // Declared before the client, which keeps a raw pointer to it and must be destroyed first.
    std::unique_ptr<http::IHttpClient> http = http::makeCurlHttpClient();
    std::unique_ptr<s3::S3Client> client;
    S3ConnectionDef connection;
    TransferQueue queue{2};
    S3PaneContent::RetiredTextures retired;
    lumo::Context context;
    TabHostContext host;
    std::unique_ptr<S3PaneContent> pane;
    std::unique_ptr<lumo::Widget> tree;
    std::string builtSignature;
};

TEST_F(S3PaneTransfersTest, UploadingOverAnExistingObjectAsksAndSkipExistingLeavesItAlone) {
    put("d/b.txt", "the stored b");
    const std::string storedTag = etagOf("d/b.txt");
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) writeFile(dir.path() / "up" / name, std::string("new ") + name);
    const fs::path up = dir.path() / "up";
    // The doubled separator leaves an empty piece in the list. The prompt still speaks of 3 files,
    // so the empty piece must be dropped and not counted.
    test::ScopedEnv picked{"OVRIN_UITEST_PICK_FILES",
                           (up / "a.txt").string() + ";" + (up / "b.txt").string() + ";;" + (up / "c.txt").string()};
    openFolder("bkt/d/");
    pane->uploadFiles();
    ASSERT_TRUE(frameUntil([&] { return pane->activeOverlay != nullptr; }));
    EXPECT_TRUE(dialogShows("Replace existing objects?"));
    EXPECT_TRUE(dialogShows("1 of 3 files already exists in bkt/d/.")) << ::testing::PrintToString(dialogTexts());
    press("Skip Existing");
    // Two jobs, not three: a.txt and c.txt are sent, and b.txt is left out before anything is
    // queued for it.
    ASSERT_TRUE(ownerJobsFinished(2));
    EXPECT_EQ(queue.stats(pane->transferOwnerId).done, 2);
    EXPECT_EQ(etagOf("d/b.txt"), storedTag);
    EXPECT_FALSE(etagOf("d/a.txt").empty());
    EXPECT_FALSE(etagOf("d/c.txt").empty());
    // The folder is listed again once the uploads are over.
    EXPECT_TRUE(frameUntil([&] { return pane->model.entries.size() == 3 && !pane->model.loading; }));

    // Asked again, "Replace" sends all three.
    lumo::Overlay* first = pane->activeOverlay;
    pane->uploadFiles();
    // The first dialog may still be the active one for a while, so the wait asks for a different
    // overlay and not just for one.
    ASSERT_TRUE(frameUntil([&] { return pane->activeOverlay != nullptr && pane->activeOverlay != first; }));
    EXPECT_TRUE(dialogShows("3 of 3 files already exist in bkt/d/."));
    press("Replace");
    // The two earlier uploads plus three now make five.
    ASSERT_TRUE(ownerJobsFinished(5));
    EXPECT_NE(etagOf("d/b.txt"), storedTag);
}

TEST_F(S3PaneTransfersTest, AFolderUploadSkipsWhatExistsAndAnEmptyFolderUploadsNothing) {
    put("d/tree/x/one.txt", "stored");
    const std::string storedTag = etagOf("d/tree/x/one.txt");
    writeFile(dir.path() / "tree" / "x" / "one.txt", "local one");
    writeFile(dir.path() / "tree" / "two.txt", "local two");
    // A directory without files adds nothing to the count, so the prompt below says 2 files.
    fs::create_directories(dir.path() / "tree" / "empty");
    {
        // The path ends in a slash, and the upload must still take the folder's name, so that the
        // keys go under d/tree/ and not straight into d/.
        test::ScopedEnv picked{"OVRIN_UITEST_PICK_FOLDER", (dir.path() / "tree").string() + "/"};
        openFolder("bkt/d/");
        pane->uploadFolder();
        ASSERT_TRUE(frameUntil([&] { return pane->activeOverlay != nullptr; }));
        EXPECT_TRUE(dialogShows("1 of 2 files already exists under bkt/d/tree/."))
            << ::testing::PrintToString(dialogTexts());
        press("Skip Existing");
        ASSERT_TRUE(ownerJobsFinished(1));
        EXPECT_EQ(etagOf("d/tree/x/one.txt"), storedTag);
        EXPECT_FALSE(etagOf("d/tree/two.txt").empty());
    }
    // An empty folder: no check, no job (the message itself is the row-menu side's dialog).
    test::ScopedEnv picked{"OVRIN_UITEST_PICK_FOLDER", (dir.path() / "tree" / "empty").string()};
    // The totals are never reset within a test, so the check compares with the number before the
    // call. The walk count is checked as well, since a walk in progress would not have queued its
    // jobs yet.
    const int before = queue.stats(pane->transferOwnerId).total;
    pane->uploadFolder();
    frame();
    EXPECT_EQ(queue.stats(pane->transferOwnerId).total, before);
    EXPECT_EQ(queue.walkCount(pane->transferOwnerId), 0u);
}

TEST_F(S3PaneTransfersTest, DownloadsNameCaseTwinsApartAndASingleFileArrivesWhole) {
    // The two keys differ only in case, which S3 keeps apart but some file systems do not. The
    // second is saved as "report (2).txt" so it cannot overwrite the first.
    put("r/Report.txt", "upper");
    put("r/report.txt", "lower");
    // 17 bytes over 1 MiB, so the size is not a round number. The content runs 7, 138, 13 and so
    // on, which makes a shifted, zeroed or cut-off stretch show up in the comparison.
    std::string body(1048576 + 17, '\0');
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 131 + 7);
    put("r/data.bin", body);
    openFolder("bkt/r/");

    const fs::path dl = dir.path() / "dl";
    fs::create_directories(dl);
    {
        test::ScopedEnv folder{"OVRIN_UITEST_PICK_FOLDER", dl.string()};
        pane->downloadEntries({entry("Report.txt"), entry("report.txt")});
        ASSERT_TRUE(ownerJobsFinished(2));
        EXPECT_EQ(readFile(dl / "Report.txt"), "upper");
        EXPECT_EQ(readFile(dl / "report (2).txt"), "lower");

        // The same again finds both in the way and asks; skipping them enqueues nothing.
        pane->downloadEntries({entry("Report.txt"), entry("report.txt")});
        EXPECT_TRUE(dialogShows("Replace existing files?"));
        EXPECT_TRUE(dialogShows("2 of 2 items already exist in \"dl\". Replacing overwrites files with the same "
                                "name; anything else in a folder is kept."))
            << ::testing::PrintToString(dialogTexts());
        press("Skip Existing");
        // Still the two jobs of the first download. This is checked right after the press, with no
        // frame in between.
        EXPECT_EQ(queue.stats(pane->transferOwnerId).total, 2);
    }
    test::ScopedEnv save{"OVRIN_UITEST_PICK_SAVE", (dl / "copy.bin").string()};
    // A single file goes through the save dialog, which gives the full target path, so the copy
    // may have another name than the object.
    pane->downloadEntries({entry("data.bin")});
    ASSERT_TRUE(ownerJobsFinished(3));
    // Compared inside EXPECT_TRUE so that a failure prints the short message and not two strings
    // of a megabyte each.
    EXPECT_TRUE(readFile(dl / "copy.bin") == body) << "the saved copy differs from the object";

    // A cancelled save dialog downloads nothing.
    test::ScopedEnv cancelled{"OVRIN_UITEST_PICK_SAVE", std::nullopt};
    pane->downloadEntries({entry("data.bin")});
    EXPECT_EQ(queue.stats(pane->transferOwnerId).total, 3);
}

class S3PanePreviewTest : public S3PaneTransfersTest {
protected:
    // Opens the object's preview and waits for the dialog that follows the loading one.
    void preview(const std::string& name) {
        // The pending flag is set within this call, before any frame runs, so waiting for it to
        // clear cannot end before the load has begun.
        pane->openPreview(entry(name));
        ASSERT_TRUE(pane->previewPending);
        ASSERT_TRUE(frameUntil([&] { return !pane->previewPending; })) << name;
    }
};

TEST_F(S3PanePreviewTest, OversizedImagesAndLongArchivesSayWhatIsNotShown) {
    std::string big = solidPng(8, 8);
    // The start of the file is still a valid 8 x 8 picture; the padding only makes it too large. 9
    // * 1048576 bytes is shown as 9.0 MiB, just above the limit of 8.
    big.resize(9 * 1048576, '\0');
    put("p/big.png", big);
    put("p/many.zip", zipOfEmptyFiles(600));
    openFolder("bkt/p/");

    preview("big.png");
    EXPECT_TRUE(dialogShows("No preview available"));
    EXPECT_TRUE(dialogShows(
        "This file is 9.0 MiB, over the 8.0 MiB image preview limit. Download it or open it externally."))
        << ::testing::PrintToString(dialogTexts());

    preview("many.zip");
    // 500 names are listed, f0000 to f0499, and the rest are summed up as 600 - 500 = 100.
    // Checking f0499 and f0500 pins the cut to the exact entry.
    const auto texts = dialogTexts();
    EXPECT_TRUE(dialogShows("Zip archive \u00b7 600 entries")) << ::testing::PrintToString(texts);
    EXPECT_TRUE(dialogShows("f0499.txt"));
    EXPECT_FALSE(dialogShows("f0500.txt"));
    EXPECT_TRUE(dialogShows("\u2026 and 100 more"));
}

TEST_F(S3PanePreviewTest, ALargeImageIsFittedAndItsPixelsGoWithTheDialog) {
    put("p/wide.png", solidPng(4000, 3000));
    openFolder("bkt/p/");
    preview("wide.png");
    // These are the picture's own dimensions, which stay as they are when the dialog shows it
    // smaller.
    ASSERT_EQ(pane->previewWidth, 4000);
    ASSERT_EQ(pane->previewHeight, 3000);
    lumo::Image* image = nullptr;
    for (lumo::Widget* w : dialogWidgets())
        if (auto* i = dynamic_cast<lumo::Image*>(w)) image = i;
    ASSERT_NE(image, nullptr) << ::testing::PrintToString(dialogTexts());
    EXPECT_EQ(static_cast<int>(image->prefWidth), 613);
    EXPECT_EQ(static_cast<int>(image->prefHeight), 460);

    press("Actual Size");
    EXPECT_EQ(image->prefWidth, 4000);
    EXPECT_TRUE(dialogShows("Drag to pan"));
    EXPECT_TRUE(dialogShows("Fit to Window"));

    // A texture made for the picture is retired, not leaked, when a newer preview replaces it.
    pane->previewTexture = 42;
    lumo::Overlay* first = pane->activeOverlay;
    preview("wide.png");
    // Exactly one texture is handed over through the list, and it is the one set above.
    EXPECT_EQ(retired, std::vector<uint64_t>{42});
    ASSERT_NE(pane->activeOverlay, first);
    // The first dialog finishing its fade-out later must not take the newer picture with it.
    first->onClose();
    EXPECT_EQ(pane->previewWidth, 4000);
    EXPECT_FALSE(pane->previewPixels.empty());
    // The same callback, now from the dialog that owns the current picture, does release the
    // pixels. The test calls it by hand because the fixture does not run the context's own frames.
    pane->activeOverlay->onClose();
    EXPECT_TRUE(pane->previewPixels.empty());
}

TEST_F(S3PanePreviewTest, APreviewReplacedBeforeItArrivesIsDropped) {
    put("p/a.txt", "first");
    put("p/b.txt", "second");
    openFolder("bkt/p/");
    pane->openPreview(entry("a.txt"));
    pane->openPreview(entry("b.txt"));
    ASSERT_TRUE(frameUntil([&] { return !pane->previewPending; }));
    // Extra frames give a late result for a.txt the chance to arrive and wrongly replace the
    // dialog of b.txt.
    for (int i = 0; i < 20; ++i) frame();
    EXPECT_TRUE(dialogShows("second"));
    EXPECT_TRUE(dialogShows("b.txt  (6 B)"));

    // Cancelled while loading: no dialog follows.
    pane->openPreview(entry("a.txt"));
    // Kept before the press, since the pane no longer has this dialog as its active one
    // afterwards, and its close callback is still to be run.
    lumo::Overlay* loading = pane->activeOverlay;
    press("Cancel");
    loading->onClose();
    EXPECT_FALSE(pane->previewPending);
    for (int i = 0; i < 20; ++i) frame();
    EXPECT_EQ(pane->activeOverlay, nullptr);
}

TEST_F(S3PanePreviewTest, OpenExternallyKeepsAPrivateCopyThatGoesWithThePane) {
    // The sink keeps the last 32 messages in memory, so the test can read what the pane logged. It
    // is taken off again by pop_back, so no other sink may be added in between.
    auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(32);
    spdlog::default_logger()->sinks().push_back(sink);
    put("p/notes.txt", "remember the milk");
    openFolder("bkt/p/");
    preview("notes.txt");
    press("Open Externally");
    // The copy runs as a background job; its id is set by the press and returns to 0 when the job
    // is over.
    ASSERT_NE(pane->bulkJobId, 0u);
    ASSERT_TRUE(frameUntil([&] { return pane->bulkJobId == 0; }));
    spdlog::default_logger()->sinks().pop_back();

    const fs::path folder = pane->externalTempDir;
    // Only the start of the folder's name is compared, so whatever follows "s3-5-" is left open.
    const std::string prefix = (dir.path() / "config" / "temp" / "s3-5-").string();
    ASSERT_EQ(folder.string().rfind(prefix, 0), 0u) << folder;
    const fs::path copy = folder / "0" / "notes.txt";
    EXPECT_EQ(readFile(copy), "remember the milk");
    // Only the owner may read or write the copy, and only the owner may enter the folder. Masking
    // with perms::all leaves out special bits such as set-group-id, which a folder can inherit.
    EXPECT_EQ(fs::status(copy).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    bool logged = false;
    for (const std::string& line : sink->last_formatted())
        logged = logged || line.find("S3: would open " + copy.string()) != std::string::npos;
    EXPECT_TRUE(logged);

    // A second request gets its own sub-folder, so the first copy stays as it is.
    preview("notes.txt");
    press("Open Externally");
    ASSERT_TRUE(frameUntil([&] { return pane->bulkJobId == 0; }));
    EXPECT_TRUE(fs::exists(folder / "1" / "notes.txt"));

    // Destroying the pane removes the folder with both copies. TearDown resets the pointer again,
    // which does nothing on an empty one.
    pane.reset();
    EXPECT_FALSE(fs::exists(folder));
}

} // namespace
} // namespace ovrin
