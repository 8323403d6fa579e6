#include "tests/plugins/catalogue/manager/ManagerFixture.h"

#include "lumo/Box.h"
#include "lumo/controls/Overlay.h"
#include "plugins/runtime/SourceRecord.h"
#include "tests/plugins/catalogue/ZipFixture.h"
#include "tests/support/HttpServer.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

namespace ovrin {
namespace {

namespace fs = std::filesystem;

// The page of a screensaver installed from an address whose upstream now offers a newer version.
class ScreensaverUpdateHttpTest : public test::ManagerFixture {
protected:
    void SetUp() override {
        std::string error;
        server = test::HttpServer::start(test::HttpServer::Tls::On, error);
        ASSERT_TRUE(server) << error;
        ca = std::make_unique<test::ScopedEnv>("OVRIN_UITEST_CA_BUNDLE", server->caBundle().string());
        // A window behind the manager: a Context without a root runs no frames.
        if (!driver.context.root()) driver.context.setRoot(lumo::makeBox());
    }
    void installTracked(const std::string& id, const std::string& upstreamVersion) {
        writeScreensaver(id, "Waves");
        const std::string script = "screensaver = { id = \"" + id + "\", name = \"Waves\", version = \"" +
                                   upstreamVersion + "\" }\nfunction frame(grid, t) end\n";
        test::writeZip(server->root() / (id + ".zip"),
                       {{"entries", {{{"name", id + "/screensaver.lua"}, {"text", script}}}}});
        std::string error;
        ASSERT_TRUE(writeSourceJson((screensaversDir() / id).string(), server->baseUrl() + "/files/" + id + ".zip",
                                    "", "1.0.0", error))
            << error;
    }
    void probe() {
        const int64_t before = updates->lastProbeAt();
        updates->checkNow();
        ASSERT_TRUE(test::waitUntil([&] { return updates->lastProbeAt() != before; }, std::chrono::seconds(120)));
    }
    void showSaver(const std::string& id) {
        if (!view->open) {
            view->openInstalled();
            driver.frames(2);
        }
        ASSERT_NE(view->hostOverlay, nullptr);
        if (!view->detailBox) view->detailBox = lumo::addBox(*view->hostOverlay->content);
        view->installedScreensavers = screensavers->loader().scan();
        view->selectedScreensaverId = id;
        view->rebuildDetails();
        driver.frames(2);
    }
    std::vector<std::string> buttons() {
        std::vector<std::string> out;
        lumo::Widget* open = driver.find("Open Folder");
        if (!open || !open->parent) return out;
        for (auto& c : open->parent->children) out.push_back(c->text());
        return out;
    }

    std::unique_ptr<test::HttpServer> server;
    std::unique_ptr<test::ScopedEnv> ca;
};

TEST_F(ScreensaverUpdateHttpTest, AnOfferedUpdateAddsTheButtonAndUninstallDropsTheOffer) {
    installTracked("waves", "2.0.0");
    makeView();
    probe();
    const auto offer = updates->screensaverUpdate("waves");
    ASSERT_TRUE(offer.has_value());
    ASSERT_EQ(offer->status, PluginUpdateStatus::UpdateAvailable) << offer->error;
    showSaver("waves");
    EXPECT_EQ(buttons(), (std::vector<std::string>{"Update", "Open Folder", "Uninstall..."}));
    ASSERT_TRUE(driver.clickText("Update"));
    EXPECT_TRUE(view->detailDirty);
    EXPECT_TRUE(view->listDirty);

    std::string error;
    ASSERT_TRUE(view->uninstallScreensaver(view->installedScreensavers.at(0), error)) << error;
    EXPECT_FALSE(fs::exists(screensaversDir() / "waves"));
    EXPECT_FALSE(updates->screensaverUpdate("waves").has_value());
}

} // namespace
} // namespace ovrin
