// A tab manager against a real sshd, without a window: connect, drain, resize, type, end and close.
#include "app/Events.h"
#include "app/platform/KeyCodes.h"
#include "lumo/InputEvent.h"
#include "ssh/SshTransport.h"
#include "terminal/TerminalEmulator.h"
#include "terminal/tabs/TerminalPane.h"
#include "terminal/tabs/TerminalTabContent.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/SshdServer.h"
#include "tests/terminal/tabs/TabManagerFixture.h"

#include <gtest/gtest.h>


#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

namespace ovrin {
namespace {

class TabManagerSshdTest : public test::SshdTest {
protected:
    ConnectionProfile profile() const {
        ConnectionProfile p;
        p.name = "fixture";
        p.hostname = server->host();
        p.port = server->port();
        p.username = server->user();
        p.authMethod = "key";
        p.keyPath = server->userKey().string();
        return p;
    }
    TerminalPane* connectOne(test::TabManagerWorld& w) {
        const int id = w.connections.createProfile(profile());
        w.bus.publish(Events::ConnectRequest{id});
        TerminalPane* pane = w.tabs->focusedTerminalPane();
        if (!pane) return nullptr;
        EXPECT_EQ(pane->state, TerminalPane::Connecting);
        EXPECT_EQ(pane->statusLine, "Connecting...");
        if (!test::pumpUntil(*w.tabs, [&] { return pane->state != TerminalPane::Connecting; })) return nullptr;
        return pane;
    }
};

// A changed host key is refused and explained: both fingerprints, the line on file, how to remove it; the pane
// does not retry and offers no way past the check.
TEST_F(TabManagerSshdTest, AChangedHostKeyIsExplainedInThePane) {
    test::TabManagerWorld w;
    const auto impostor = server->generateKey("ed25519", "impostor", false);
    std::string pub = test::readFile(impostor.string() + ".pub");
    pub = pub.substr(0, pub.find(' ', pub.find(' ') + 1));
    const std::string entry = "[" + server->host() + "]:" + std::to_string(server->port());
    const auto knownHosts = std::filesystem::path(std::getenv("HOME")) / ".ssh" / "known_hosts";
    test::writeFile(knownHosts, entry + " " + pub + "\n");
    TerminalPane* pane = connectOne(w);
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(pane->state, TerminalPane::Disconnected);
    const std::string& said = pane->statusMessage;
    EXPECT_EQ(said.find("HOSTKEY"), std::string::npos) << said;
    EXPECT_NE(said.find("line 1 of " + knownHosts.string()), std::string::npos) << said;
    EXPECT_NE(said.find("ssh-keygen -R \"" + entry + "\""), std::string::npos) << said;
    EXPECT_NE(said.find("SHA256:"), said.rfind("SHA256:")) << "both fingerprints: " << said;
    const std::string screen = test::screenText(*pane->emulator);
    EXPECT_NE(screen.find("has changed"), std::string::npos) << screen;
    EXPECT_FALSE(w.tabs->prompts().passwordOpen());
}

TEST_F(TabManagerSshdTest, ConnectsDrainsFollowsResizeAndCloses) {
    test::TabManagerWorld w;
    test::CapturedLog log;
    TerminalPane* pane = connectOne(w);
    ASSERT_NE(pane, nullptr);
    ASSERT_TRUE(pane->connected) << pane->statusMessage;
    EXPECT_EQ(pane->state, TerminalPane::Connected);
    EXPECT_EQ(w.tabs->connectedProfileIds(), std::set<int32_t>{pane->profileId}) << "its dot in the list is lit";
    EXPECT_NE(log.text().find("SSH: Connected to " + server->user() + "@" + server->host() + ":" +
                              std::to_string(server->port()) + " (pane 1)"),
              std::string::npos);

    // The view resizes the emulator and the remote terminal together; the remote tty follows.
    TerminalViewPane view;
    ASSERT_TRUE(w.tabs->findPane(pane->paneId, view));
    ASSERT_TRUE(view.requestResize);
    view.emulator->resize(31, 97);
    view.requestResize(97, 31);
    // The transport sends a resize a moment after it is asked (a dragged window asks many times), and a shell that
    // has the typed line already may run it first: the remote side waits for the new size, for ten seconds at most.
    ASSERT_TRUE(w.tabs->sendTextToFocusedPane(
        "for i in $(seq 200); do [ \"$(stty size)\" = '31 97' ] && break; sleep 0.05; done; "
        "echo rows-cols:$(stty size | tr ' ' x)"));
    EXPECT_TRUE(test::pumpUntil(*w.tabs, [&] { return test::screenText(*pane->emulator).find("rows-cols:31x97") !=
                                                      std::string::npos; }))
        << test::screenText(*pane->emulator);

    // A clean exit ends the session without a reconnect.
    ASSERT_TRUE(w.tabs->sendTextToFocusedPane("exit"));
    ASSERT_TRUE(test::pumpUntil(*w.tabs, [&] { return !pane->connected; }));
    EXPECT_EQ(pane->state, TerminalPane::Disconnected);
    EXPECT_EQ(pane->statusMessage, "Session ended.");
    EXPECT_TRUE(w.tabs->connectedProfileIds().empty());
    EXPECT_NE(log.text().find("— clean exit"), std::string::npos);
    EXPECT_EQ(w.tabs->shellTabInfos().at(0).title, "fixture (disconnected)");

    w.tabs->closeTab(w.tabs->activeTabId());
    EXPECT_EQ(w.tabs->tabCount(), 0u);
    EXPECT_EQ(w.tabs->activeTabId(), 0u);
}

TEST_F(TabManagerSshdTest, LargeTypedTextAndOutputArriveWholeAndInOrder) {
    test::TabManagerWorld w;
    TerminalPane* pane = connectOne(w);
    ASSERT_NE(pane, nullptr);
    ASSERT_TRUE(pane->connected) << pane->statusMessage;
    // 200 KiB of typed input, far beyond the outbound ring, counted by the remote side.
    const auto out = server->dir() / "typed.txt";
    std::string command = "head -c 204800 > " + out.string() + "\n";
    std::string payload;
    for (int i = 0; payload.size() < 204800; ++i) payload += std::to_string(i % 10);
    payload.resize(204800);
    ASSERT_TRUE(w.tabs->sendTextToFocusedPane("stty raw -echo; echo RE''ADY; " + command));
    ASSERT_TRUE(test::pumpUntil(*w.tabs, [&] { return test::screenText(*pane->emulator).find("READY") != std::string::npos; }))
        << test::screenText(*pane->emulator);
    // Typed as the window system delivers typing: at most 30 bytes per text event.
    for (size_t at = 0; at < payload.size(); at += 30) {
        ASSERT_TRUE(w.tabs->handleTextInput(payload.substr(at, 30).c_str()));
    }
    EXPECT_TRUE(test::pumpUntil(*w.tabs, [&] {
        std::error_code ec;
        return std::filesystem::file_size(out, ec) == payload.size();
    }, 20000));
    EXPECT_EQ(test::readFile(out), payload);
}

// The server's side of the connection dies without a word (as when a link drops or the server is killed): the
// pane says the connection was lost and why, in the library's words, instead of sitting silent.
TEST_F(TabManagerSshdTest, ALostConnectionSaysWhyOnThePane) {
    test::TabManagerWorld w;
    TerminalPane* pane = connectOne(w);
    ASSERT_NE(pane, nullptr);
    ASSERT_TRUE(pane->connected) << pane->statusMessage;
    ASSERT_TRUE(w.tabs->sendTextToFocusedPane("echo RE''ADY"));
    ASSERT_TRUE(test::pumpUntil(*w.tabs, [&] { return test::screenText(*pane->emulator).find("READY") != std::string::npos; }))
        << test::screenText(*pane->emulator);

    server->dropConnections();
    ASSERT_TRUE(test::pumpUntil(*w.tabs, [&] { return !pane->connected; }));
    EXPECT_EQ(pane->statusMessage.rfind("Connection lost: ", 0), 0u) << pane->statusMessage;
    EXPECT_NE(pane->statusMessage.find("(libssh2 error -"), std::string::npos) << pane->statusMessage;
    EXPECT_NE(test::screenText(*pane->emulator).find("Connection lost: "), std::string::npos) << test::screenText(*pane->emulator);
}

// The row of the screen holding the text, -1 when none does.
int rowOf(const TerminalEmulator& emu, const std::string& text) {
    for (int r = 0; r < emu.rows(); ++r)
        if (emu.rowText(r).find(text) != std::string::npos) return r;
    return -1;
}

// The fixture's process for this one session is killed by pid: the pane counts down, connects again in place and
// says so under the text it had; plug-ins and tunnels hear of the new session.
TEST_F(TabManagerSshdTest, AKilledSessionReconnectsInPlaceUnderItsOldText) {
    test::TabManagerWorld w;
    test::CapturedLog log;
    std::vector<std::string> hosts;
    const uint64_t sub =
        w.bus.subscribe<Events::SessionConnected>([&](const Events::SessionConnected& e) { hosts.push_back(e.host); });
    int hooked = 0;
    w.tabs->setSessionConnectedHook(
        [&](uint32_t, int, SshTransport* transport, const ConnectionProfile&, PaneStatusBarData*, PanePluginViewData*) {
            if (transport) ++hooked;
        });
    TerminalPane* pane = connectOne(w);
    ASSERT_NE(pane, nullptr);
    ASSERT_TRUE(pane->connected) << pane->statusMessage;
    // The old session's last words; the remote shell itself may take a minute to start on a busy machine.
    w.tabs->feedFocusedPane("BEFORE\r\n");
    ASSERT_EQ(rowOf(*pane->emulator, "BEFORE"), 0) << test::screenText(*pane->emulator);

    server->dropConnections();
    ASSERT_TRUE(test::pumpUntil(*w.tabs, [&] { return pane->state == TerminalPane::ReconnectPending; }));
    EXPECT_EQ(w.tabs->focusedStatusLine(), "Reconnecting in 1s... (attempt 1/5)");
    ASSERT_TRUE(test::pumpUntil(*w.tabs, [&] { return pane->connected; })) << pane->statusLine;
    EXPECT_EQ(pane->state, TerminalPane::Connected);
    EXPECT_TRUE(pane->statusLine.empty());
    EXPECT_EQ(log.count(spdlog::level::info, "SSH: Reconnected pane " + std::to_string(pane->paneId)), 1);
    const int before = rowOf(*pane->emulator, "BEFORE"), banner = rowOf(*pane->emulator, "--- reconnected ---");
    EXPECT_GE(before, 0) << test::screenText(*pane->emulator);
    EXPECT_GT(banner, before) << test::screenText(*pane->emulator);
    EXPECT_EQ(hosts, (std::vector<std::string>{server->host(), ""}));
    EXPECT_EQ(hooked, 2);
    // Typed text reaches the new session (typed ahead of its shell, if that is still starting).
    ASSERT_TRUE(w.tabs->sendTextToFocusedPane("echo AF''TER"));
    EXPECT_TRUE(test::pumpUntil(*w.tabs, [&] { return rowOf(*pane->emulator, "AFTER") > banner; }, 300000))
        << test::screenText(*pane->emulator);
    w.bus.unsubscribe(sub);
}

// "session.reconnect" given again and again while reconnect workers run: each gives up the worker before it,
// nothing an abandoned worker did reaches the pane, and the pane ends with one session and every worker joined.
// The ThreadSanitizer build runs this test too.
TEST_F(TabManagerSshdTest, ReconnectCommandsWhileWorkersRunLeaveOneSession) {
    test::TabManagerWorld w;
    test::CapturedLog log;
    TerminalPane* pane = connectOne(w);
    ASSERT_NE(pane, nullptr);
    ASSERT_TRUE(pane->connected) << pane->statusMessage;
    server->dropConnections();
    ASSERT_TRUE(test::pumpUntil(*w.tabs, [&] { return !pane->connected; }));
    int abandoned = 0;
    for (int i = 0; i < 12; ++i) {
        w.commands.execute("session.reconnect");
        EXPECT_EQ(pane->statusLine, "Reconnecting...");
        w.tabs->tickReconnections(0.0f);  // starts attempt 1 at once
        ASSERT_TRUE(w.tabs->isConnecting(pane->paneId)) << pane->statusLine;
        // Give the worker time to get into the network work before the next command abandons it.
        std::this_thread::sleep_for(std::chrono::milliseconds(i * 5));
        if (w.tabs->isConnecting(pane->paneId)) ++abandoned;
    }
    EXPECT_GT(abandoned, 0);
    ASSERT_TRUE(test::pumpUntil(*w.tabs, [&] { return pane->connected; })) << pane->statusLine;
    EXPECT_TRUE(test::pumpUntil(*w.tabs, [&] { return w.tabs->connectWorkerCount() == 0; }, 10000));
    EXPECT_EQ(log.count(spdlog::level::info, "SSH: Reconnected pane "), 1);
    const std::string shown = test::screenText(*pane->emulator);
    const size_t banner = shown.find("--- reconnected ---");
    ASSERT_NE(banner, std::string::npos) << shown;
    EXPECT_EQ(shown.find("--- reconnected ---", banner + 1), std::string::npos) << "one session, one banner: " << shown;
}

constexpr const char* kPasswordUser = test::SshdServer::kPasswordUser;
constexpr const char* kPassword = test::SshdServer::kPassword;

// The failure's cause, not its text, decides what the user sees: a password request opens the prompt, whose
// answer reconnects the pane; a PuTTY key or any other failure is written into the terminal.
class TabManagerPasswordTest : public TabManagerSshdTest {
protected:
    test::SshdServer::Options options() const override {
        test::SshdServer::Options o;
        o.passwordAuth = true;
        return o;
    }
    void SetUp() override {
        std::string error;
        if (!test::SshdServer::ensurePasswordUser(kPasswordUser, kPassword, error))
            GTEST_SKIP() << "password logins need a local account with a known password: " << error;
        TabManagerSshdTest::SetUp();
    }
    TerminalPane* open(test::TabManagerWorld& w, const std::string& method, const std::string& keyPath) {
        ConnectionProfile p = profile();
        p.username = kPasswordUser;
        p.authMethod = method;
        p.keyPath = keyPath;
        w.bus.publish(Events::ConnectRequest{w.connections.createProfile(p)});
        TerminalPane* pane = w.tabs->focusedTerminalPane();
        if (pane && !test::pumpUntil(*w.tabs, [&] { return pane->state != TerminalPane::Connecting; })) return nullptr;
        return pane;
    }
};

TEST_F(TabManagerPasswordTest, APasswordRequestOpensThePromptAndItsAnswerConnects) {
    test::TabManagerWorld w;
    TerminalPane* pane = open(w, "password", "");
    ASSERT_NE(pane, nullptr);
    ASSERT_TRUE(w.tabs->prompts().passwordOpen()) << pane->statusMessage;
    EXPECT_EQ(w.tabs->prompts().password()->target, std::string(kPasswordUser) + "@" + server->host());
    EXPECT_EQ(w.tabs->prompts().password()->paneId, pane->paneId);
    EXPECT_EQ(pane->statusMessage, "Password required");
    // Only a password was ever going to be tried: no key is said to have failed.
    const std::string asked = test::screenText(*pane->emulator);
    EXPECT_NE(asked.find("Password required for " + std::string(kPasswordUser) + "@"), std::string::npos) << asked;
    EXPECT_EQ(asked.find("Key authentication failed"), std::string::npos) << asked;

    EXPECT_FALSE(w.tabs->submitPassword(""));
    EXPECT_EQ(w.tabs->prompts().password()->error, "Password cannot be empty.");
    EXPECT_EQ(pane->state, TerminalPane::Disconnected) << "an empty answer leaves the pane alone";
    EXPECT_FALSE(w.tabs->isConnecting(pane->paneId));
    ASSERT_TRUE(w.tabs->submitPassword(kPassword));
    EXPECT_FALSE(w.tabs->prompts().passwordOpen());
    ASSERT_TRUE(test::pumpUntil(*w.tabs, [&] { return pane->connected; }, 20000)) << pane->statusLine;
    EXPECT_EQ(pane->state, TerminalPane::Connected);
    EXPECT_EQ(test::screenText(*pane->emulator).find("reconnected"), std::string::npos) << "a first login is no reconnect";
}

TEST_F(TabManagerPasswordTest, ARejectedPasswordIsShownAndAskedAgainThenTheRightOneConnects) {
    test::TabManagerWorld w;
    test::CapturedLog log;
    TerminalPane* pane = open(w, "password", "");
    ASSERT_NE(pane, nullptr);
    ASSERT_TRUE(w.tabs->prompts().passwordOpen());
    ASSERT_TRUE(w.tabs->submitPassword("not-" + std::string(kPassword)));
    ASSERT_TRUE(test::pumpUntil(*w.tabs, [&] { return w.tabs->prompts().passwordOpen(); }, 20000))
        << "state " << pane->state << ": " << pane->statusLine;
    const std::string rejected = "The password for " + std::string(kPasswordUser) + "@" + server->host() +
                                 " was rejected by the server.";
    EXPECT_EQ(w.tabs->prompts().password()->error, rejected);
    EXPECT_EQ(w.tabs->prompts().password()->paneId, pane->paneId);
    EXPECT_EQ(pane->state, TerminalPane::Disconnected);
    EXPECT_NE(test::screenText(*pane->emulator).find(rejected), std::string::npos) << test::screenText(*pane->emulator);

    ASSERT_TRUE(w.tabs->submitPassword(kPassword));
    ASSERT_TRUE(test::pumpUntil(*w.tabs, [&] { return pane->connected; }, 20000)) << pane->statusLine;
    EXPECT_EQ(test::screenText(*pane->emulator).find("reconnected"), std::string::npos);
    EXPECT_NE(log.text().find("SSH: Connected to " + std::string(kPasswordUser) + "@"), std::string::npos);
}

TEST_F(TabManagerPasswordTest, AfterCancelThePaneSaysHowToConnectAgainAndEnterAsksAgain) {
    test::TabManagerWorld w;
    TerminalPane* pane = open(w, "password", "");
    ASSERT_NE(pane, nullptr);
    ASSERT_TRUE(w.tabs->prompts().passwordOpen());
    w.tabs->dismissPasswordPrompt();
    EXPECT_FALSE(w.tabs->prompts().passwordOpen());
    EXPECT_NE(test::screenText(*pane->emulator).find("Press Enter to connect again."), std::string::npos);

    lumo::InputEvent enter;
    enter.type = lumo::InputEvent::KeyPress;
    enter.keyCode = keys::Return;
    test::CapturedLog log;
    ASSERT_TRUE(w.tabs->handleTerminalKey(enter));
    ASSERT_TRUE(test::pumpUntil(*w.tabs, [&] { return w.tabs->prompts().passwordOpen(); }, 20000))
        << pane->statusLine;
    // Asking again is an ordinary question: no warning, and the log reads the sentence, not the SSH layer's marker.
    EXPECT_EQ(log.count(spdlog::level::warn, "Reconnect attempt"), 0) << log.text();
    EXPECT_EQ(log.count(spdlog::level::info, "SSH: Reconnect attempt 1 for pane " + std::to_string(pane->paneId) +
                                                 " needs an answer: A password is needed to log in as " +
                                                 kPasswordUser + "@"),
              1)
        << log.text();
    EXPECT_EQ(log.count(spdlog::level::info, "NEEDS_PASSWORD") + log.count(spdlog::level::warn, "NEEDS_PASSWORD"), 0)
        << log.text();
    ASSERT_TRUE(w.tabs->submitPassword(kPassword));
    ASSERT_TRUE(test::pumpUntil(*w.tabs, [&] { return pane->connected; }, 20000)) << pane->statusLine;
}

TEST_F(TabManagerPasswordTest, APuttyKeyOffersItsConversionInsteadOfAPassword) {
    test::TabManagerWorld w;
    TerminalPane* pane = open(w, "key", "/keys/Work.ppk");
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(pane->state, TerminalPane::Disconnected);
    EXPECT_FALSE(w.tabs->prompts().passwordOpen());
    ASSERT_NE(w.tabs->prompts().ppk(), nullptr);
    EXPECT_EQ(w.tabs->prompts().ppk()->paneId, pane->paneId);
    EXPECT_FALSE(w.tabs->prompts().ppk()->keyEncrypted) << "a file that cannot be read is not said to be locked";
    EXPECT_EQ(w.tabs->ppkPromptFileName(), "Work.ppk");
    EXPECT_EQ(pane->statusMessage, "Key is in PuTTY PPK format");
    EXPECT_NE(test::screenText(*pane->emulator).find("Key file is in PuTTY PPK format."), std::string::npos);
}

} // namespace
} // namespace ovrin
