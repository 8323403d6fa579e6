/*
 * Tests making a plug-in from a template and duplicating an installed one, both through the
 * dialogs and by calling the view's operations directly. The direct route fills the view's
 * buffers, calls the operation and, when it succeeds, lands the engine's load before the result is
 * looked up. That order matters because the files are written first and the plug-in appears in the
 * engine only once its load has landed. Refusals are checked by their exact message and by
 * comparing the plug-ins folder before and after. The working folder is switched for the length of
 * each fixture test so that the templates are found.
 */
#include "tests/plugins/catalogue/manager/ManagerFixture.h"

#include <gmock/gmock.h>

#include "lumo/Box.h"
#include "lumo/controls/Checkbox.h"
#include "lumo/controls/Overlay.h"
#include "lumo/text/TextField.h"
#include "tests/plugins/runtime/RegistryWait.h"
#include "tests/support/WaitUntil.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>

namespace ovrin {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::writeFile;
using ::testing::HasSubstr;

// Creating and duplicating refuse a bad id with this same text, and the tests compare it in full.
constexpr const char* kInvalidId = "Invalid id. Use letters, digits, '-', '_' (max 64 chars).";

// The templates are assets; a test binary finds them through the working folder, as the program would from its own.
class ScopedWorkingFolder final {
public:
    // The old folder is read in the initialiser, before the body changes it. current_path throws
    // when the folder cannot be entered.
    explicit ScopedWorkingFolder(const fs::path& folder) : previous_(fs::current_path()) { fs::current_path(folder); }
    // Nested objects unwind in reverse order, so one made inside a test gives the folder back to
    // the fixture's before that one restores the original.
    ~ScopedWorkingFolder() { fs::current_path(previous_); }
    // A copy would restore the folder a second time, at a moment unrelated to the scope.
    ScopedWorkingFolder(const ScopedWorkingFolder&) = delete;
    ScopedWorkingFolder& operator=(const ScopedWorkingFolder&) = delete;

private:
    fs::path previous_;
};

// Without the variable the current folder is used, so the tests then have to be started from the
// source tree.
fs::path sourceDir() {
    const char* source = std::getenv("OVRIN_SOURCE_DIR");
    return source ? fs::path(source) : fs::current_path();
}

class CreateDialogsTest : public test::ManagerFixture {
protected:
    // Set up after the base fixture and undone before the base is destroyed, so the templates can
    // be reached during the whole test body.
    ScopedWorkingFolder cwd{sourceDir()};

    // The shell's window under the dialogs: a Context lays out and routes input to its layers only with a root.
    CreateDialogsTest() { driver.context.setRoot(lumo::makeBox()); }

    // Returns a copy, so the result stays valid when a later load changes the engine's list. A
    // plug-in whose folder exists but which failed to load, or whose load has not landed, gives
    // nullopt.
    std::optional<PluginMetadata> loaded(const std::string& id) const {
        for (const auto& p : engine->plugins())
            if (p.id == id) return p;
        return std::nullopt;
    }

    // Fills each input the operation reads, so nothing carries over from an earlier call in the
    // same test. An empty return value means success, and the check on `ok` holds the operation to
    // that: an error text exactly when it fails.
    std::string create(const std::string& id, const std::string& name, int templateIndex = 0) {
        view->createIdBuf = id;
        view->createNameBuf = name;
        view->createTemplateIndex = templateIndex;
        // Keeps an editor from being launched by tests that are not about it.
        view->createOpenInEditor = false;
        std::string error;
        const bool ok = view->createPluginFromTemplate(error);
        EXPECT_EQ(ok, error.empty()) << error;
        // Lands the load here so that the caller can use loaded() straight away. After a refusal
        // there is no load to wait for.
        if (ok) EXPECT_TRUE(landRegistry());
        return error;
    }

    // Follows the same contract as create(): an empty string is success, and the copy's load has
    // landed by then. It does not say that the copy came up, which the caller has to look up.
    std::string duplicate(const std::string& source, const std::string& newId) {
        view->duplicateSourceId = source;
        view->duplicateIdBuf = newId;
        std::string error;
        const bool ok = view->duplicatePlugin(error);
        EXPECT_EQ(ok, error.empty()) << error;
        if (ok) EXPECT_TRUE(landRegistry());
        return error;
    }

    // The names of the entries of the plug-ins folder.
    std::vector<std::string> folders() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(pluginsDir())) out.push_back(e.path().filename().string());
        // Directory iteration has no fixed order, so the names are sorted to make two listings
        // comparable with ==.
        std::sort(out.begin(), out.end());
        return out;
    }

    // Tells the dialog's fields apart by their placeholder, which stays the same whatever has been
    // typed. Null when no field has it.
    lumo::TextField* fieldWithPlaceholder(const std::string& placeholder) const {
        return dynamic_cast<lumo::TextField*>(driver.findWhere([&](lumo::Widget* w) {
            auto* field = dynamic_cast<lumo::TextField*>(w);
            return field && field->placeholder == placeholder;
        }));
    }

    // A layer that has begun to close no longer counts as open, even while it is still in the list
    // of layers.
    bool dialogOpen() const {
        const auto& layers = driver.context.layers();
        return std::any_of(layers.begin(), layers.end(),
                           [](const auto& l) { return l->state != lumo::Overlay::Closing && !l->isClosed(); });
    }
};

TEST_F(CreateDialogsTest, EveryTemplateLoadsUnderTheChosenIdWithTheNameExactlyAsTyped) {
    makeView();
    // The quote and the backslash both need escaping in a Lua string. Pasted raw, the quote would
    // end the name after its first letter.
    const std::string name = "a\"b\\c";
    for (int kind = 0; kind < 4; ++kind) {
        const std::string id = "made-" + std::to_string(kind);
        ASSERT_EQ(create(id, name, kind), "") << "template " << kind;
        const auto meta = loaded(id);
        ASSERT_TRUE(meta) << "template " << kind;
        EXPECT_EQ(meta->name, name);
        const std::string script = readFile(pluginsDir() / id / "plugin.lua");
        // The script is searched as text too, because a placeholder left in a comment or an unused
        // string would still load without error.
        EXPECT_EQ(script.find("__PLUGIN_ID__"), std::string::npos);
        EXPECT_EQ(script.find("__PLUGIN_NAME__"), std::string::npos);
    }
    // Edge forms of the rule that are accepted, and a name of blanks kept as it is.
    ASSERT_EQ(create("x", "   "), "");
    EXPECT_EQ(loaded("x")->name, "   ");
    // One letter, 62 more and a digit make exactly the 64 characters that the rule allows.
    const std::string longest = "A" + std::string(62, 'b') + "9";
    ASSERT_EQ(create(longest, "Longest"), "");
    EXPECT_TRUE(loaded(longest));
    ASSERT_EQ(create("Mixed_Case-2", "Mixed"), "");
}

TEST_F(CreateDialogsTest, RefusalsLeaveThePluginsFolderAsItWas) {
    writePlugin("alpha", "id = \"alpha\", name = \"Alpha\", version = \"1.0\"");
    // The manifest is a syntax error, so the engine knows no such id while the folder exists. This
    // reaches the check for the folder, which the check for a known id would otherwise hide.
    writePlugin("broken", "id = ");  // a folder whose plug-in fails to load
    makeView();
    struct Case {
        const char* id;
        const char* name;
        const char* error;
    };
    // One character over the limit. It is a named string because the table keeps a bare pointer
    // into it.
    const std::string tooLong(65, 'a');
    const Case cases[] = {
        {"", "", kInvalidId},  // empty fields: the placeholders are not values
        {"-lead", "Name", kInvalidId},
        {"_lead", "Name", kInvalidId},
        {"has space", "Name", kInvalidId},
        {"has.dot", "Name", kInvalidId},
        {"../escape", "Name", kInvalidId},
        {tooLong.c_str(), "Name", kInvalidId},
        {"fresh", "", "Display name is required."},
        {"fresh", "two\nlines", "Display name must be a single line."},
        {"fresh", "carriage\rreturn", "Display name must be a single line."},
        {"fresh", "bell\x07", "Display name must be a single line."},
        {"alpha", "Again", "A plugin with id 'alpha' already exists."},
        {"broken", "Again", "Destination directory already exists."},
    };
    const auto before = folders();
    // In the first case id and name are both empty and the id's message is expected, so the id is
    // judged before the name.
    for (const Case& c : cases) EXPECT_EQ(create(c.id, c.name), c.error) << "id '" << c.id << "'";
    EXPECT_EQ(folders(), before);
    // The folder listing cannot show something made beside the plug-ins folder, so that place is
    // checked separately.
    EXPECT_FALSE(fs::exists(pluginsDir() / ".." / "escape"));

    // Without the program's assets the template cannot be read; nothing is made.
    ScopedWorkingFolder nowhere(home.path());
    EXPECT_THAT(create("fresh", "Name"), ::testing::StartsWith("Could not read template: "));
    EXPECT_EQ(folders(), before);
}

TEST_F(CreateDialogsTest, ALongNameTypedInTheDialogIsCutAtACharacterBoundary) {
    makeView();
    view->showCreateDialog();
    driver.frames(2);
    driver.type(fieldWithPlaceholder("my-plugin"), "long-name");
    // 39 two-byte letters and one more: 80 bytes, cut to 78 rather than into the middle of the 40th letter.
    std::string name;
    for (int i = 0; i < 40; ++i) name += "\xC3\xA9";
    driver.type(fieldWithPlaceholder("My Plugin"), name);
    // The box starts out ticked, so this click clears it and no editor is launched.
    ASSERT_TRUE(driver.clickText("Open in external editor after creating"));
    ASSERT_TRUE(driver.clickText("Create"));
    ASSERT_TRUE(landRegistry());
    const auto meta = loaded("long-name");
    ASSERT_TRUE(meta);
    // 78 bytes are 39 whole letters of two bytes; a cut at 79 would leave half a letter at the
    // end.
    EXPECT_EQ(meta->name, name.substr(0, 78));
}

// A refused id must leave the dialog open with its message inside. The name is typed once, before
// the refusal, so the later success also shows that the field kept its text.
TEST_F(CreateDialogsTest, TheCreateDialogCreatesOnceAndShowsErrorsInside) {
    makeView();
    view->showCreateDialog();
    driver.frames(2);
    ASSERT_TRUE(dialogOpen());
    driver.type(fieldWithPlaceholder("my-plugin"), "bad id");
    driver.type(fieldWithPlaceholder("My Plugin"), "Made In Dialog");
    ASSERT_TRUE(driver.clickText("Create"));
    driver.frames(1);
    EXPECT_TRUE(driver.find(kInvalidId));
    EXPECT_TRUE(dialogOpen());

    lumo::TextField* id = fieldWithPlaceholder("my-plugin");
    // Cleared first so that the new id replaces "bad id" and is not typed on to it.
    id->setText("");
    driver.type(id, "from-dialog");
    ASSERT_TRUE(driver.clickText("Open in external editor after creating"));
    ASSERT_TRUE(driver.clickText("Create"));
    driver.frames(1);
    ASSERT_TRUE(landRegistry());
    EXPECT_TRUE(loaded("from-dialog"));
    EXPECT_EQ(loaded("from-dialog")->name, "Made In Dialog");
    EXPECT_FALSE(view->createOpenInEditor);
    EXPECT_TRUE(view->listDirty);
    // Gives the dialog time to finish closing.
    driver.frames(60);
    EXPECT_FALSE(dialogOpen());
}

// The dialog closes at once; the list says the plug-ins are loading until the engine's load lands (nothing lands it
// here before the test does), and then the new plug-in's page is the one shown.
TEST_F(CreateDialogsTest, TheNewPluginsPageOpensOnceItsLoadLands) {
    // An installed plug-in gives the detail column a page to show before the new one exists, so
    // the switch can be seen.
    writePlugin("alpha", "id = \"alpha\", name = \"Alpha\", version = \"1.0\"");
    makeView();
    openInstalled();
    // The three escaped bytes are the UTF-8 form of the ellipsis character.
    const std::string loading = "Loading plug-ins\xE2\x80\xA6";
    EXPECT_FALSE(driver.find(loading));
    view->showCreateDialog();
    driver.frames(2);
    driver.type(fieldWithPlaceholder("my-plugin"), "fresh");
    driver.type(fieldWithPlaceholder("My Plugin"), "Fresh Probe");
    ASSERT_TRUE(driver.clickText("Open in external editor after creating"));
    ASSERT_TRUE(driver.clickText("Create"));
    driver.frames(60);
    EXPECT_FALSE(driver.find("Create New Plugin")) << "the dialog waited for the load";
    EXPECT_TRUE(driver.find(loading));
    // While the load is pending, the page shown before must stay and the new one must not be shown
    // early.
    EXPECT_EQ(view->detailShowing, "p:alpha");

    ASSERT_TRUE(test::awaitRegistry(*engine));
    driver.frames(3);
    EXPECT_FALSE(driver.find(loading));
    // A negative index means no selection. Cast to size_t it would become a huge number and at()
    // would throw, so the test stops here instead.
    ASSERT_GE(view->selectedPlugin, 0);
    EXPECT_EQ(view->plugins.at(static_cast<size_t>(view->selectedPlugin)).id, "fresh");
    EXPECT_EQ(view->detailShowing, "p:fresh");
    EXPECT_TRUE(view->awaitedPlugins.empty());
}

// With "Open in external editor after creating" ticked, the configured editor gets the new plugin.lua as its one
// argument, and the new plug-in is the selected one.
TEST_F(CreateDialogsTest, TheNewScriptOpensInTheConfiguredEditor) {
    makeView();
    openInstalled();
    const fs::path record = home.path() / "editor-args";
    const fs::path editor = recordingEditor(record);
    settings.set("general.external_editor", editor.string());

    view->createIdBuf = "edited";
    view->createNameBuf = "Edited";
    view->createTemplateIndex = 1;
    view->createOpenInEditor = true;
    std::string error;
    ASSERT_TRUE(view->createPluginFromTemplate(error)) << error;
    ASSERT_TRUE(landRegistry());
    // The editor runs as a process of its own, so its record turns up some time after the call has
    // returned.
    ASSERT_TRUE(test::waitUntil([&] { return fs::exists(record); }, std::chrono::seconds(20)));
    std::ifstream in(record);
    const std::string args((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The record holds one argument to a line, so a single line equal to the path shows that one
    // argument was passed, and unsplit.
    EXPECT_EQ(args, (pluginsDir() / "edited" / "plugin.lua").string() + "\n");
    ASSERT_GE(view->selectedPlugin, 0);
    EXPECT_EQ(view->plugins.at(static_cast<size_t>(view->selectedPlugin)).id, "edited");
}

TEST_F(CreateDialogsTest, DuplicateCopiesTheFolderWithTheIdRewrittenAndNothingElseChanged) {
    writePlugin("alpha", "id = \"alpha\", name = \"Alpha Probe\", version = \"1.0\"");
    // The source folder gets three kinds of extra content: a source record and a file in a
    // subfolder, which must arrive byte for byte, and a bundled digest, which the copy must not
    // have.
    writeFile(pluginsDir() / "alpha" / "source.json", R"({"source_url":"https://example.org/a.zip"})");
    writeFile(pluginsDir() / "alpha" / ".bundled-sha256", "abc");
    fs::create_directories(pluginsDir() / "alpha" / "lib");
    writeFile(pluginsDir() / "alpha" / "lib" / "helper.lua", "return 1\n");
    makeView();
    view->showDuplicateDialog("alpha");
    driver.frames(2);
    lumo::TextField* field = fieldWithPlaceholder("new-plugin-id");
    ASSERT_TRUE(field);
    // The dialog proposes the source's id with "-copy" added, and the test accepts that as it
    // stands.
    EXPECT_EQ(field->value(), "alpha-copy");
    ASSERT_TRUE(driver.clickText("Duplicate"));
    driver.frames(1);
    ASSERT_TRUE(landRegistry());

    const auto copy = loaded("alpha-copy");
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->name, "Alpha Probe");
    EXPECT_THAT(readFile(pluginsDir() / "alpha-copy" / "plugin.lua"), HasSubstr("id = \"alpha-copy\""));
    EXPECT_EQ(readFile(pluginsDir() / "alpha-copy" / "source.json"), R"({"source_url":"https://example.org/a.zip"})");
    EXPECT_EQ(readFile(pluginsDir() / "alpha-copy" / "lib" / "helper.lua"), "return 1\n");
    EXPECT_FALSE(fs::exists(pluginsDir() / "alpha-copy" / ".bundled-sha256"));
    EXPECT_TRUE(loaded("alpha")) << "the source stays";
}

TEST_F(CreateDialogsTest, DuplicateRefusalsLeaveNoNewFolder) {
    writePlugin("alpha", "id = \"alpha\", name = \"Alpha\", version = \"1.0\"");
    // Loads like the others, but its id stands in single quotes. The rewrite does not find it in
    // that form, so duplicating is refused.
    writePlugin("single", "id = 'single', name = 'Single', version = '1.0'");
    // The first `id = "commented"` is in a comment: the copy would still load as the source's id.
    fs::create_directories(pluginsDir() / "commented");
    // The rewrite changes the first match, here the comment, and leaves the real field at
    // "commented". The files are therefore copied without an error, and the mistake comes to light
    // when the copy loads.
    writeFile(pluginsDir() / "commented" / "plugin.lua",
              "-- id = \"commented\"\nplugin = { id = \"commented\", name = \"C\", version = \"1.0\" }\n"
              "function collect(ssh) return '' end\n");
    writePlugin("taken", "id = ");
    makeView();
    struct Case {
        const char* source;
        std::string newId;
        std::string error;
    };
    // The long id is 60 letters and "-copy", 65 characters and so one too many. "taken" has a
    // folder but no loaded plug-in, which tells the folder's message from the one for a known id.
    const Case cases[] = {
        {"alpha", "", kInvalidId},
        {"alpha", "bad id", kInvalidId},
        {"alpha", std::string(60, 'a') + "-copy", kInvalidId},
        {"alpha", "alpha", "A plugin with id 'alpha' already exists."},
        {"alpha", "single", "A plugin with id 'single' already exists."},
        {"gone", "gone-copy", "Source plugin no longer exists."},
        {"alpha", "taken", "Destination directory already exists: " + (pluginsDir() / "taken").string()},
        {"single", "single-copy", "Could not locate id field in source plugin.lua."},
    };
    const auto before = folders();
    for (const Case& c : cases) EXPECT_EQ(duplicate(c.source, c.newId), c.error) << c.source << " -> " << c.newId;
    EXPECT_EQ(folders(), before);

    // A copy that does not come up under its new id is removed again once its load lands, with the loader's word
    // on why.
    EXPECT_EQ(duplicate("commented", "commented-copy"), "");
    driver.frames(2);
    EXPECT_TRUE(driver.find("Plugin Not Loaded"));
    EXPECT_TRUE(driver.findWhere(
        [](lumo::Widget* w) { return w->text().starts_with("The new plugin did not load: "); }));
    // The failed copy's folder is gone again, while the source, which carries the id that the copy
    // still declared, stays loaded.
    EXPECT_EQ(folders(), before);
    EXPECT_FALSE(loaded("commented-copy"));
    EXPECT_TRUE(loaded("commented"));
}

TEST_F(CreateDialogsTest, LinksInsideAPluginFolderAreNotFollowedIntoTheCopy) {
    writePlugin("alpha", "id = \"alpha\", name = \"Alpha\", version = \"1.0\"");
    const fs::path outside = home.path() / "outside";
    fs::create_directories(outside);
    writeFile(outside / "secret.txt", "private");
    // One link to a file and one to a folder, both leading out of the plug-ins folder. Following
    // either would bring the outside text into the copy.
    fs::create_symlink(outside / "secret.txt", pluginsDir() / "alpha" / "secret.txt");
    fs::create_directory_symlink(outside, pluginsDir() / "alpha" / "elsewhere");
    makeView();
    ASSERT_EQ(duplicate("alpha", "alpha-2"), "");
    EXPECT_TRUE(fs::exists(pluginsDir() / "alpha-2" / "plugin.lua"));
    // symlink_status looks at the link itself, so a link that was copied as a link would also fail
    // this check, even if its target were missing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(pluginsDir() / "alpha-2" / "secret.txt")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(pluginsDir() / "alpha-2" / "elsewhere")));
}

TEST(CreateDialogsFiles, TextFilesRoundTripTheirBytes) {
    test::TempDir dir{"ovrin-create-files"};
    // The length is given because a plain conversion would stop at the zero byte after 11
    // characters; with it, all 15 are kept. The line ends are mixed so that a translation in
    // either direction would show.
    const std::string bytes = std::string("line\r\nnext\n\0end", 15);
    ASSERT_TRUE(writeTextFile((dir.path() / "f.lua").string(), bytes));
    std::string back;
    ASSERT_TRUE(readWholeFile((dir.path() / "f.lua").string(), back));
    EXPECT_EQ(back, bytes);
    EXPECT_FALSE(readWholeFile((dir.path() / "missing").string(), back));
    // Missing parent folders are not created; the write reports failure.
    EXPECT_FALSE(writeTextFile((dir.path() / "no" / "such" / "f").string(), "x"));
}

} // namespace
} // namespace ovrin
