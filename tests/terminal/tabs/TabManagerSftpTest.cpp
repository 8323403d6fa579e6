// SFTP tabs and SFTP leaves as the tab manager sees them, through the factory the program sets: opening, the VPN
// hold, closing with transfers cancelled, saving and restoring with the folder, splitting and closing from inside.
// The panes are recording stand-ins; the browser itself is tested with the SFTP library.
#include "app/Events.h"
#include "app/WindowState.h"
#include "terminal/tabs/SplitNode.h"
#include "terminal/tabs/TerminalTabContent.h"
#include "tests/support/CapturedLog.h"
#include "tests/terminal/tabs/TabManagerFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ovrin {
namespace {

// These tests drive a tab manager through bus events and direct calls, then check what it asked of
// its SFTP panes. SftpWorld supplies the VPN answer and installs a factory whose panes write each
// connect, folder restore, cancel and destruction into a PaneCalls record in the world's list.
// Records are appended in creation order, so panes[0] is the first pane made, whether it became a
// tab or a split leaf. Because the record is separate from the pane, a test can still read it
// after the manager has closed that pane.
constexpr int kVpnDetected = 2;
constexpr int kVpnNotDetected = 3;

// What the tab manager asked of one SFTP pane.
struct PaneCalls {
    uint32_t paneId = 0;
    // Profile ids in the order they were asked for; empty means the pane was created but not told
    // to connect, which is how a VPN hold shows.
    std::vector<int> connects;
    std::vector<std::string> restored;
    // A count and not a flag, so a pane cancelled twice on its way out fails the test.
    int cancels = 0;
    bool destroyed = false;
};

class RecordingSftpPane final : public IPaneContent {
public:
    // The pane remembers its record by index, not by pointer or reference, because a later pane's
    // push_back may reallocate the vector and move the records.
    RecordingSftpPane(uint32_t id, std::vector<PaneCalls>& log) : log_(log) {
        log_.push_back({});
        index_ = log_.size() - 1;
        log_[index_].paneId = id;
    }
    ~RecordingSftpPane() override { log_[index_].destroyed = true; }

    int kind() const override { return Sftp; }
    uint32_t paneId() const override { return log_[index_].paneId; }
    int profileId() const override { return profile_; }
    bool isActive() const override { return profile_ > 0; }
    std::string sceneSignature() const override { return "sftp"; }
    void connectProfile(int id) override {
        profile_ = id;
        log_[index_].connects.push_back(id);
    }
    std::string currentPath() const override { return path_; }
    // Sets what currentPath() returns as well as recording the call, so a test can also use it to
    // put a pane in a folder before saving the session.
    void restorePath(const std::string& path) override {
        path_ = path;
        log_[index_].restored.push_back(path);
    }
    void cancelPendingTransfers() override { ++log_[index_].cancels; }
    void setOnClosePane(std::function<void()> close) override { closeSelf = std::move(close); }

    // Public so that a test can call it as the pane's own close button would.
    std::function<void()> closeSelf;

private:
    std::vector<PaneCalls>& log_;
    size_t index_ = 0;
    // Stays -1 until connectProfile() runs, so a pane still held for the VPN counts as inactive.
    int profile_ = -1;
    std::string path_;
};

// The smallest tab around one pane: it owns the pane and takes its activity and scene signature
// from it. singlePane() lends the pointer without giving up ownership. build() returns null
// because no widgets are needed here.
class OnePaneTab final : public ITabContent {
public:
    explicit OnePaneTab(std::unique_ptr<IPaneContent> pane) : pane_(std::move(pane)) {}
    int kind() const override { return Sftp; }
    std::string title() const override { return "sftp"; }
    std::string tabColor() const override { return {}; }
    bool hasActiveSession() const override { return pane_->isActive(); }
    std::unique_ptr<lumo::Widget> build(TabHostContext&) override { return nullptr; }
    std::string sceneSignature() const override { return pane_->sceneSignature(); }
    void update(TabHostContext&) override {}
    void activate() override {}
    void deactivate() override {}
    IPaneContent* singlePane() override { return pane_.get(); }

private:
    std::unique_ptr<IPaneContent> pane_;
};

ConnectionProfile profileNamed(const std::string& name, bool requireVpn = false) {
    ConnectionProfile p;
    p.name = name;
    p.hostname = "127.0.0.1";
    p.port = 1;  // nothing listens: a terminal pane's connect fails at once
    p.username = "nobody";
    p.requireVpn = requireVpn;
    return p;
}

struct SftpWorld {
    // With wired false the manager is left without a factory, the state in which SFTP requests
    // must be refused.
    explicit SftpWorld(bool wired = true) {
        if (wired) wire(*w.tabs);
    }
    void wire(TabManager& tabs) {
        // Two functions: the first makes a pane for the id the manager chose, the second wraps a
        // finished pane in a tab. The first captures this to reach the records, so the world must
        // not be copied or moved once wired.
        tabs.setSftpFactory({[this](uint32_t id, std::vector<uint64_t>* released) {
                                 EXPECT_NE(released, nullptr);
                                 return std::unique_ptr<IPaneContent>(std::make_unique<RecordingSftpPane>(id, panes));
                             },
                             [](std::unique_ptr<IPaneContent> pane, std::string) {
                                 return std::unique_ptr<ITabContent>(std::make_unique<OnePaneTab>(std::move(pane)));
                             }});
    }
    // The cast is unchecked: the index must be that of an SFTP tab, since a terminal tab's content
    // is not a RecordingSftpPane.
    RecordingSftpPane* paneOfTab(size_t index) const {
        return static_cast<RecordingSftpPane*>(w.tabs->tabs()[index]->content->singlePane());
    }

    int vpn = kVpnDetected;
    // The lambda reads vpn at each call, so a test can change the answer after the world is built.
    test::TabManagerWorld w{[this] { return vpn; }};
    std::vector<PaneCalls> panes;
};

TEST(TabManagerSftp, WithoutAFactoryNothingOpensAndTheSplitIsRefused) {
    SftpWorld s(false);
    const int id = s.w.connections.createProfile(profileNamed("web"));
    test::CapturedLog log;
    EXPECT_FALSE(s.w.tabs->sftpAvailable());
    // 0 stands for "no tab opened"; an unknown profile gives the same result further down.
    EXPECT_EQ(s.w.tabs->openSftpTab(id), 0u);
    EXPECT_EQ(log.count(spdlog::level::err, "openSftpTab: no transfer queue wired"), 1);
    s.w.tabs->openTerminalTab(*s.w.connections.getProfile(id));
    // The focused pane has a saved profile, so the absent factory is the only reason left to
    // refuse the split.
    s.w.tabs->splitFocusedPaneSftp(0);
    EXPECT_EQ(log.count(spdlog::level::err, "Split+SFTP: no transfer queue wired"), 1);
    EXPECT_TRUE(s.w.tabs->activeTerminalTab()->root->isLeaf());
}

TEST(TabManagerSftp, EachRequestOpensItsOwnConnectedTab) {
    SftpWorld s;
    const int id = s.w.connections.createProfile(profileNamed("web"));
    const int unnamed = s.w.connections.createProfile(profileNamed(""));
    test::CapturedLog log;
    // The same profile twice must give two tabs with separate panes, not bring the first one
    // forward.
    s.w.bus.publish(Events::ConnectSftpRequest{id});
    s.w.bus.publish(Events::ConnectSftpRequest{id});
    ASSERT_EQ(s.w.tabs->tabCount(), 2u);
    ASSERT_EQ(s.panes.size(), 2u);
    EXPECT_NE(s.panes[0].paneId, s.panes[1].paneId);
    for (const PaneCalls& pane : s.panes) EXPECT_EQ(pane.connects, std::vector<int>{id});
    EXPECT_EQ(s.w.tabs->activeTabId(), s.w.tabs->tabs()[1]->id);
    EXPECT_EQ(s.w.tabs->tabs()[0]->title, "web");
    EXPECT_EQ(log.count(spdlog::level::info, "Opened SFTP tab for 'web'"), 2);

    EXPECT_NE(s.w.tabs->openSftpTab(unnamed), 0u);
    EXPECT_EQ(s.w.tabs->tabs()[2]->title, "nobody@127.0.0.1");
    EXPECT_EQ(s.w.tabs->openSftpTab(4711), 0u);
    EXPECT_EQ(log.count(spdlog::level::err, "openSftpTab: profile 4711 not found"), 1);
}

TEST(TabManagerSftp, AProfileThatNeedsAVpnWaitsForTheAnswer) {
    SftpWorld s;
    s.vpn = kVpnNotDetected;
    const int id = s.w.connections.createProfile(profileNamed("guarded", true));
    // Both panes are created at once and only their connecting waits. The hold count includes the
    // question on screen, so it reads 2 here.
    s.w.tabs->openSftpTab(id);
    s.w.tabs->openSftpTab(id);
    ASSERT_EQ(s.panes.size(), 2u);
    EXPECT_TRUE(s.panes[0].connects.empty());
    ASSERT_NE(s.w.tabs->prompts().vpnQuestion(), nullptr);
    EXPECT_EQ(s.w.tabs->prompts().vpnQuestion()->paneId, s.panes[0].paneId);
    EXPECT_EQ(s.w.tabs->prompts().vpnHoldCount(), 2u);

    // Confirming answers only the question on screen: the first pane connects and the second one's
    // question is next. Cancelling that one empties the line without connecting it.
    s.w.tabs->confirmVpnConnect();
    EXPECT_EQ(s.panes[0].connects, std::vector<int>{id});
    EXPECT_TRUE(s.panes[1].connects.empty());
    s.w.tabs->cancelVpnHold();
    EXPECT_TRUE(s.panes[1].connects.empty());
    EXPECT_EQ(s.w.tabs->prompts().vpnHoldCount(), 0u);
}

TEST(TabManagerSftp, ARestoredSftpTabWaitsForTheVpnAndKeepsItsFolder) {
    SftpWorld s;
    s.vpn = kVpnNotDetected;
    const int id = s.w.connections.createProfile(profileNamed("guarded", true));
    TabState saved;
    saved.kind = "sftp";
    saved.profileId = id;
    saved.cwd = "/srv/www";
    s.w.tabs->restoreSession({saved}, 0);
    ASSERT_EQ(s.panes.size(), 1u);
    EXPECT_TRUE(s.panes[0].connects.empty());
    // The folder is handed over while the connect is still held, so the later confirmation needs
    // to supply only the connection.
    EXPECT_EQ(s.panes[0].restored, std::vector<std::string>{"/srv/www"});
    s.w.tabs->confirmVpnConnect();
    EXPECT_EQ(s.panes[0].connects, std::vector<int>{id});
}

TEST(TabManagerSftp, ClosingATabCancelsItsTransfersAndLeavesTheVpnLine) {
    SftpWorld s;
    s.vpn = kVpnNotDetected;
    const int id = s.w.connections.createProfile(profileNamed("guarded", true));
    s.w.tabs->openSftpTab(id);
    s.w.tabs->openSftpTab(id);
    // Unlike a pane that closes itself, this destroys the panes before returning; nothing is
    // drained before the checks.
    s.w.tabs->closeAllTabs();
    EXPECT_EQ(s.w.tabs->tabCount(), 0u);
    for (const PaneCalls& pane : s.panes) {
        EXPECT_EQ(pane.cancels, 1);
        EXPECT_TRUE(pane.destroyed);
    }
    // The question on screen stays until answered; the held pane behind it left the line.
    EXPECT_EQ(s.w.tabs->prompts().vpnHoldCount(), 1u);
    // The question's pane is already gone, so answering it must simply clear the line.
    s.w.tabs->confirmVpnConnect();
    EXPECT_EQ(s.w.tabs->prompts().vpnHoldCount(), 0u);
}

TEST(TabManagerSftp, TabsAndLeavesComeBackInTheirFolders) {
    SftpWorld s;
    const int id = s.w.connections.createProfile(profileNamed("web"));
    s.w.tabs->openTerminalTab(*s.w.connections.getProfile(id));
    // The split makes its SFTP pane before openSftpTab makes the next, so panes[0] is the leaf and
    // panes[1] the tab's pane.
    s.w.tabs->splitFocusedPaneSftp(1);
    s.w.tabs->openSftpTab(id);
    ASSERT_EQ(s.panes.size(), 2u);
    s.w.tabs->findSftpPane(s.panes[0].paneId)->restorePath("/var/log");
    s.paneOfTab(1)->restorePath("/srv/www");

    std::vector<TabState> saved;
    int active = -1;
    s.w.tabs->saveSession(saved, active);
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(active, 1);
    EXPECT_EQ(saved[0].kind, "terminal");
    // The new leaf goes second in the split, after the terminal pane that was divided.
    ASSERT_NE(saved[0].splitTree.second, nullptr);
    EXPECT_EQ(saved[0].splitTree.second->kind, "sftp");
    EXPECT_EQ(saved[0].splitTree.second->cwd, "/var/log");
    EXPECT_EQ(saved[1].kind, "sftp");
    EXPECT_EQ(saved[1].profileId, id);
    EXPECT_EQ(saved[1].cwd, "/srv/www");

    SftpWorld again;
    // The saved state refers to profiles by id, so this fresh world needs one with the same id; as
    // the first profile created in each world, it gets it.
    again.w.connections.createProfile(profileNamed("web"));
    again.w.tabs->restoreSession(saved, active);
    ASSERT_EQ(again.w.tabs->tabCount(), 2u);
    ASSERT_EQ(again.panes.size(), 2u);
    EXPECT_EQ(again.panes[0].restored, std::vector<std::string>{"/var/log"});
    EXPECT_EQ(again.panes[0].connects, std::vector<int>{id});
    EXPECT_EQ(again.panes[1].restored, std::vector<std::string>{"/srv/www"});
    EXPECT_EQ(again.w.tabs->activeTabId(), again.w.tabs->tabs()[1]->id);
    // The leaf is an SFTP pane, yet its kind reads 0 because only the active tab is searched.
    EXPECT_EQ(again.w.tabs->paneKind(again.panes[0].paneId), 0) << "the SFTP tab is active, not the terminal one";
}

TEST(TabManagerSftp, ASplitBrowsesTheFocusedPanesProfileAndCanCloseItself) {
    SftpWorld s;
    const int id = s.w.connections.createProfile(profileNamed("web"));
    s.w.tabs->openTerminalTab(*s.w.connections.getProfile(id));
    TerminalTabContent* tab = s.w.tabs->activeTerminalTab();
    // Kept to check that focus returns to the terminal once the SFTP leaf has gone.
    const uint32_t terminalId = tab->focusedPaneId;
    s.w.tabs->splitFocusedPaneSftp(0);
    ASSERT_EQ(s.panes.size(), 1u);
    ASSERT_FALSE(tab->root->isLeaf());
    EXPECT_EQ(tab->root->orientation, 0);
    EXPECT_EQ(tab->focusedPaneId, s.panes[0].paneId);
    EXPECT_EQ(s.panes[0].connects, std::vector<int>{id});
    EXPECT_EQ(s.w.tabs->paneKind(s.panes[0].paneId), IPaneContent::Sftp);
    EXPECT_EQ(s.w.tabs->paneProfileId(s.panes[0].paneId), 0) << "an SFTP pane's menu has no SFTP entries";

    auto* pane = static_cast<RecordingSftpPane*>(s.w.tabs->findSftpPane(s.panes[0].paneId));
    ASSERT_NE(pane, nullptr);
    ASSERT_TRUE(pane->closeSelf);
    // This only asks for the close; drainAllInbound() carries it out. Removing the leaf at once
    // would destroy the pane, and the function being run, in mid-call. After the drain, pane
    // dangles, so the checks read the record instead.
    pane->closeSelf();
    EXPECT_FALSE(s.panes[0].destroyed) << "the leaf goes after the handler that asked, not inside it";
    s.w.tabs->drainAllInbound();
    EXPECT_TRUE(s.panes[0].destroyed);
    EXPECT_EQ(s.panes[0].cancels, 1);
    EXPECT_TRUE(tab->root->isLeaf());
    EXPECT_EQ(tab->focusedPaneId, terminalId);
}

TEST(TabManagerSftp, AQuickConnectPaneHasNoProfileToBrowse) {
    SftpWorld s;
    test::CapturedLog log;
    s.w.bus.publish(Events::QuickConnect{"127.0.0.1", 1, "nobody"});
    ASSERT_EQ(s.w.tabs->tabCount(), 1u);
    // A factory is wired here, so the refusal comes from the missing saved profile, and it is
    // logged as a warning and not as an error.
    s.w.tabs->splitFocusedPaneSftp(0);
    EXPECT_TRUE(s.panes.empty());
    EXPECT_EQ(log.count(spdlog::level::warn, "Split+SFTP: quick-connect sessions have no saved profile to browse"),
              1);
}

} // namespace
} // namespace ovrin
