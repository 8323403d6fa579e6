// One command on several saved connections against a real sshd: it goes to a live session once per choice, or
// waits on a new tab's pane until that pane connects (behind the profile's startup command, behind the VPN
// question, across a failed first connect), arrives whole however long it is, and dies with its tab.
#include "app/Events.h"
#include "ssh/SshTransport.h"
#include "terminal/TerminalEmulator.h"
#include "terminal/tabs/TerminalPane.h"
#include "terminal/tabs/TerminalTabContent.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/SshTestHome.h"
#include "tests/support/SshdServer.h"
#include "tests/terminal/tabs/TabManagerFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace ovrin {
namespace {

// A login and a shell prompt can take minutes on a machine whose every core is busy.
constexpr int kPatienceMs = 300000;
constexpr int kVpnDetected = 2;
constexpr int kVpnNotDetected = 3;

std::string ranLine(uint32_t paneId) {
    return "Multi-execute: ran the queued command on pane " + std::to_string(paneId) + " once it connected";
}

class TabManagerMultiExecuteSshdTest : public test::SshdTest {
protected:
    test::SshdServer::Options options() const override { return {.extraConfig = test::kPlainShellConfig}; }
    void SetUp() override {
        test::SshdTest::SetUp();
        if (HasFatalFailure()) return;
        world = std::make_unique<test::TabManagerWorld>([this] { return vpn; });
        profileId = addProfile("fixture");
    }
    void TearDown() override {
        world.reset();
        test::SshdTest::TearDown();
    }
    TabManager& tabs() { return *world->tabs; }
    int addProfile(const std::string& name, const std::string& startup = {}, bool requireVpn = false) {
        ConnectionProfile p = test::keyProfile(*server, name);
        p.startupCmd = startup;
        p.requireVpn = requireVpn;
        return world->connections.createProfile(p);
    }
    std::filesystem::path file(const std::string& name) const { return server->dir() / name; }

    // The pane the last opened tab connects, once it is at a shell prompt.
    TerminalPane* awaitShell(TerminalPane* pane) {
        if (!pane || !test::pumpUntil(tabs(), [&] { return pane->state != TerminalPane::Connecting; }, kPatienceMs))
            return nullptr;
        EXPECT_TRUE(pane->connected) << pane->statusMessage;
        const std::string marker = "READY-" + std::to_string(pane->paneId);
        const std::string probe = "echo RE''ADY-" + std::to_string(pane->paneId) + "\n";
        pane->transport->send(probe.data(), probe.size());
        if (!test::pumpUntil(
                tabs(), [&] { return test::screenText(*pane->emulator).find(marker) != std::string::npos; }, kPatienceMs))
            return nullptr;
        return pane;
    }
    TerminalPane* connectLive() {
        world->bus.publish(Events::ConnectRequest{profileId});
        return awaitShell(tabs().focusedTerminalPane());
    }
    std::vector<std::string> waitForLines(const std::filesystem::path& f, size_t n) {
        test::pumpUntil(tabs(), [&] { return test::lines(test::readFile(f)).size() >= n; }, kPatienceMs);
        return test::lines(test::readFile(f));
    }
    bool waitForFile(const std::filesystem::path& f) {
        return test::pumpUntil(tabs(), [&] { return std::filesystem::exists(f); }, kPatienceMs);
    }

    int vpn = kVpnDetected;
    std::unique_ptr<test::TabManagerWorld> world;
    int profileId = 0;
};

// Chosen twice, a connection with a live session gets the command twice, in its first pane in tab and split
// order, and no tab is opened for it.
TEST_F(TabManagerMultiExecuteSshdTest, ALiveConnectionChosenTwiceRunsItTwiceInItsFirstPane) {
    TerminalPane* first = connectLive();
    ASSERT_NE(first, nullptr);
    const auto pid = file("first.pid");
    const std::string note = "echo $$ > " + pid.string() + "\n";
    first->transport->send(note.data(), note.size());
    ASSERT_TRUE(waitForFile(pid));
    world->commands.execute("pane.splitVertical");
    ASSERT_NE(awaitShell(tabs().focusedTerminalPane()), nullptr);
    ASSERT_NE(tabs().focusedTerminalPane(), first);

    const auto marker = file("marker.txt");
    EXPECT_EQ(tabs().multiExecute({profileId, profileId}, "echo $$ >> " + marker.string()), 2);
    EXPECT_EQ(tabs().tabCount(), 1u);
    const auto got = waitForLines(marker, 2);
    const std::string firstPid = test::lines(test::readFile(pid)).at(0);
    EXPECT_EQ(got, (std::vector<std::string>{firstPid, firstPid})) << test::readFile(marker);
}

// Without a live session each choice opens a tab of its own (one still connecting counts as none); each pane
// runs the profile's startup command and then the queued one, and says so in the log.
TEST_F(TabManagerMultiExecuteSshdTest, WithoutALiveSessionEachChoiceQueuesOnANewTabBehindTheStartupCommand) {
    test::CapturedLog log;
    const auto marker = file("marker.txt");
    const int id = addProfile("with startup", "echo startup $$ >> " + marker.string());
    EXPECT_EQ(tabs().multiExecute({id}, "echo queued $$ >> " + marker.string()), 1);
    ASSERT_EQ(tabs().tabCount(), 1u);
    EXPECT_EQ(tabs().focusedTerminalPane()->state, TerminalPane::Connecting);
    EXPECT_EQ(tabs().multiExecute({id}, "echo queued $$ >> " + marker.string()), 1);
    ASSERT_EQ(tabs().tabCount(), 2u);
    EXPECT_EQ(world->connections.getProfile(id)->connectCount, 0) << "not a connect the user asked for";

    const auto got = waitForLines(marker, 4);
    ASSERT_EQ(got.size(), 4u) << test::readFile(marker);
    std::map<std::string, std::vector<std::string>> byShell;
    for (const auto& line : got) byShell[line.substr(line.find(' ') + 1)].push_back(line.substr(0, line.find(' ')));
    ASSERT_EQ(byShell.size(), 2u) << test::readFile(marker);
    for (const auto& [shell, words] : byShell)
        EXPECT_EQ(words, (std::vector<std::string>{"startup", "queued"})) << "shell " << shell;
    for (const auto& tab : tabs().tabs()) {
        const uint32_t pane = TabManager::terminalContentOf(tab.get())->focusedPaneId;
        EXPECT_EQ(log.count(spdlog::level::info, ranLine(pane)), 1) << log.text();
    }
}

// Some 100 KB of script, sent to a live session and queued for a new one, reaches both shells byte for byte.
TEST_F(TabManagerMultiExecuteSshdTest, AHundredKilobyteCommandArrivesWhole) {
    ASSERT_NE(connectLive(), nullptr);
    const int other = addProfile("not yet open");
    std::string body;
    for (int i = 0; body.size() < 100 * 1024; ++i) {
        // Short lines: a terminal in canonical mode takes at most 4095 bytes per line.
        std::string line = "line " + std::to_string(i) + " ";
        line += std::string(static_cast<size_t>(20 + i % 70), static_cast<char>('a' + i % 26));
        body += line + "\n";
    }
    const auto script = [&](const std::string& name) {
        return "cat > " + file(name + ".txt").string() + " <<'END'\n" + body + "END\necho done > " +
               file(name + ".done").string() + "\n";
    };
    ASSERT_EQ(tabs().multiExecute({profileId}, script("live")), 1);
    ASSERT_EQ(tabs().multiExecute({other}, script("queued")), 1);
    for (const std::string name : {"live", "queued"}) {
        ASSERT_TRUE(waitForFile(file(name + ".done"))) << name;
        const std::string got = test::readFile(file(name + ".txt"));
        EXPECT_EQ(got.size(), body.size()) << name;
        EXPECT_TRUE(got == body) << name << ": the text differs from what was sent";
    }
}

// A tab closed before its pane connects takes its queued command with it; the next one runs alone.
TEST_F(TabManagerMultiExecuteSshdTest, ClosingTheNewTabBeforeItConnectsRunsNothing) {
    test::CapturedLog log;
    const auto marker = file("marker.txt");
    ASSERT_EQ(tabs().multiExecute({profileId}, "echo closed >> " + marker.string()), 1);
    const uint32_t closedPane = tabs().focusedTerminalPane()->paneId;
    tabs().closeTab(tabs().activeTabId());
    ASSERT_EQ(tabs().tabCount(), 0u) << "a pane still connecting is closed without a question";
    ASSERT_TRUE(test::pumpUntil(tabs(), [&] { return tabs().connectWorkerCount() == 0; }, kPatienceMs));

    ASSERT_EQ(tabs().multiExecute({profileId}, "echo later >> " + marker.string()), 1);
    EXPECT_EQ(waitForLines(marker, 1), std::vector<std::string>{"later"});
    EXPECT_FALSE(log.contains(ranLine(closedPane))) << log.text();
}

// A profile that needs a missing VPN: the new tab's pane waits for the user's answer, and so does the command.
TEST_F(TabManagerMultiExecuteSshdTest, AVpnHeldPaneRunsItsCommandOnlyOnceTheUserLetsItConnect) {
    vpn = kVpnNotDetected;
    test::CapturedLog log;
    const int id = addProfile("behind a vpn", {}, true);
    const auto marker = file("marker.txt");
    ASSERT_EQ(tabs().multiExecute({id}, "echo ran >> " + marker.string()), 1);
    TerminalPane* pane = tabs().focusedTerminalPane();
    ASSERT_NE(pane, nullptr);
    EXPECT_FALSE(tabs().isConnecting(pane->paneId));
    EXPECT_EQ(pane->state, TerminalPane::Disconnected);
    ASSERT_EQ(tabs().prompts().vpnHoldCount(), 1u);
    EXPECT_FALSE(log.contains(ranLine(pane->paneId)));

    tabs().confirmVpnConnect();
    EXPECT_EQ(waitForLines(marker, 1), std::vector<std::string>{"ran"});
    EXPECT_TRUE(pane->connected);
    EXPECT_EQ(log.count(spdlog::level::info, ranLine(pane->paneId)), 1) << log.text();
}

// A first connect that fails keeps the queued command; the connect that later succeeds sends it.
TEST_F(TabManagerMultiExecuteSshdTest, AFailedFirstConnectKeepsTheCommandForTheConnectThatSucceeds) {
    const auto marker = file("marker.txt");
    server->goDown();
    ASSERT_EQ(tabs().multiExecute({profileId}, "echo ran >> " + marker.string()), 1);
    TerminalPane* pane = tabs().focusedTerminalPane();
    ASSERT_TRUE(test::pumpUntil(tabs(), [&] { return pane->state == TerminalPane::Disconnected; }, kPatienceMs));
    ASSERT_FALSE(pane->connected);

    std::string error;
    ASSERT_TRUE(server->restart(error)) << error;
    world->commands.execute("session.reconnect");
    EXPECT_EQ(waitForLines(marker, 1), std::vector<std::string>{"ran"});
}

// The sidebar's request: a connection deleted meanwhile is skipped with its warning, the others still run, and
// the count reached is logged.
TEST_F(TabManagerMultiExecuteSshdTest, TheRunCommandRequestSkipsAMissingConnectionAndLogsTheCount) {
    ASSERT_NE(connectLive(), nullptr);
    test::CapturedLog log;
    const auto marker = file("marker.txt");
    world->bus.publish(Events::RunCommandRequest{{4711, profileId}, "echo ran >> " + marker.string()});
    EXPECT_EQ(waitForLines(marker, 1), std::vector<std::string>{"ran"});
    EXPECT_EQ(log.count(spdlog::level::warn, "Multi-execute: connection 4711 no longer exists, skipped"), 1);
    EXPECT_EQ(log.count(spdlog::level::info, "Multi-execute: dispatched to 1 connection(s)"), 1) << log.text();
    EXPECT_EQ(tabs().tabCount(), 1u);
}

} // namespace
} // namespace ovrin
