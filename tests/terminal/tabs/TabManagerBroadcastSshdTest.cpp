// Input broadcast over real sessions: what the user types into one pane reaches the agreed other sessions and
// nothing else does (a session that went live later, the source's replies to its host, the source's paste
// markers).
#include "app/Events.h"
#include "app/platform/KeyCodes.h"
#include "lumo/InputEvent.h"
#include "lumo/text/Clipboard.h"
#include "ssh/SshTransport.h"
#include "terminal/TerminalEmulator.h"
#include "terminal/tabs/BroadcastInput.h"
#include "terminal/tabs/BroadcastSwitch.h"
#include "terminal/tabs/TerminalPane.h"
#include "terminal/tabs/TerminalTabContent.h"
#include "tests/support/SshTestHome.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/SshdServer.h"
#include "tests/terminal/tabs/TabManagerFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>

namespace ovrin {
namespace {

// A login and a shell prompt can take minutes on a machine whose every core is busy.
constexpr int kPatienceMs = 300000;

class TabManagerBroadcastSshdTest : public test::SshdTest {
protected:
    void SetUp() override {
        test::SshdTest::SetUp();
        if (HasFatalFailure()) return;
        world = std::make_unique<test::TabManagerWorld>();
        tabs().setBroadcast(&state);
        toggle = std::make_unique<BroadcastSwitch>(tabs(), state);
        toggle->setConfirmHook([this](const std::vector<std::string>& labels, std::function<void()> onConfirm) {
            asked.push_back(labels);
            confirm = std::move(onConfirm);
        });
        ConnectionProfile p = test::keyProfile(*server, "fixture");
        profileId = world->connections.createProfile(p);
    }
    void TearDown() override {
        toggle.reset();
        world.reset();
        test::SshdTest::TearDown();
    }
    TabManager& tabs() { return *world->tabs; }

    // A new tab with a live session at a shell prompt; it becomes the active tab.
    TerminalPane* connect() {
        world->bus.publish(Events::ConnectRequest{profileId});
        TerminalPane* pane = tabs().focusedTerminalPane();
        if (!pane || !test::pumpUntil(tabs(), [&] { return pane->state != TerminalPane::Connecting; }, kPatienceMs))
            return nullptr;
        EXPECT_TRUE(pane->connected) << pane->statusMessage;
        const std::string marker = "READY-" + std::to_string(pane->paneId);
        if (!run(*pane, "echo RE''ADY-" + std::to_string(pane->paneId), marker)) return nullptr;
        return pane;
    }
    // Sends a command line straight to the pane's host (never broadcast); waits for the marker on its screen.
    bool run(TerminalPane& pane, const std::string& line, const std::string& marker = {}) {
        const std::string sent = line + "\n";
        pane.transport->send(sent.data(), sent.size());
        if (marker.empty()) return true;
        return test::pumpUntil(
            tabs(), [&] { return test::screenText(*pane.emulator).find(marker) != std::string::npos; }, kPatienceMs);
    }
    void focus(const TerminalPane& pane) {
        for (const auto& tab : tabs().tabs()) {
            auto* content = TabManager::terminalContentOf(tab.get());
            if (content && content->root && content->root->findPane(pane.paneId)) tabs().activateTab(tab->id);
        }
        ASSERT_EQ(tabs().focusedTerminalPane(), &pane);
    }
    // Typed into the focused pane as the keyboard delivers it.
    void type(const std::string& text) {
        ASSERT_TRUE(tabs().handleTextInput(text.c_str()));
        lumo::InputEvent enter;
        enter.type = lumo::InputEvent::KeyPress;
        enter.keyCode = keys::Return;
        ASSERT_TRUE(tabs().handleTerminalKey(enter));
    }
    std::vector<std::string> waitForLines(const std::filesystem::path& file, size_t n) {
        test::pumpUntil(tabs(), [&] { return test::lines(test::readFile(file)).size() >= n; }, kPatienceMs);
        return test::lines(test::readFile(file));
    }

    BroadcastInput state;
    std::unique_ptr<test::TabManagerWorld> world;
    std::unique_ptr<BroadcastSwitch> toggle;
    std::vector<std::vector<std::string>> asked;
    std::function<void()> confirm;
    int profileId = 0;
};

TEST_F(TabManagerBroadcastSshdTest, TypedInputReachesOnlyTheSessionsTheUserAgreedTo) {
    test::CapturedLog log;
    TerminalPane* a = connect();
    ASSERT_NE(a, nullptr);
    toggle->toggle();
    EXPECT_FALSE(state.enabled);
    EXPECT_TRUE(asked.empty());
    EXPECT_NE(log.text().find("Broadcast: no other connected session to broadcast to"), std::string::npos);

    TerminalPane* b = connect();
    ASSERT_NE(b, nullptr);
    focus(*a);
    const std::string label = server->user() + "@" + server->host();
    toggle->toggle();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], std::vector<std::string>{label});
    EXPECT_FALSE(state.enabled) << "only the user's yes switches it on";
    confirm();
    ASSERT_TRUE(state.enabled);
    EXPECT_NE(log.text().find("Broadcast: on — 1 session(s): " + label), std::string::npos) << log.text();

    const auto f = server->dir() / "pids.txt";
    type("echo $$ >> " + f.string());
    const auto pids = waitForLines(f, 2);
    ASSERT_EQ(pids.size(), 2u) << test::readFile(f);
    EXPECT_NE(pids[0], pids[1]);

    // A session that goes live now gets nothing: its own marker, sent after the typed line, arrives alone.
    TerminalPane* c = connect();
    ASSERT_NE(c, nullptr);
    focus(*a);
    const auto g = server->dir() / "later.txt";
    type("echo $$ >> " + g.string());
    ASSERT_EQ(waitForLines(g, 2).size(), 2u);
    run(*c, "echo c-done >> " + g.string());
    const auto later = waitForLines(g, 3);
    EXPECT_EQ(later, (std::vector<std::string>{later.at(0), later.at(1), "c-done"})) << test::readFile(g);
    EXPECT_EQ(std::set<std::string>(later.begin(), later.begin() + 2), std::set<std::string>(pids.begin(), pids.end()));

    // Agreed to, it receives the next line like the others.
    toggle->includeWaiting();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1], std::vector<std::string>{label});
    confirm();
    const auto h = server->dir() / "included.txt";
    type("echo $$ >> " + h.string());
    const auto all = waitForLines(h, 3);
    EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(), 3u) << test::readFile(h);

    // Closing a tab takes its pane out of the group, whichever way the tab goes.
    tabs().toggleBroadcastMember(b->paneId);
    ASSERT_TRUE(tabs().isInBroadcastGroup(b->paneId));
    const uint32_t bId = b->paneId;
    focus(*b);
    tabs().doCloseTab(tabs().activeTabId());
    EXPECT_FALSE(tabs().isInBroadcastGroup(bId));
    EXPECT_EQ(tabs().broadcastGroupSize(), 0u);

    toggle->toggle();
    EXPECT_FALSE(state.enabled);
    EXPECT_TRUE(state.confirmBeforeEnable);
}

// B runs `cat -v` into a file, so every byte it receives is written down visibly. A's host query and A's paste
// reach B as the user's input only: the reply is A's alone, and the paste arrives as text, without the paste
// markers B's terminal never asked for.
TEST_F(TabManagerBroadcastSshdTest, RepliesStayHomeAndAPasteArrivesInTheTargetsOwnMode) {
    TerminalPane* a = connect();
    ASSERT_NE(a, nullptr);
    TerminalPane* b = connect();
    ASSERT_NE(b, nullptr);
    const auto g = server->dir() / "seen.txt";
    ASSERT_TRUE(run(*b, "echo CAT-RE''ADY; cat -v > " + g.string(), "CAT-READY"));
    focus(*a);
    toggle->setConfirmHook({});
    toggle->toggle();
    ASSERT_TRUE(state.enabled);

    // A's host asks for the cursor position and for bracketed paste.
    tabs().feedFocusedPane("\033[6n\033[?2004h");
    std::string clipboard = "pasted-text\n";
    lumo::setClipboardHandlers([&clipboard] { return clipboard; }, [](const std::string&) {});
    tabs().pasteClipboard(*a);
    lumo::setClipboardHandlers({}, {});
    ASSERT_TRUE(
        test::pumpUntil(tabs(), [&] { return test::readFile(g).find('\n') != std::string::npos; }, kPatienceMs))
        << test::readFile(g);
    EXPECT_EQ(test::readFile(g), "pasted-text\n");
}

} // namespace
} // namespace ovrin
