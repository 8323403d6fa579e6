#include "tests/plugins/catalogue/manager/ManagerFixture.h"

#include "plugins/catalogue/PackageInstaller.h"
#include "plugins/runtime/PluginDataStore.h"
#include "plugins/runtime/RemovedBundled.h"
#include "plugins/runtime/screensaver/ScreensaverLoader.h"
#include "tests/support/CapturedLog.h"

#include <algorithm>

namespace ovrin {
namespace {

namespace fs = std::filesystem;

// A shipped plug-in or screensaver the user uninstalls in the manager stays uninstalled: the rescan right after
// and every later scan leave it out, until the user installs a package of that name again.
class ShippedUninstallTest : public test::ManagerFixture {
protected:
    fs::path shippedPlugins() const { return home.path() / "shipped-plugins"; }
    // The folder the fixture's screensaver engine copies shipped screensavers from.
    fs::path shippedScreensavers() const { return home.path() / "shipped-screensavers"; }

    void shipPlugin(const std::string& name) {
        fs::create_directories(shippedPlugins() / name);
        test::writeFile(shippedPlugins() / name / "plugin.lua",
                        "plugin = { id = '" + name + "', name = 'Shipped " + name + "', version = '1.0.0' }\n"
                        "function collect(ssh) return '' end\n");
        test::writeFile(shippedPlugins() / name / ".manifest.json", R"({"version": "1.0.0"})");
    }
    // The view over an engine whose scans copy the shipped plug-ins in, as the program's does.
    void makeViewWithShippedPlugins() {
        makeView();
        engine->loader() = PluginLoader(pluginsDir().string(), shippedPlugins().string());
        engine->discoverNewPlugins();
        ASSERT_TRUE(landRegistry());
        openInstalled();
    }
    // Installs `files` (name, content) as the package `id` the way the import, catalogue and address installs do.
    void installPackageFolder(PackageKind kind, const std::string& id,
                              const std::vector<std::pair<std::string, std::string>>& files) {
        std::string error;
        const std::string staging = packageStagingRoot(error);
        ASSERT_FALSE(staging.empty()) << error;
        const fs::path fresh = fs::path(staging) / (id + "-fresh");
        fs::create_directories(fresh);
        for (const auto& [name, content] : files) test::writeFile(fresh / name, content);
        ASSERT_EQ(installUnpackedPackage(kind, fresh.string(), id, id), "");
    }
    std::vector<std::string> scannedPluginIds() {
        PluginLoader loader(pluginsDir().string(), shippedPlugins().string());
        std::vector<std::string> ids;
        for (const PluginMetadata& meta : loader.loadAll()) ids.push_back(meta.id);
        return ids;
    }
    void confirmInDialog() {
        driver.frames(2);
        ASSERT_TRUE(driver.clickText("Uninstall"));
        // The rescan that follows the uninstall lands on the loop turns after it.
        ASSERT_TRUE(landRegistry());
        driver.frames(30);
    }

    test::CapturedLog log;
};

TEST_F(ShippedUninstallTest, AnUninstalledShippedPluginStaysGoneUntilInstalledAgain) {
    shipPlugin("cpu");
    shipPlugin("memory");
    makeViewWithShippedPlugins();
    ASSERT_GE(view->findPluginIndex("cpu"), 0) << log.text();

    view->confirmUninstall("cpu");
    confirmInDialog();
    EXPECT_FALSE(fs::exists(pluginsDir() / "cpu"));
    EXPECT_LT(view->findPluginIndex("cpu"), 0);
    EXPECT_GE(view->findPluginIndex("memory"), 0);
    EXPECT_EQ(log.count(spdlog::level::info, "Plugin 'cpu' uninstalled"), 1);
    EXPECT_EQ(log.count(spdlog::level::info, "installed bundled plugin 'cpu'"), 1) << "only the first copy";
    EXPECT_EQ(scannedPluginIds(), std::vector<std::string>{"memory"});
    EXPECT_FALSE(fs::exists(pluginsDir() / "cpu"));

    installPackageFolder(PackageKind::Plugin, "cpu",
                         {{"plugin.lua", "plugin = { id = 'cpu', name = 'Mine', version = '2.0.0' }\n"}});
    EXPECT_FALSE(fs::exists(pluginsDir() / kRemovedBundledFile));
    auto ids = scannedPluginIds();
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"cpu", "memory"}));
    engine->discoverNewPlugins();
    ASSERT_TRUE(landRegistry());
    view->refreshPlugins();
    const int index = view->findPluginIndex("cpu");
    ASSERT_GE(index, 0);
    EXPECT_EQ(view->plugins[static_cast<size_t>(index)].name, "Mine") << "the installed package, not the shipped one";
}

TEST_F(ShippedUninstallTest, AListThatCannotBeWrittenKeepsThePluginAndItsData) {
    shipPlugin("cpu");
    makeViewWithShippedPlugins();
    const int index = view->findPluginIndex("cpu");
    ASSERT_GE(index, 0);
    engine->store()->upsertSnapshot("cpu", 7, "{\"x\":1}");
    fs::create_directories(pluginsDir() / kRemovedBundledFile / "inside");

    std::string error;
    EXPECT_FALSE(view->uninstallPlugin(view->plugins[static_cast<size_t>(index)], error));
    EXPECT_NE(error.find("Nothing was deleted"), std::string::npos) << error;
    EXPECT_TRUE(fs::exists(pluginsDir() / "cpu" / "plugin.lua"));
    EXPECT_EQ(engine->store()->snapshot("cpu", 7), "{\"x\":1}");
}

TEST_F(ShippedUninstallTest, AnUninstalledShippedScreensaverStaysGoneUntilInstalledAgain) {
    fs::create_directories(shippedScreensavers() / "aquarium");
    test::writeFile(shippedScreensavers() / "aquarium" / "screensaver.lua",
                    "screensaver = { id = 'aquarium', name = 'Aquarium' }\nfunction frame(grid, t) end\n");
    showScreensaverPage("aquarium");
    ASSERT_GE(view->findScreensaverIndex("aquarium"), 0) << log.text();

    view->confirmUninstallScreensaver("aquarium");
    confirmInDialog();
    EXPECT_FALSE(fs::exists(screensaversDir() / "aquarium"));
    const ScreensaverLoader loader(screensaversDir().string(), shippedScreensavers().string());
    loader.installBundled();
    EXPECT_FALSE(fs::exists(screensaversDir() / "aquarium"));
    EXPECT_TRUE(loader.scan().empty());

    installPackageFolder(PackageKind::Screensaver, "aquarium",
                         {{"screensaver.lua", "screensaver = { id = 'aquarium', name = 'Mine' }\n"}});
    loader.installBundled();
    const auto found = loader.scan();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].name, "Mine");
    EXPECT_FALSE(fs::exists(screensaversDir() / kRemovedBundledFile));
}

} // namespace
} // namespace ovrin
