// The tab manager without a reachable server: the VPN gate on every connect path, abandoning running connects,
// tab and pane bookkeeping. Panes point at a closed loopback port, so their connects fail at once, or at a silent
// peer, so they hang until abandoned.
#include "app/Events.h"
#include "app/WindowState.h"
#include "app/platform/KeyCodes.h"
#include "lumo/InputEvent.h"
#include "terminal/ColorScheme.h"
#include "terminal/TerminalEmulator.h"
#include "terminal/tabs/TerminalPane.h"
#include "terminal/tabs/TerminalTabContent.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/SilentPeer.h"
#include "tests/support/TempDir.h"
#include "tests/terminal/tabs/TabManagerFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace ovrin {
namespace {

constexpr int kVpnDetected = 2;
constexpr int kVpnNotDetected = 3;

ConnectionProfile unreachable(const std::string& name, bool requireVpn = false, int port = 1) {
    ConnectionProfile p;
    p.name = name;
    p.hostname = "127.0.0.1";
    p.port = port;
    p.username = "nobody";
    p.requireVpn = requireVpn;
    return p;
}

std::string screen(const TerminalPane& pane) {
    std::string out;
    for (int r = 0; r < pane.emulator->rows(); ++r) out += pane.emulator->rowText(r) + "\n";
    return out;
}

using Clock = std::chrono::steady_clock;

struct VpnWorld {
    int vpn = kVpnNotDetected;
    test::TabManagerWorld w{[this] { return vpn; }};
};

TEST(TabManagerVpn, ConnectRequestIsHeldUntilTheUserConfirms) {
    VpnWorld v;
    const int id = v.w.connections.createProfile(unreachable("guarded", true));
    v.w.bus.publish(Events::ConnectRequest{id});
    EXPECT_EQ(v.w.tabs->tabCount(), 0u);
    ASSERT_NE(v.w.tabs->prompts().vpnHold(), nullptr);
    EXPECT_EQ(v.w.tabs->prompts().vpnHold()->id, id);
    EXPECT_EQ(v.w.tabs->vpnHoldTarget(), "nobody@127.0.0.1:1");
    EXPECT_EQ(v.w.connections.getProfile(id)->connectCount, 0);

    v.w.tabs->confirmVpnConnect();
    ASSERT_EQ(v.w.tabs->tabCount(), 1u);
    EXPECT_EQ(v.w.tabs->prompts().vpnHold(), nullptr);
    EXPECT_EQ(v.w.connections.getProfile(id)->connectCount, 1);
    TerminalPane* pane = v.w.tabs->focusedTerminalPane();
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(pane->state, TerminalPane::Connecting);  // the user's answer lets this one through
}

// Every way a pane can start connecting passes the same gate: the pane waits, saying why, in one line of VPN
// questions asked one at a time; Cancel leaves a pane disconnected, Connect Anyway connects it.
TEST(TabManagerVpn, EveryConnectPathWaitsInOneLineOfQuestions) {
    VpnWorld v;
    const int id = v.w.connections.createProfile(unreachable("guarded", true));
    auto held = [&v](TerminalPane* pane) {
        ASSERT_NE(pane, nullptr);
        EXPECT_FALSE(v.w.tabs->isConnecting(pane->paneId));
        EXPECT_EQ(pane->state, TerminalPane::Disconnected);
        EXPECT_NE(pane->statusLine.find("requires a VPN"), std::string::npos) << pane->statusLine;
        EXPECT_NE(screen(*pane).find("requires a VPN"), std::string::npos);
    };
    v.w.bus.publish(Events::ConnectWithCommandRequest{id, "uptime", ""});
    TerminalPane* first = v.w.tabs->focusedTerminalPane();
    held(first);
    v.w.commands.execute("pane.splitVertical");
    TerminalPane* second = v.w.tabs->focusedTerminalPane();
    held(second);
    TabState saved;
    saved.profileId = id;
    saved.splitTree.profileId = id;
    v.w.tabs->restoreSession({saved}, 0);
    TerminalPane* restored = v.w.tabs->focusedTerminalPane();
    held(restored);
    // Asking again (Enter, a reconnect) does not queue a pane twice.
    v.w.commands.execute("session.reconnect");
    test::pumpUntil(*v.w.tabs, [] { return false; }, 50);
    held(restored);
    ASSERT_EQ(v.w.tabs->prompts().vpnHoldCount(), 3u);
    EXPECT_EQ(v.w.tabs->prompts().vpnQuestion()->paneId, first->paneId);
    EXPECT_EQ(v.w.tabs->vpnHoldTarget(), "nobody@127.0.0.1:1");

    v.w.tabs->cancelVpnHold();
    EXPECT_NE(first->statusLine.find("Not connected"), std::string::npos) << first->statusLine;
    EXPECT_FALSE(v.w.tabs->isConnecting(first->paneId));
    v.w.tabs->closeFocusedPane();  // the restored pane leaves the line with its tab
    ASSERT_EQ(v.w.tabs->prompts().vpnHoldCount(), 1u);
    EXPECT_EQ(v.w.tabs->prompts().vpnQuestion()->paneId, second->paneId);
    v.w.tabs->confirmVpnConnect();
    EXPECT_TRUE(v.w.tabs->isConnecting(second->paneId));
    EXPECT_TRUE(v.w.tabs->vpnHoldTarget().empty());
    EXPECT_EQ(v.w.tabs->prompts().vpnHold(), nullptr);
    // The declined pane asks again when told to connect.
    v.w.tabs->focusPaneInActiveTab(first->paneId);
    v.w.commands.execute("session.reconnect");
    test::pumpUntil(*v.w.tabs, [] { return false; }, 50);
    ASSERT_EQ(v.w.tabs->prompts().vpnHoldCount(), 1u);
    EXPECT_EQ(v.w.tabs->prompts().vpnQuestion()->paneId, first->paneId);
}

// The gate is passed again before every reconnect attempt: a VPN that goes away during the back-off holds the
// next attempt instead of letting it through.
TEST(TabManagerVpn, AReconnectAttemptAfterTheVpnWentAwayWaitsForTheQuestion) {
    VpnWorld v;
    v.vpn = kVpnDetected;
    const int id = v.w.connections.createProfile(unreachable("guarded", true));
    v.w.bus.publish(Events::ConnectRequest{id});
    TerminalPane* pane = v.w.tabs->focusedTerminalPane();
    ASSERT_TRUE(test::pumpUntil(*v.w.tabs, [&] { return pane->state == TerminalPane::Disconnected; }));
    v.w.commands.execute("session.reconnect");
    ASSERT_TRUE(test::pumpUntil(*v.w.tabs, [&] { return pane->reconnectAttempts == 1; }));
    v.vpn = kVpnNotDetected;
    ASSERT_TRUE(test::pumpUntil(*v.w.tabs, [&] { return pane->state != TerminalPane::ReconnectPending; }, 10000));
    EXPECT_EQ(v.w.tabs->prompts().vpnHoldCount(), 1u);
    EXPECT_FALSE(v.w.tabs->isConnecting(pane->paneId));
    v.w.tabs->confirmVpnConnect();
    EXPECT_TRUE(v.w.tabs->isConnecting(pane->paneId));
    EXPECT_TRUE(v.w.tabs->vpnHoldTarget().empty());
}

TEST(TabManager, UnknownProfileOpensNothing) {
    test::TabManagerWorld w;
    test::CapturedLog log;
    w.bus.publish(Events::ConnectRequest{4711});
    EXPECT_EQ(w.tabs->tabCount(), 0u);
    EXPECT_EQ(log.count(spdlog::level::err, "ConnectRequest: profile 4711 not found"), 1);
}

TEST(TabManager, FailedConnectShowsTheErrorInRed) {
    test::TabManagerWorld w;
    const int id = w.connections.createProfile(unreachable("closed"));
    w.bus.publish(Events::ConnectRequest{id});
    TerminalPane* pane = w.tabs->focusedTerminalPane();
    ASSERT_TRUE(test::pumpUntil(*w.tabs, [&] { return pane->state == TerminalPane::Disconnected; }));
    EXPECT_FALSE(pane->connected);
    EXPECT_FALSE(pane->statusMessage.empty());
    EXPECT_NE(screen(*pane).find(pane->statusMessage.substr(0, 20)), std::string::npos);
    EXPECT_EQ(pane->emulator->cellAt(0, 0).fg, pane->colorScheme->palette[1]) << "error text is red";
    EXPECT_EQ(w.tabs->shellTabInfos().at(0).title, "closed (disconnected)");
    EXPECT_EQ(pane->statusLine, "") << "the strip no longer says it is connecting";
}

TEST(TabManager, AReconnectThatKeepsFailingEndsAfterTheLastAttemptWithItsSentence) {
    test::TabManagerWorld w;
    w.settings.set("terminal.max_reconnect_attempts", 2);
    const int id = w.connections.createProfile(unreachable("closed"));
    w.bus.publish(Events::ConnectRequest{id});
    TerminalPane* pane = w.tabs->focusedTerminalPane();
    ASSERT_TRUE(test::pumpUntil(*w.tabs, [&] { return pane->state == TerminalPane::Disconnected; }));
    w.commands.execute("session.reconnect");
    EXPECT_EQ(pane->state, TerminalPane::ReconnectPending);
    // Two attempts with the 2 s wait between them.
    ASSERT_TRUE(test::pumpUntil(*w.tabs, [&] { return pane->state == TerminalPane::ReconnectFailed; }, 20000))
        << pane->statusLine;
    EXPECT_EQ(pane->reconnectAttempts, 2);
    EXPECT_EQ(pane->statusLine, "Reconnection failed after 2 attempts");
    EXPECT_NE(screen(*pane).find("Reconnection failed after 2 attempts: SSH: TCP connect failed"), std::string::npos)
        << screen(*pane);
    EXPECT_TRUE(test::pumpUntil(*w.tabs, [&] { return w.tabs->connectWorkerCount() == 0; }, 2000));
}

// The wait between attempts runs on the steady clock, however seldom or however small the loop's steps are, and
// the loop is told when to come back: when the shown number of seconds drops, and when the wait ends.
TEST(TabManager, ReconnectWaitsRunOnTheSteadyClockAndSayWhenTheyAreDue) {
    test::TabManagerWorld w;
    const int id = w.connections.createProfile(unreachable("closed"));
    w.bus.publish(Events::ConnectRequest{id});
    TerminalPane* pane = w.tabs->focusedTerminalPane();
    ASSERT_TRUE(test::pumpUntil(*w.tabs, [&] { return pane->state == TerminalPane::Disconnected; }));
    EXPECT_LT(w.tabs->secondsUntilReconnectDue(), 0) << "nothing counts down";
    w.commands.execute("session.reconnect");
    EXPECT_EQ(w.tabs->focusedStatusLine(), "Reconnecting...");
    ASSERT_TRUE(test::pumpUntil(*w.tabs, [&] { return pane->reconnectAttempts == 1; }));
    EXPECT_EQ(pane->statusLine, "Reconnecting in 2s... (attempt 2/5)");
    const double due = w.tabs->secondsUntilReconnectDue();
    EXPECT_GT(due, 0.8);
    EXPECT_LE(due, 1.0);

    // Ticks with no time step at all, as sparse as an idle window's: the attempt still starts 2 s later.
    const auto start = Clock::now();
    bool sawOneSecond = false;
    while (!w.tabs->isConnecting(pane->paneId) && Clock::now() - start < std::chrono::seconds(10)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::max(1, static_cast<int>(
            w.tabs->secondsUntilReconnectDue() * 1000) + 1)));
        w.tabs->tickReconnections(0.0f);
        sawOneSecond = sawOneSecond || pane->statusLine == "Reconnecting in 1s... (attempt 2/5)";
    }
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_TRUE(sawOneSecond);
    EXPECT_EQ(pane->reconnectAttempts, 1);
    EXPECT_TRUE(w.tabs->isConnecting(pane->paneId));
    EXPECT_NEAR(took, 2.0, 0.3);
}

// Threads of this process that carry the connect workers' name, from /proc.
size_t connectThreads() {
    size_t n = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name == "ovrin:connect") ++n;
    }
    return n;
}

TEST(TabManager, ClosingATabWhileConnectingCutsTheWorkerShortAndJoinsIt) {
    test::TabManagerWorld w;
    test::CapturedLog log;
    test::SilentPeer peer;
    const int id = w.connections.createProfile(unreachable("silent", false, peer.port()));
    w.bus.publish(Events::ConnectRequest{id});
    const uint32_t paneId = w.tabs->focusedTerminalPane()->paneId;
    EXPECT_TRUE(w.tabs->isConnecting(paneId));
    const std::string reached = "SSH: TCP connected to 127.0.0.1:" + std::to_string(peer.port());
    ASSERT_TRUE(test::pumpUntil(*w.tabs, [&] { return log.contains(reached); }))
        << "the worker reaches the handshake the peer never answers";

    const auto start = Clock::now();
    w.tabs->doCloseTab(w.tabs->activeTabId());
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500)) << "closing does not wait for the worker";
    EXPECT_EQ(w.tabs->tabCount(), 0u);
    EXPECT_FALSE(w.tabs->isConnecting(paneId));
    // The peer stays silent: only the abandon (its socket shut) can end the worker.
    ASSERT_TRUE(test::pumpUntil(*w.tabs, [&] { return w.tabs->connectWorkerCount() == 0; }, 2000));
    EXPECT_TRUE(log.contains("SSH: pane " + std::to_string(paneId) + " → abandoned, dropping result"));
}

// A connect to a host that takes the connection and never answers has no time-out: the pane says how long it has
// waited, and its Cancel (or Escape in it) ends the attempt at once, the worker joined, leaving the pane as after
// a failed connect. Both a first connect and a reconnect attempt.
struct CancelCase {
    const char* name;
    bool reconnect;  // the attempt is a reconnect of a pane that was connected before
    bool escape;     // stopped with Escape in the pane rather than its Cancel
    const char* waited;
};

void PrintTo(const CancelCase& c, std::ostream* os) { *os << c.name; }

class ConnectCancelTest : public ::testing::TestWithParam<CancelCase> {};

TEST_P(ConnectCancelTest, AConnectThatGetsNoAnswerShowsItsWaitAndStopsWhenAsked) {
    const CancelCase& c = GetParam();
    test::TabManagerWorld w;
    test::CapturedLog log;
    test::SilentPeer peer;
    const int id = w.connections.createProfile(unreachable("silent", false, peer.port()));
    w.bus.publish(Events::ConnectRequest{id});
    TerminalPane* pane = w.tabs->focusedTerminalPane();
    ASSERT_NE(pane, nullptr);
    if (c.reconnect) {
        // The first attempt ends by hand; the reconnect command starts the attempt under test.
        ASSERT_TRUE(test::connectedAtLeast(log, 1));
        w.tabs->cancelConnect(pane->paneId);
        ASSERT_TRUE(test::pumpUntil(*w.tabs, [&] { return w.tabs->connectWorkerCount() == 0; }, 2000));
        w.commands.execute("session.reconnect");
        ASSERT_TRUE(test::pumpUntil(*w.tabs, [&] { return w.tabs->isConnecting(pane->paneId); }, 2000));
    }
    ASSERT_TRUE(test::connectedAtLeast(log, c.reconnect ? 2 : 1)) << "the handshake the peer never answers";
    ASSERT_TRUE(test::pumpUntil(*w.tabs, [&] { return pane->statusLine == c.waited; }, 10000)) << pane->statusLine;
    const double due = w.tabs->secondsUntilReconnectDue();
    EXPECT_GT(due, 0) << "the loop comes back to count the next second";
    EXPECT_LE(due, 1.0);
    TerminalViewPane view;
    ASSERT_TRUE(w.tabs->findPane(pane->paneId, view));
    EXPECT_TRUE(view.cancelable) << "the strip offers Cancel";

    const auto start = Clock::now();
    if (c.escape) {
        lumo::InputEvent escape;
        escape.type = lumo::InputEvent::KeyPress;
        escape.keyCode = keys::Escape;
        ASSERT_TRUE(w.tabs->handleTerminalKey(escape));
    } else {
        w.tabs->cancelConnect(pane->paneId);
    }
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500)) << "the UI thread waits for nothing";
    EXPECT_FALSE(w.tabs->isConnecting(pane->paneId));
    EXPECT_EQ(pane->state, TerminalPane::Disconnected);
    EXPECT_EQ(pane->statusLine, "");
    ASSERT_TRUE(test::pumpUntil(*w.tabs, [&] { return w.tabs->connectWorkerCount() == 0; }, 2000))
        << "the peer stays silent: only the shut socket ends the worker, which is then joined";
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
    ASSERT_TRUE(w.tabs->findPane(pane->paneId, view));
    EXPECT_FALSE(view.cancelable);
    EXPECT_NE(screen(*pane).find("Connecting was cancelled."), std::string::npos) << screen(*pane);
    EXPECT_NE(screen(*pane).find("Press Enter to connect again."), std::string::npos) << screen(*pane);
    EXPECT_EQ(w.tabs->shellTabInfos().at(0).title, "silent (disconnected)");
    EXPECT_TRUE(log.contains("SSH: pane " + std::to_string(pane->paneId) + ": connecting cancelled after "))
        << log.text();

    // The offer holds: Enter connects again.
    lumo::InputEvent enter;
    enter.type = lumo::InputEvent::KeyPress;
    enter.keyCode = keys::Return;
    ASSERT_TRUE(w.tabs->handleTerminalKey(enter));
    EXPECT_TRUE(test::pumpUntil(*w.tabs, [&] { return w.tabs->isConnecting(pane->paneId); }, 2000));
}

INSTANTIATE_TEST_SUITE_P(TabManager, ConnectCancelTest, ::testing::Values(
    CancelCase{"first connect, Cancel", false, false, "Connecting... 2s"},
    CancelCase{"reconnect attempt, Escape", true, true, "Connecting... 2s (attempt 1/5)"}));

// Escape during the wait before a reconnect attempt calls the attempt off: nothing counts down any more.
TEST(TabManager, EscapeCallsOffAScheduledReconnect) {
    test::TabManagerWorld w;
    const int id = w.connections.createProfile(unreachable("closed"));
    w.bus.publish(Events::ConnectRequest{id});
    TerminalPane* pane = w.tabs->focusedTerminalPane();
    ASSERT_TRUE(test::pumpUntil(*w.tabs, [&] { return pane->state == TerminalPane::Disconnected; }));
    w.commands.execute("session.reconnect");
    ASSERT_TRUE(test::pumpUntil(*w.tabs, [&] { return pane->reconnectAttempts == 1; }));
    ASSERT_EQ(pane->statusLine, "Reconnecting in 2s... (attempt 2/5)");
    lumo::InputEvent escape;
    escape.type = lumo::InputEvent::KeyPress;
    escape.keyCode = keys::Escape;
    ASSERT_TRUE(w.tabs->handleTerminalKey(escape));
    EXPECT_EQ(pane->state, TerminalPane::Disconnected);
    EXPECT_LT(w.tabs->secondsUntilReconnectDue(), 0) << "nothing counts down";
    w.tabs->tickReconnections(0.25f);
    EXPECT_FALSE(w.tabs->isConnecting(pane->paneId));
    EXPECT_NE(screen(*pane).find("Reconnecting was cancelled."), std::string::npos) << screen(*pane);
    // Escape on a pane that is not connecting is not taken.
    EXPECT_FALSE(w.tabs->handleTerminalKey(escape));
}

// Quitting while ten connects hang on a silent peer: destroying the tab manager (the program's shut-down) cuts
// every one short and joins it, whether it hangs in the TCP connect or in the handshake.
TEST(TabManager, DestroyingItWhileTenConnectsHangReturnsQuicklyWithEveryWorkerJoined) {
    test::SilentPeer peer;
    auto w = std::make_unique<test::TabManagerWorld>();
    test::CapturedLog log;
    const int id = w->connections.createProfile(unreachable("silent", false, peer.port()));
    for (int i = 0; i < 10; ++i) w->bus.publish(Events::ConnectRequest{id});
    ASSERT_EQ(w->tabs->connectWorkerCount(), 10u);
    // The backlog takes four; the other six wait in the TCP connect.
    ASSERT_TRUE(test::pumpUntil(*w->tabs, [&] {
        return log.count(spdlog::level::info, "SSH: TCP connected to 127.0.0.1:") >= 4 && connectThreads() == 10;
    }));
    ASSERT_EQ(w->tabs->connectWorkerCount(), 10u) << "nothing answers, so every worker still waits";

    const auto start = Clock::now();
    w->tabs.reset();
    const auto took = Clock::now() - start;
    EXPECT_LT(took, std::chrono::seconds(2));
    EXPECT_EQ(connectThreads(), 0u) << "every connect worker was joined";
    w.reset();
}

TEST(TabManager, ClosingTabsAndPanesMovesActivityAndFocusAsExpected) {
    test::TabManagerWorld w;
    const int id = w.connections.createProfile(unreachable("p"));
    auto open = [&] {
        w.bus.publish(Events::ConnectRequest{id});
        return w.tabs->activeTabId();
    };
    EXPECT_FALSE(w.tabs->tabCount());
    for (const char* c : {"tab.close", "tab.next", "pane.close"})
        EXPECT_FALSE(w.commands.find(c)->enabled()) << c;
    const uint32_t a = open(), b = open(), c = open();
    w.tabs->activateTab(b);
    w.tabs->doCloseTab(b);
    EXPECT_EQ(w.tabs->activeTabId(), c) << "the right-hand neighbour takes over";
    w.tabs->doCloseTab(c);
    EXPECT_EQ(w.tabs->activeTabId(), a) << "closing the last tab activates the new last";
    EXPECT_FALSE(w.commands.find("tab.next")->enabled());

    // Split once, close the new pane: the first pane is the whole tree again and focused.
    auto* content = w.tabs->activeTerminalTab();
    const uint32_t first = content->focusedPaneId;
    w.commands.execute("pane.splitHorizontal");
    EXPECT_EQ(content->sceneSignature(), "(HL" + std::to_string(first) + ",L" +
                                             std::to_string(content->focusedPaneId) + ")");
    w.tabs->focusAdjacentPane(1);
    EXPECT_EQ(content->focusedPaneId, first) << "focus wraps";
    w.tabs->focusAdjacentPane(-1);
    w.tabs->closeFocusedPane();
    EXPECT_EQ(content->sceneSignature(), "L" + std::to_string(first));
    EXPECT_EQ(content->focusedPaneId, first);
    w.tabs->closeFocusedPane();  // the only pane of a tab without a live session closes the tab
    EXPECT_EQ(w.tabs->tabCount(), 0u);
}

// Tabs of one profile are told apart by a number after the name that each keeps while open; a closed tab's number
// is given to the next one, the state still follows the number, and another name starts again at none.
TEST(TabManager, RepeatedTitlesAreNumberedAndKeepTheirNumbers) {
    test::TabManagerWorld w;
    const int id = w.connections.createProfile(unreachable("loopback"));
    const int other = w.connections.createProfile(unreachable("other"));
    auto titles = [&] {
        std::vector<std::string> out;
        for (const auto& info : w.tabs->shellTabInfos()) out.push_back(info.title);
        return out;
    };
    auto open = [&](int profile) {
        w.bus.publish(Events::ConnectRequest{profile});
        return w.tabs->activeTabId();
    };
    open(id);
    const uint32_t second = open(id);
    open(id);
    open(other);
    const std::vector<std::string> opened{"loopback", "loopback (2)", "loopback (3)", "other"};
    EXPECT_EQ(titles(), opened);
    w.tabs->doCloseTab(second);
    EXPECT_EQ(titles(), (std::vector<std::string>{"loopback", "loopback (3)", "other"})) << "numbers stay put";
    open(id);
    EXPECT_EQ(titles().back(), "loopback (2)") << "the free number is given again";
    ASSERT_TRUE(test::pumpUntil(*w.tabs, [&] { return titles().back() == "loopback (2) (disconnected)"; }))
        << titles().back();
}

TEST(TabManager, SplitsStopAtTheDepthLimit) {
    test::TabManagerWorld w;
    const int id = w.connections.createProfile(unreachable("deep"));
    w.bus.publish(Events::ConnectRequest{id});
    auto* content = w.tabs->activeTerminalTab();
    const uint32_t first = content->focusedPaneId;
    w.tabs->splitFocusedPane(SplitNode::SideBySide);
    EXPECT_EQ(content->root->orientation, SplitNode::SideBySide);
    EXPECT_FLOAT_EQ(content->root->ratio, 0.5f);
    EXPECT_EQ(content->root->first->content->paneId(), first) << "the old pane stays first";
    EXPECT_EQ(content->root->second->content->paneId(), content->focusedPaneId) << "the new one is focused";
    EXPECT_NE(content->focusedPaneId, first);

    // Each split divides the pane the previous one made: four give depth 4.
    for (int i = 1; i < 4; ++i) w.tabs->splitFocusedPane(i % 2);
    EXPECT_EQ(content->root->depth(), TabManager::kMaxSplitDepth);
    EXPECT_EQ(content->root->leafCount(), 5);
    // The fifth is refused on the tree's depth, even with the shallow first pane focused.
    w.tabs->focusPaneInActiveTab(first);
    const std::string before = content->sceneSignature();
    test::CapturedLog log;
    w.tabs->splitFocusedPane(SplitNode::Stacked);
    EXPECT_EQ(log.count(spdlog::level::warn, "Split ignored: max depth 4 reached"), 1) << log.text();
    EXPECT_EQ(content->sceneSignature(), before);
    EXPECT_EQ(content->focusedPaneId, first);
    for (int i = 0; i < 2; ++i) w.tabs->splitFocusedPane(i % 2);
    EXPECT_EQ(content->root->depth(), TabManager::kMaxSplitDepth);
}

// A quick-connect pane has no saved profile: its split opens a second session to the same target.
TEST(TabManager, SplittingAQuickConnectPaneCopiesItsTarget) {
    test::TabManagerWorld w;
    w.bus.publish(Events::QuickConnect{"127.0.0.1", 1, "someone"});
    auto* content = w.tabs->activeTerminalTab();
    ASSERT_NE(content, nullptr);
    w.tabs->splitFocusedPane(SplitNode::Stacked);
    ASSERT_EQ(content->root->leafCount(), 2);
    TerminalPane* added = content->focusedPane();
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->profileId, 0);
    ASSERT_TRUE(added->profile.has_value());
    EXPECT_EQ(added->profile->hostname, "127.0.0.1");
    EXPECT_EQ(added->profile->port, 1);
    EXPECT_EQ(added->profile->username, "someone");
    EXPECT_EQ(w.tabs->paneLabel(*added), "someone@127.0.0.1");
}

TEST(TabManager, RefusedSplitsSayWhyAndLeaveTheTreeAsItWas) {
    struct Case {
        const char* command;
        spdlog::level::level_enum level;
        std::string line;
        bool deleteProfile;
    };
    const Case cases[] = {
        {"pane.splitVerticalSftp", spdlog::level::err, "Split+SFTP: no transfer queue wired", false},
        {"pane.splitHorizontalSftp", spdlog::level::err, "Split+SFTP: no transfer queue wired", false},
        {"pane.splitVertical", spdlog::level::err, "Split: profile {} not found", true},
    };
    for (const auto& c : cases) {
        test::TabManagerWorld w;
        const int id = w.connections.createProfile(unreachable("gone"));
        w.bus.publish(Events::ConnectRequest{id});
        if (c.deleteProfile) w.connections.deleteProfile(id);
        auto* content = w.tabs->activeTerminalTab();
        const std::string before = content->sceneSignature();
        std::string line = c.line;
        if (auto at = line.find("{}"); at != std::string::npos) line.replace(at, 2, std::to_string(id));
        test::CapturedLog log;
        w.commands.execute(c.command);
        EXPECT_EQ(log.count(c.level, line), 1) << c.command << "\n" << log.text();
        EXPECT_EQ(content->sceneSignature(), before) << c.command;
    }
}

TEST(TabManager, PaneFactsForTheMenusComeFromTheActiveTab) {
    test::TabManagerWorld w;
    const int id = w.connections.createProfile(unreachable("facts"));
    w.bus.publish(Events::ConnectRequest{id});
    TerminalPane* pane = w.tabs->focusedTerminalPane();
    ASSERT_NE(pane, nullptr);
    const uint32_t paneId = pane->paneId;
    EXPECT_EQ(w.tabs->paneKind(paneId), 0);
    EXPECT_EQ(w.tabs->paneProfileId(paneId), id);
    EXPECT_FALSE(w.tabs->paneIsConnected(paneId));
    EXPECT_FALSE(w.tabs->paneHasSelection(paneId));
    pane->selection.begin(0, 0, SelectionMode::Characters);
    EXPECT_TRUE(w.tabs->paneHasSelection(paneId));

    // Another tab active: the pane is not looked up there.
    w.bus.publish(Events::ConnectRequest{id});
    EXPECT_EQ(w.tabs->paneProfileId(paneId), 0);
    EXPECT_FALSE(w.tabs->paneHasSelection(paneId));
    EXPECT_EQ(w.tabs->paneProfileId(9999), 0);
}

TEST(TabManager, SavedTabsComeBackWithTheirShapeAndFocus) {
    test::TabManagerWorld w;
    const int id = w.connections.createProfile(unreachable("saved"));
    w.bus.publish(Events::ConnectRequest{id});
    w.tabs->splitFocusedPane(SplitNode::Stacked);
    w.tabs->activeTerminalTab()->root->setRatio(0.3f);
    w.bus.publish(Events::ConnectRequest{id});
    w.tabs->activateTab(w.tabs->tabs().front()->id);
    std::vector<TabState> saved;
    int active = -1;
    w.tabs->saveSession(saved, active);
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(active, 0);
    EXPECT_EQ(saved[0].focusedPaneIndex, 1);
    EXPECT_EQ(saved[0].splitTree.direction, "horizontal");

    test::TabManagerWorld again;
    again.connections.createProfile(unreachable("saved"));
    again.tabs->restoreSession(saved, 0);
    ASSERT_EQ(again.tabs->tabCount(), 2u);
    auto* content = again.tabs->activeTerminalTab();
    EXPECT_EQ(content->sceneSignature(), "(HL1,L2)");
    EXPECT_FLOAT_EQ(content->root->ratio, 0.3f);
    EXPECT_EQ(content->focusedPaneId, 2u);
}

// A quick-connect tab comes back at the next start with its panes, each connecting where it did and by the method
// it ended with; no secret is kept. A file without the target (an older one) says so instead of blaming a deleted
// profile.
TEST(TabManager, AQuickConnectTabComesBackWithItsPanes) {
    test::TabManagerWorld w;
    w.bus.publish(Events::QuickConnect{"127.0.0.1", 1, "someone"});
    w.tabs->splitFocusedPane(SplitNode::SideBySide);
    w.tabs->splitFocusedPane(SplitNode::Stacked);
    TerminalPane* typed = w.tabs->focusedTerminalPane();
    ASSERT_NE(typed, nullptr);
    typed->profile->authMethod = "password";  // as a password typed into its prompt leaves it
    typed->oneShotPassword = "hunter2";
    std::vector<TabState> saved;
    int active = -1;
    w.tabs->saveSession(saved, active);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].profileId, 0);
    WindowState state;
    state.tabs = saved;
    const test::TempDir dir("ovrin-quick-restore");
    const std::string path = (dir / "window-state.json").string();
    ASSERT_TRUE(saveWindowState(path, state));
    EXPECT_EQ(test::readFile(path).find("hunter2"), std::string::npos) << "no secret is saved";

    test::TabManagerWorld again;
    test::CapturedLog log;
    again.tabs->restoreSession(loadWindowState(path)->tabs, 0);
    ASSERT_EQ(again.tabs->tabCount(), 1u) << log.text();
    auto* content = again.tabs->activeTerminalTab();
    EXPECT_EQ(content->root->leafCount(), 3);
    EXPECT_EQ(content->profileId, 0);
    EXPECT_EQ(again.tabs->tabs().front()->title, "someone@127.0.0.1");
    std::vector<std::string> methods;
    content->root->forEachTerminalPane([&](TerminalPane& pane) {
        EXPECT_EQ(pane.profileId, 0);
        ASSERT_TRUE(pane.profile.has_value());
        EXPECT_EQ(pane.profile->hostname, "127.0.0.1");
        EXPECT_EQ(pane.profile->port, 1);
        EXPECT_EQ(pane.profile->username, "someone");
        EXPECT_TRUE(pane.oneShotPassword.empty());
        methods.push_back(pane.profile->authMethod);
    });
    EXPECT_EQ(methods, (std::vector<std::string>{"agent", "agent", "password"}));
    EXPECT_EQ(content->focusedPaneId, content->root->paneIdAt(2));
    EXPECT_EQ(log.text().find("deleted profile"), std::string::npos) << log.text();

    TabState older;  // written before quick-connect panes kept their target
    test::TabManagerWorld third;
    test::CapturedLog olderLog;
    third.tabs->restoreSession({older}, 0);
    EXPECT_EQ(third.tabs->tabCount(), 0u);
    EXPECT_EQ(olderLog.count(spdlog::level::warn, "Restore: skipping quick-connect pane saved without its host"), 1)
        << olderLog.text();
    EXPECT_EQ(olderLog.text().find("deleted profile"), std::string::npos) << olderLog.text();
}

} // namespace
} // namespace ovrin
