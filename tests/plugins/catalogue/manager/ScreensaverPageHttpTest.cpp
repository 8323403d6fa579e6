/*
 * Takes a screensaver through a whole update against a local TLS server. The installed copy
 * carries a source record with an old version, the server offers an archive with a newer one, and
 * a probe turns the difference into an offer. The page shows its Update button only while that
 * offer stands, so the tests check both after installing and after uninstalling.
 */
#include "tests/plugins/catalogue/manager/ManagerFixture.h"

#include "lumo/Box.h"
#include "lumo/controls/Overlay.h"
#include "plugins/runtime/SourceRecord.h"
#include "tests/plugins/catalogue/ZipFixture.h"
#include "tests/support/HttpServer.h"
#include "tests/support/HttpServerSuite.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

namespace ovrin {
namespace {

namespace fs = std::filesystem;

// The page of a screensaver installed from an address whose upstream now offers a newer version.
class ScreensaverUpdateHttpTest : public test::WithTlsServer<test::ManagerFixture> {
protected:
    // The server's certificate comes from a test authority, so the bundle has to be named before
    // the first probe connects.
    void SetUp() override {
        ca = std::make_unique<test::ScopedEnv>("OVRIN_UITEST_CA_BUNDLE", server_->caBundle().string());
        // A window behind the manager: a Context without a root runs no frames.
        if (!driver.context.root()) driver.context.setRoot(lumo::makeBox());
    }
    // Sets up both sides: the record beside the installed script says 1.0.0, while the archive's
    // script carries upstreamVersion. The archive holds a folder named after the id, as the
    // installed layout does.
    void installTracked(const std::string& id, const std::string& upstreamVersion) {
        writeScreensaver(id, "Waves");
        const std::string script = "screensaver = { id = \"" + id + "\", name = \"Waves\", version = \"" +
                                   upstreamVersion + "\" }\nfunction frame(grid, t) end\n";
        test::writeZip(server_->root() / (id + ".zip"),
                       {{"entries", {{{"name", id + "/screensaver.lua"}, {"text", script}}}}});
        std::string error;
        ASSERT_TRUE(writeSourceJson((screensaversDir() / id).string(), server_->baseUrl() + "/files/" + id + ".zip",
                                    "", "1.0.0", error))
            << error;
    }
    // Reads the button row through a neighbour that is present with or without an offer. The
    // result is empty when no page is shown.
    std::vector<std::string> buttons() {
        std::vector<std::string> out;
        lumo::Widget* open = driver.find("Open Folder");
        if (!open || !open->parent) return out;
        for (auto& c : open->parent->children) out.push_back(c->text());
        return out;
    }

    // Kept as a member so that the setting lasts for the whole test and not just for SetUp.
    std::unique_ptr<test::ScopedEnv> ca;
};

TEST_F(ScreensaverUpdateHttpTest, AnOfferedUpdateAddsTheButtonAndUninstallDropsTheOffer) {
    installTracked("waves", "2.0.0");
    installTracked("tides", "2.0.0");
    makeView();
    probeUpdates();
    for (const char* id : {"waves", "tides"}) {
        const auto offer = updates->screensaverUpdate(id);
        ASSERT_TRUE(offer.has_value()) << id;
        ASSERT_EQ(offer->status, PluginUpdateStatus::UpdateAvailable) << offer->error;
    }
    showScreensaverPage("waves");
    EXPECT_EQ(buttons(), (std::vector<std::string>{"Update", "Open Folder", "Uninstall..."}));
    // The page's own button (the updates section above lists both): the update installs at once, the offer is
    // gone and the rebuilt page no longer offers it.
    lumo::Widget* open = driver.find("Open Folder");
    ASSERT_TRUE(open && open->parent);
    // The first button is Update, as the list checked above shows.
    driver.click(open->parent->children.front().get());
    // The click only starts the work, so the test waits for staging to finish before running the
    // frames that rebuild the page.
    ASSERT_TRUE(test::awaitStaging(*view));
    driver.frames(2);
    EXPECT_FALSE(updates->screensaverUpdate("waves").has_value());
    EXPECT_EQ(buttons(), (std::vector<std::string>{"Open Folder", "Uninstall..."}));

    // Refreshes the list after the update, so that the index looked up next fits the entries it is
    // used on. A negative index would turn into a huge one, and at would throw.
    relistScreensavers();
    std::string error;
    ASSERT_TRUE(view->uninstallScreensaver(view->installedScreensavers.at(
                                               static_cast<size_t>(view->findScreensaverIndex("tides"))),
                                           error))
        << error;
    EXPECT_FALSE(fs::exists(screensaversDir() / "tides"));
    // Without this, an offer would remain for a folder that no longer exists.
    EXPECT_FALSE(updates->screensaverUpdate("tides").has_value());
}

} // namespace
} // namespace ovrin
