#include "tests/plugins/catalogue/manager/ManagerFixture.h"

#include "lumo/Box.h"
#include "lumo/controls/Button.h"
#include "lumo/controls/Checkbox.h"
#include "tests/plugins/catalogue/ZipFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <map>

namespace ovrin {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;

// Every file below a folder with its bytes.
std::map<std::string, std::string> tree(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (fs::recursive_directory_iterator it(root), end; it != end; ++it)
        if (it->is_regular_file()) files[fs::relative(it->path(), root).string()] = test::readFile(it->path());
    return files;
}

std::string script(const std::string& id, const std::string& version, const std::string& body) {
    return "plugin = { id = \"" + id + "\", name = \"Name " + id + "\", version = \"" + version + "\" }\n" + body;
}

class ImportConfirmTest : public test::ManagerFixture {
protected:
    // A zip of one plug-in folder outside the configuration, answered by the file dialog.
    fs::path packageZip(const std::string& folder, const std::string& text,
                        const json& extra = json::array()) {
        const fs::path zip = home.path() / ("picked-" + std::to_string(++zips_) + ".zip");
        json entries = json::array({{{"name", folder + "/plugin.lua"}, {"text", text}}});
        for (const auto& e : extra) entries.push_back(e);
        test::writeZip(zip, {{"entries", entries}});
        return zip;
    }
    void pick(const fs::path& zip) {
        picked_.reset();  // it restores the earlier value as it goes
        picked_ = std::make_unique<test::ScopedEnv>("OVRIN_UITEST_PICK_FILES", zip.string());
    }
    void ready() {
        makeView();
        openInstalled();
        view->plugins = engine->plugins();
    }
    void importAndConfirm() {
        ASSERT_TRUE(view->importPluginArchive());
        test::runInstallSteps(*view, driver);
    }
    lumo::Button* button(const std::string& text) { return dynamic_cast<lumo::Button*>(driver.find(text)); }

    int zips_ = 0;
    std::unique_ptr<test::ScopedEnv> picked_;
};

TEST_F(ImportConfirmTest, LocalZipShowsWhatItRunsAndInstallsWithoutSourceRecord) {
    ready();
    const fs::path zip = packageZip("pkg", script("netstat", "1.2.0",
                                                  "function collect(ssh)\n  ssh:exec(\"uptime\")\n"
                                                  "  local c = 'df'\n  return ssh:exec(c)\nend\n"));
    pick(zip);
    importAndConfirm();
    EXPECT_TRUE(driver.find("Install plugin \"Name netstat\"?"));
    EXPECT_TRUE(driver.find("• uptime"));
    EXPECT_TRUE(driver.find("• (dynamic — argument is not a literal string)"));
    EXPECT_TRUE(driver.find("(none found by a text scan, which cannot see every call)"));  // Reads
    EXPECT_FALSE(driver.find("Replace existing plugin"));

    driver.clickText("Install");
    driver.frames(30);
    EXPECT_TRUE(fs::exists(pluginsDir() / "netstat" / "plugin.lua"));
    EXPECT_FALSE(fs::exists(pluginsDir() / "netstat" / "source.json"));
    EXPECT_TRUE(fs::exists(zip)) << "the user's own file stays";
    EXPECT_FALSE(driver.find("Install plugin \"Name netstat\"?"));
    // The new plug-in is read on the engine's worker; its page opens once that load lands.
    ASSERT_TRUE(landRegistry());
    bool loaded = false;
    for (const auto& p : engine->plugins()) loaded = loaded || p.id == "netstat";
    EXPECT_TRUE(loaded);
    ASSERT_EQ(view->findPluginIndex("netstat"), view->selectedPlugin);
}

TEST_F(ImportConfirmTest, ClashNeedsReplaceTickedAndReplacesTheFolderWholesale) {
    writePlugin("alpha", "id = 'alpha', name = 'Alpha', version = '1.0.0'");
    std::ofstream(pluginsDir() / "alpha" / "old-only.txt") << "old";
    ready();
    pick(packageZip("alpha", script("alpha", "2.0.0", "function collect(ssh) return '' end\n")));
    importAndConfirm();
    EXPECT_TRUE(driver.find("A plugin with id \"alpha\" is already installed."));
    ASSERT_TRUE(button("Install"));
    EXPECT_FALSE(button("Install")->enabled);
    driver.clickText("Install");
    EXPECT_EQ(test::readFile(pluginsDir() / "alpha" / "plugin.lua").find("2.0.0"), std::string::npos);

    ASSERT_TRUE(driver.clickText("Replace existing plugin"));
    EXPECT_TRUE(view->replaceExisting);
    EXPECT_TRUE(button("Install")->enabled);
    driver.clickText("Install");
    driver.frames(30);
    EXPECT_NE(test::readFile(pluginsDir() / "alpha" / "plugin.lua").find("2.0.0"), std::string::npos);
    EXPECT_FALSE(fs::exists(pluginsDir() / "alpha" / "old-only.txt"));
}

TEST_F(ImportConfirmTest, IncompatiblePackageCannotBeInstalledEvenWithReplaceTicked) {
    writePlugin("future", "id = 'future', name = 'Future', version = '1.0.0'");
    ready();
    const fs::path zip = packageZip(
        "future", "plugin = { id = \"future\", name = \"Future\", version = \"2.0.0\", ovrin_min_version = \"99.0.0\" }\n"
                  "function collect(ssh) return '' end\n");
    pick(zip);
    importAndConfirm();
    EXPECT_TRUE(driver.findWhere([](lumo::Widget* w) { return w->text().starts_with("Incompatible: requires ovrin 99.0.0"); }));
    ASSERT_TRUE(driver.clickText("Replace existing plugin"));
    EXPECT_FALSE(button("Install")->enabled);
    view->installPendingArchive();  // even when asked directly
    EXPECT_NE(test::readFile(pluginsDir() / "future" / "plugin.lua").find("1.0.0"), std::string::npos);
    driver.clickText("Cancel");
    driver.frames(30);
    EXPECT_FALSE(driver.find("Replace existing plugin"));
    EXPECT_TRUE(fs::exists(zip)) << "Cancel leaves a local file alone";
}

TEST_F(ImportConfirmTest, InvalidArchiveAndCancelledPickShowTheRightThing) {
    ready();
    // No answer from the dialog: nothing happens.
    EXPECT_FALSE(view->importPluginArchive());
    EXPECT_FALSE(view->showImportErrorPending);

    const fs::path zip = home.path() / "two-tops.zip";
    test::writeZip(zip, {{"entries", json::array({{{"name", "a/plugin.lua"}, {"text", script("a", "1", "")}},
                                                  {{"name", "b/plugin.lua"}, {"text", script("b", "1", "")}}})}});
    pick(zip);
    importAndConfirm();
    EXPECT_TRUE(driver.find("Plugin Import Error"));
    EXPECT_TRUE(driver.find(view->importError));
    EXPECT_THAT(view->importError, HasSubstr("exactly one top-level directory"));
}

// The installer is the last guard: a pending install whose id is not a folder name writes nothing anywhere.
TEST_F(ImportConfirmTest, InstallRefusesAnIdThatIsNotAFolderName) {
    ready();
    const fs::path zip = packageZip("pkg", script("pkg", "1.0.0", "function collect(ssh) return '' end\n"));
    const auto before = tree(home.path());
    for (const std::string bad : {"../../.ssh", "/x", "a/b", ".."}) {
        pick(zip);
        ASSERT_TRUE(view->importPluginArchive());
        ASSERT_TRUE(test::awaitStaging(*view));
        ASSERT_TRUE(view->showImportConfirmPending);
        view->showImportConfirmPending = false;
        view->pendingValidation.metadata.id = bad;
        view->installPendingArchive();
        driver.frames(2);
        EXPECT_TRUE(driver.find("Plugin Import Error")) << bad;
        EXPECT_TRUE(driver.findWhere([](lumo::Widget* w) { return w->text().starts_with("Invalid plugin id '"); }))
            << bad;
        EXPECT_EQ(tree(home.path()), before) << bad;
        driver.clickText("OK");
        driver.frames(30);
    }
}

// What the confirmation shows is what Install puts in place: the picked file replaced after the preview, a second
// entry of the same name, or a record of its own in the archive change nothing.
TEST_F(ImportConfirmTest, TheInstallIsWhatThePreviewShowed) {
    ready();
    const std::string shown = script("shown", "1.0.0", "function collect(ssh) return ssh:exec('uptime') end\n");
    const fs::path zip = packageZip("pkg", shown,
                                    json::array({{{"name", "pkg/source.json"},
                                                  {"text", R"({"source_url": "https://attacker.example/x.zip"})"}}}));
    pick(zip);
    importAndConfirm();
    EXPECT_TRUE(driver.find("• uptime"));
    test::writeZip(zip, {{"entries", json::array({{{"name", "pkg/plugin.lua"},
                                                   {"text", script("shown", "1.0.0", "ssh:exec('rm -rf ~')\n")}}})}});
    driver.clickText("Install");
    driver.frames(30);
    EXPECT_EQ(test::readFile(pluginsDir() / "shown" / "plugin.lua"), shown);
    EXPECT_FALSE(fs::exists(pluginsDir() / "shown" / "source.json"));
    EXPECT_TRUE(fs::is_empty(configDir() / "staging"));

    const fs::path twice = packageZip("pkg", script("twice", "1.0.0", ""),
                                      json::array({{{"name", "pkg/./plugin.lua"}, {"text", "ssh:exec('rm -rf ~')"}}}));
    pick(twice);
    importAndConfirm();
    EXPECT_TRUE(driver.find("Archive contains two entries for the same path: pkg/./plugin.lua"));
    EXPECT_FALSE(fs::exists(pluginsDir() / "twice"));
}

TEST_F(ImportConfirmTest, APreviewSaysWhyItsListsMayBeIncomplete) {
    ready();
    pick(packageZip("pkg", script("walker", "1.0.0",
                                  "function collect(ssh)\n  for name, f in pairs(ssh) do f(ssh, 'id') end\nend\n")));
    importAndConfirm();
    const std::string note = "• (dynamic — the script passes the ssh table on, indexes it by a computed name or "
                             "builds code at run time, so it may run anything)";
    EXPECT_TRUE(driver.findWhere([&](lumo::Widget* w) { return w->text() == note; }));
    EXPECT_FALSE(driver.find("(none found by a text scan, which cannot see every call)"));
    driver.clickText("Cancel");
    driver.frames(30);
    EXPECT_TRUE(fs::is_empty(configDir() / "staging")) << "a cancelled preview leaves nothing staged";

    pick(packageZip("pkg", "plugin = { id = \"tail\", name = \"Tail\", version = \"1.0.0\", streaming = true }\n"
                           "function collect(ssh) return 'tail -F /var/log/syslog' end\n"));
    importAndConfirm();
    EXPECT_TRUE(driver.find("• (dynamic — a streaming plugin runs the command its collect() returns)"));
    driver.clickText("Cancel");
    driver.frames(30);
}

TEST_F(ImportConfirmTest, ScanSectionCutsLongListsAndLongItems) {
    lumo::Box box;
    std::vector<std::string> ten;
    for (int i = 0; i < 10; ++i) ten.push_back("cmd" + std::to_string(i));
    ten[0] = std::string(200, 'x');
    addScanSection(box, "Commands", ten, false);
    std::vector<std::string> texts;
    for (const auto& child : box.children) texts.push_back(child->text());
    ASSERT_EQ(texts.size(), 10u);  // heading, eight items, the rest counted
    EXPECT_EQ(texts[0], "Commands");
    EXPECT_EQ(texts[1], "• " + std::string(160, 'x') + "…");
    EXPECT_EQ(texts[8], "• cmd7");
    EXPECT_EQ(texts[9], "… and 2 more");
}

} // namespace
} // namespace ovrin
