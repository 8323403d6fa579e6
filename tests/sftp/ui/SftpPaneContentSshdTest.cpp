// The SFTP pane's lifecycle against the real server: connecting on the session's worker, the password prompt's
// round trip, a restored folder before and after the connection, the scene signature, title and status line, the
// transfers it cancels when it closes, and a server that stops answering without holding the UI thread.
#include "sftp/ui/SftpPaneContent.h"

#include "app/EventBus.h"
#include "app/commands/CommandRegistry.h"
#include "app/settings/SettingsCatalogue.h"
#include "app/settings/SettingsManager.h"
#include "connections/ConnectionDb.h"
#include "connections/InMemoryCredentialStore.h"
#include "lumo/Context.h"
#include "lumo/controls/Overlay.h"
#include "lumo/controls/Paragraph.h"
#include "lumo/text/TextField.h"
#include "terminal/tabs/TabHostContext.h"
#include "sftp/browser/SftpBrowserModel.h"
#include "sftp/remotefs/RemoteFsWorker.h"
#include "sftp/transfer/TransferQueue.h"
#include "sftp/transfer/TransportRegistry.h"
#include "tests/sftp/ui/ScriptedTransport.h"
#include "tests/sftp/ui/SftpPaneProbe.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/SilentPeer.h"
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
using namespace std::chrono_literals;

// Runs `call` and tells whether it came back at once, as a UI-thread call must.
template <class Call>
bool atOnce(Call&& call) {
    const auto start = std::chrono::steady_clock::now();
    call();
    return std::chrono::steady_clock::now() - start < 300ms;
}

bool holdsParagraph(lumo::Widget& root, const std::string& text) {
    if (auto* p = dynamic_cast<lumo::Paragraph*>(&root); p && p->label == text) return true;
    for (auto& child : root.children)
        if (holdsParagraph(*child, text)) return true;
    return false;
}

class SftpPaneTest : public SshdTest {
protected:
    void SetUp() override {
        SshdTest::SetUp();
        if (HasFatalFailure()) return;
        settings.addSection(makeSftpSettings());
    }
    // Every pane of the test is gone by now; the threads its connections ran on end without waiting on a server.
    void TearDown() override {
        EXPECT_TRUE(remotefs::waitForWorkerThreads(10000));
        SshdTest::TearDown();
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

TEST_F(SftpPaneTest, AKeyProfileConnectsOnTheWorkerAndTheFirstResultShowsTheListing) {
    const int id = connections.createProfile(keyProfile(*server, "web"));
    auto pane = makePane();
    EXPECT_EQ(pane->kind(), IPaneContent::Sftp);
    EXPECT_EQ(pane->paneId(), 7u);
    EXPECT_EQ(pane->profileId(), -1);
    EXPECT_EQ(pane->title(), "SFTP (connecting...)");
    EXPECT_EQ(pane->sceneSignature(), "disconnected#0");
    EXPECT_EQ(pane->buildStatus(), "");

    pane->connectProfile(id);
    EXPECT_EQ(pane->sceneSignature(), "connecting#" + std::to_string(Probe::revision(*pane)));
    EXPECT_TRUE(pane->isActive()) << "a pane that connects is live";
    ASSERT_TRUE(finishWork(*pane));
    ASSERT_TRUE(pane->isConnected()) << pane->session().lastError();
    EXPECT_TRUE(pane->isActive());
    EXPECT_EQ(pane->profileId(), id);
    EXPECT_EQ(pane->title(), "web");
    const std::string home = pane->currentPath();
    EXPECT_FALSE(home.empty());
    const SftpBrowserModel& browser = *pane->session().browser();
    EXPECT_EQ(pane->sceneSignature(),
              "v" + std::to_string(browser.revision()) + "r-1||#" + std::to_string(Probe::revision(*pane)));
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
    ASSERT_TRUE(finishWork(*pane));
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
    ASSERT_TRUE(finishWork(*pane));
    EXPECT_TRUE(pane->isConnected()) << pane->session().lastError();
    EXPECT_EQ(pane->title(), "web");
}

TEST_F(SftpPaneTest, AFailedConnectNamesItsErrorInTitleAndSignature) {
    ConnectionProfile gone = keyProfile(*server, "gone");
    gone.port = 1;
    const int id = connections.createProfile(gone);
    auto pane = makePane();
    pane->connectProfile(id);
    ASSERT_TRUE(finishWork(*pane));
    EXPECT_FALSE(pane->isConnected());
    EXPECT_FALSE(pane->isActive());
    const std::string error = pane->session().lastError();
    ASSERT_FALSE(error.empty());
    EXPECT_EQ(pane->title(), "gone (disconnected)");
    EXPECT_EQ(pane->sceneSignature(), "error:" + error + "#" + std::to_string(Probe::revision(*pane)));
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
    ASSERT_TRUE(finishWork(*pane));
    EXPECT_FALSE(pane->isConnected());
    ASSERT_TRUE(Probe::openPasswordPromptPending(*pane));
    EXPECT_EQ(Probe::passwordProfileId(*pane), id);
    EXPECT_EQ(Probe::promptMessage(*pane), "");
    pane->update();
    EXPECT_FALSE(Probe::openPasswordPromptPending(*pane));

    Probe::typedPassword(*pane) = "wrong";
    Probe::passwordSubmitted(*pane) = true;
    pane->update();
    EXPECT_EQ(Probe::typedPassword(*pane), "");
    ASSERT_TRUE(finishWork(*pane));
    EXPECT_FALSE(pane->isConnected());
    EXPECT_EQ(Probe::promptMessage(*pane), "Incorrect password. Try again.");
    EXPECT_EQ(Probe::passwordProfileId(*pane), id);
    EXPECT_EQ(Probe::typedPassword(*pane), "");

    Probe::typedPassword(*pane) = SshdServer::kPassword;
    Probe::savePasswordChoice(*pane) = true;
    Probe::passwordSubmitted(*pane) = true;
    pane->update();
    ASSERT_TRUE(finishWork(*pane));
    ASSERT_TRUE(pane->isConnected()) << pane->session().lastError();
    EXPECT_EQ(Probe::passwordProfileId(*pane), -1);

    // Saved: a second pane connects without asking, and a rejected saved password says so.
    auto again = makePane();
    again->connectProfile(id);
    ASSERT_TRUE(finishWork(*again));
    EXPECT_TRUE(again->isConnected()) << again->session().lastError();
    auto profile = connections.getProfile(id);
    ASSERT_TRUE(profile);
    ASSERT_TRUE(credentials.store(profile->credentialRef, "stale"));
    auto third = makePane();
    third->connectProfile(id);
    ASSERT_TRUE(finishWork(*third));
    EXPECT_FALSE(third->isConnected());
    EXPECT_EQ(Probe::promptMessage(*third), "The saved password was rejected. Try again.");
}

// The prompt's line when the agent could not log in.
constexpr const char* kNoAgent = "SSH agent not found. Is your agent running? Enter the server's password to log in.";

// Hands the open prompt a password as its Connect does, with the box as given, and lets the pane try it.
void submitPassword(SftpPaneContent& pane, bool save) {
    Probe::typedPassword(pane) = SshdServer::kPassword;
    Probe::savePasswordChoice(pane) = save;
    Probe::passwordSubmitted(pane) = true;
    pane.update();
    ASSERT_TRUE(finishWork(pane));
}

// A host imported without a key file (the agent's profile) and no agent running: the pane asks for the server's
// password, saying why, where it used to end in an error; the typed password connects, and kept ("Save this
// password") it is what the profile logs in with, announced to whoever shows profiles, so the next pane asks nothing.
// A kept password the server later refuses asks once more, with the box ticked to replace it.
TEST_F(SftpPaneTest, AnAgentProfileWithoutAnAgentAsksForThePasswordAndAKeptOneIsUsedFromThenOn) {
    if (!needPasswordUser()) return;
    ScopedEnv noAgent("SSH_AUTH_SOCK", std::nullopt);
    ConnectionProfile imported = passwordProfile(*server, "imported");
    imported.authMethod = "agent";
    const int id = connections.createProfile(imported);
    std::vector<int> changed;
    auto pane = makePane();
    pane->setOnProfileChanged([&](int profileId) { changed.push_back(profileId); });
    attach(*pane);
    pane->connectProfile(id);
    ASSERT_TRUE(finishWork(*pane));
    ASSERT_TRUE(Probe::openPasswordPromptPending(*pane)) << pane->session().lastError();
    EXPECT_EQ(pane->session().lastError(), "");
    EXPECT_EQ(Probe::promptMessage(*pane), kNoAgent);
    EXPECT_FALSE(Probe::savePasswordChoice(*pane));
    pane->update();
    ASSERT_TRUE(Probe::passwordPrompt(*pane).isOpen());
    EXPECT_EQ(Probe::passwordPrompt(*pane).state->error->label, kNoAgent);
    EXPECT_FALSE(Probe::errorDialogShown(*pane)) << "a question, not a dead end";

    ASSERT_NO_FATAL_FAILURE(submitPassword(*pane, true));
    ASSERT_TRUE(pane->isConnected()) << pane->session().lastError();
    EXPECT_EQ(connections.getProfile(id)->authMethod, "password");
    EXPECT_EQ(changed, std::vector<int>{id});

    auto again = makePane();
    again->connectProfile(id);
    ASSERT_TRUE(finishWork(*again));
    EXPECT_TRUE(again->isConnected()) << again->session().lastError();
    EXPECT_FALSE(Probe::openPasswordPromptPending(*again));

    ASSERT_TRUE(credentials.store(connections.getProfile(id)->credentialRef, "stale"));
    auto refused = makePane();
    refused->connectProfile(id);
    ASSERT_TRUE(finishWork(*refused));
    EXPECT_EQ(Probe::promptMessage(*refused), "The saved password was rejected. Try again.");
    EXPECT_TRUE(Probe::savePasswordChoice(*refused)) << "the typed password is to replace the kept one";
}

// The jump host is the fixture's server (127.0.0.1); the target listens on 127.0.0.2. Both take passwords.
class SftpPaneJumpTest : public SftpPaneTest {
protected:
    void SetUp() override {
        SftpPaneTest::SetUp();
        if (HasFatalFailure()) return;
        std::string error;
        SshdServer::Options o = options();
        o.listenAddress = "127.0.0.2";
        targetServer = SshdServer::start(o, error);
        ASSERT_TRUE(targetServer) << error;
    }
    std::unique_ptr<SshdServer> targetServer;
};

// Both hops on the agent, none running: the jump host's password is asked first. Once it has logged in, the
// target's is a question of its own (a new prompt naming the target and why, not "Incorrect password"), and each
// password kept with its box is the one its own profile logs in with.
TEST_F(SftpPaneJumpTest, EachHopWhoseAgentCannotLogInIsAskedOnceAndKeepsItsOwnPassword) {
    if (!needPasswordUser()) return;
    ScopedEnv noAgent("SSH_AUTH_SOCK", std::nullopt);
    ConnectionProfile bastion = passwordProfile(*server, "bastion");
    bastion.authMethod = "agent";
    const int jumpId = connections.createProfile(bastion);
    ConnectionProfile inner = passwordProfile(*targetServer, "inner");
    inner.authMethod = "agent";
    inner.jumpHostId = jumpId;
    const int id = connections.createProfile(inner);
    const std::string user = SshdServer::kPasswordUser;
    std::vector<int> changed;
    auto pane = makePane();
    pane->setOnProfileChanged([&](int profileId) { changed.push_back(profileId); });
    attach(*pane);

    pane->connectProfile(id);
    ASSERT_TRUE(finishWork(*pane));
    ASSERT_TRUE(Probe::openPasswordPromptPending(*pane)) << pane->session().lastError();
    EXPECT_EQ(pane->session().passwordPromptTarget(), user + "@" + server->host() + " (jump host bastion)");
    EXPECT_EQ(Probe::promptMessage(*pane), kNoAgent);
    pane->update();
    const auto first = Probe::passwordPrompt(*pane).state;
    ASSERT_NO_FATAL_FAILURE(submitPassword(*pane, true));

    EXPECT_FALSE(pane->isConnected());
    EXPECT_EQ(pane->session().passwordPromptTarget(), user + "@" + targetServer->host());
    EXPECT_EQ(Probe::promptMessage(*pane), kNoAgent);
    EXPECT_FALSE(Probe::savePasswordChoice(*pane)) << "the target's box starts as any first question's";
    EXPECT_EQ(connections.getProfile(jumpId)->authMethod, "password") << "it logged in, so it was kept";
    EXPECT_EQ(connections.getProfile(id)->authMethod, "agent");
    EXPECT_EQ(changed, std::vector<int>{jumpId});
    ASSERT_TRUE(Probe::openPasswordPromptPending(*pane));
    pane->update();
    ASSERT_TRUE(Probe::passwordPrompt(*pane).isOpen());
    EXPECT_NE(Probe::passwordPrompt(*pane).state, first) << "the target's question is a prompt of its own";

    ASSERT_NO_FATAL_FAILURE(submitPassword(*pane, true));
    ASSERT_TRUE(pane->isConnected()) << pane->session().lastError();
    EXPECT_EQ(connections.getProfile(id)->authMethod, "password");
    EXPECT_EQ(changed, (std::vector<int>{jumpId, id}));

    auto again = makePane();
    again->connectProfile(id);
    ASSERT_TRUE(finishWork(*again));
    EXPECT_TRUE(again->isConnected()) << again->session().lastError();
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
    // Saved the moment the connection opens in the home folder, while the restored one is still being listed, the
    // tab keeps the restored folder.
    ASSERT_TRUE(test::waitUntil([&] {
        pane->session().pump();
        return pane->isConnected() || !pane->session().lastError().empty();
    }));
    ASSERT_TRUE(pane->isConnected()) << pane->session().lastError();
    EXPECT_EQ(pane->currentPath(), (remote.path() / "srv").string());
    ASSERT_TRUE(finishWork(*pane));
    EXPECT_EQ(pane->currentPath(), (remote.path() / "srv").string());
    EXPECT_EQ(Probe::pendingRestorePath(*pane), "");

    CapturedLog log;
    const std::string missing = (remote.path() / "gone").string();
    pane->restorePath(missing);
    ASSERT_TRUE(finishWork(*pane));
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
    ASSERT_TRUE(finishWork(*pane));
    ASSERT_TRUE(pane->isConnected()) << pane->session().lastError();
    pane->update();
    pane->restorePath((remote.path() / "a").string());
    ASSERT_TRUE(finishWork(*pane));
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
    // The field has the keyboard as soon as the tab puts the new scene in the window, before any further update:
    // a key typed right after choosing Rename goes into it.
    TabHostContext host;
    host.context = &context;
    context.setRoot(pane->buildWidget(host));
    pane->sceneBuilt();
    ASSERT_NE(Probe::renameField(*pane), nullptr);
    EXPECT_EQ(context.focused(), static_cast<lumo::Widget*>(Probe::renameField(*pane)));
    EXPECT_FALSE(Probe::focusRenamePending(*pane));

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

// Restoring several SFTP tabs connects them side by side on their own workers: with a server that never greets,
// every connectProfile returns at once and its pane offers Cancel, which returns at once as well.
TEST_F(SftpPaneTest, PanesConnectingToASilentServerNeverHoldTheUiThreadAndCancelAtOnce) {
    SilentPeer peer;
    ConnectionProfile silent = keyProfile(*server, "silent");
    silent.port = peer.port();
    const int id = connections.createProfile(silent);
    std::vector<std::unique_ptr<SftpPaneContent>> panes;
    for (int i = 0; i < 3; ++i) panes.push_back(makePane());
    EXPECT_TRUE(atOnce([&] {
        for (auto& pane : panes) pane->connectProfile(id);
    })) << "the connects ran one after another on the calling thread";
    for (auto& pane : panes) {
        attach(*pane);
        pane->update();
        EXPECT_TRUE(pane->session().connecting());
        EXPECT_EQ(pane->title(), "silent (connecting...)");
        auto scene = Probe::buildScene(*pane);
        lumo::Button* cancel = findButton(*scene, "Cancel");
        ASSERT_NE(cancel, nullptr) << "\"Connecting…\" offers Cancel";
        EXPECT_TRUE(atOnce([&] { cancel->action(); }));
        EXPECT_FALSE(pane->session().connecting());
        EXPECT_EQ(pane->title(), "silent (disconnected)");
        auto offline = Probe::buildScene(*pane);
        EXPECT_NE(findButton(*offline, "Connect"), nullptr);
    }
    EXPECT_TRUE(atOnce([&] { panes.clear(); }));
    EXPECT_TRUE(remotefs::waitForWorkerThreads(10000)) << "a cancelled connect went on";
}

// With the server frozen (its processes stopped), every remote action of the pane returns at once and says what it
// waits for; its Cancel, a second change, Disconnect and closing the pane return at once too. A listing left to its
// time-out then drops the connection and the pane says why.
TEST_F(SftpPaneTest, AFrozenServerNeverHoldsTheUiThread) {
    const int id = connections.createProfile(keyProfile(*server, "web"));
    TempDir remote{"ovrin-pane-frozen"};
    test::writeFile(remote.path() / "a.txt", "a");
    test::writeFile(remote.path() / "b.txt", "b");
    auto pane = makePane();
    attach(*pane);
    pane->session().setTimeoutMs(2000);
    pane->connectProfile(id);
    ASSERT_TRUE(finishWork(*pane));
    pane->restorePath(remote.path().string());
    ASSERT_TRUE(finishWork(*pane));
    ASSERT_EQ(pane->currentPath(), remote.path().string());
    const auto indexOf = [&](const std::string& name) {
        const auto& entries = pane->session().browser()->entries();
        for (size_t i = 0; i < entries.size(); ++i)
            if (entries[i].name == name) return static_cast<int>(i);
        return -1;
    };

    server->pauseConnections();
    auto scene = Probe::buildScene(*pane);
    EXPECT_TRUE(atOnce([&] { findButton(*scene, "Refresh")->action(); }));
    EXPECT_EQ(pane->workText(), "Loading\u2026");
    scene = Probe::buildScene(*pane);
    ASSERT_NE(findButton(*scene, "Cancel"), nullptr);
    EXPECT_TRUE(atOnce([&] { findButton(*scene, "Cancel")->action(); }));
    EXPECT_EQ(pane->workText(), "");

    EXPECT_TRUE(atOnce([&] { Probe::commitRename(*pane, indexOf("a.txt"), "c.txt"); }));
    EXPECT_EQ(pane->workText(), "Renaming \u201Ca.txt\u201D\u2026");
    // One change at a time: a second one says so instead of replacing the first.
    Probe::menuTargetIndex(*pane) = indexOf("b.txt");
    Probe::openDeleteConfirmPending(*pane) = true;
    pane->update();
    lumo::Overlay* confirm = Probe::currentOverlay(*pane);
    ASSERT_NE(confirm, nullptr);
    EXPECT_TRUE(atOnce([&] { findButton(*confirm, "Delete")->action(); }));
    EXPECT_EQ(Probe::statusMessage(*pane),
              "Another change is still running (Renaming \u201Ca.txt\u201D\u2026); wait for it or cancel it.");
    EXPECT_TRUE(atOnce([&] { pane->cancelWork(); }));
    EXPECT_EQ(pane->workText(), "Loading\u2026") << "a cancelled change lists the folder again";

    // Left alone, the listing ends by its time-out: the connection is dropped and the pane says why.
    ASSERT_TRUE(waitUntil([&] {
        pane->update();
        return !pane->isConnected();
    }));
    EXPECT_EQ(pane->title(), "web (disconnected)");
    scene = Probe::buildScene(*pane);
    EXPECT_TRUE(holdsParagraph(*scene, "The connection was lost: The server did not answer within 2 seconds."));
    EXPECT_NE(findButton(*scene, "Connect"), nullptr);

    // Disconnect, and closing the pane, while a listing waits on the frozen server: with a 30-second time-out the
    // worker ends at once only because its call was cut short.
    pane->session().setTimeoutMs(30000);
    for (const bool close : {false, true}) {
        server->resumeConnections();
        findButton(*Probe::buildScene(*pane), "Connect")->action();
        ASSERT_TRUE(finishWork(*pane));
        ASSERT_TRUE(pane->isConnected()) << pane->session().lastError();
        server->pauseConnections();
        Probe::browse(*pane, SftpStep::Refresh);
        if (close) {
            EXPECT_TRUE(atOnce([&] { pane.reset(); }));
        } else {
            scene = Probe::buildScene(*pane);
            EXPECT_TRUE(atOnce([&] { findButton(*scene, "Disconnect")->action(); }));
            EXPECT_EQ(pane->title(), "web (disconnected)");
        }
    }
    EXPECT_TRUE(remotefs::waitForWorkerThreads(10000)) << "an abandoned call waited on the server";
    server->resumeConnections();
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
    ASSERT_TRUE(finishWork(*pane));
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
        std::unique_lock lock(script.mutex);
        script.release = true;
        script.changed.notify_all();
        // The script lives on this test's stack: the queue's worker must be out of it before the test returns.
        ASSERT_TRUE(script.changed.wait_for(lock, std::chrono::seconds(60), [&] { return script.held == nullptr; }));
    }
    registerTransportFactory("scripted-pane", {});
}

} // namespace
} // namespace ovrin::test
