// What a failed connect asks of the user, answered against a real sshd: a password kept for the profile, a PuTTY
// key converted, and the passphrase of a locked key handed to one attempt only.
#include "app/Events.h"
#include "app/platform/KeyCodes.h"
#include "connections/ConnectionSecrets.h"
#include "lumo/InputEvent.h"
#include "terminal/TerminalEmulator.h"
#include "terminal/tabs/TerminalPane.h"
#include "tests/ssh/keys/KeyTools.h"
#include "tests/support/SshTestHome.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/SshdServer.h"
#include "tests/terminal/tabs/TabManagerFixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>

namespace ovrin {
namespace {

namespace fs = std::filesystem;

unsigned modeOf(const fs::path& p) {
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

class TabManagerPromptsTest : public test::SshdTest {
protected:
    // Opens the profile in a new tab and waits for its first attempt to end.
    TerminalPane* open(int profileId) {
        w.bus.publish(Events::ConnectRequest{profileId});
        TerminalPane* pane = w.tabs->focusedTerminalPane();
        if (pane && !test::pumpUntil(*w.tabs, [&] { return !w.tabs->isConnecting(pane->paneId); })) return nullptr;
        return pane;
    }
    bool connects(TerminalPane* pane) {
        return pane && test::pumpUntil(*w.tabs, [&] { return pane->connected || !w.tabs->isConnecting(pane->paneId); }) &&
               pane->connected;
    }
    ConnectionProfile keyProfile(const fs::path& key) const {
        ConnectionProfile p;
        p.name = "keyed";
        p.hostname = server->host();
        p.port = server->port();
        p.username = server->user();
        p.authMethod = "key";
        p.keyPath = key.string();
        return p;
    }

    test::TabManagerWorld w;
};

class TabManagerSavedPasswordTest : public TabManagerPromptsTest {
protected:
    test::SshdServer::Options options() const override { return {.passwordAuth = true}; }
    void SetUp() override {
        std::string error;
        if (!test::SshdServer::ensurePasswordUser(test::SshdServer::kPasswordUser, test::SshdServer::kPassword, error))
            GTEST_SKIP() << "password logins need a local account with a known password: " << error;
        TabManagerPromptsTest::SetUp();
    }
};

TEST_F(TabManagerSavedPasswordTest, ASavedPasswordIsKeptForTheProfileAndTheNextConnectAsksNothing) {
    const int id = w.connections.createProfile(test::passwordProfile(*server, "pw"));
    test::CapturedLog log;

    TerminalPane* first = open(id);
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(w.tabs->prompts().passwordOpen()) << first->statusMessage;
    EXPECT_TRUE(w.tabs->promptCanSavePassword());
    ASSERT_TRUE(w.tabs->submitPassword(test::SshdServer::kPassword, true));
    ASSERT_TRUE(connects(first)) << first->statusMessage;
    const std::string key = "connection:" + std::to_string(id) + ":" + server->host();
    EXPECT_EQ(w.credentials.load(key), test::SshdServer::kPassword);
    EXPECT_EQ(w.connections.getProfile(id)->credentialRef, key);
    EXPECT_EQ(log.text().find(test::SshdServer::kPassword), std::string::npos) << "the secret is never logged";

    TerminalPane* second = open(id);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_TRUE(connects(second)) << second->statusMessage;
    EXPECT_FALSE(w.tabs->prompts().passwordOpen());
}

TEST_F(TabManagerSavedPasswordTest, WithoutSaveNothingIsStoredAndTheNextConnectAsksAgain) {
    const int id = w.connections.createProfile(test::passwordProfile(*server, "pw"));
    TerminalPane* first = open(id);
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(w.tabs->submitPassword(test::SshdServer::kPassword, false));
    ASSERT_TRUE(connects(first)) << first->statusMessage;
    EXPECT_EQ(w.connections.getProfile(id)->credentialRef, "");
    ASSERT_NE(open(id), nullptr);
    EXPECT_TRUE(w.tabs->prompts().passwordOpen());
}

// A host imported without a key file logs in through the agent; with none running, waiting does not help: the pane
// says what would, a password logs in this time, and connecting again asks again instead of counting down.
TEST_F(TabManagerSavedPasswordTest, AnAgentLoginWithoutAnAgentAsksForAPasswordInsteadOfRetrying) {
    test::ScopedEnv noAgent("SSH_AUTH_SOCK", std::nullopt);
    ConnectionProfile imported = test::passwordProfile(*server, "imported");
    imported.authMethod = "agent";
    const int id = w.connections.createProfile(imported);

    TerminalPane* pane = open(id);
    ASSERT_NE(pane, nullptr);
    ASSERT_TRUE(w.tabs->prompts().passwordOpen()) << pane->statusMessage;
    EXPECT_EQ(w.tabs->prompts().password()->target, std::string(test::SshdServer::kPasswordUser) + "@" + server->host());
    // The rows joined again where the advice wrapped.
    std::string screen = test::screenText(*pane->emulator);
    std::erase(screen, '\n');
    EXPECT_NE(screen.find("SSH agent not found. Is your agent running?"), std::string::npos) << screen;
    EXPECT_NE(screen.find("start an SSH agent and add the key to it (ssh-add)"), std::string::npos) << screen;

    // Dismissed, then connected again with Enter: the same question, no back-off.
    w.tabs->dismissPasswordPrompt();
    lumo::InputEvent enter;
    enter.type = lumo::InputEvent::KeyPress;
    enter.keyCode = keys::Return;
    ASSERT_TRUE(w.tabs->handleTerminalKey(enter));
    ASSERT_TRUE(test::pumpUntil(*w.tabs, [&] { return w.tabs->prompts().passwordOpen(); }));
    EXPECT_NE(pane->state, TerminalPane::ReconnectPending);

    ASSERT_TRUE(w.tabs->submitPassword(test::SshdServer::kPassword, false));
    EXPECT_TRUE(connects(pane)) << pane->statusMessage;
    EXPECT_EQ(w.connections.getProfile(id)->authMethod, "agent") << "the password was for this attempt only";
}

// A host imported without a key file (the agent's profile) and no agent running: the password typed with "save"
// is what the profile logs in with from then on. Connecting again in the pane, and a restart (a new tab manager
// over the same files), ask nothing; a saved password the server no longer takes asks once, with the box ticked.
TEST_F(TabManagerSavedPasswordTest, APasswordSavedForAnAgentProfileIsUsedByEveryLaterConnect) {
    test::ScopedEnv noAgent("SSH_AUTH_SOCK", std::nullopt);
    ConnectionProfile imported = test::passwordProfile(*server, "imported");
    imported.authMethod = "agent";
    const int id = w.connections.createProfile(imported);
    auto profileEvents = std::make_shared<int>(0);
    w.bus.subscribe<Events::ConnectionProfileChanged>([profileEvents, id](const Events::ConnectionProfileChanged& e) {
        if (e.profileId == id) ++*profileEvents;
    });
    lumo::InputEvent enter;
    enter.type = lumo::InputEvent::KeyPress;
    enter.keyCode = keys::Return;

    TerminalPane* pane = open(id);
    ASSERT_NE(pane, nullptr);
    ASSERT_TRUE(w.tabs->prompts().passwordOpen()) << pane->statusMessage;
    EXPECT_FALSE(w.tabs->promptSavesByDefault()) << "nothing is kept yet";
    ASSERT_TRUE(w.tabs->submitPassword(test::SshdServer::kPassword, true));
    ASSERT_TRUE(connects(pane)) << pane->statusMessage;
    const auto saved = w.connections.getProfile(id);
    EXPECT_EQ(saved->authMethod, "password");
    EXPECT_EQ(w.credentials.load(saved->credentialRef), test::SshdServer::kPassword);
    EXPECT_EQ(*profileEvents, 1) << "the sidebar and the editor hear of the change";

    // The session ends; Enter in the pane connects again without a question.
    ASSERT_TRUE(w.tabs->sendTextToFocusedPane("exit"));
    ASSERT_TRUE(test::pumpUntil(*w.tabs, [&] { return pane->state == TerminalPane::Disconnected; }));
    ASSERT_TRUE(w.tabs->handleTerminalKey(enter));
    EXPECT_TRUE(connects(pane)) << pane->statusMessage;
    EXPECT_FALSE(w.tabs->prompts().passwordOpen());

    // A restart: the same database and credential store under a new tab manager.
    w.tabs.reset();
    w.tabs = std::make_unique<TabManager>(w.fonts, w.bus, w.connections, w.commands, w.settings, &w.credentials,
                                          TabManager::VpnStateSource{});
    TerminalPane* restarted = open(id);
    ASSERT_NE(restarted, nullptr);
    EXPECT_TRUE(connects(restarted)) << restarted->statusMessage;
    EXPECT_FALSE(w.tabs->prompts().passwordOpen());

    // The server's password changed (here: the kept one did): one question, saying why, and no retry loop.
    ASSERT_TRUE(w.credentials.store(saved->credentialRef, "not-the-password"));
    test::CapturedLog log;
    TerminalPane* refused = open(id);
    ASSERT_NE(refused, nullptr);
    ASSERT_TRUE(w.tabs->prompts().passwordOpen()) << refused->statusMessage;
    EXPECT_NE(w.tabs->prompts().password()->error.find("rejected"), std::string::npos)
        << w.tabs->prompts().password()->error;
    EXPECT_TRUE(w.tabs->promptSavesByDefault()) << "the typed password replaces the kept one";
    EXPECT_FALSE(test::pumpUntil(*w.tabs, [&] { return w.tabs->isConnecting(refused->paneId); }, 1500))
        << "nothing is tried again until the user answers";
    EXPECT_EQ(log.count(spdlog::level::info, "SSH: Authenticating with password"), 1) << log.text();
    ASSERT_TRUE(w.tabs->submitPassword(test::SshdServer::kPassword, true));
    EXPECT_TRUE(connects(refused)) << refused->statusMessage;
    EXPECT_EQ(w.credentials.load(saved->credentialRef), test::SshdServer::kPassword);
    EXPECT_EQ(log.text().find(test::SshdServer::kPassword), std::string::npos) << "the secret is never logged";
}

// Restored tabs ask for their passwords all at once, and the one prompt shows only the last question: the panes
// it was taken from say how to go on, and Enter there asks again.
TEST_F(TabManagerSavedPasswordTest, APaneWhosePromptAnotherPaneTookSaysHowToConnectAgain) {
    const int firstId = w.connections.createProfile(test::passwordProfile(*server, "first"));
    const int secondId = w.connections.createProfile(test::passwordProfile(*server, "second"));
    TerminalPane* first = open(firstId);
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(w.tabs->prompts().passwordOpen()) << first->statusMessage;
    const uint32_t firstTab = w.tabs->activeTabId();
    const auto saysConnectAgain = [](const TerminalPane& pane) {
        return test::screenText(*pane.emulator).find("Press Enter to connect again.") != std::string::npos;
    };
    EXPECT_FALSE(saysConnectAgain(*first)) << "its question is still on screen";

    TerminalPane* second = open(secondId);
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(w.tabs->prompts().password()->paneId, second->paneId);
    EXPECT_TRUE(saysConnectAgain(*first)) << test::screenText(*first->emulator);
    EXPECT_FALSE(saysConnectAgain(*second)) << test::screenText(*second->emulator);

    w.tabs->activateTab(firstTab);
    lumo::InputEvent enter;
    enter.type = lumo::InputEvent::KeyPress;
    enter.keyCode = keys::Return;
    ASSERT_TRUE(w.tabs->handleTerminalKey(enter));
    ASSERT_TRUE(test::pumpUntil(*w.tabs, [&] {
        return w.tabs->prompts().passwordOpen() && w.tabs->prompts().password()->paneId == first->paneId;
    }));
    // The question moved back; now the second pane is the one told how to go on.
    EXPECT_TRUE(saysConnectAgain(*second)) << test::screenText(*second->emulator);
    ASSERT_TRUE(w.tabs->submitPassword(test::SshdServer::kPassword, false));
    EXPECT_TRUE(connects(first)) << first->statusMessage;
}

class TabManagerPpkTest : public TabManagerPromptsTest {
protected:
    void SetUp() override {
        if (!test::haveTool("puttygen") || !test::haveTool("ssh-keygen")) GTEST_SKIP() << "puttygen or ssh-keygen missing";
        TabManagerPromptsTest::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        keys = w.dir.path() / "keys";
        fs::create_directories(keys);
    }
    // A PuTTY key whose public half the server accepts.
    fs::path authorizedPpk(const std::string& name, const std::string& passphrase) {
        const fs::path ppk = test::makePpk(keys, name, {"ed25519", 3, passphrase.empty() ? "" : "argon2id", passphrase});
        std::string line;
        EXPECT_EQ(test::shell("puttygen -L '" + ppk.string() + "'", &line), 0) << line;
        server->authorize(line);
        return ppk;
    }
    fs::path keys;
};

TEST_F(TabManagerPpkTest, AnEncryptedKeyIsConvertedOnceAndLaterConnectsAskForItsPassphrase) {
    const fs::path ppk = authorizedPpk("work.ppk", "ppk pass");
    const int id = w.connections.createProfile(keyProfile(ppk));
    TerminalPane* pane = open(id);
    ASSERT_NE(pane, nullptr);
    ASSERT_NE(w.tabs->prompts().ppk(), nullptr) << pane->statusMessage;
    EXPECT_TRUE(w.tabs->prompts().ppk()->keyEncrypted);
    EXPECT_EQ(w.tabs->ppkPromptFileName(), "work.ppk");

    // A wrong passphrase keeps the offer, with the converter's sentence, and writes nothing.
    w.tabs->convertPpkAndRetry("not it");
    ASSERT_NE(w.tabs->prompts().ppk(), nullptr);
    EXPECT_EQ(w.tabs->prompts().ppk()->error, "MAC verification failed — wrong passphrase or corrupted file");
    EXPECT_FALSE(fs::exists(keys / "work"));
    EXPECT_EQ(w.connections.getProfile(id)->keyPath, ppk.string());

    w.tabs->convertPpkAndRetry("ppk pass");
    EXPECT_EQ(w.tabs->prompts().ppk(), nullptr);
    const fs::path converted = keys / "work";
    EXPECT_EQ(w.connections.getProfile(id)->keyPath, converted.string());
    ASSERT_TRUE(connects(pane)) << pane->statusMessage << "\n" << test::screenText(*pane->emulator);
    EXPECT_FALSE(w.tabs->prompts().passwordOpen()) << "the typed passphrase unlocked the converted key once";
    EXPECT_EQ(modeOf(converted), 0600u);
    EXPECT_EQ(test::sshKeygenPublic(converted, ""), "") << "the converted key is still locked";
    EXPECT_NE(test::sshKeygenPublic(converted, "ppk pass"), "");

    // The passphrase was not kept: the next connect asks for it, for the key, and never offers to save it.
    TerminalPane* later = open(id);
    ASSERT_NE(later, nullptr);
    const TabPrompts::PasswordPrompt* asked = w.tabs->prompts().password();
    ASSERT_NE(asked, nullptr) << later->statusMessage;
    EXPECT_EQ(asked->secret, TabPrompts::Secret::KeyPassphrase);
    EXPECT_EQ(asked->target, converted.string());
    EXPECT_FALSE(w.tabs->promptCanSavePassword());
    EXPECT_EQ(later->statusMessage, "Passphrase required");

    // A wrong one is refused as the key's, and asked again; the right one connects and is stored nowhere.
    ASSERT_TRUE(w.tabs->submitPassword("wrong", true));
    ASSERT_TRUE(test::pumpUntil(*w.tabs, [&] { return w.tabs->prompts().passwordOpen(); })) << later->statusMessage;
    EXPECT_EQ(w.tabs->prompts().password()->error,
              "The passphrase does not unlock the key file " + converted.string() + ".");
    ASSERT_TRUE(w.tabs->submitPassword("ppk pass", true));
    EXPECT_TRUE(connects(later)) << later->statusMessage;
    EXPECT_EQ(w.connections.getProfile(id)->credentialRef, "");
}

TEST_F(TabManagerPpkTest, AnUnencryptedKeyConvertsWithoutAPassphraseEvenAfterItsPaneClosed) {
    const fs::path ppk = authorizedPpk("plain.ppk", "");
    const int id = w.connections.createProfile(keyProfile(ppk));
    TerminalPane* pane = open(id);
    ASSERT_NE(pane, nullptr);
    ASSERT_NE(w.tabs->prompts().ppk(), nullptr) << pane->statusMessage;
    EXPECT_FALSE(w.tabs->prompts().ppk()->keyEncrypted);
    w.tabs->closeTab(w.tabs->activeTabId());
    ASSERT_EQ(w.tabs->tabCount(), 0u);

    // The key is still converted, but with its pane gone there is no connection to move to it or to retry.
    w.tabs->convertPpkAndRetry("");
    EXPECT_EQ(w.tabs->prompts().ppk(), nullptr);
    EXPECT_TRUE(fs::exists(keys / "plain"));
    EXPECT_EQ(w.tabs->tabCount(), 0u);
    EXPECT_EQ(w.connections.getProfile(id)->keyPath, ppk.string());
}

} // namespace
} // namespace ovrin
