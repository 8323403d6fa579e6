/*
 * Follows one plug-in from installed to out of date to uninstalled, against a local TLS server
 * that holds the newer archive. The folder and its source record are written before the view is
 * made, then the update check is started by a click and driven by hand until it comes to rest. The
 * list row, the actions menu and the checker are each read afterwards, because all three have to
 * agree on the offer.
 */
#include "tests/plugins/catalogue/manager/ManagerFixture.h"

#include "lumo/Box.h"
#include "lumo/controls/Menu.h"
#include "plugins/catalogue/manager/ManagerWidgets.h"
#include "plugins/runtime/SourceRecord.h"
#include "tests/plugins/catalogue/ZipFixture.h"
#include "tests/support/HttpServer.h"
#include "tests/support/HttpServerSuite.h"
#include "tests/support/WaitUntil.h"

#include <fstream>

namespace ovrin {
namespace {

namespace fs = std::filesystem;

// A plug-in installed from an address whose archive now holds a newer version: after a probe the list shows the
// update and the actions menu offers it.
class InstalledListUpdateTest : public test::WithTlsServer<test::ManagerFixture> {
protected:
    // The predicate accepts only widgets that pass the dynamic cast, which makes the static cast
    // correct. It gives null when no row has the title.
    manager::PluginRow* row(const std::string& title) const {
        return static_cast<manager::PluginRow*>(driver.findWhere([&](lumo::Widget* w) {
            auto* r = dynamic_cast<manager::PluginRow*>(w);
            return r && r->title == title;
        }));
    }
    // A closed menu can still be among the layers, so it is skipped; otherwise its items would be
    // mixed with those of the next one.
    std::vector<std::string> menuItems() const {
        std::vector<std::string> items;
        for (const auto& layer : driver.context.layers())
            if (auto* menu = dynamic_cast<lumo::Menu*>(layer.get()); menu && !menu->isClosed())
                for (const auto& child : menu->items->children) items.push_back(child->text());
        return items;
    }

    // Set when the fixture is built, so it is in force for the whole test body. Without a server
    // the value is empty.
    test::ScopedEnv ca{"OVRIN_UITEST_CA_BUNDLE", server_ ? server_->caBundle().string() : std::string()};
};


TEST_F(InstalledListUpdateTest, AnAvailableUpdateShowsABadgeATooltipAndASixthMenuItem) {
    test::writeZip(server_->root() / "upd.zip",
                   {{"entries", {{{"name", "upd/plugin.lua"}, {"text", test::pluginScript("upd", "1.1.0")}}}}});
    fs::create_directories(pluginsDir() / "upd");
    std::ofstream(pluginsDir() / "upd" / "plugin.lua") << test::pluginScript("upd", "1.0.0");
    std::string error;
    // The record ties the folder to the archive's address and to version 1.0.0, while the served
    // script says 1.1.0.
    ASSERT_TRUE(writeSourceJson((pluginsDir() / "upd").string(), server_->baseUrl() + "/files/upd.zip", "", "1.0.0",
                                error))
        << error;
    makeView();
    openInstalled();
    const std::string script = (pluginsDir() / "upd" / "plugin.lua").string();
    view->openPluginActionsMenu(lumo::Rect{100, 50, 80, 30}, "upd", script);
    driver.frames(2);
    // Five items before the check; the offer must come from the probe and not from the record
    // alone.
    EXPECT_EQ(menuItems().size(), 5u);
    driver.key(lumo::KeyEscape);
    driver.settleLayers();

    ASSERT_TRUE(driver.clickText("Check for Updates"));
    // The test drives the checker itself: tick() moves it on and the frame lets the view notice.
    // Waiting for Idle alone could stop before the view has taken in the result.
    ASSERT_TRUE(test::waitUntil([&] {
        updates->tick();
        driver.frames(1);
        return updates->state() == PluginUpdateChecker::State::Idle && !view->updateCheckWasRunning;
    }, std::chrono::seconds(120)));
    driver.frames(2);
    auto info = updates->pluginUpdate("upd");
    ASSERT_TRUE(info);
    ASSERT_EQ(info->status, PluginUpdateStatus::UpdateAvailable) << info->error;

    manager::PluginRow* r = row("Test upd");
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(r->updateBadge);
    EXPECT_EQ(r->tooltip, "Update available: v1.0.0 \xE2\x86\x92 v1.1.0");

    view->openPluginActionsMenu(lumo::Rect{100, 50, 80, 30}, "upd", script);
    driver.frames(2);
    // The offer goes first and names the version found; the other five keep their order.
    EXPECT_EQ(menuItems(), (std::vector<std::string>{"Update to v1.1.0", "Edit Plugin", "Duplicate", "Open Folder",
                                                     "Clear Data", "Uninstall"}));
    driver.key(lumo::KeyEscape);
    driver.settleLayers();

    // Uninstalling drops the offer with the package.
    const PluginMetadata meta = view->plugins.at(static_cast<size_t>(view->findPluginIndex("upd")));
    // meta is a copy, because the uninstall removes the entry from view->plugins and a reference
    // into the list would not outlive it.
    ASSERT_TRUE(view->uninstallPlugin(meta, error)) << error;
    EXPECT_FALSE(updates->pluginUpdate("upd"));
}

} // namespace
} // namespace ovrin
