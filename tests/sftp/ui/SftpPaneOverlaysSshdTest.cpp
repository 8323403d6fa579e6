// The SFTP pane's dialogs and viewers against the real server: the permissions editor keeps setgid, the viewers'
// limits and type sniffing, an image's texture going to the retired list, folders made and deleted, and the copy an
// editor gets in the session's private temp folder.
#include "sftp/ui/SftpPaneContent.h"
#include "app/platform/ByteSize.h"
#include "sftp/ui/SftpPaneRules.h"

#include "app/EventBus.h"
#include "app/commands/CommandRegistry.h"
#include "app/settings/SettingsCatalogue.h"
#include "app/settings/SettingsManager.h"
#include "connections/ConnectionDb.h"
#include "connections/InMemoryCredentialStore.h"
#include "lumo/Context.h"
#include "lumo/controls/Button.h"
#include "lumo/controls/Checkbox.h"
#include "lumo/controls/Overlay.h"
#include "lumo/text/TextField.h"
#include "sftp/browser/SftpBrowserModel.h"
#include "sftp/remotefs/RemoteFsWorker.h"
#include "sftp/preview/FileTypes.h"
#include "sftp/transfer/TransferQueue.h"
#include "tests/sftp/ui/SftpPaneProbe.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/SshTestHome.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace ovrin::test {
namespace {

namespace fs = std::filesystem;
using Probe = SftpPaneProbe;
using namespace std::string_literals;

// Searches depth first, the root included, and returns the first checkbox with exactly this label,
// or nullptr when there is none.
lumo::Checkbox* findCheckbox(lumo::Widget& root, const std::string& label) {
    if (auto* b = dynamic_cast<lumo::Checkbox*>(&root); b && b->label == label) return b;
    for (auto& child : root.children)
        if (lumo::Checkbox* found = findCheckbox(*child, label)) return found;
    return nullptr;
}

// Calls the button's action directly, without simulated mouse input. A failed ASSERT leaves only
// this helper, so the calling test carries on after it.
void press(lumo::Widget& root, const std::string& label) {
    lumo::Button* button = findButton(root, label);
    ASSERT_NE(button, nullptr) << label;
    button->action();
}

// Runs the closing animation to its end, which runs onClose.
void settle(lumo::Overlay* layer) {
    // Feeds the animation 0.05 s per step without sleeping, at most 2000 steps or 100 s of
    // animation time, so a layer that never closes fails the test instead of hanging it. The layer
    // must stay allocated after onClose, because isClosed is read once more.
    for (int i = 0; i < 2000 && !layer->isClosed(); ++i) layer->update(0.05f);
    ASSERT_TRUE(layer->isClosed());
}

// Most significant byte first, the order PNG uses: 9000 is 0x2328 and becomes 00 00 23 28.
std::string bigEndian32(uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// Least significant byte first, the order BMP uses: 54 in four bytes becomes 36 00 00 00. A count
// above 4 would shift a 32-bit value by its full width or more, which is undefined.
std::string littleEndian(uint32_t v, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
    return out;
}

// A 2 × 2 24-bit BMP: the smallest picture the decoder reads without any library's help to write it.
std::string tinyBmp() {
    // BMP stores each pixel as blue, green, red, so 00 00 ff is red. A row is padded to a multiple
    // of four bytes: two pixels take 6, hence 8. The s suffix keeps the zero bytes, where a plain
    // literal would end at the first one.
    const std::string row = "\x00\x00\xff\x00\xff\x00\x00\x00"s;  // red, green, two bytes of padding
    const std::string pixels = row + row;
    // The pixels start after the 14-byte file header and the 40-byte info header, at 54. With two
    // rows of 8 bytes the whole file is 70 bytes.
    const uint32_t offset = 14 + 40;
    return "BM" + littleEndian(offset + pixels.size(), 4) + littleEndian(0, 4) + littleEndian(offset, 4) +
           littleEndian(40, 4) + littleEndian(2, 4) + littleEndian(2, 4) + littleEndian(1, 2) + littleEndian(24, 2) +
           littleEndian(0, 4) + littleEndian(pixels.size(), 4) + littleEndian(2835, 4) + littleEndian(2835, 4) +
           littleEndian(0, 4) + littleEndian(0, 4) + pixels;
}

// Opened as binary so that the bytes can be compared exactly. A file that cannot be opened gives
// an empty string, not an error.
std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Keeps the nine permission bits plus setuid, setgid and sticky, and drops the file type. A failed
// stat returns 0, which matches none of the modes the tests expect.
unsigned modeOf(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// The pane starts connected in an empty remote folder, and each test writes its own files there.
// Dialogs open in two steps: a pending flag is raised, then pane->update() turns it into a layer
// that current() returns. A closed dialog has to be run through settle before its effects are
// checked.
class SftpPaneOverlaysTest : public SshdTest {
protected:
    void SetUp() override {
        SshdTest::SetUp();
        if (HasFatalFailure()) return;
        settings.addSection(makeSftpSettings());
        pane = std::make_unique<SftpPaneContent>(7, connections, commands, settings, &credentials, &queue, &retired);
        Probe::context(*pane) = &context;
        pane->connectProfile(connections.createProfile(keyProfile(*server, "web")));
        ASSERT_TRUE(finishWork(*pane));
        ASSERT_TRUE(pane->isConnected()) << pane->session().lastError();
        pane->restorePath(remote.path().string());
        ASSERT_TRUE(finishWork(*pane));
        ASSERT_EQ(pane->currentPath(), remote.path().string());
    }

    void TearDown() override {
        // Goes before the wait because the pane was given references to the members around it and
        // its work runs on those worker threads.
        pane.reset();
        EXPECT_TRUE(remotefs::waitForWorkerThreads(10000));
        SshdTest::TearDown();
    }

    // Needed after the tests change files on disk themselves, since the pane's listing does not
    // follow such changes. Indices taken before it may no longer fit.
    void refresh() {
        Probe::browse(*pane, SftpStep::Refresh);
        ASSERT_TRUE(finishWork(*pane));
    }

    // Points the file menu's target at the named entry, as the file list does.
    int target(const std::string& name) {
        const auto& entries = pane->session().browser()->entries();
        for (size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].name != name) continue;
            // The mode is set together with the index because the permissions editor starts from
            // it. The 07777 mask drops the file type but keeps setgid. For an unknown name neither
            // value is touched, and the test is marked as failed.
            Probe::menuTargetIndex(*pane) = static_cast<int>(i);
            Probe::permissionMode(*pane) = static_cast<int>(entries[i].permissions & 07777);
            return static_cast<int>(i);
        }
        ADD_FAILURE() << name << " is not listed";
        return -1;
    }

    // Opens the file for viewing and waits for what the pane asked the server.
    void open(const std::string& name) {
        // The remote folder is also a local path, so the size handed to the pane is read straight
        // from disk. fs::file_size throws for a missing file, so this helper only suits files that
        // exist.
        const fs::path p = remote.path() / name;
        refresh();
        Probe::openEntry(*pane, p.string(), name, fs::file_size(p), 0);
        ASSERT_TRUE(finishWork(*pane));
    }
    // Presses a dialog's button, lets the dialog close and waits for the change it started.
    void pressAndFinish(lumo::Overlay* layer, const std::string& label) {
        // The layer is passed in by the caller because current() no longer returns it once it has
        // closed.
        press(*layer, label);
        settle(layer);
        ASSERT_TRUE(finishWork(*pane));
    }

    lumo::Overlay* current() { return Probe::currentOverlay(*pane); }
    void closeCurrent() {
        // The pointer is copied first, since closing clears the pane's own one and settle still
        // needs the layer.
        lumo::Overlay* layer = current();
        ASSERT_NE(layer, nullptr);
        layer->close();
        settle(layer);
    }

    ScopedHome home;
    TempDir dir{"ovrin-sftp-overlays"};
    TempDir remote{"ovrin-overlays-remote"};
    EventBus bus;
    CommandRegistry commands;
    ConnectionDb connections{(dir.path() / "connections.db").string()};
    InMemoryCredentialStore credentials;
    SettingsManager settings{(dir.path() / "settings.json").string(), &bus};
    TransferQueue queue{1};
    std::vector<uint64_t> retired;
    lumo::Context context;
    std::unique_ptr<SftpPaneContent> pane;
};

TEST_F(SftpPaneOverlaysTest, ThePermissionsEditorKeepsSetgidUnlessTheUserChangesIt) {
    const fs::path shared = remote.path() / "shared";
    fs::create_directories(shared);
    ASSERT_EQ(::chmod(shared.c_str(), 02775), 0);
    refresh();
    ASSERT_GE(target("shared"), 0);
    // Raises the flag that the file menu's "Permissions…" item would raise; update() then opens
    // the dialog.
    Probe::openPermissionsPending(*pane) = true;
    pane->update();
    lumo::Overlay* layer = current();
    ASSERT_NE(layer, nullptr);
    ASSERT_NE(Probe::octalField(*pane), nullptr);
    EXPECT_EQ(Probe::octalField(*pane)->value(), "02775");
    ASSERT_NE(findCheckbox(*layer, "setgid"), nullptr);
    EXPECT_TRUE(findCheckbox(*layer, "setgid")->checked) << "the special bits are shown";
    EXPECT_FALSE(findCheckbox(*layer, "sticky")->checked);
    // The first index is owner, group, other and the second is r, w, x. In 775 the group's 7
    // includes write and the others' 5 does not.
    EXPECT_TRUE(Probe::permissionBoxes(*pane)[1][1]->checked) << "group w";
    EXPECT_FALSE(Probe::permissionBoxes(*pane)[2][1]->checked) << "other w";
    pressAndFinish(layer, "Apply");
    EXPECT_EQ(modeOf(shared), 02775u);
    EXPECT_EQ(Probe::statusMessage(*pane), "");
    // The pane has to forget its pointers to the dialog and its controls once the dialog has
    // closed, or later code could reach widgets that no longer exist.
    EXPECT_EQ(current(), nullptr);
    EXPECT_EQ(Probe::octalField(*pane), nullptr);
    EXPECT_EQ(Probe::permissionBoxes(*pane)[0][0], nullptr);

    // Unticking other's x keeps setgid; typing a mode is the user's choice, setgid included.
    target("shared");
    Probe::openPermissionsPending(*pane) = true;
    pane->update();
    layer = current();
    ASSERT_NE(layer, nullptr);
    // The others' x is bit 0001, so 02775 becomes 02774, and the octal field has to follow the
    // click.
    Probe::permissionBoxes(*pane)[2][2]->onClick();
    EXPECT_EQ(Probe::octalField(*pane)->value(), "02774");
    pressAndFinish(layer, "Apply");
    EXPECT_EQ(modeOf(shared), 02774u);

    // No refresh() comes before this. The mode is read from the listing again, so the 02774
    // expected below also shows that the pane reloaded its entries after the chmod.
    target("shared");
    Probe::openPermissionsPending(*pane) = true;
    pane->update();
    layer = current();
    lumo::TextField* octal = Probe::octalField(*pane);
    octal->onChange("");
    EXPECT_EQ(Probe::permissionMode(*pane), 02774) << "an empty field changes nothing";
    // The typed mode replaces all twelve bits: 750 has no leading special digit, so setgid goes,
    // the group's 5 is r-x and the others get nothing. The boxes have to follow the text.
    octal->onChange("750");
    EXPECT_EQ(Probe::permissionMode(*pane), 0750);
    EXPECT_FALSE(findCheckbox(*layer, "setgid")->checked);
    EXPECT_TRUE(Probe::permissionBoxes(*pane)[1][0]->checked);
    EXPECT_FALSE(Probe::permissionBoxes(*pane)[1][1]->checked);
    EXPECT_TRUE(Probe::permissionBoxes(*pane)[1][2]->checked);
    EXPECT_FALSE(Probe::permissionBoxes(*pane)[2][0]->checked);
    pressAndFinish(layer, "Apply");
    EXPECT_EQ(modeOf(shared), 0750u);

    // A failed chmod says so and keeps the pane.
    target("shared");
    // Removed after target() has read the entry, so the dialog opens normally and only the chmod
    // on the server fails.
    fs::remove(shared);
    Probe::openPermissionsPending(*pane) = true;
    pane->update();
    layer = current();
    pressAndFinish(layer, "Apply");
    EXPECT_EQ(Probe::statusMessage(*pane).rfind("Chmod failed: ", 0), 0u) << Probe::statusMessage(*pane);
    EXPECT_TRUE(pane->isConnected());
}

TEST_F(SftpPaneOverlaysTest, TheTextViewerRefusesWhatIsOverItsLimitAndOpensWhatIsAtIt) {
    // One file is twice the 1 MiB limit and the other exactly 1,048,576 bytes. Together they pin
    // the limit as inclusive.
    writeFile(remote.path() / "app.log", std::string(2 * 1024 * 1024, 'x'));
    writeFile(remote.path() / "exact.log", std::string(1024 * 1024, 'y'));
    open("app.log");
    EXPECT_EQ(Probe::statusMessage(*pane),
              "File too large for viewer (2.0 MiB, max 1.0 MiB). Increase in Settings > SFTP.");
    EXPECT_FALSE(Probe::openTextViewerPending(*pane));
    // Run to show that no viewer was left pending; without an update a dialog would not appear in
    // any case.
    pane->update();
    EXPECT_EQ(current(), nullptr) << "nothing opens";

    open("exact.log");
    EXPECT_EQ(Probe::statusMessage(*pane), "");
    EXPECT_EQ(Probe::viewerTitle(*pane), "exact.log  (1.0 MiB)");
    // The text is complete as soon as the work is finished, before update() has opened the viewer.
    EXPECT_EQ(Probe::viewerText(*pane).size(), 1024u * 1024u);
    pane->update();
    lumo::Overlay* layer = current();
    ASSERT_NE(layer, nullptr);
    press(*layer, "Close");
    settle(layer);
    // Closing must release the text, which can be as large as the limit.
    EXPECT_TRUE(Probe::viewerText(*pane).empty());
    EXPECT_EQ(Probe::viewerTitle(*pane), "");
    EXPECT_EQ(current(), nullptr);

    // A file with no extension is sniffed: text opens, a PDF head gets the generic no-preview sentence.
    writeFile(remote.path() / "README", "plain words\n");
    open("README");
    EXPECT_EQ(Probe::viewerText(*pane), "plain words\n");
    pane->update();
    closeCurrent();
    // The zero bytes come from the string constructor, because a literal would be cut at the first
    // one.
    writeFile(remote.path() / "scan", "%PDF-1.7\n" + std::string(100, '\0'));
    open("scan");
    EXPECT_TRUE(Probe::openNoPreviewPending(*pane));
    EXPECT_EQ(Probe::noPreviewMessage(*pane), "");
    pane->update();
    ASSERT_NE(current(), nullptr);
    EXPECT_NE(findButton(*current(), "Open Externally"), nullptr);
    closeCurrent();

    // A name the server cannot read leaves a sentence, not a viewer.
    Probe::openEntry(*pane, (remote.path() / "gone").string(), "gone", 5, 0);
    ASSERT_TRUE(finishWork(*pane));
    EXPECT_EQ(Probe::statusMessage(*pane).rfind("Failed to read file: ", 0), 0u) << Probe::statusMessage(*pane);
    EXPECT_FALSE(Probe::openNoPreviewPending(*pane));
}

TEST_F(SftpPaneOverlaysTest, TheImageViewerShowsAPictureAndRetiresItsTextureWhenClosed) {
    writeFile(remote.path() / "dot.bmp", tinyBmp());
    open("dot.bmp");
    ASSERT_TRUE(Probe::openImageViewerPending(*pane)) << Probe::statusMessage(*pane) << Probe::noPreviewMessage(*pane);
    EXPECT_EQ(Probe::imageWidth(*pane), 2);
    EXPECT_EQ(Probe::imageHeight(*pane), 2);
    // Decoded pixels take four bytes each, so 2 × 2 gives 16, although the file stores three per
    // pixel.
    EXPECT_EQ(Probe::imagePixels(*pane).size(), 16u);
    EXPECT_EQ(Probe::viewerTitle(*pane), "dot.bmp  (2\u00d72, " + formatByteSize(tinyBmp().size()) + ")");
    pane->update();
    lumo::Overlay* layer = current();
    ASSERT_NE(layer, nullptr);
    // Actual size of a small picture: no hint to pan.
    press(*layer, "Actual Size");
    EXPECT_TRUE(Probe::actualSize(*pane));
    // The label has changed with the mode, so a second search for "Actual Size" would not find
    // this button.
    EXPECT_NE(findButton(*layer, "Fit to Window"), nullptr);
    Probe::imageTexture(*pane) = 77;  // as the first paint would leave it
    press(*layer, "Close");
    settle(layer);
    // Exactly one id is expected. The pane hands the texture over through this list, and a second
    // entry would mean that it was retired twice.
    EXPECT_EQ(retired, std::vector<uint64_t>{77});
    EXPECT_TRUE(Probe::imagePixels(*pane).empty());
    EXPECT_EQ(Probe::viewerTitle(*pane), "");

    // 81,000,000 pixels under the byte limit: the decoder refuses before allocating, and the sentence says why.
    const std::string png = "\x89PNG\r\n\x1A\n"s + bigEndian32(13) + "IHDR" + bigEndian32(9000) + bigEndian32(9000) +
                            "\x08\x06\x00\x00\x00"s + "\x00\x00\x00\x00"s;
    writeFile(remote.path() / "huge", png);
    open("huge");
    EXPECT_TRUE(Probe::openNoPreviewPending(*pane));
    EXPECT_EQ(Probe::noPreviewMessage(*pane), "This image is 9000\u00d79000 pixels, too large to decode for preview. "
                                              "Download it or open it externally.");
    // The target stays set although the preview was refused, because the message tells the user to
    // download the file or open it externally.
    EXPECT_EQ(Probe::previewTarget(*pane).name, "huge");

    // report.pdf is judged by its name alone.
    writeFile(remote.path() / "report.pdf", "not read");
    open("report.pdf");
    EXPECT_EQ(Probe::noPreviewMessage(*pane), unsupportedPreviewMessage("report.pdf"));
}

TEST_F(SftpPaneOverlaysTest, FoldersAreMadeAndDeletedThroughTheirDialogs) {
    Probe::openNewFolderPending(*pane) = true;
    pane->update();
    lumo::Overlay* layer = current();
    ASSERT_NE(layer, nullptr);
    lumo::TextField* field = Probe::newFolderField(*pane);
    ASSERT_NE(field, nullptr);
    press(*layer, "Create");
    EXPECT_FALSE(layer->isClosed()) << "an empty name keeps the dialog open";
    // isClosed alone is not enough: a layer that had begun to close would still report false until
    // its animation ended.
    EXPECT_NE(layer->state, lumo::Overlay::Closing);
    field->setText("made");
    // Submitting from the field has to create the folder just as the "Create" button would.
    field->onSubmit();
    settle(layer);
    ASSERT_TRUE(finishWork(*pane));
    EXPECT_TRUE(fs::is_directory(remote.path() / "made"));
    EXPECT_EQ(Probe::newFolderField(*pane), nullptr);

    // The dialog creates in the folder it names, never beside or above it.
    Probe::openNewFolderPending(*pane) = true;
    pane->update();
    layer = current();
    ASSERT_NE(layer, nullptr);
    Probe::newFolderField(*pane)->setText("../escaped");
    Probe::newFolderField(*pane)->onSubmit();
    // There is no finishWork here: the refusal is local and its message is already set when the
    // dialog has closed.
    settle(layer);
    EXPECT_FALSE(fs::exists(remote.path().parent_path() / "escaped"));
    EXPECT_EQ(Probe::statusMessage(*pane), kBadNameMessage);
    // Cleared so that the empty message expected after the deletion speaks for the deletion alone.
    Probe::statusMessage(*pane).clear();

    // Nested two levels deep, so the delete has to work through the tree; removing just the
    // directory fails while it has contents.
    writeFile(remote.path() / "made" / "inner" / "deep.txt", "x");
    refresh();
    target("made");
    Probe::openDeleteConfirmPending(*pane) = true;
    pane->update();
    layer = current();
    ASSERT_NE(layer, nullptr);
    pressAndFinish(layer, "Delete");
    EXPECT_FALSE(fs::exists(remote.path() / "made"));
    // The index has to be dropped, since after the deletion the same number could mean another
    // entry.
    EXPECT_EQ(Probe::menuTargetIndex(*pane), -1);
    EXPECT_EQ(Probe::statusMessage(*pane), "");

    // Cancel touches nothing.
    writeFile(remote.path() / "keep.txt", "k");
    refresh();
    target("keep.txt");
    Probe::openDeleteConfirmPending(*pane) = true;
    pane->update();
    layer = current();
    press(*layer, "Cancel");
    settle(layer);
    EXPECT_TRUE(fs::exists(remote.path() / "keep.txt"));
    EXPECT_EQ(Probe::menuTargetIndex(*pane), -1);
}

TEST_F(SftpPaneOverlaysTest, AnEditorGetsAPrivateCopyThatGoesWithTheConnection) {
    const std::string content = "line one\nline two\n" + std::string(300000, 'z');
    writeFile(remote.path() / "notes.txt", content);
    const fs::path record = dir.path() / "editor-arg";
    const fs::path stub = dir.path() / "editor.sh";
    // The script copies the file it was given first and then records the path it received. The
    // record is written under a temporary name and moved into place, so once it exists it is
    // complete and the copy is done. printf adds no newline, which keeps the recorded text usable
    // as a path.
    writeFile(stub, "#!/bin/sh\ncat \"$1\" > '" + (dir.path() / "editor-copy").string() + "'\nprintf '%s' \"$1\" > '" +
                        record.string() + ".tmp' && mv '" + record.string() + ".tmp' '" + record.string() + "'\n");
    // The stub is started as a program, so it needs the execute bit.
    fs::permissions(stub, fs::perms::owner_all);
    settings.set("sftp.external_editor", SettingValue(stub.string()));

    Probe::openInEditor(*pane, (remote.path() / "notes.txt").string(), "notes.txt");
    ASSERT_TRUE(finishWork(*pane));
    EXPECT_EQ(Probe::statusMessage(*pane), "");
    // finishWork covers the pane's own work but not the editor process, so the record is awaited
    // separately for up to 30 seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(record) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(fs::exists(record)) << "the editor never ran";
    const fs::path copy = readAll(record);
    EXPECT_EQ(copy.filename(), "notes.txt");
    EXPECT_EQ(copy.parent_path(), fs::path(pane->session().tempDir()));
    EXPECT_EQ(readAll(copy), content);
    EXPECT_EQ(readAll(dir.path() / "editor-copy"), content);
    // Only the owner may read the copy or enter its folder, since it can hold private remote
    // content on a shared machine.
    EXPECT_EQ(modeOf(copy), 0600u);
    EXPECT_EQ(modeOf(copy.parent_path()), 0700u);

    // The same pane is used again, so the editor setting has to be read at each call and not once
    // at construction.
    settings.set("sftp.external_editor", SettingValue("/nonexistent/editor"s));
    Probe::openInEditor(*pane, (remote.path() / "notes.txt").string(), "notes.txt");
    ASSERT_TRUE(finishWork(*pane));
    EXPECT_EQ(Probe::statusMessage(*pane), "Failed to launch editor: /nonexistent/editor");

    // With no editor the file is never handed to the desktop's default action.
    settings.set("sftp.external_editor", SettingValue(""s));
    Probe::openInEditor(*pane, (remote.path() / "notes.txt").string(), "notes.txt");
    ASSERT_TRUE(finishWork(*pane));
    EXPECT_EQ(Probe::statusMessage(*pane).rfind("No external editor is set.", 0), 0u) << Probe::statusMessage(*pane);

    Probe::openInEditor(*pane, (remote.path() / "absent.txt").string(), "absent.txt");
    ASSERT_TRUE(finishWork(*pane));
    EXPECT_EQ(Probe::statusMessage(*pane).rfind("Failed to open in editor: ", 0), 0u) << Probe::statusMessage(*pane);

    pane->session().disconnect();
    // Checked right after disconnect without waiting, so the removal has to be finished when that
    // call returns. The folder must go as well, along with whatever the later attempts left in it.
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_FALSE(fs::exists(copy.parent_path()));
}

// "Download…" of a viewer asks where to save and hands the previewed file to the queue as the pane's transfer.
TEST_F(SftpPaneOverlaysTest, DownloadingThePreviewedFileQueuesItWhereTheSaveDialogSays) {
    ScopedEnv uiTest("OVRIN_UITEST", "1");
    writeFile(remote.path() / "photo.bmp", tinyBmp());
    open("photo.bmp");
    // Jobs are filed under the owner's id, so the snapshot shows this pane's jobs only.
    const unsigned owner = pane->session().ownerId();
    {
        ScopedEnv save("OVRIN_UITEST_PICK_SAVE", std::nullopt);
        Probe::downloadPreviewed(*pane);
        EXPECT_TRUE(queue.snapshot(owner).empty()) << "a cancelled dialog queues nothing";
    }
    const std::string chosen = (dir.path() / "saved.bmp").string();
    ScopedEnv save("OVRIN_UITEST_PICK_SAVE", chosen);
    Probe::downloadPreviewed(*pane);
    // Taken without a wait, so the job must be queued by the time the call returns. The fixture
    // registers no transfer transport, so only the job's fields are checked and not its outcome.
    const auto jobs = queue.snapshot(owner);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].direction, TransferDirection::Download);
    EXPECT_EQ(jobs[0].remotePath, (remote.path() / "photo.bmp").string());
    EXPECT_EQ(jobs[0].localPath, chosen);
    // The size is known from the preview, so the job carries it from the start: 70 bytes for this
    // picture.
    EXPECT_EQ(jobs[0].totalBytes, tinyBmp().size());
    // Cancels the job so that it is not left active while the pane and the queue are torn down.
    queue.cancelOwner(owner);
}

} // namespace
} // namespace ovrin::test
