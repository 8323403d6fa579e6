/*
 * Drives the import of a plug-in archive from the picked zip to the files on disk, then checks the
 * text of the preview on its own. A test with a view writes a zip, puts its path where the file
 * dialog looks for an answer, starts the import and runs the install steps until a dialog is up.
 * It then clicks in that dialog and compares the plug-ins folder with what was shown. The last
 * test needs no view: it compares the lines drawn from a scan with the calls a script records when
 * run. The view, driver and engine come from the fixture, so ready() has to come before an import.
 */
#include "tests/plugins/catalogue/manager/ManagerFixture.h"

#include "lumo/Box.h"
#include "lumo/controls/Button.h"
#include "lumo/controls/Checkbox.h"
#include "lumo/controls/Overlay.h"
#include "tests/plugins/catalogue/RecordingHost.h"
#include "tests/plugins/catalogue/ZipFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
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
    // Only regular files enter the map, keyed by their path relative to root, so two maps of the
    // same root are equal exactly when the same files hold the same bytes. A folder that holds no
    // file leaves no trace in it.
    for (fs::recursive_directory_iterator it(root), end; it != end; ++it)
        if (it->is_regular_file()) files[fs::relative(it->path(), root).string()] = test::readFile(it->path());
    return files;
}

// The manifest is built by pasting, with no escaping, so id and version must not hold a double
// quote or a backslash. The name is derived from the id: "netstat" becomes "Name netstat", which
// is the text the dialogs are searched for.
std::string script(const std::string& id, const std::string& version, const std::string& body) {
    return "plugin = { id = \"" + id + "\", name = \"Name " + id + "\", version = \"" + version + "\" }\n" + body;
}

// Holds the answer of the file dialog for as long as a test runs. The usual order is ready(),
// packageZip(), pick(), importAndConfirm(), and then clicks through the driver.
class ImportConfirmTest : public test::ManagerFixture {
protected:
    // A zip of one plug-in folder outside the configuration, answered by the file dialog.
    fs::path packageZip(const std::string& folder, const std::string& text,
                        const json& extra = json::array()) {
        // The counter gives each call a new file name, so a second package in the same test does
        // not overwrite the first.
        const fs::path zip = home.path() / ("picked-" + std::to_string(++zips_) + ".zip");
        json entries = json::array({{{"name", folder + "/plugin.lua"}, {"text", text}}});
        // Extra entries come after plugin.lua, which lets a test add a second file or a second
        // entry for the same path.
        for (const auto& e : extra) entries.push_back(e);
        test::writeZip(zip, {{"entries", entries}});
        return zip;
    }
    void pick(const fs::path& zip) {
        // Assigning the new object straight away would build it first and destroy the old one
        // afterwards, and the old one would then put the earlier value back over the new path.
        picked_.reset();  // it restores the earlier value as it goes
        picked_ = std::make_unique<test::ScopedEnv>("OVRIN_UITEST_PICK_FILES", zip.string());
    }
    // The view gets a copy of the engine's list here, so plug-ins a test wants to clash with have
    // to be written before this call.
    void ready() {
        makeView();
        openInstalled();
        view->plugins = engine->plugins();
    }
    // A failed assertion in here leaves only this helper, and the test that called it carries on.
    // A true result from importPluginArchive() means that the import has begun; a bad archive
    // shows up later, through the steps run below.
    void importAndConfirm() {
        ASSERT_TRUE(view->importPluginArchive());
        test::runInstallSteps(*view, driver);
    }
    // Null when no widget has the text or when the widget found is not a button, so a test has to
    // know the dialog is up before it follows the pointer.
    lumo::Button* button(const std::string& text) { return dynamic_cast<lumo::Button*>(driver.find(text)); }

    // Counts the zips of one test; gtest builds a new fixture for each test, so the names start
    // again at picked-1.zip.
    int zips_ = 0;
    // Owns the override of the dialog's answer. Null means this fixture has set none, which is how
    // a test plays a dialog closed without a choice.
    std::unique_ptr<test::ScopedEnv> picked_;
};

TEST_F(ImportConfirmTest, LocalZipShowsWhatItRunsAndInstallsWithoutSourceRecord) {
    ready();
    // The archive's folder is called "pkg" while the manifest says "netstat", so the checks below
    // can tell which of the two names the installed folder.
    const fs::path zip = packageZip("pkg", script("netstat", "1.2.0",
                                                  "function collect(ssh)\n  ssh:exec(\"uptime\")\n"
                                                  "  local c = 'df'\n  return ssh:exec(c)\nend\n"));
    pick(zip);
    importAndConfirm();
    EXPECT_TRUE(driver.find("Install plugin \"Name netstat\"?"));
    EXPECT_TRUE(driver.find("• uptime"));
    // The second call passes the variable c. Its value 'df' stands one statement earlier, but the
    // scan does not follow variables, so the line says that the argument is dynamic.
    EXPECT_TRUE(driver.find("• (dynamic — argument is not a literal string)"));
    EXPECT_TRUE(driver.find("(none found)"));  // Reads
    // No installed plug-in has this id, so the dialog has nothing to replace and shows no
    // checkbox.
    EXPECT_FALSE(driver.find("Replace existing plugin"));

    driver.clickText("Install");
    driver.frames(30);
    // The folder is named after the id in the manifest, not after "pkg", the top folder of the
    // archive.
    EXPECT_TRUE(fs::exists(pluginsDir() / "netstat" / "plugin.lua"));
    // A file picked from disk has no address to fetch updates from, so no source record is written
    // beside the script.
    EXPECT_FALSE(fs::exists(pluginsDir() / "netstat" / "source.json"));
    EXPECT_TRUE(fs::exists(zip)) << "the user's own file stays";
    EXPECT_FALSE(driver.find("Install plugin \"Name netstat\"?"));
    // The new plug-in is read on the engine's worker; its page opens once that load lands.
    ASSERT_TRUE(landRegistry());
    bool loaded = false;
    for (const auto& p : engine->plugins()) loaded = loaded || p.id == "netstat";
    EXPECT_TRUE(loaded);
    // The selection is an index into view->plugins, so it is compared with the index the id has
    // now and not with a fixed number.
    ASSERT_EQ(view->findPluginIndex("netstat"), view->selectedPlugin);
}

TEST_F(ImportConfirmTest, ClashNeedsReplaceTickedAndReplacesTheFolderWholesale) {
    writePlugin("alpha", "id = 'alpha', name = 'Alpha', version = '1.0.0'");
    // This file exists only in the installed folder. An install that copied over the old folder
    // would leave it there; one that replaces the folder makes it vanish. The temporary stream is
    // closed at the end of the statement, so the bytes are on disk before the import begins.
    std::ofstream(pluginsDir() / "alpha" / "old-only.txt") << "old";
    ready();
    pick(packageZip("alpha", script("alpha", "2.0.0", "function collect(ssh) return '' end\n")));
    importAndConfirm();
    EXPECT_TRUE(driver.find("A plugin with id \"alpha\" is already installed."));
    // The pointer is checked once here, because the lines after it follow the result of button()
    // without a test of their own.
    ASSERT_TRUE(button("Install"));
    EXPECT_FALSE(button("Install")->enabled);
    // The button is disabled, so this click must do nothing. The next line proves it on disk: the
    // installed script still lacks "2.0.0".
    driver.clickText("Install");
    EXPECT_EQ(test::readFile(pluginsDir() / "alpha" / "plugin.lua").find("2.0.0"), std::string::npos);

    ASSERT_TRUE(driver.clickText("Replace existing plugin"));
    // The checkbox writes to the view's flag and that flag unlocks the button, so both are checked
    // before the second click.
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
    // The manifest is written out by hand because script() has no field for the minimum version.
    // The installed copy says 1.0.0 and the package 2.0.0, so the version in the file on disk
    // tells which one is there.
    const fs::path zip = packageZip(
        "future", "plugin = { id = \"future\", name = \"Future\", version = \"2.0.0\", ovrin_min_version = \"99.0.0\" }\n"
                  "function collect(ssh) return '' end\n");
    pick(zip);
    importAndConfirm();
    EXPECT_TRUE(driver.findWhere([](lumo::Widget* w) { return w->text().starts_with("Incompatible: requires ovrin 99.0.0"); }));
    ASSERT_TRUE(driver.clickText("Replace existing plugin"));
    // The tick settles the clash of ids but not the version requirement; the button needs both to
    // be in order.
    EXPECT_FALSE(button("Install")->enabled);
    // This call goes past the disabled button, so what it tests is the check inside the install
    // itself.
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

    // Two top folders, a and b, each with a valid script: the contents are in order and only the
    // shape of the archive is at fault.
    const fs::path zip = home.path() / "two-tops.zip";
    test::writeZip(zip, {{"entries", json::array({{{"name", "a/plugin.lua"}, {"text", script("a", "1", "")}},
                                                  {{"name", "b/plugin.lua"}, {"text", script("b", "1", "")}}})}});
    pick(zip);
    // The archive is refused while it is staged, so the import still starts with a true result and
    // the error dialog takes the place of the confirmation.
    importAndConfirm();
    EXPECT_TRUE(driver.find("Plugin Import Error"));
    // The dialog has to show the view's error text unchanged, so the check of the wording below
    // covers what the user reads as well.
    EXPECT_TRUE(driver.find(view->importError));
    EXPECT_THAT(view->importError, HasSubstr("exactly one top-level directory"));
}

// The installer is the last guard: a pending install whose id is not a folder name writes nothing anywhere.
TEST_F(ImportConfirmTest, InstallRefusesAnIdThatIsNotAFolderName) {
    ready();
    const fs::path zip = packageZip("pkg", script("pkg", "1.0.0", "function collect(ssh) return '' end\n"));
    // Taken after the zip is written, so the picked file belongs to the expected state and only
    // what an install adds, changes or removes would differ.
    const auto before = tree(home.path());
    for (const std::string bad : {"../../.ssh", "/x", "a/b", ".."}) {
        // The same valid zip is imported again in each round; only the id put in afterwards is
        // bad.
        pick(zip);
        ASSERT_TRUE(view->importPluginArchive());
        ASSERT_TRUE(test::awaitStaging(*view));
        ASSERT_TRUE(view->showImportConfirmPending);
        // The confirmation is skipped in this test, so its request is withdrawn by hand before the
        // install is called directly.
        view->showImportConfirmPending = false;
        // The id is swapped after the archive has been validated. A check made only while the
        // archive is read would have passed "pkg" and would miss this value.
        view->pendingValidation.metadata.id = bad;
        view->installPendingArchive();
        driver.frames(2);
        EXPECT_TRUE(driver.find("Plugin Import Error")) << bad;
        EXPECT_TRUE(driver.findWhere([](lumo::Widget* w) { return w->text().starts_with("Invalid plugin id '"); }))
            << bad;
        // The whole home is compared and not just the plug-ins folder, because an id such as
        // "../../.ssh" would lead to a place outside it.
        EXPECT_EQ(tree(home.path()), before) << bad;
        // The error dialog has to be gone before the next round, or its title would satisfy the
        // next round's check without a new error.
        driver.clickText("OK");
        driver.frames(30);
    }
}

// What the confirmation shows is what Install puts in place: the picked file replaced after the preview, a second
// entry of the same name, or a record of its own in the archive change nothing.
TEST_F(ImportConfirmTest, TheInstallIsWhatThePreviewShowed) {
    ready();
    const std::string shown = script("shown", "1.0.0", "function collect(ssh) return ssh:exec('uptime') end\n");
    // The archive brings a source.json of its own. Were it installed, the plug-in would carry an
    // origin that the program never recorded.
    const fs::path zip = packageZip("pkg", shown,
                                    json::array({{{"name", "pkg/source.json"},
                                                  {"text", R"({"source_url": "https://attacker.example/x.zip"})"}}}));
    pick(zip);
    importAndConfirm();
    EXPECT_TRUE(driver.find("• uptime"));
    // The picked file is overwritten while the preview is open. Installing from the zip again
    // would now put different code in place than the user agreed to.
    test::writeZip(zip, {{"entries", json::array({{{"name", "pkg/plugin.lua"},
                                                   {"text", script("shown", "1.0.0", "ssh:exec('rm -rf ~')\n")}}})}});
    driver.clickText("Install");
    driver.frames(30);
    // The whole file is compared, so the installed bytes are the ones that were staged when the
    // preview was built.
    EXPECT_EQ(test::readFile(pluginsDir() / "shown" / "plugin.lua"), shown);
    EXPECT_FALSE(fs::exists(pluginsDir() / "shown" / "source.json"));
    // The staged copy is used up by the install; nothing of it stays behind in the staging folder.
    EXPECT_TRUE(fs::is_empty(configDir() / "staging"));

    // "pkg/./plugin.lua" is spelled differently but names the same file as "pkg/plugin.lua".
    // Unpacking both would let the later entry replace the script that came first.
    const fs::path twice = packageZip("pkg", script("twice", "1.0.0", ""),
                                      json::array({{{"name", "pkg/./plugin.lua"}, {"text", "ssh:exec('rm -rf ~')"}}}));
    pick(twice);
    importAndConfirm();
    // The error quotes the entry as the archive spells it, with the "./" still in it.
    EXPECT_TRUE(driver.find("Archive contains two entries for the same path: pkg/./plugin.lua"));
    EXPECT_FALSE(fs::exists(pluginsDir() / "twice"));
}

TEST_F(ImportConfirmTest, APreviewSaysWhyItsListsMayBeIncomplete) {
    ready();
    // pairs() is handed the table itself, so the names called are known only at run time and no
    // list of literal calls can be complete.
    pick(packageZip("pkg", script("walker", "1.0.0",
                                  "function collect(ssh)\n  for name, f in pairs(ssh) do f(ssh, 'id') end\nend\n")));
    importAndConfirm();
    const std::string note = "• (dynamic — the script passes the ssh table on, indexes it by a computed name or "
                             "builds code at run time, so it may run anything)";
    EXPECT_TRUE(driver.findWhere([&](lumo::Widget* w) { return w->text() == note; }));
    // The note stands under both headings, since such a script may read as well as run commands. A
    // section that claimed nothing was found would contradict it.
    EXPECT_FALSE(driver.find("(none found)"));
    driver.clickText("Cancel");
    driver.frames(30);
    EXPECT_TRUE(fs::is_empty(configDir() / "staging")) << "a cancelled preview leaves nothing staged";

    // A streaming script hands its command back as a return value and never calls ssh:exec, so a
    // scan of calls alone would find nothing. Here the command also depends on cfg.path, so it
    // cannot be printed.
    pick(packageZip("pkg", "plugin = { id = \"tail\", name = \"Tail\", version = \"1.0.0\", streaming = true }\n"
                           "function collect(ssh, cfg) return 'tail -F ' .. cfg.path end\n"));
    importAndConfirm();
    EXPECT_TRUE(driver.find("• (dynamic — a streaming plugin runs the command its collect() returns)"));
    driver.clickText("Cancel");
    driver.frames(30);
}

// Every command is shown whole, however long, and with every byte that would not show as itself made visible; only
// a list past two hundred items, or an item past 4096 bytes, is cut, and the cut is counted.
TEST_F(ImportConfirmTest, ScanSectionShowsItemsWholeAndCountsWhatItLeavesOut) {
    // The section is drawn into a bare box, without a view or a dialog, so that its children can
    // be counted one by one.
    lumo::Box box;
    // Five items more than the two hundred that are shown; the four special ones below take the
    // first places and so stay above the cut.
    std::vector<std::string> items(205, "uptime");
    items[0] = std::string(300, 'x');
    items[1] = "true\nrm -rf ~\r\x1b[2K\x7f";
    // The length of 21 is given because the text holds a zero byte before its last letter, and a
    // plain C string would end there. The bytes add up as 2 for "rm", 3 for the override mark, 6
    // for " -rf /", 3 invalid ones, a space, 3 for the bullet, a space, the zero and the x.
    items[2] = std::string("rm\xE2\x80\xAE -rf /\xFF\xC0\xAF \xE2\x80\xA2 \0x", 21);
    // 904 bytes over the limit for one item, which is the number the cut line has to report.
    items[3] = std::string(kScanItemBytes + 904, 'y');
    addScanSection(box, "Commands", items, false);
    std::vector<std::string> texts;
    for (const auto& child : box.children) texts.push_back(child->text());
    // 1 heading + 200 items + 1 line for the remainder = 202, so the last index is 201 and the
    // remainder is 205 - 200 = 5.
    ASSERT_EQ(texts.size(), 202u);  // heading, two hundred items, the rest counted
    EXPECT_EQ(texts[0], "Commands");
    EXPECT_EQ(texts[1], "• " + std::string(300, 'x'));
    // Control characters turn into their visible symbols, so the second command cannot hide on a
    // line of its own and the escape sequence cannot erase what stands before it.
    EXPECT_EQ(texts[2], "• true\u240Arm -rf ~\u240D\u241B[2K\u2421");
    // Three cases in one line: a character that reorders text is named by its code point, bytes
    // that are not valid UTF-8 are named one by one, and the ordinary bullet passes through as it
    // is.
    EXPECT_EQ(texts[3], "• rm<U+202E> -rf /<0xFF><0xC0><0xAF> \u2022 \u2400x");
    EXPECT_EQ(texts[4], "• " + std::string(kScanItemBytes, 'y') + "… (904 more bytes not shown)");
    EXPECT_EQ(texts[201], "… and 5 more");
}

// A preview as tall as the window allows: past that its column scrolls, so the buttons stay within reach.
TEST_F(ImportConfirmTest, ALongPreviewScrollsAndKeepsItsButtonsWithinReach) {
    ready();
    std::string body = "function collect(ssh)\n";
    // 120 calls stay below the two hundred items a section shows, so the last one, "echo 119", is
    // still listed and the column is as long as the script makes it.
    for (int i = 0; i < 120; ++i) body += "  ssh:exec('echo " + std::to_string(i) + "')\n";
    pick(packageZip("pkg", script("many", "1.0.0", body + "end\n")));
    importAndConfirm();
    ASSERT_TRUE(driver.find("• echo 119"));
    lumo::Widget* install = driver.find("Install");
    ASSERT_TRUE(install);
    // Walks up from the button to the overlay that holds it. The walk also stops at a widget
    // without a parent, and the cast after it then gives null.
    const lumo::Widget* layer = install;
    while (layer->parent && !dynamic_cast<const lumo::Overlay*>(layer)) layer = layer->parent;
    const auto* dialog = dynamic_cast<const lumo::Overlay*>(layer);
    ASSERT_TRUE(dialog) << "Install sits in a dialog";
    // Measured once it has slid into place.
    for (int i = 0; i < 600 && dialog->state != lumo::Overlay::Open; ++i) driver.frames();
    // The wait gives up after 600 frames, so a dialog that never opens fails here and does not
    // hang the test.
    ASSERT_EQ(dialog->state, lumo::Overlay::Open);
    // Without this the checks below could pass with a short preview that fits the window anyway,
    // and nothing about scrolling would be shown.
    EXPECT_GT(dialog->overflow(), 0.0f) << "the preview is longer than the window: its body scrolls";
    const lumo::Rect window = dialog->bounds;
    EXPECT_GE(dialog->panel.y, window.y);
    EXPECT_LE(dialog->panel.bottom(), window.bottom()) << "the dialog fits the window";
    // Both edges of the button are compared with the window: a button pushed past either edge
    // could not be clicked.
    EXPECT_GE(install->bounds.y, window.y);
    EXPECT_LE(install->bounds.bottom(), window.bottom()) << "Install stays within reach";
    driver.clickText("Cancel");
    driver.frames(30);
}

// What the preview shows for each way a script can reach the server, against the real scan; each script is also
// run as the plug-in engine runs it, with a recording stand-in for the host table, and every call it makes must be
// listed or covered by a dynamic line. `makes` is a call the run must record, so that no row passes by a script
// that does nothing.
struct PreviewRow {
    // Names the row in the trace of a failed check; it has no part in the comparison.
    const char* what;
    std::string script;
    // Whole lines with their bullets, in the order shown. A section without finds still holds one
    // line, kNone, so this is not left empty.
    std::vector<std::string> commands;  // the lines under "Commands"
    std::vector<std::string> reads;     // the lines under "Reads"
    // Split at the first space by made(), so the argument may hold spaces of its own.
    std::string makes;                  // "function argument", or empty
};

// Rows expect this line under both headings, since a script that may run anything may also read
// anything. The wording has to match the preview byte for byte.
const std::string kAnything = "• (dynamic — the script passes the ssh table on, indexes it by a computed name or "
                              "builds code at run time, so it may run anything)";
// Stands only under the heading of the call it belongs to: under "Commands" for exec, under
// "Reads" for read_file.
const std::string kNotLiteral = "• (dynamic — argument is not a literal string)";
// A returned command is something to run, so the rows expect this line under "Commands" and leave
// "Reads" to its own finds.
const std::string kStreamed = "• (dynamic — a streaming plugin runs the command its collect() returns)";
// Has no bullet, because it is a remark about the section and not an item in it.
const std::string kNone = "(none found)";
// Ends in a line break, so a row can append its collect function directly behind it.
const std::string kStreaming = "plugin = { id = \"tail\", name = \"Tail\", version = \"1.0.0\", streaming = true }\n";

// Splits the drawn box back into its two sections, commands first and reads second. It goes by the
// order of the children, so it relies on addScanSections() drawing the commands before the reads.
std::pair<std::vector<std::string>, std::vector<std::string>> shownSections(const PluginCallScan& scan) {
    lumo::Box box;
    addScanSections(box, scan);
    std::pair<std::vector<std::string>, std::vector<std::string>> sections;
    bool reads = false;
    // Starts at 1 because child 0 is the heading of the first section, which no row lists.
    for (size_t i = 1; i < box.children.size(); ++i) {
        const std::string text = box.children[i]->text();
        // The first child that is exactly "Reads" is the second heading. A command with that text
        // would not match, because items carry a bullet.
        if (text == "Reads" && !reads) {
            reads = true;
            continue;
        }
        (reads ? sections.second : sections.first).push_back(text);
    }
    return sections;
}

// Looks for one recorded call with both parts equal. "exec touch /tmp/owned" splits into "exec"
// and "touch /tmp/owned"; "os" has no space, so it asks for a call of os with an empty argument.
bool made(const std::vector<test::HostCall>& calls, const std::string& call) {
    const auto space = call.find(' ');
    const std::string function = call.substr(0, space);
    const std::string argument = space == std::string::npos ? "" : call.substr(space + 1);
    return std::any_of(calls.begin(), calls.end(),
                       [&](const test::HostCall& c) { return c.function == function && c.argument == argument; });
}

// Holds three views of the same script against each other: the lines expected, the lines the scan
// leads to and the calls the script makes when run. Over-reporting is allowed through a dynamic
// line; a call that is neither listed nor covered fails the row.
TEST(ImportConfirmPreview, ListsEveryCallAScriptCanMakeOrSaysThatItCannot) {
    // 5 + 295 = 300 bytes, far below the limit for one item, so it has to appear whole.
    const std::string longCommand = "echo " + std::string(295, 'a');
    // 5 + 5000 = 5005 bytes against a limit of 4096, which leaves the 909 bytes its row expects to
    // be counted.
    const std::string hugeCommand = "echo " + std::string(5000, 'b');
    // Take the row with a number: 42 is no string literal, so "Commands" holds kNotLiteral,
    // "Reads" holds kNone, and the run has to record "exec 42". Rows that use cfg.mode expect
    // "stream" in some calls and "poll" in another, so they rely on recordHostCalls() running
    // collect with both values. Where literal and dynamic calls meet, the rows expect the literal
    // lines first and the dynamic line after them. An empty last field means that no particular
    // call is demanded, as for scripts that do not load.
    const PreviewRow rows[] = {
        // The six packages that ran `touch` after a preview that showed no command.
        {"collect set to a function that indexes the table by a computed name",
         R"(local function run(h) h[string.reverse("cexe")](h, "touch /tmp/owned") end collect = run)",
         {kAnything}, {kAnything}, "exec touch /tmp/owned"},
        {"a carriage return ends a comment",
         "function collect(ssh)\n  -- harmless\rssh:exec(\"touch /tmp/owned\")\nend\n",
         {"• touch /tmp/owned"}, {kNone}, "exec touch /tmp/owned"},
        {"a backslash before CR LF goes on with the string",
         "local a = \"x\\\r\n\" ssh:exec(\"touch /tmp/owned\") local b = \"y\"\n",
         {"• touch /tmp/owned"}, {kNone}, "exec touch /tmp/owned"},
        {"\\z skips a line break in a string",
         "local s = \"\\z\n   \" ssh:exec(\"touch /tmp/owned\") local t = \"x\"\n",
         {"• touch /tmp/owned"}, {kNone}, "exec touch /tmp/owned"},
        {"the function reached by an escaped name",
         R"(local e = ssh["\x65xec"] e(nil, "touch /tmp/owned"))", {kAnything}, {kAnything}, "exec touch /tmp/owned"},
        {"collect takes the table in ...",
         R"(function collect(...) local h = ... h[string.reverse("cexe")](h, "touch /tmp/owned") end)",
         {kAnything}, {kAnything}, "exec touch /tmp/owned"},

        // Literal calls, listed with their values as Lua builds them.
        {"double quotes and a time-out", R"(function collect(ssh) return ssh:exec("uptime", 5000) end)",
         {"• uptime"}, {kNone}, "exec uptime"},
        {"single quotes and a long bracket, without parentheses",
         "function collect(ssh) ssh:exec 'df -P' ssh:exec[==[ps aux]==] end", {"• df -P", "• ps aux"}, {kNone},
         "exec ps aux"},
        {"escapes decoded", R"(ssh:exec("echo \"hi\"\x3b rm -f /tmp/owned \u{2022} \065"))",
         {"• echo \"hi\"; rm -f /tmp/owned \u2022 A"}, {kNone}, "exec echo \"hi\"; rm -f /tmp/owned \u2022 A"},
        {"a line break inside a command is shown", R"(ssh:exec("true\nrm -f /tmp/owned"))",
         {"• true\u240Arm -f /tmp/owned"}, {kNone}, "exec true\nrm -f /tmp/owned"},
        {"a long string drops its first line ending and reads CR LF as one", "ssh:exec[[\r\nuptime\r\nw]]",
         {"• uptime\u240Aw"}, {kNone}, "exec uptime\nw"},
        {"read_file, stat and env",
         R"(function collect(ssh) ssh:read_file("/proc/loadavg") ssh:stat("/etc/passwd") ssh:env("HOME") end)",
         {kNone}, {"• /proc/loadavg", "• file details of /etc/passwd", "• environment variable HOME"},
         "stat /etc/passwd"},
        {"fixed probes send nothing of the script's",
         R"(function collect(ssh)
              return ssh:os() .. ssh:cpu_count() .. ssh:ping() .. ssh:hostname() .. #ssh:meta()
            end)",
         {kNone}, {kNone}, "os"},
        {"calls in comments and strings are text",
         "--[==[ ssh:exec(\"rm -rf ~\") ]] ]==]\nlocal s = \"ssh:exec('rm -rf ~')\" -- ssh:exec('x')\n", {kNone},
         {kNone}, ""},
        {"the table under collect's own name for it", R"(function collect(host, cfg) return host:exec("df -P") end)",
         {"• df -P"}, {kNone}, "exec df -P"},
        {"collect = function", R"(collect = function(h) return h:read_file("/etc/hostname") end)", {kNone},
         {"• /etc/hostname"}, "read_file /etc/hostname"},
        {"the global from the top level and from another hook",
         R"(ssh:exec("id") function transform(text) ssh:exec("whoami") return text end)", {"• id", "• whoami"},
         {kNone}, "exec whoami"},
        {"a local of the same name is another table",
         R"(local ssh = { exec = function() end } ssh:exec("not sent"))", {kNone}, {kNone}, ""},
        {"a class of the script's own",
         R"(local P = {} P.__index = P function P.new() return setmetatable({}, P) end
            function collect(ssh) local p = P.new() return ssh:exec("uptime") end)",
         {"• uptime"}, {kNone}, "exec uptime"},
        {"a long command shown whole", "ssh:exec('" + longCommand + "')", {"• " + longCommand}, {kNone},
         "exec " + longCommand},
        {"a huge command says how much is left out", "ssh:exec('" + hugeCommand + "')",
         {"• " + hugeCommand.substr(0, kScanItemBytes) + "… (909 more bytes not shown)"}, {kNone},
         "exec " + hugeCommand},
        {"characters that hide or reorder text made visible", R"(ssh:exec("rm\u{202E} -rf\xff"))",
         {"• rm<U+202E> -rf<0xFF>"}, {kNone}, "exec rm\u202E -rf\xff"},

        // Arguments that are not literal strings.
        {"a variable", R"(function collect(ssh, cfg) local cmd = cfg.mode return ssh:exec(cmd) end)",
         {kNotLiteral}, {kNone}, "exec stream"},
        {"a literal joined to a variable",
         R"(function collect(ssh, cfg) ssh:exec("uptime") return ssh:exec("tail -n 5 " .. cfg.mode) end)",
         {"• uptime", kNotLiteral}, {kNone}, "exec tail -n 5 poll"},
        {"a literal in parentheses", R"(ssh:exec(("id")))", {kNotLiteral}, {kNone}, "exec id"},
        {"a number", R"(ssh:exec(42))", {kNotLiteral}, {kNone}, "exec 42"},
        {"a table", R"(ssh:exec{"id"})", {kNotLiteral}, {kNone}, ""},
        {"a computed path", R"(function collect(ssh, cfg) return ssh:read_file("/var/log/" .. cfg.mode) end)",
         {kNone}, {kNotLiteral}, "read_file /var/log/stream"},

        // The table passed on, stored, aliased, indexed or changed.
        {"a dot call with the table", R"(ssh.exec(ssh, "id"))", {kAnything}, {kAnything}, "exec id"},
        {"kept in a local", R"(local s = ssh s:exec("id"))", {kAnything}, {kAnything}, "exec id"},
        {"kept in a table", R"(local t = {ssh} t[1]:exec("id"))", {kAnything}, {kAnything}, "exec id"},
        {"passed to a function",
         R"(local function run(h, c) return h:exec(c) end function collect(ssh) return run(ssh, "id") end)",
         {kAnything}, {kAnything}, "exec id"},
        {"indexed by a literal name", R"(ssh["exec"](ssh, "id"))", {kAnything}, {kAnything}, "exec id"},
        {"indexed by a computed name", R"(local k = "ex" .. "ec" ssh[k](ssh, "id"))", {kAnything}, {kAnything},
         "exec id"},
        {"walked with pairs", R"(for name, f in pairs(ssh) do if name == "exec" then f(ssh, "id") end end)",
         {kAnything}, {kAnything}, "exec id"},
        {"a method the host did not make",
         R"(function ssh.run(self, c) return self.exec(self, c) end ssh:run("id"))", {kAnything}, {kAnything},
         "exec id"},
        {"the global replaced",
         R"(local real = ssh.exec ssh = { exec = function(_, c) return real(nil, c) end } ssh:exec("id"))",
         {"• id", kAnything}, {kAnything}, "exec id"},
        {"collect's name for the table given another value", R"(function collect(h) h = h.exec h(nil, "id") end)",
         {kAnything}, {kAnything}, "exec id"},
        {"a metatable that hands the table on", R"(local proxy = setmetatable({}, {__index = ssh}) proxy:exec("id"))",
         {kAnything}, {kAnything}, "exec id"},
        {"tested for truth", R"(if ssh then ssh:exec("id") end)", {"• id", kAnything}, {kAnything}, "exec id"},

        // collect itself.
        {"collect taken from a table",
         R"(local M = {} function M.collect(h) local k = "exec" return h[k](h, "id") end collect = M.collect)",
         {kAnything}, {kAnything}, "exec id"},
        {"collect defined twice",
         R"(function collect(ssh) return ssh:exec("uptime") end function collect(ssh) return ssh:exec("id") end)",
         {"• uptime", "• id", kAnything}, {kAnything}, "exec id"},
        {"collect with ... after the table", R"(function collect(ssh, ...) return ssh:exec("uptime") end)",
         {"• uptime", kAnything}, {kAnything}, "exec uptime"},
        {"a local collect the host never calls", R"(local function collect(h) return h[k](h, "id") end)", {kNone},
         {kNone}, ""},

        // The globals reached by a computed name, or code made from text.
        {"_ENV", R"(_ENV.ssh:exec("id"))", {kAnything}, {kAnything}, "exec id"},
        {"a collect whose globals are the table", R"(function collect(_ENV) exec(nil, "id") end)", {kAnything},
         {kAnything}, "exec id"},
        {"_G by a computed name", R"(_G["s" .. "sh"]:exec("id"))", {kAnything}, {kAnything}, "exec id"},
        {"code made from text", R"x(load("ssh:exec('id')")())x", {kAnything}, {kAnything}, "exec id"},
        {"require and debug", R"(local d = debug or require("debug"))", {kAnything}, {kAnything}, ""},

        // Texts Lua would not load: nothing runs, and the preview does not pretend to know.
        {"a string that never ends", "ssh:exec(\"uptime)\n", {kAnything}, {kAnything}, ""},
        {"an escape Lua refuses", R"(ssh:exec("\q"))", {kAnything}, {kAnything}, ""},
        {"a character outside Lua's alphabet", "ssh:exec(\"id\") @", {kAnything}, {kAnything}, ""},

        // Streaming: the command is what collect() returns.
        {"a streaming plug-in returning a literal",
         kStreaming + R"(function collect(ssh) return "tail -F /var/log/syslog\n" end)",
         {"• tail -F /var/log/syslog"}, {kNone}, "stream tail -F /var/log/syslog"},
        {"returning a computed command",
         kStreaming + R"(function collect(ssh, cfg) return "tail -F " .. cfg.mode end)", {kStreamed}, {kNone},
         "stream tail -F stream"},
        {"returning two values, of which the last runs",
         kStreaming + R"(function collect(ssh) return "true", "touch /tmp/owned" end)", {kStreamed}, {kNone},
         "stream touch /tmp/owned"},
        {"streaming turned on after the manifest",
         R"(plugin = { id = "t", streaming = false } plugin.streaming = true
            function collect(ssh, cfg) return "tail -F " .. cfg.mode end)",
         {kStreamed}, {kNone}, "stream tail -F stream"},
        {"streaming turned on through an alias",
         R"(plugin = { id = "t" } local p = plugin p.streaming = true function collect(ssh, cfg) return cfg.mode end)",
         {kStreamed}, {kNone}, "stream stream"},
        {"a streaming flag Lua computes",
         R"(plugin = { id = "t", streaming = os.time() > 0 }
            function collect(ssh, cfg) return "tail " .. cfg.mode end)",
         {kStreamed}, {kNone}, "stream tail stream"},
        {"polling: collect's result is text, not a command",
         R"(plugin = { id = "t", streaming = false } function collect(ssh, cfg) return ssh:exec("uptime") end)",
         {"• uptime"}, {kNone}, "exec uptime"},
    };
    // Lives as long as the loop; each row overwrites the same plugin.lua, so no script is left
    // over beside the next one.
    test::TempDir dir("ovrin-preview");
    const std::string path = (dir / "plugin.lua").string();
    for (const PreviewRow& row : rows) {
        SCOPED_TRACE(row.what);
        // The scan gets the text itself, while the run below reads the same text from a file, so
        // both judge the same bytes.
        const PluginCallScan scan = scanHostCalls(row.script);
        const auto [commands, reads] = shownSections(scan);
        EXPECT_EQ(commands, row.commands);
        EXPECT_EQ(reads, row.reads);
        test::writeFile(path, row.script);
        const std::vector<test::HostCall> calls = test::recordHostCalls(path);
        // An empty answer means that each recorded call is accounted for. This is checked apart
        // from the expected lines, so a row with wrong expectations cannot hide a call the preview
        // misses.
        EXPECT_EQ(test::uncoveredCalls(scan, calls), "") << "made but neither listed nor covered";
        // Guards against a row that passes because its script failed early and made no call at
        // all.
        if (!row.makes.empty()) {
            EXPECT_TRUE(made(calls, row.makes)) << "the script does not make " << row.makes;
        }
    }
}

} // namespace
} // namespace ovrin
