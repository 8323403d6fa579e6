// The SFTP pane's lifecycle against the real server: connecting inside connectProfile, the password prompt's round
// trip, a restored folder before and after the connection, the scene signature, title and status line, and the
// transfers it cancels when it closes.
#include "sftp/ui/SftpPaneContent.h"

#include "app/EventBus.h"
#include "app/commands/CommandRegistry.h"
#include "app/settings/SettingsCatalogue.h"
#include "app/settings/SettingsManager.h"
#include "connections/ConnectionDb.h"
#include "connections/InMemoryCredentialStore.h"
#include "lumo/Context.h"
#include "sftp/browser/SftpBrowserModel.h"
#include "sftp/transfer/TransferQueue.h"
#include "sftp/transfer/TransportRegistry.h"
#include "tests/sftp/ui/ScriptedTransport.h"
#include "tests/sftp/ui/SftpPaneProbe.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/SshTestHome.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace ovrin::test {
namespace {

namespace fs = std::filesystem;
using Probe = SftpPaneProbe;
using Status = SftpSession::ConnectStatus;

class SftpPaneTest : public SshdTest {
protected:
    void SetUp() override {
        SshdTest::SetUp();
        if (HasFatalFailure()) return;
        settings.addSection(makeSftpSettings());
    }
    SshdServer::Options options() const override {
        SshdServer::Options o;
        o.passwordAuth = true;
        return o;
    }
    std::unique_ptr<SftpPaneContent> makePane() {
        return std::make_unique<SftpPaneContent>(7, connections, commands, settings, &credentials, &queue,
                                                 &retired);
    }
    // The pane's update runs only once it has a Context, as in a built tab.
    void attach(SftpPaneContent& pane) { Probe::context(pane) = &context; }
    bool needPasswordUser() {
        std::string error;
        if (SshdServer::ensurePasswordUser(SshdServer::kPasswordUser, SshdServer::kPassword, error)) return true;
        ADD_FAILURE() << error;
        return false;
    }

    ScopedHome home;
    TempDir dir{"ovrin-sftp-pane"};
    EventBus bus;
    CommandRegistry commands;
    ConnectionDb connections{(dir.path() / "connections.db").string()};
    InMemoryCredentialStore credentials;
    SettingsManager settings{(dir.path() / "settings.json").string(), &bus};
    TransferQueue queue{1};
    std::vector<uint64_t> retired;
    lumo::Context context;
};

TEST_F(SftpPaneTest, AKeyProfileConnectsInsideConnectProfile) {
    const int id = connections.createProfile(keyProfile(*server, "web"));
    auto pane = makePane();
    EXPECT_EQ(pane->kind(), IPaneContent::Sftp);
    EXPECT_EQ(pane->paneId(), 7u);
    EXPECT_EQ(pane->profileId(), -1);
    EXPECT_EQ(pane->title(), "SFTP (connecting...)");
    EXPECT_EQ(pane->sceneSignature(), "disconnected#0");
    EXPECT_EQ(pane->buildStatus(), "");

    pane->connectProfile(id);
    ASSERT_TRUE(pane->isConnected()) << pane->session().lastError();
    EXPECT_TRUE(pane->isActive());
    EXPECT_EQ(pane->profileId(), id);
    EXPECT_EQ(pane->title(), "web");
    const std::string home = pane->currentPath();
    EXPECT_FALSE(home.empty());
    const SftpBrowserModel& browser = *pane->session().browser();
    EXPECT_EQ(pane->sceneSignature(), "v" + std::to_string(browser.revision()) + "r-1||#1");
    int dirs = 0, files = 0;
    for (const auto& e : browser.entries()) (e.isDir ? dirs : files)++;
    EXPECT_EQ(pane->buildStatus(), "web  |  " + home + "  |  " + std::to_string(dirs) + " dirs, " +
                                       std::to_string(files) + " files");
    EXPECT_FALSE(Probe::openPasswordPromptPending(*pane));

    // A scene built now is current; marking it stale changes the signature.
    const std::string before = pane->sceneSignature();
    pane->markStale();
    EXPECT_NE(pane->sceneSignature(), before);
    EXPECT_FALSE(Probe::sceneCurrent(*pane));
}

// After "Disconnect" nothing connects by itself: the pane says so and offers "Connect", which brings it back.
TEST_F(SftpPaneTest, ADisconnectedPaneSaysSoAndConnectsAgainOnItsButton) {
    const int id = connections.createProfile(keyProfile(*server, "web"));
    auto pane = makePane();
    attach(*pane);
    pane->connectProfile(id);
    ASSERT_TRUE(pane->isConnected()) << pane->session().lastError();
    auto connected = Probe::buildScene(*pane);
    ASSERT_NE(findButton(*connected, "Disconnect"), nullptr);
    findButton(*connected, "Disconnect")->action();
    EXPECT_FALSE(pane->isConnected());
    EXPECT_EQ(pane->title(), "web (disconnected)");

    auto offline = Probe::buildScene(*pane);
    lumo::Button* connect = findButton(*offline, "Connect");
    ASSERT_NE(connect, nullptr);
    connect->action();
    EXPECT_TRUE(pane->isConnected()) << pane->session().lastError();
    EXPECT_EQ(pane->title(), "web");
}

TEST_F(SftpPaneTest, AFailedConnectNamesItsErrorInTitleAndSignature) {
    ConnectionProfile gone = keyProfile(*server, "gone");
    gone.port = 1;
    const int id = connections.createProfile(gone);
    auto pane = makePane();
    pane->connectProfile(id);
    EXPECT_FALSE(pane->isConnected());
    EXPECT_FALSE(pane->isActive());
    const std::string error = pane->session().lastError();
    ASSERT_FALSE(error.empty());
    EXPECT_EQ(pane->title(), "gone (disconnected)");
    EXPECT_EQ(pane->sceneSignature(), "error:" + error + "#1");
    EXPECT_FALSE(Probe::openPasswordPromptPending(*pane));

    // The dialog opens once per error.
    attach(*pane);
    pane->update();
    EXPECT_TRUE(Probe::errorDialogShown(*pane));
}

TEST_F(SftpPaneTest, ThePasswordPromptRetriesUntilTheRightPasswordAndSavesIt) {
    if (!needPasswordUser()) return;
    const int id = connections.createProfile(passwordProfile(*server, "pw"));
    auto pane = makePane();
    attach(*pane);
    pane->connectProfile(id);
    EXPECT_FALSE(pane->isConnected());
    ASSERT_TRUE(Probe::openPasswordPromptPending(*pane));
    EXPECT_EQ(Probe::passwordProfileId(*pane), id);
    EXPECT_EQ(Probe::promptMessage(*pane), "");
    pane->update();
    EXPECT_FALSE(Probe::openPasswordPromptPending(*pane));

    Probe::typedPassword(*pane) = "wrong";
    Probe::passwordSubmitted(*pane) = true;
    pane->update();
    EXPECT_FALSE(pane->isConnected());
    EXPECT_EQ(Probe::promptMessage(*pane), "Incorrect password. Try again.");
    EXPECT_EQ(Probe::passwordProfileId(*pane), id);
    EXPECT_EQ(Probe::typedPassword(*pane), "");

    Probe::typedPassword(*pane) = SshdServer::kPassword;
    Probe::savePasswordChoice(*pane) = true;
    Probe::passwordSubmitted(*pane) = true;
    pane->update();
    ASSERT_TRUE(pane->isConnected()) << pane->session().lastError();
    EXPECT_EQ(Probe::passwordProfileId(*pane), -1);

    // Saved: a second pane connects without asking, and a rejected saved password says so.
    auto again = makePane();
    again->connectProfile(id);
    EXPECT_TRUE(again->isConnected()) << again->session().lastError();
    auto profile = connections.getProfile(id);
    ASSERT_TRUE(profile);
    ASSERT_TRUE(credentials.store(profile->credentialRef, "stale"));
    auto third = makePane();
    third->connectProfile(id);
    EXPECT_FALSE(third->isConnected());
    EXPECT_EQ(Probe::promptMessage(*third), "The saved password was rejected. Try again.");
}

TEST_F(SftpPaneTest, ARestoredFolderWaitsForTheConnectionAndAMissingOneIsLogged) {
    const int id = connections.createProfile(keyProfile(*server, "web"));
    TempDir remote{"ovrin-pane-remote"};
    fs::create_directories(remote.path() / "srv");
    auto pane = makePane();
    pane->restorePath("");
    EXPECT_EQ(Probe::pendingRestorePath(*pane), "");
    pane->restorePath((remote.path() / "srv").string());
    EXPECT_EQ(Probe::pendingRestorePath(*pane), (remote.path() / "srv").string());
    pane->connectProfile(id);
    ASSERT_TRUE(pane->isConnected()) << pane->session().lastError();
    EXPECT_EQ(pane->currentPath(), (remote.path() / "srv").string());
    EXPECT_EQ(Probe::pendingRestorePath(*pane), "");

    CapturedLog log;
    const std::string missing = (remote.path() / "gone").string();
    pane->restorePath(missing);
    EXPECT_EQ(pane->currentPath(), (remote.path() / "srv").string());
    EXPECT_EQ(log.count(spdlog::level::info, "SFTP: restored path '" + missing + "' unavailable, staying at " +
                                                 (remote.path() / "srv").string()),
              1);
}

TEST_F(SftpPaneTest, ADirectoryChangeClearsTheSelectionAndAnArmedRenameStartsLater) {
    const int id = connections.createProfile(keyProfile(*server, "web"));
    TempDir remote{"ovrin-pane-remote"};
    fs::create_directories(remote.path() / "a");
    test::writeFile(remote.path() / "a" / "one.txt", "1");
    auto pane = makePane();
    attach(*pane);
    pane->connectProfile(id);
    ASSERT_TRUE(pane->isConnected()) << pane->session().lastError();
    pane->restorePath((remote.path() / "a").string());
    Probe::selectedIndex(*pane) = 0;
    pane->update();
    EXPECT_EQ(Probe::selectedIndex(*pane), -1) << "a new folder starts without a selection";

    Probe::selectedIndex(*pane) = 0;
    Probe::pendingRenameIndex(*pane) = 0;
    Probe::pendingRenameClickTime(*pane) = static_cast<float>(SftpPaneContent::clockSeconds());
    pane->update();
    EXPECT_EQ(Probe::renameIndex(*pane), -1) << "not before 0.35 s";
    Probe::pendingRenameClickTime(*pane) -= 0.5f;
    const uint64_t revision = Probe::revision(*pane);
    pane->update();
    EXPECT_EQ(Probe::renameIndex(*pane), 0);
    EXPECT_EQ(Probe::pendingRenameIndex(*pane), -1);
    EXPECT_TRUE(Probe::focusRenamePending(*pane));
    EXPECT_EQ(Probe::revision(*pane), revision + 1);

    Probe::pendingRenameIndex(*pane) = 5;  // beyond the one entry
    pane->update();
    EXPECT_EQ(Probe::pendingRenameIndex(*pane), -1);
}

TEST_F(SftpPaneTest, ReleasingAnImageHandsItsTextureToTheRetiredList) {
    auto pane = makePane();
    Probe::imageTexture(*pane) = 42;
    Probe::imagePixels(*pane).assign(16, 0xff);
    Probe::imageWidth(*pane) = Probe::imageHeight(*pane) = 2;
    pane->releaseImage();
    EXPECT_EQ(retired, std::vector<uint64_t>{42});
    EXPECT_EQ(Probe::imageTexture(*pane), 0u);
    EXPECT_TRUE(Probe::imagePixels(*pane).empty());
    EXPECT_EQ(Probe::imageWidth(*pane), 0);
    pane.reset();
    EXPECT_EQ(retired.size(), 1u) << "nothing more to retire at destruction";
}

// Two of the pane's downloads wait behind another owner's job on the only worker.
TEST_F(SftpPaneTest, ClosingCancelsThePanesQueuedTransfersAndCountsThemInTheStatusLine) {
    Script script;
    registerTransportFactory("scripted-pane", [&script](const TransportSpec&, const std::shared_ptr<CancelToken>&) {
        return std::unique_ptr<ITransferTransport>(std::make_unique<ScriptedTransport>(script));
    });
    TransportSpec spec;
    spec.kind = "scripted-pane";
    spec.key = "scripted-pane:1";
    const int id = connections.createProfile(keyProfile(*server, "web"));
    auto pane = makePane();
    pane->connectProfile(id);
    ASSERT_TRUE(pane->isConnected()) << pane->session().lastError();

    queue.enqueueDownload(spec, TransferQueue::nextOwnerId(), "/other", (dir.path() / "other").string(), 10, false, 0);
    {
        std::unique_lock lock(script.mutex);
        ASSERT_TRUE(script.changed.wait_for(lock, std::chrono::seconds(60), [&] { return script.held != nullptr; }));
    }
    const unsigned owner = pane->session().ownerId();
    queue.enqueueDownload(spec, owner, "/a", (dir.path() / "a").string(), 100, false, 0);
    queue.enqueueDownload(spec, owner, "/b", (dir.path() / "b").string(), 300, false, 0);
    EXPECT_NE(pane->buildStatus().find("   \u2022   Transfers: 0 active, 2 queued / 2 (0%)"), std::string::npos)
        << pane->buildStatus();

    pane->session().disconnect();
    EXPECT_TRUE(pane->isActive()) << "queued transfers keep a disconnected pane busy";
    EXPECT_EQ(pane->title(), "web (connecting...)");

    CapturedLog log;
    pane->cancelPendingTransfers();
    EXPECT_EQ(log.count(spdlog::level::info, "SFTP: cancelled 2 pending transfer(s) for 'web'"), 1);
    EXPECT_FALSE(pane->isActive());
    pane->cancelPendingTransfers();
    EXPECT_EQ(log.count(spdlog::level::info, "SFTP: cancelled"), 1) << "nothing left to cancel, nothing logged";
    {
        std::lock_guard lock(script.mutex);
        script.release = true;
    }
    script.changed.notify_all();
    registerTransportFactory("scripted-pane", {});
}

} // namespace
} // namespace ovrin::test
