#include "tests/plugins/catalogue/manager/ManagerFixture.h"

#include "lumo/Box.h"
#include "tests/plugins/catalogue/ZipFixture.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/HttpServer.h"
#include "tests/support/HttpServerSuite.h"
#include "tests/support/WaitUntil.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>

namespace ovrin {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::HttpServer;
using ::testing::HasSubstr;

std::map<std::string, std::string> tree(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (fs::recursive_directory_iterator it(root), end; it != end; ++it)
        if (it->is_regular_file()) files[fs::relative(it->path(), root).string()] = test::readFile(it->path());
    return files;
}

json pluginPackage(const std::string& id, const std::string& version, bool corrupt = false) {
    json entry = {{"name", id + "/plugin.lua"}, {"text", test::pluginScript(id, version)}};
    if (corrupt) entry["corrupt"] = true;
    return {{"entries", json::array({entry, {{"name", id + "/README.md"}, {"text", "version " + version}}})}};
}

json screensaverPackage(const std::string& id, const std::string& version) {
    const std::string text = "screensaver = { id = \"" + id + "\", name = \"Waves\", version = \"" + version +
                             "\" }\nfunction frame(grid, t) end\n";
    return {{"entries", json::array({{{"name", id + "/screensaver.lua"}, {"text", text}}})}};
}

class UpdatesSectionTest : public test::WithTlsServer<test::ManagerFixture> {
protected:
    // The view stays closed: its scene would lie over the section this test puts in the driver's root.
    void ready() {
        makeView();
        driver.frames(1);
        view->plugins = engine->plugins();
    }
    std::string publish(const std::string& name, const json& layout) {
        test::writeZip(server_->root() / name, layout);
        return server_->baseUrl() + "/files/" + name;
    }
    // Installs through the view as a user would: download, confirmation, Install.
    void installFrom(const std::string& address, uint8_t kind = 0) {
        view->urlInstallKind = kind;
        view->startUrlInstall(address);
        ASSERT_TRUE(test::awaitDownload(*view, driver));
        ASSERT_TRUE(driver.clickText("Install")) << view->importError;
        driver.frames(30);
        ASSERT_TRUE(landRegistry());
        view->plugins = engine->plugins();
    }
    // The section as the Installed tab shows it, in the driver's scene.
    lumo::Box& showSection() {
        auto& root = static_cast<lumo::Box&>(*driver.context.root());
        root.children.clear();
        view->buildUpdatesSection(root);
        driver.frames(2);
        return root;
    }

    test::ScopedEnv ca_{"OVRIN_UITEST_CA_BUNDLE", server_->caBundle().string()};
};


TEST_F(UpdatesSectionTest, PluginUpdateIsConfirmedAndSurvivesAProbeEndingMeanwhile) {
    ready();
    const std::string address = publish("probe.zip", pluginPackage("probe", "1.0.0"));
    installFrom(address);
    ASSERT_TRUE(fs::exists(pluginsDir() / "probe" / "source.json"));
    EXPECT_TRUE(showSection().children.empty()) << "no update, no header and no rule";

    publish("probe.zip", pluginPackage("probe", "1.1.0"));
    probeUpdates();
    EXPECT_EQ(view->countAvailableUpdates(), 1);
    showSection();
    EXPECT_TRUE(driver.find("Updates Available (1)"));
    EXPECT_TRUE(driver.find("v1.0.0 → v1.1.0"));
    ASSERT_TRUE(driver.clickText("Update"));
    test::runInstallSteps(*view, driver);
    ASSERT_TRUE(driver.find("Update \"Test probe\"?")) << view->importError;
    EXPECT_FALSE(driver.find("Replace existing plugin"));

    // A probe that ends under the open confirmation drops and re-stages its archive: the install has its own copy.
    const std::string staged = updates->pluginUpdate("probe")->stagedArchive;
    fs::remove(staged);
    probeUpdates();
    driver.clickText("Install");
    driver.frames(30);
    EXPECT_FALSE(driver.find("Plugin Import Error")) << view->importError;
    const json source = json::parse(test::readFile(pluginsDir() / "probe" / "source.json"));
    EXPECT_EQ(source["plugin_version"], "1.1.0");
    EXPECT_EQ(test::readFile(pluginsDir() / "probe" / "README.md"), "version 1.1.0");
    EXPECT_FALSE(updates->pluginUpdate("probe"));
    EXPECT_EQ(view->countAvailableUpdates(), 0);
    for (const auto& e : fs::directory_iterator(home.path() / "tmp"))
        EXPECT_FALSE(e.path().filename().string().starts_with("ovrin-plugin-url-")) << e.path();
}

TEST_F(UpdatesSectionTest, CancelledUpdateStaysOfferedAndLeavesNoCopy) {
    ready();
    installFrom(publish("later.zip", pluginPackage("later", "1.0.0")));
    publish("later.zip", pluginPackage("later", "1.1.0"));
    probeUpdates();
    const auto before = tree(pluginsDir() / "later");
    view->startPluginUpdate("later");
    test::runInstallSteps(*view, driver);
    const std::string copy = view->pendingArchivePath;
    ASSERT_TRUE(fs::exists(copy));
    ASSERT_TRUE(driver.clickText("Cancel"));
    driver.frames(30);
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_TRUE(view->updateFromVersion.empty());
    ASSERT_TRUE(updates->pluginUpdate("later"));
    EXPECT_TRUE(fs::exists(updates->pluginUpdate("later")->stagedArchive));
    EXPECT_EQ(tree(pluginsDir() / "later"), before);
    EXPECT_EQ(view->countAvailableUpdates(), 1);
}

TEST_F(UpdatesSectionTest, AnUpdateInstallsTheBytesItShowedOrNothing) {
    ready();
    installFrom(publish("keep.zip", pluginPackage("keep", "1.0.0")));
    publish("keep.zip", pluginPackage("keep", "1.1.0"));
    probeUpdates();
    const auto before = tree(pluginsDir() / "keep");
    // The checker's archive changed after the probe checked it: nothing is shown, nothing installed.
    const std::string checked = updates->pluginUpdate("keep")->stagedArchive;
    const std::string good = test::readFile(checked);
    test::writeZip(checked, pluginPackage("keep", "1.1.0", true));
    view->startPluginUpdate("keep");
    test::runInstallSteps(*view, driver);
    EXPECT_TRUE(driver.find("Plugin Import Error"));
    EXPECT_THAT(view->importError, HasSubstr("changed since it was checked"));
    driver.clickText("OK");
    driver.frames(30);
    EXPECT_EQ(tree(pluginsDir() / "keep"), before);
    EXPECT_TRUE(updates->pluginUpdate("keep")) << "the update is still offered";

    // Shown from its staged files: the archive going bad under the open confirmation changes nothing.
    test::writeFile(checked, good);
    view->startPluginUpdate("keep");
    test::runInstallSteps(*view, driver);
    ASSERT_TRUE(driver.find("Update \"Test keep\"?")) << view->importError;
    test::writeZip(view->pendingArchivePath, pluginPackage("keep", "1.1.0", true));
    driver.clickText("Install");
    driver.frames(30);
    EXPECT_FALSE(driver.find("Plugin Import Error")) << view->importError;
    EXPECT_EQ(test::readFile(pluginsDir() / "keep" / "README.md"), "version 1.1.0");
    EXPECT_TRUE(fs::is_empty(configDir() / "staging"));
}

// A source that answers with a hostile 1.1.0: the installed 1.0.0 stays, and the log, the probe's notice and the
// updates section each say which package was refused and why.
TEST_F(UpdatesSectionTest, ARefusedUpdateIsNamedWithItsReason) {
    test::CapturedLog log;
    ready();
    installFrom(publish("hostile.zip", pluginPackage("hostile", "1.0.0")));
    publish("hostile.zip",
            {{"entries", json::array({{{"name", "hostile/plugin.lua"}, {"text", test::pluginScript("hostile", "1.1.0")}},
                                      {{"name", "hostile//plugin.lua"}, {"text", "ssh:exec('rm -rf ~')"}}})}});
    probeUpdates();
    const std::string reason = "Upstream archive failed validation: Archive contains two entries for the same path: "
                               "hostile//plugin.lua";
    EXPECT_TRUE(log.contains("PluginUpdateChecker: update of plugin 'hostile' refused: " + reason));
    EXPECT_EQ(view->countAvailableUpdates(), 0);
    EXPECT_EQ(PluginManagerView::probeEndNotice(view->countAvailableUpdates(), view->countRefusedUpdates()),
              "1 update refused");
    showSection();
    EXPECT_TRUE(driver.find("Updates Refused (1)"));
    EXPECT_TRUE(driver.find("Test hostile"));
    EXPECT_TRUE(driver.find("v1.0.0 kept"));
    EXPECT_TRUE(driver.find("Update refused: " + reason));
    EXPECT_FALSE(driver.find("Update"));
    EXPECT_NE(test::readFile(pluginsDir() / "hostile" / "plugin.lua").find("1.0.0"), std::string::npos);
}

TEST_F(UpdatesSectionTest, ScreensaverUpdateReplacesInPlaceAndAFailureKeepsTheOld) {
    ready();
    installFrom(publish("waves.zip", screensaverPackage("waves", "1.0.0")), 1);
    ASSERT_TRUE(fs::exists(screensaversDir() / "waves" / "source.json"));
    publish("waves.zip", screensaverPackage("waves", "2.0.0"));
    probeUpdates();
    showSection();
    EXPECT_TRUE(driver.find("Screensaver"));
    EXPECT_TRUE(driver.find("v1.0.0 → v2.0.0"));

    // A staged archive that no longer inflates: refused, the installed folder as it was, the entry kept.
    const std::string staged = updates->screensaverUpdate("waves")->stagedArchive;
    const std::string good = test::readFile(staged);
    const auto before = tree(screensaversDir() / "waves");
    json bad = screensaverPackage("waves", "2.0.0");
    bad["entries"][0]["corrupt"] = true;
    test::writeZip(staged, bad);
    view->installScreensaverUpdate("waves");
    ASSERT_TRUE(test::awaitStaging(*view));
    EXPECT_THAT(view->importError, HasSubstr("Failed to install screensaver update: "));
    EXPECT_EQ(tree(screensaversDir() / "waves"), before);
    ASSERT_TRUE(updates->screensaverUpdate("waves"));

    test::writeFile(staged, good);
    view->importError.clear();
    driver.clickText("Update");
    ASSERT_TRUE(test::awaitStaging(*view));
    EXPECT_TRUE(view->importError.empty()) << view->importError;
    EXPECT_NE(test::readFile(screensaversDir() / "waves" / "screensaver.lua").find("2.0.0"), std::string::npos);
    EXPECT_EQ(json::parse(test::readFile(screensaversDir() / "waves" / "source.json"))["plugin_version"], "2.0.0");
    EXPECT_FALSE(updates->screensaverUpdate("waves"));
    EXPECT_TRUE(view->listDirty);
}

} // namespace
} // namespace ovrin
