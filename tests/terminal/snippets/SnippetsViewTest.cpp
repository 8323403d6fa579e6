// The snippet library over a real connections.db, a real registry and a real keybindings.json: what the editor's
// fields become (or why they are refused), how a hotkey is checked and stored, and what the list's buttons do.
#include "terminal/snippets/SnippetsView.h"

#include "app/commands/CommandRegistry.h"
#include "app/platform/KeyCodes.h"
#include "connections/ConnectionDb.h"
#include "lumo/controls/ReorderableList.h"
#include "terminal/snippets/SnippetCommands.h"
#include "tests/shell/HostedViewHarness.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

namespace ovrin {
namespace {

constexpr int32_t kCtrlAlt = keys::kModCtrl | keys::kModAlt;
constexpr int32_t kCtrlShift = keys::kModCtrl | keys::kModShift;

// ---- The editor's fields -------------------------------------------------------------------------------------

struct FieldsCase {
    const char* name;
    SnippetEditorText text;
    std::string refusal;
    // What a stored snippet gets (checked only when nothing is refused).
    std::string storedName = {};
    char delimiter = ',';
    int skipLines = 0;
    std::vector<std::string> columns = {};
};

class SnippetEditorFieldsTest : public ::testing::TestWithParam<FieldsCase> {};

TEST_P(SnippetEditorFieldsTest, BecomeTheSnippetOrARefusal) {
    const auto& c = GetParam();
    Snippet s;
    s.id = 4;
    s.tableMode = 2;
    EXPECT_EQ(readSnippetEditorText(c.text, s), c.refusal) << c.name;
    if (!c.refusal.empty()) return;
    EXPECT_EQ(s.name, c.storedName) << c.name;
    EXPECT_EQ(s.command, c.text.command) << c.name << ": the command is kept byte for byte";
    EXPECT_EQ(s.delimiter, c.delimiter) << c.name;
    EXPECT_EQ(s.skipLines, c.skipLines) << c.name;
    EXPECT_EQ(s.columns, c.columns) << c.name;
    EXPECT_EQ(s.id, 4) << c.name;
    EXPECT_EQ(s.tableMode, 2) << c.name;
}

// "é" a hundred times: 200 bytes, where a 128-byte field would end inside a character.
std::string twoHundredBytes() {
    std::string out;
    for (int i = 0; i < 100; ++i) out += "\u00e9";
    return out;
}

SnippetEditorText fields(std::string name, std::string command, std::string columns = "", std::string delimiter = ",",
                         std::string skip = "0") {
    return {std::move(name), std::move(command), std::move(columns), std::move(delimiter), std::move(skip)};
}

INSTANTIATE_TEST_SUITE_P(
    Snippets, SnippetEditorFieldsTest,
    ::testing::Values(
        FieldsCase{"name trimmed, command untouched", fields(" \tDisk Usage \t", "  df -h\r\n\tdu -s .\n\n"), "",
                   "Disk Usage", ',', 0, {}},
        FieldsCase{"name of blanks", fields(" \t ", "df -h"), "Give the snippet a name."},
        FieldsCase{"command of blanks and tabs", fields("Disk", " \t \t"), "Give the snippet a command to run."},
        FieldsCase{"both empty: the name is asked for first", fields("", ""), "Give the snippet a name."},
        FieldsCase{"skip of letters", fields("a", "b", "", ",", "abc"), "", "a", ',', 0, {}},
        FieldsCase{"skip empty", fields("a", "b", "", ",", ""), "", "a", ',', 0, {}},
        FieldsCase{"skip negative", fields("a", "b", "", ",", "-3"), "", "a", ',', 0, {}},
        FieldsCase{"skip number then letters", fields("a", "b", "", ",", "12 lines"), "", "a", ',', 12, {}},
        FieldsCase{"skip beyond any table",
                   fields("a", "b", "", ",", "99999999999"),
                   "Lines to skip before the table must be a number up to 1000000."},
        FieldsCase{"delimiter of several characters", fields("a", "b", "", ";|"), "", "a", ';', 0, {}},
        FieldsCase{"delimiter empty", fields("a", "b", "", ""), "", "a", ',', 0, {}},
        FieldsCase{"delimiter that is one UTF-8 character of three bytes", fields("a", "b", "", "\u2192"),
                   "The delimiter must be a single ASCII character, such as , ; or |."},
        FieldsCase{"column names of commas and blanks", fields("a", "b", " , ,\t,, "), "", "a", ',', 0, {}},
        FieldsCase{"column names trimmed, empty ones dropped", fields("a", "b", " Host ,, Load\t,"), "", "a", ',', 0,
                   {"Host", "Load"}},
        FieldsCase{"a name of 200 bytes of two-byte characters is kept whole", fields(" " + twoHundredBytes(), "b"),
                   "", twoHundredBytes(), ',', 0, {}},
        FieldsCase{"a name longer than the store takes", fields(std::string(1025, 'n'), "b"),
                   "The name is 1025 bytes long; a snippet's name can hold 1024."},
        FieldsCase{"a command longer than the store takes", fields("a", std::string((1 << 20) + 1, 'c')),
                   "The command is 1048577 bytes long; a snippet can hold 1 MiB. Keep a longer script on the servers "
                   "and run it from there."}),
    [](const auto& info) {
        std::string n = info.param.name;
        for (char& ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

TEST(SnippetCommandPreviewTest, ShowsTheFirstLineCutToFitWithoutSplittingACharacter) {
    const std::string e = "\u00e9";  // two bytes
    const struct {
        std::string command, preview;
    } cases[] = {
        {"df -h", "df -h"},
        {"\nsecond line", " …"},
        {"cd /tmp\nls", "cd /tmp …"},
        {std::string(38, 'a'), std::string(38, 'a')},
        {std::string(39, 'a'), std::string(35, 'a') + "…"},
        {std::string(36, 'a') + "\nb", std::string(35, 'a') + "…"},  // 36 + " …" is 40 bytes
        {std::string(34, 'a') + e + "bbbb", std::string(34, 'a') + "…"},  // byte 35 is inside é
    };
    for (const auto& c : cases) EXPECT_EQ(snippetCommandPreview(c.command), c.preview) << c.command;
}

// ---- The view -------------------------------------------------------------------------------------------------

class SnippetsViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        Command other;
        other.id = "tab.close";
        other.title = "Close Tab";
        other.action = [] {};
        other.defaultChord = {keys::kModCtrl, 'w'};
        registry.registerCommand(other);
        view.runInFocusedSession = [this](const Snippet& s) {
            ran.push_back("focused:" + s.name);
            return focusedLive;
        };
        view.runOnConnections = [this](const Snippet& s, const std::vector<int>& ids) {
            ran.push_back("on:" + s.name + ":" + std::to_string(ids.size()));
        };
        view.compareOnConnections = [this](const Snippet& s, const std::vector<int>& ids) {
            ran.push_back("compare:" + s.name + ":" + std::to_string(ids.size()));
        };
    }
    int store(const std::string& name, int tableMode = 0) {
        Snippet s;
        s.name = name;
        s.command = "echo " + name;
        s.tableMode = tableMode;
        const int id = db.createSnippet(s);
        view.syncCommands();
        return id;
    }
    nlohmann::json bindingsFile() const { return nlohmann::json::parse(test::readFile(bindingsPath)); }
    // Types into the editor's fields as the scene would, then presses Save.
    bool save(const std::string& name, const std::string& command) {
        view.editorText().name = name;
        view.editorText().command = command;
        ui.frames();
        ui.click("Save");
        return !view.editing();
    }

    test::TempDir dir{"ovrin-snippets-view"};
    std::string bindingsPath = (dir.path() / "keybindings.json").string();
    ConnectionDb db{(dir.path() / "connections.db").string()};
    CommandRegistry registry;
    SnippetsView view{db, registry, bindingsPath};
    test::HostedViewHarness ui{view};
    std::vector<std::string> ran;
    bool focusedLive = true;
};

TEST_F(SnippetsViewTest, ANewSnippetIsStoredWithItsCommandAndTheHotkeyChosenBeforeItHadAnId) {
    view.open();
    ui.frames();
    EXPECT_TRUE(ui.shows("No snippets yet. Create one to reuse a command across your servers."));
    ui.click("New Snippet");
    ASSERT_TRUE(ui.shows("New Snippet"));
    ui.click("Set…");
    EXPECT_TRUE(view.capturing());
    ASSERT_TRUE(ui.shows("Press a key combination… (Esc to cancel)"));
    view.captureChord(kCtrlAlt, 'd');
    ui.frames();
    ASSERT_TRUE(ui.shows("Ctrl+Alt+D"));

    ASSERT_TRUE(save("Disk", "df -h\ndu -sh /var"));
    const auto stored = db.allSnippets();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].command, "df -h\ndu -sh /var");
    const std::string id = snippetCommandId(stored[0].id);
    EXPECT_EQ(registry.bindingFor(id), (KeyChord{kCtrlAlt, 'd'}));
    EXPECT_EQ(bindingsFile()[id], nlohmann::json::parse(R"({"key": 100, "modifiers": 960})")) << bindingsFile().dump();
    EXPECT_TRUE(ui.shows("Saved \"Disk\"."));
    EXPECT_TRUE(ui.shows("Ctrl+Alt+D")) << "the row shows the hotkey";
    EXPECT_TRUE(ui.shows("df -h …"));

    // Running it from the palette types it into the focused session; without one it says so in the log only.
    registry.execute(id);
    EXPECT_EQ(ran, std::vector<std::string>{"focused:Disk"});
}

TEST_F(SnippetsViewTest, RefusedFieldsStayInTheEditorAndStoreNothing) {
    view.open();
    ui.frames();
    ui.click("New Snippet");
    EXPECT_FALSE(save("  ", "df -h"));
    EXPECT_TRUE(ui.shows("Give the snippet a name."));
    EXPECT_FALSE(save("Disk", " \t "));
    EXPECT_TRUE(ui.shows("Give the snippet a command to run."));
    EXPECT_TRUE(db.allSnippets().empty());
    EXPECT_EQ(view.editorText().name, "Disk") << "nothing typed is lost";
    ui.click("Cancel");
    EXPECT_FALSE(view.editing());
    EXPECT_EQ(view.statusMessage(), "");
}

// Choosing a chord another command holds (a snippet's included) is refused with its title and keeps the chord the
// editor had; the snippet's own chord is taken quietly; Escape keeps what was there.
TEST_F(SnippetsViewTest, AChordBoundElsewhereIsRefusedAndTheOldChordStays) {
    const int disk = store("Disk");
    const int load = store("Load");
    registry.setBinding(snippetCommandId(load), {kCtrlShift, 'l'});
    registry.setBinding(snippetCommandId(disk), {kCtrlAlt, 'd'});
    view.open();
    view.openEditor(db.allSnippets().at(0));
    ui.frames();
    ASSERT_TRUE(ui.shows("Ctrl+Alt+D"));

    const struct {
        int32_t mods, key;
        std::string message;
    } presses[] = {
        {keys::kModCtrl, 'w', "Ctrl+W is already bound to \"Close Tab\". Pick another, or rebind that one in Keybindings."},
        {kCtrlShift, 'l', "Ctrl+Shift+L is already bound to \"Load\". Pick another, or rebind that one in Keybindings."},
        {kCtrlAlt, 'd', ""},
    };
    for (const auto& p : presses) {
        ui.click("Change…");
        ASSERT_TRUE(view.capturing());
        view.captureChord(p.mods, p.key);
        ui.frames();
        EXPECT_FALSE(view.capturing());
        EXPECT_EQ(view.statusMessage(), p.message);
        if (!p.message.empty()) {
            EXPECT_TRUE(ui.shows(p.message));
        }
        EXPECT_EQ(view.hotkeyKey(), 'd');
        EXPECT_EQ(view.hotkeyMods(), kCtrlAlt);
    }
    ui.click("Change…");
    view.cancelCapture();
    ui.frames();
    EXPECT_TRUE(ui.shows("Ctrl+Alt+D"));
    EXPECT_FALSE(ui.shows("Press a key combination… (Esc to cancel)"));

    // Closing the view mid-capture lets go of the keyboard.
    ui.click("Change…");
    ASSERT_TRUE(view.capturing());
    view.lumo::LumoHost::open = false;
    ui.frames();
    EXPECT_FALSE(view.capturing());
}

TEST_F(SnippetsViewTest, ClearingTheHotkeyOrDeletingTheSnippetTakesItsBindingOutOfTheFileAtOnce) {
    const int disk = store("Disk");
    const int load = store("Load");
    registry.setBinding(snippetCommandId(disk), {kCtrlAlt, 'd'});
    registry.setBinding(snippetCommandId(load), {kCtrlAlt, 'l'});
    registry.saveKeybindings(bindingsPath);
    view.open();
    view.openEditor(db.allSnippets().at(0));
    ui.frames();
    ui.click("Clear");
    EXPECT_TRUE(ui.shows("None"));
    ASSERT_TRUE(save("Disk", "echo Disk"));
    EXPECT_FALSE(bindingsFile().contains(snippetCommandId(disk))) << bindingsFile().dump();
    EXPECT_TRUE(registry.bindingFor(snippetCommandId(disk)).isEmpty());

    ui.click("Delete snippet");  // the first row's, Disk
    ui.click("Delete snippet");  // Load's, the only one left with the button
    ASSERT_TRUE(ui.shows("Delete \"Load\"?"));
    ui.click("Delete");
    EXPECT_FALSE(bindingsFile().contains(snippetCommandId(load))) << bindingsFile().dump();
    EXPECT_EQ(registry.find(snippetCommandId(load)), nullptr);
    ASSERT_EQ(db.allSnippets().size(), 1u);
    EXPECT_EQ(db.allSnippets()[0].name, "Disk");
    EXPECT_FALSE(ui.shows("Load"));
}

TEST_F(SnippetsViewTest, RunningInTheFocusedSessionClosesOnlyWhenASessionTookIt) {
    store("Disk");
    view.open();
    ui.frames();
    focusedLive = false;
    ui.click("Run in the focused session");
    EXPECT_TRUE(view.lumo::LumoHost::open);
    EXPECT_TRUE(ui.shows(SnippetsView::kNoFocusedSession));
    focusedLive = true;
    ui.click("Run in the focused session");
    EXPECT_FALSE(view.lumo::LumoHost::open);
    EXPECT_EQ(ran, (std::vector<std::string>{"focused:Disk", "focused:Disk"}));
}

// Opened for chosen connections, a plain snippet runs on them and a table snippet can also be compared.
TEST_F(SnippetsViewTest, ThePickerRunsOrComparesOnTheChosenConnections) {
    store("Uptime");
    store("Disk", 1);
    view.openRunPicker({3, 5}, "web1, web2");
    ui.frames();
    EXPECT_TRUE(ui.shows("Pick a snippet to run on: web1, web2"));
    EXPECT_TRUE(ui.shows("table"));
    int compareButtons = 0;
    for (const auto& t : ui.texts()) compareButtons += t == "Compare across the selected connections";
    EXPECT_EQ(compareButtons, 1) << "only the table snippet can be compared";
    ui.click("Compare across the selected connections");
    EXPECT_FALSE(view.lumo::LumoHost::open);

    view.openRunPicker({3, 5, 3}, "web1, web2, web1");
    ui.frames();
    ui.click("Run on web1, web2, web1");  // the first row's: Uptime
    EXPECT_FALSE(view.lumo::LumoHost::open);
    EXPECT_EQ(ran, (std::vector<std::string>{"compare:Disk:2", "on:Uptime:3"}));

    // Opened again by the command, it starts in the list for the focused session, never in an editor.
    view.openEditor(db.allSnippets().at(0));
    view.open();
    ui.frames();
    EXPECT_FALSE(view.editing());
    EXPECT_TRUE(ui.shows("Run in the focused session"));
    EXPECT_FALSE(ui.shows("Pick a snippet to run on: web1, web2, web1"));
}

// The list reports list indexes; positions with gaps (a deleted first snippet) must not make a drag land wrong.
TEST_F(SnippetsViewTest, DraggingARowMovesItByListIndexWhateverThePositions) {
    const int a = store("A");
    store("B");
    store("C");
    db.deleteSnippet(a);
    view.open();
    ui.frames();
    auto* list = ui.first<lumo::ReorderableList>();
    ASSERT_NE(list, nullptr);
    list->onReorder(0, 1);
    ui.frames();
    ASSERT_EQ(view.snippets().size(), 2u);
    EXPECT_EQ(view.snippets()[0].name, "C");
    EXPECT_EQ(view.snippets()[1].name, "B");
    list = ui.first<lumo::ReorderableList>();
    list->onReorder(7, 0);  // a stale index changes nothing
    EXPECT_EQ(db.allSnippets()[0].name, "C");
}

} // namespace
} // namespace ovrin
