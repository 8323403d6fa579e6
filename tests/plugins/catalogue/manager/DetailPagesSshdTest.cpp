/*
 * Checks the detail page against a plug-in that really collects over SSH. The fixture starts a
 * test server and a shell transport, the test activates pane 7 on them, and the page is then read
 * back as widgets. `paneIn` asks the engine for the pane's state, while `paneDot` looks at what
 * the page drew. The engine has to report a recorded run before `showPage` is called, because the
 * page is built from the status at that moment.
 */
#include "tests/plugins/catalogue/manager/ManagerFixture.h"

#include "app/PanePluginViewData.h"
#include "app/PaneStatusBarData.h"
#include "lumo/Box.h"
#include "lumo/controls/Label.h"
#include "lumo/controls/Overlay.h"
#include "plugins/catalogue/manager/ManagerWidgets.h"
#include "tests/support/ShellSshdTest.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

namespace ovrin {
namespace {

using namespace std::chrono_literals;
using State = IPluginInstance::State;

// The manager over a real plug-in collecting through a terminal pane's shell on the test server.
class DetailPagesSshdTest : public test::ManagerFixture {
protected:
    void SetUp() override {
        std::string error;
        server = test::SshdServer::start({}, error);
        if (!server) FAIL() << "sshd could not start: " << error;
        transport = test::startShellTransport(*server, chain, shell);
        // A window behind the manager: a Context without a root runs no frames.
        if (!driver.context.root()) driver.context.setRoot(lumo::makeBox());
    }
    void TearDown() override {
        // The engine was given a raw pointer to the transport, so the pane is deactivated while
        // that object still exists. The rest goes in reverse order of setup. The null checks cover
        // a `SetUp` that failed before anything was made.
        if (engine) engine->deactivateForPane(7);
        if (transport) transport->stop(SshTransport::InFlight::Abandon);
        transport.reset();
        shell.reset();
        chain.disconnectAll();
        server.reset();
    }
    void showPage() {
        if (!view->open) {
            view->openInstalled();
            driver.frames(2);
        }
        ASSERT_NE(view->hostOverlay, nullptr);
        if (!view->detailBox) view->detailBox = lumo::addBox(*view->hostOverlay->content);
        view->plugins = engine->plugins();
        view->selectedPlugin = 0;
        view->rebuildDetails();
        driver.frames(2);
    }
    // A recorded run is required as well as the state, since a row without runs shows no
    // percentage.
    bool paneIn(State state) {
        const auto rows = engine->pluginStatus("uptime");
        return rows.size() == 1 && rows[0].state == state && rows[0].recordedRuns > 0;
    }
    const manager::Dot* paneDot() {
        // A row starts with name, dot and state word, so the dot is child 1. A missing or shorter
        // row gives null.
        lumo::Widget* name = driver.find("Pane 7");
        if (!name || name->parent->children.size() < 3) return nullptr;
        return dynamic_cast<const manager::Dot*>(name->parent->children[1].get());
    }

    test::ScopedHome sshHome;
    std::unique_ptr<test::SshdServer> server;
    JumpHostChain chain;
    std::unique_ptr<SshChannel> shell;
    std::unique_ptr<SshTransport> transport;
    PaneStatusBarData status;
    PanePluginViewData panel;
};

TEST_F(DetailPagesSshdTest, APaneRunningThePluginShowsItsStateRateAndPauseResume) {
    writePlugin("uptime", "id = 'uptime', name = 'Uptime', version = '1.0.0', default_interval = 5",
                "function collect() return ssh:exec('echo up') end\n"
                "function transform(text) return { v = text } end\n");
    makeView();
    const ConnectionProfile profile = test::keyProfile(*server, "fixture");
    engine->activateForPane(7, profile.id, transport.get(), profile, &status, &panel);
    ASSERT_TRUE(test::waitUntil([&] { return paneIn(State::Active); }, 30s));
    showPage();

    ASSERT_NE(driver.find("Pane 7"), nullptr);
    EXPECT_NE(driver.find("Active"), nullptr);
    // The only command is an `echo`, so all recorded runs should succeed and the rate should read
    // 100%.
    const auto* rate = dynamic_cast<lumo::Label*>(driver.find("100%"));
    ASSERT_NE(rate, nullptr);
    EXPECT_EQ(rate->colorOverride, manager::kGreen);
    ASSERT_NE(paneDot(), nullptr);
    EXPECT_EQ(paneDot()->color, manager::kGreen);

    // The page follows the instance's state by itself once the scheduler has paused it.
    ASSERT_TRUE(driver.clickText("Pause"));
    ASSERT_TRUE(test::waitUntil(
        [&] {
            // Frames run inside the wait because the page can only rebuild during a frame;
            // `showPage` is left out on purpose here.
            driver.frames(1);
            return driver.find("Paused") != nullptr;
        },
        30s));
    ASSERT_NE(paneDot(), nullptr);
    EXPECT_EQ(paneDot()->color, manager::kAmber);

    ASSERT_TRUE(driver.clickText("Resume"));
    ASSERT_TRUE(test::waitUntil([&] { return paneIn(State::Active); }, 30s));
    // The wait above watched the engine and ran no frames, so the page is rebuilt before it is
    // read.
    showPage();
    EXPECT_NE(driver.find("Active"), nullptr);
    ASSERT_NE(paneDot(), nullptr);
    EXPECT_EQ(paneDot()->color, manager::kGreen);
    EXPECT_NE(driver.find("Pause"), nullptr);
}

} // namespace
} // namespace ovrin
