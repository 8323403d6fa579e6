// The SFTP pane's file actions against the real server: rename through the rename field's commit, the file menu's
// download with the save dialog's answer, the upload that asks before replacing a remote file, the folder download
// that refuses a name that would leave the chosen folder, and the scene built from a listing.
#include "sftp/ui/SftpPaneContent.h"
#include "sftp/ui/SftpPaneRules.h"

#include "app/EventBus.h"
#include "app/commands/CommandRegistry.h"
#include "app/settings/SettingsCatalogue.h"
#include "app/settings/SettingsManager.h"
#include "connections/ConnectionDb.h"
#include "connections/InMemoryCredentialStore.h"
#include "lumo/Box.h"
#include "lumo/Context.h"
#include "lumo/controls/Menu.h"
#include "lumo/controls/MenuItem.h"
#include "lumo/controls/Overlay.h"
#include "sftp/browser/SftpBrowserModel.h"
#include "sftp/remotefs/RemoteFsWorker.h"
#include "sftp/transfer/SftpTransferTransport.h"
#include "sftp/transfer/TransferQueue.h"
#include "sftp/ui/SftpPaneWidgets.h"
#include "tests/sftp/ui/SftpPaneProbe.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/SshTestHome.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

namespace ovrin::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Probe = SftpPaneProbe;

// Polls every 5 ms until the condition holds or the deadline passes. The condition is tested
// before the clock, so it runs at least once and a condition that is already true returns without
// sleeping. A timeout is only returned as false, so the caller has to wrap the call in an EXPECT
// or ASSERT.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds deadline = 60s) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// The result is a position in the listing the browser holds now, or -1 when the name is not
// listed. A refresh can move entries, so look the name up again after each one instead of keeping
// the old number.
int indexOf(const SftpPaneContent& pane, const std::string& name) {
    const auto& entries = pane.session().browser()->entries();
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].name == name) return static_cast<int>(i);
    return -1;
}

// The labels of the items of the topmost menu on the Context's stack.
std::vector<std::string> topMenuLabels(lumo::Context& context) {
    std::vector<std::string> out;
    // The walk goes backwards because the last layer is the topmost one. Closed menus and layers
    // of other kinds are skipped, and the break after the first open menu keeps the items of a
    // menu below it out of the result. With no open menu the result is empty.
    for (auto it = context.layers().rbegin(); it != context.layers().rend(); ++it) {
        auto* menu = dynamic_cast<lumo::Menu*>(it->get());
        if (!menu || menu->isClosed()) continue;
        for (const auto& child : menu->items->children)
            if (auto* item = dynamic_cast<lumo::MenuItem*>(child.get())) out.push_back(item->label);
        break;
    }
    return out;
}

class SftpFileListTest : public SshdTest {
protected:
    void SetUp() override {
        SshdTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it has to be asked
        // for here before server is dereferenced further down.
        if (HasFatalFailure()) return;
        registerSftpTransferTransport();
        settings.addSection(makeSftpSettings());
        pane = std::make_unique<SftpPaneContent>(7, connections, commands, settings, &credentials, &queue, &retired);
        // The pane works on the fixture's own Context, which is how topMenuLabels can find the
        // menus the pane opens.
        Probe::context(*pane) = &context;
        pane->connectProfile(connections.createProfile(keyProfile(*server, "web")));
        ASSERT_TRUE(finishWork(*pane));
        ASSERT_TRUE(pane->isConnected()) << pane->session().lastError();
        // The files are written before the folder is opened, so the first listing already contains
        // them and the tests need no refresh of their own.
        test::writeFile(remote.path() / "notes.txt", "remote notes\n");
        fs::create_directories(remote.path() / "logs");
        test::writeFile(remote.path() / "logs" / "a.log", "alpha");
        pane->restorePath(remote.path().string());
        ASSERT_TRUE(finishWork(*pane));
        ASSERT_EQ(pane->currentPath(), remote.path().string());
    }
    void TearDown() override {
        // The pane goes first because it was given references and pointers to the other members.
        // The worker threads then get up to 10 seconds to end, and only after that are the queue
        // and the base fixture shut down.
        pane.reset();
        EXPECT_TRUE(remotefs::waitForWorkerThreads(10000));
        queue.stop();
        SshdTest::TearDown();
    }
    // Waits for the last job in this pane's snapshot to finish, then returns an empty string if it
    // is Done, its error text otherwise, or "no job" if there is none. Comparing the result with
    // "" therefore shows the error in the test output.
    std::string finishedJob() {
        std::string error;
        EXPECT_TRUE(waitUntil([&] {
            const auto jobs = queue.snapshot(pane->session().ownerId());
            return !jobs.empty() && isFinished(jobs.back().state);
        }));
        // Taken again because the lambda's snapshot is local to it. It can still be empty here,
        // since a timed out EXPECT does not stop the function.
        const auto jobs = queue.snapshot(pane->session().ownerId());
        return jobs.empty() ? "no job" : jobs.back().state == TransferState::Done ? "" : jobs.back().error;
    }

    ScopedHome home;
    // Set for the whole fixture. The tests add an OVRIN_UITEST_PICK_ variable next to it to give
    // the answer of a file dialog.
    ScopedEnv uiTest{"OVRIN_UITEST", "1"};
    TempDir dir{"ovrin-sftp-filelist"};
    TempDir remote{"ovrin-filelist-remote"};
    TempDir local{"ovrin-filelist-local"};
    EventBus bus;
    CommandRegistry commands;
    ConnectionDb connections{(dir.path() / "connections.db").string()};
    InMemoryCredentialStore credentials;
    SettingsManager settings{(dir.path() / "settings.json").string(), &bus};
    TransferQueue queue{2};
    std::vector<uint64_t> retired;
    lumo::Context context;
    // Declared last so that it is destroyed before the members it refers to, even without the
    // reset in TearDown.
    std::unique_ptr<SftpPaneContent> pane;
};

TEST_F(SftpFileListTest, RenameCommitsOnTheServerAndAFailureBecomesTheStatusMessage) {
    const int i = indexOf(*pane, "notes.txt");
    ASSERT_GE(i, 0);
    Probe::renameIndex(*pane) = i;
    Probe::commitRename(*pane, i, "renamed.txt");
    // Checked before finishWork: the field closes at the commit and does not wait for the server's
    // answer.
    EXPECT_EQ(Probe::renameIndex(*pane), -1);
    ASSERT_TRUE(finishWork(*pane));
    EXPECT_EQ(Probe::statusMessage(*pane), "");
    EXPECT_TRUE(fs::exists(remote.path() / "renamed.txt"));
    EXPECT_FALSE(fs::exists(remote.path() / "notes.txt"));
    EXPECT_GE(indexOf(*pane, "renamed.txt"), 0) << "the listing was refreshed";

    // An unchanged or empty name only closes the field.
    const int j = indexOf(*pane, "renamed.txt");
    // Closing the field must raise the revision even though no rename takes place.
    const uint64_t revision = Probe::revision(*pane);
    Probe::renameIndex(*pane) = j;
    Probe::commitRename(*pane, j, "");
    Probe::commitRename(*pane, j, "renamed.txt");
    EXPECT_EQ(Probe::renameIndex(*pane), -1);
    EXPECT_GT(Probe::revision(*pane), revision);
    EXPECT_TRUE(fs::exists(remote.path() / "renamed.txt"));

    // A name that would leave the folder is refused before anything is sent.
    for (const char* name : {"no-such-dir/x.txt", "../x.txt", ".."}) {
        // Cleared for each name, otherwise the message left by the previous one would satisfy the
        // check.
        Probe::statusMessage(*pane).clear();
        Probe::commitRename(*pane, j, name);
        EXPECT_EQ(Probe::statusMessage(*pane), kBadNameMessage) << name;
    }
    EXPECT_TRUE(fs::exists(remote.path() / "renamed.txt"));
    EXPECT_FALSE(fs::exists(remote.path().parent_path() / "x.txt"));

    // The server's refusal becomes the status message.
    fs::remove(remote.path() / "renamed.txt");
    // The file was removed on disk without a refresh, so index j still points at the old entry.
    // The new name passes the local check and the failure comes from the server.
    Probe::commitRename(*pane, j, "other.txt");
    ASSERT_TRUE(finishWork(*pane));
    EXPECT_TRUE(Probe::statusMessage(*pane).starts_with("Rename failed: ")) << Probe::statusMessage(*pane);
}

TEST_F(SftpFileListTest, DownloadWritesWhereTheSaveDialogSaysAndACancelStartsNothing) {
    const int i = indexOf(*pane, "notes.txt");
    ASSERT_GE(i, 0);
    {
        // With the variable unset the dialog counts as cancelled. The block ends the override
        // before the next one is set.
        ScopedEnv cancel{"OVRIN_UITEST_PICK_SAVE", std::nullopt};
        Probe::downloadEntry(*pane, i);
        EXPECT_TRUE(queue.snapshot(pane->session().ownerId()).empty());
    }
    // The local name differs from the remote one, so the check fails if the pane saves under the
    // entry's own name instead of the dialog's answer.
    const fs::path target = local.path() / "copy.txt";
    ScopedEnv pick{"OVRIN_UITEST_PICK_SAVE", target.string()};
    Probe::downloadEntry(*pane, i);
    EXPECT_EQ(finishedJob(), "");
    EXPECT_EQ(test::readFile(target), "remote notes\n");
}

TEST_F(SftpFileListTest, UploadAsksBeforeReplacingAnExistingRemoteFile) {
    test::writeFile(local.path() / "notes.txt", "local notes\n");
    test::writeFile(local.path() / "fresh.txt", "fresh\n");
    {
        ScopedEnv pick{"OVRIN_UITEST_PICK_FILES", (local.path() / "fresh.txt").string()};
        Probe::uploadLocalFile(*pane);
        ASSERT_TRUE(finishWork(*pane));
        EXPECT_EQ(finishedJob(), "");
        EXPECT_EQ(test::readFile(remote.path() / "fresh.txt"), "fresh\n");
    }
    // Finished jobs stay in the snapshot, so the test compares counts; the list is not empty after
    // the first upload.
    const size_t jobs = queue.snapshot(pane->session().ownerId()).size();
    ScopedEnv pick{"OVRIN_UITEST_PICK_FILES", (local.path() / "notes.txt").string()};
    Probe::uploadLocalFile(*pane);
    ASSERT_TRUE(finishWork(*pane));
    lumo::Overlay* ask = Probe::currentOverlay(*pane);
    ASSERT_NE(ask, nullptr) << "the pane asks first";
    EXPECT_EQ(queue.snapshot(pane->session().ownerId()).size(), jobs) << "nothing is queued before the answer";
    EXPECT_EQ(test::readFile(remote.path() / "notes.txt"), "remote notes\n");

    // "Replace" is the last button of the question.
    std::vector<lumo::Widget*> buttons;
    // A std::function, because the lambda has to call itself. It visits a widget before its
    // children, so the buttons are collected in tree order and the indices below are stable.
    std::function<void(lumo::Widget&)> collect = [&](lumo::Widget& w) {
        if (w.role() == lumo::RoleButton) buttons.push_back(&w);
        for (auto& c : w.children) collect(*c);
    };
    collect(*ask);
    ASSERT_EQ(buttons.size(), 2u);
    EXPECT_EQ(buttons[0]->text(), "Cancel");
    EXPECT_EQ(buttons[1]->text(), "Replace");
    buttons[1]->onClick();
    EXPECT_EQ(finishedJob(), "");
    EXPECT_EQ(test::readFile(remote.path() / "notes.txt"), "local notes\n");

    // A new file name is not asked about, even when the listing is stale.
    test::writeFile(remote.path() / "late.txt", "server side\n");
    test::writeFile(local.path() / "late.txt", "ours\n");
    // Forgets the answered question, so a non-null overlay at the end can only come from this
    // upload.
    Probe::currentOverlay(*pane) = nullptr;
    ScopedEnv late{"OVRIN_UITEST_PICK_FILES", (local.path() / "late.txt").string()};
    Probe::uploadLocalFile(*pane);
    // Read before finishWork, while the check on the server is still under way.
    EXPECT_EQ(pane->workText(), "Checking \u201Clate.txt\u201D\u2026");
    ASSERT_TRUE(finishWork(*pane));
    EXPECT_NE(Probe::currentOverlay(*pane), nullptr) << "the server is asked, not only the listing";
}

TEST_F(SftpFileListTest, FolderDownloadGoesIntoTheChosenFolderUnderTheEntrysName) {
    const int i = indexOf(*pane, "logs");
    ASSERT_GE(i, 0);
    // The dialog's answer is the parent folder: picking local must give local/logs/a.log, not
    // local/a.log.
    ScopedEnv pick{"OVRIN_UITEST_PICK_FOLDER", local.path().string()};
    Probe::downloadFolder(*pane, i);
    ASSERT_TRUE(waitUntil([&] { return fs::exists(local.path() / "logs" / "a.log"); }));
    EXPECT_EQ(test::readFile(local.path() / "logs" / "a.log"), "alpha");
}

TEST_F(SftpFileListTest, MenusOfferTheirItemsByWhatWasClicked) {
    Probe::openFileMenu(*pane, indexOf(*pane, "logs"), 10, 10);
    EXPECT_EQ(topMenuLabels(context), (std::vector<std::string>{"Open", "Download Folder\u2026", "Rename", "New Folder",
                                                                "Permissions\u2026", "Delete"}));
    // The Context owns the layers, so the pane's overlay pointer is reset along with them; it
    // could otherwise still refer to a menu that is gone.
    context.clearLayers();
    Probe::currentOverlay(*pane) = nullptr;
    Probe::openFileMenu(*pane, indexOf(*pane, "notes.txt"), 10, 10);
    EXPECT_EQ(Probe::menuTargetIndex(*pane), indexOf(*pane, "notes.txt"));
    EXPECT_EQ(topMenuLabels(context),
              (std::vector<std::string>{"Download\u2026", "View", "Open in Editor", "Rename", "New Folder",
                                        "Permissions\u2026", "Delete"}));
    context.clearLayers();
    Probe::currentOverlay(*pane) = nullptr;
    Probe::openEmptyAreaMenu(*pane, 10, 10);
    EXPECT_EQ(topMenuLabels(context),
              (std::vector<std::string>{"Upload\u2026", "New Folder", "Show Hidden Files", "Up"}));
    context.clearLayers();
    Probe::currentOverlay(*pane) = nullptr;
    // The callback is what brings in "Close Pane", which the previous menu did not offer. Moving
    // to "/" takes "Up" away at the same time.
    pane->setOnClosePane([] {});
    pane->restorePath("/");
    ASSERT_TRUE(finishWork(*pane));
    Probe::openEmptyAreaMenu(*pane, 10, 10);
    EXPECT_EQ(topMenuLabels(context), (std::vector<std::string>{"Upload\u2026", "New Folder", "Show Hidden Files",
                                                                "Close Pane"}))
        << "no Up at the root";
    context.clearLayers();
    Probe::currentOverlay(*pane) = nullptr;
}

TEST_F(SftpFileListTest, TheSceneListsEveryEntryAndARenameRowBecomesAField) {
    auto root = lumo::makeBox();
    Probe::buildConnectedScene(*pane, *root);
    std::vector<std::string> names;
    bool status = false;
    // Rows are collected in tree order, so the comparison below also checks that logs comes before
    // notes.txt.
    std::function<void(lumo::Widget&)> walk = [&](lumo::Widget& w) {
        if (auto* row = dynamic_cast<FileRow*>(&w)) names.push_back(row->name);
        status = status || dynamic_cast<SftpStatus*>(&w) != nullptr;
        for (auto& c : w.children) walk(*c);
    };
    walk(*root);
    EXPECT_EQ(names, (std::vector<std::string>{"logs", "notes.txt"}));
    EXPECT_TRUE(status);
    EXPECT_EQ(Probe::renameField(*pane), nullptr);

    // The index has to be set before the list is built, because the build decides which row
    // becomes the field.
    Probe::renameIndex(*pane) = indexOf(*pane, "notes.txt");
    auto again = lumo::makeBox();
    Probe::buildFileList(*pane, *again);
    ASSERT_NE(Probe::renameField(*pane), nullptr);
    EXPECT_EQ(Probe::renameField(*pane)->value(), "notes.txt");
    Probe::renameField(*pane)->onKey(lumo::KeyEscape, false, false, false);
    EXPECT_EQ(Probe::renameIndex(*pane), -1);
}

TEST_F(SftpFileListTest, PermissionsKeepTheSpecialBitsForTheEditor) {
    fs::create_directories(remote.path() / "shared");
    // 02775 is setgid (02000) plus rwxrwxr-x. It is set by chmod because the mode given at
    // creation is subject to the umask. The refresh below is needed for the listing to pick it up.
    ASSERT_EQ(::chmod((remote.path() / "shared").c_str(), 02775), 0);
    Probe::browse(*pane, SftpStep::Refresh);
    ASSERT_TRUE(finishWork(*pane));
    const int i = indexOf(*pane, "shared");
    ASSERT_GE(i, 0);
    Probe::openFileMenu(*pane, i, 10, 10);
    auto* menu = dynamic_cast<lumo::Menu*>(context.layers().back().get());
    ASSERT_NE(menu, nullptr);
    for (const auto& child : menu->items->children)
        if (auto* item = dynamic_cast<lumo::MenuItem*>(child.get()); item && item->label == "Permissions\u2026")
            item->action();
    // The menu item only stores the mode and raises a pending flag. A mask of 0777 on the way
    // would leave 0775 here and lose setgid.
    EXPECT_EQ(Probe::permissionMode(*pane), 02775);
    EXPECT_TRUE(Probe::openPermissionsPending(*pane));
    context.clearLayers();
    Probe::currentOverlay(*pane) = nullptr;
}

} // namespace
} // namespace ovrin::test
