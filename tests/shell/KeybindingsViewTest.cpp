// The key-bindings page over a real registry and a real keybindings.json: what it lists, how a captured chord is
// stored or swapped, what Reset All leaves in the file, and that closing the page ends its capture.
#include "shell/KeybindingsView.h"

#include "app/commands/CommandRegistry.h"
#include "app/platform/KeyCodes.h"
#include "tests/shell/HostedViewHarness.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace ovrin {
namespace {

// Drives a hosted key-bindings page through its frames, clicks and typed text, then compares three
// places that must agree: the texts on the page, the overrides and bindings in the registry, and
// the JSON on disk. The fixture registers a small set of commands and opens the page, so a test
// starts with no overrides and no file. Chords go straight into the view's capture methods, while
// buttons and the filter go through the harness. A change made directly in the registry is
// followed by another open() or by the dirty flag before the page is read.
constexpr int32_t kCtrl = keys::kModCtrl;
constexpr int32_t kCtrlShift = keys::kModCtrl | keys::kModShift;

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty string here, not an error.
    return {std::istreambuf_iterator<char>(in), {}};
}

class KeybindingsViewTest : public ::testing::Test {
protected:
    // Commands are registered out of display order, Zebra before Alpaca, so that the expected
    // group order can only come from the page's own sorting. Chords are chosen to differ by Shift
    // alone in two commands, which gives the swap tests a rival.
    void SetUp() override {
        add("tab.close", "Tabs", "Close Tab", "Close the active tab", {kCtrl, 'w'});
        add("pane.close", "Panes", "Close Pane", "Close the focused pane", {kCtrlShift, 'w'});
        add("app.command_palette", "Application", "Command Palette", "", {kCtrlShift, 'p'}, false);
        add("terminal.copy", "Terminal", "Copy Selection", "Put the selection on the clipboard", {});
        add("zz.other", "Zebra", "Stripes", "", {});
        add("aa.other", "Alpaca", "Wool", "", {});
        add("session.reconnect", "Session", "Reconnect", "", {});
        view.open();
        ui.frames(30);
    }
    void add(const char* id, const char* category, const char* title, const char* description, KeyChord chord,
             bool inPalette = true) {
        Command c;
        c.id = id;
        c.category = category;
        c.title = title;
        c.description = description;
        c.defaultChord = chord;
        c.showInPalette = inPalette;
        c.action = [] {};
        registry.registerCommand(std::move(c));
    }
    std::vector<std::string> headers() const {
        std::vector<std::string> out;
        // rfind with position 0 is a prefix test. The arrow stays in the result, so a comparison
        // also checks whether each group is expanded or collapsed.
        for (const auto& t : ui.texts())
            if (t.rfind("▾ ", 0) == 0 || t.rfind("▸ ", 0) == 0) out.push_back(t);
        return out;
    }
    // Parsing throws when the file is missing or empty, so a test that calls this also demands
    // that something was written.
    nlohmann::json file() const { return nlohmann::json::parse(readFile(path)); }
    // Starts capturing for the command whose chord button shows this text.
    void startCapture(const std::string& chordText) {
        ui.click(chordText);
        ASSERT_TRUE(view.isCapturing());
        ASSERT_TRUE(ui.shows("Press key…"));
    }
    // The frames let the page redraw after the chord, before a test looks at its texts.
    void captured(int32_t modifiers, int32_t key) {
        view.captureChord(modifiers, key);
        ui.frames();
    }

    // Declaration order matters: path is built from dir, view from registry and path, and ui from
    // view. Destruction runs backwards, so the directory goes last.
    test::TempDir dir{"ovrin-keybindings"};
    std::string path = (dir.path() / "keybindings.json").string();
    CommandRegistry registry;
    KeybindingsView view{registry, path};
    test::HostedViewHarness ui{view};
};

TEST_F(KeybindingsViewTest, GroupsFollowTheirRanksThenTheAlphabetAndListEveryCommand) {
    EXPECT_EQ(headers(), (std::vector<std::string>{"▾ Application", "▾ Tabs", "▾ Panes", "▾ Terminal", "▾ Session",
                                                   "▾ Alpaca", "▾ Zebra"}));
    EXPECT_TRUE(ui.shows("Command Palette")) << "listed though the palette hides it";
    EXPECT_TRUE(ui.shows("Ctrl+Shift+P"));
    EXPECT_TRUE(ui.shows("—")) << "a command without a chord";
    EXPECT_FALSE(ui.shows("Reset to default")) << "no overrides yet";
}

TEST_F(KeybindingsViewTest, AFreeChordIsStoredAndWrittenAndItsResetPutsTheDefaultBack) {
    startCapture("Ctrl+W");
    captured(kCtrl | keys::kModAlt, 'x');
    EXPECT_FALSE(view.isCapturing());
    EXPECT_TRUE(ui.shows("Ctrl+Alt+X"));
    // 120 is 'x', and 960 is Ctrl's 192 plus Alt's 768. Comparing parsed JSON leaves spacing and
    // member order out of the test.
    EXPECT_EQ(file(), nlohmann::json::parse(R"({"tab.close": {"key": 120, "modifiers": 960}})"));
    ASSERT_TRUE(ui.shows("Reset to default"));

    ui.click("Reset to default");
    ui.frames();
    EXPECT_TRUE(ui.shows("Ctrl+W"));
    EXPECT_FALSE(ui.shows("Reset to default"));
    // Compared as raw text: removing the last override must leave an empty object, not delete the
    // file or keep a null entry.
    EXPECT_EQ(readFile(path), "{}");
}

// The capture waits through what is no chord, and Escape ends it without a change and without closing the page.
TEST_F(KeybindingsViewTest, BareKeysAreIgnoredAndCancellingChangesNothing) {
    startCapture("Ctrl+W");
    captured(0, 'a');
    EXPECT_TRUE(view.isCapturing());
    EXPECT_TRUE(ui.shows("Press key…"));
    view.cancelCapture();
    ui.frames();
    EXPECT_FALSE(view.isCapturing());
    EXPECT_TRUE(ui.shows("Ctrl+W"));
    EXPECT_NE(ui.layer(), nullptr);
    EXPECT_TRUE(registry.overrides().empty());
    // The directory is new for this test, so a file here would mean that a cancelled capture had
    // saved.
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(KeybindingsViewTest, PressingTheCommandsOwnChordStoresItWithoutAQuestion) {
    startCapture("Ctrl+W");
    captured(kCtrl, 'w');
    EXPECT_TRUE(view.conflictId().empty());
    // An override is stored even though it equals the default, which is why the reset button
    // appears below.
    EXPECT_EQ(registry.overrides().count("tab.close"), 1u);
    EXPECT_TRUE(ui.shows("Reset to default"));
}

TEST_F(KeybindingsViewTest, AChordOfAnotherCommandAsksAndSwapGivesItTheOldChord) {
    startCapture("Ctrl+W");
    captured(kCtrlShift, 'w');
    EXPECT_EQ(view.conflictId(), "pane.close");
    EXPECT_TRUE(ui.shows("Ctrl+Shift+W is already bound to \"Close Pane\". Swap bindings?"));
    EXPECT_TRUE(registry.overrides().empty()) << "nothing changes before the answer";

    ui.click("Swap");
    EXPECT_FALSE(ui.shows("Swap"));
    EXPECT_EQ(registry.bindingFor("tab.close"), (KeyChord{kCtrlShift, 'w'}));
    EXPECT_EQ(registry.bindingFor("pane.close"), (KeyChord{kCtrl, 'w'}));
    // Both keys are 'w' (119); 192 is Ctrl and 195 is Ctrl plus Shift's 3. Each command now
    // differs from its default, so both need an entry.
    EXPECT_EQ(file(), nlohmann::json::parse(R"({"pane.close": {"key": 119, "modifiers": 192},
                                               "tab.close": {"key": 119, "modifiers": 195}})"));
}

TEST_F(KeybindingsViewTest, SwappingFromACommandWithoutAChordReturnsTheOtherToItsDefault) {
    registry.setBinding("pane.close", {kCtrl, 'q'});
    view.open();
    ui.frames(30);
    ui.click("—");  // the first command without a chord (Copy Selection)
    ASSERT_EQ(view.capturingId(), "terminal.copy");
    captured(kCtrl, 'q');
    ASSERT_EQ(view.conflictId(), "pane.close");
    ui.click("Swap");
    EXPECT_EQ(registry.bindingFor("terminal.copy"), (KeyChord{kCtrl, 'q'}));
    // Copy Selection had no chord to hand over. The rival's override is dropped instead, which is
    // free of clashes because its default, Ctrl+Shift+W, is not the chord being taken.
    EXPECT_EQ(registry.overrides().count("pane.close"), 0u);
    EXPECT_EQ(registry.bindingFor("pane.close"), (KeyChord{kCtrlShift, 'w'}));
}

// The rival held the chord by default: going back to its default would leave two rows showing one chord, of which
// only one runs. It ends without a chord, also after the file is read again.
TEST_F(KeybindingsViewTest, SwappingAChordHeldByDefaultLeavesTheRivalWithoutOne) {
    ui.click("—");
    ASSERT_EQ(view.capturingId(), "terminal.copy");
    captured(kCtrlShift, 'w');
    ASSERT_EQ(view.conflictId(), "pane.close");
    ui.click("Swap");
    EXPECT_EQ(registry.bindingFor("terminal.copy"), (KeyChord{kCtrlShift, 'w'}));
    EXPECT_EQ(registry.bindingFor("pane.close"), KeyChord{});
    EXPECT_EQ(registry.findByChord(kCtrlShift, 'w')->id, "terminal.copy");
    const auto texts = ui.texts();
    // Counts rows, not just presence: a second match would mean the rival still shows the chord it
    // lost.
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Ctrl+Shift+W"), 1);

    CommandRegistry reloaded;
    // The copies bring their default chords along, so Close Pane would get Ctrl+Shift+W back
    // unless the file records that it has none.
    for (Command* c : registry.list()) reloaded.registerCommand(*c);
    reloaded.loadKeybindings(path);
    EXPECT_EQ(reloaded.bindingFor("pane.close"), KeyChord{});
    EXPECT_EQ(reloaded.findByChord(kCtrlShift, 'w')->id, "terminal.copy");
}

TEST_F(KeybindingsViewTest, CancelOrAnUnregisteredRivalLeaveTheBindingsSound) {
    startCapture("Ctrl+W");
    captured(kCtrlShift, 'w');
    ui.click("Cancel");
    EXPECT_TRUE(registry.overrides().empty());
    EXPECT_TRUE(view.conflictId().empty());

    startCapture("Ctrl+W");
    captured(kCtrlShift, 'w');
    registry.unregisterCommand("pane.close");
    // The rival disappeared without the page being told; the flag makes it rebuild its texts. With
    // no title left to look up, the question falls back to the id.
    view.dirty = true;
    ui.frames();
    EXPECT_TRUE(ui.shows("Ctrl+Shift+W is already bound to \"pane.close\". Swap bindings?"));
    ui.click("Swap");
    EXPECT_EQ(registry.bindingFor("tab.close"), (KeyChord{kCtrlShift, 'w'}));
}

TEST_F(KeybindingsViewTest, ResetAllLeavesAnEmptyObjectAndEveryDefault) {
    registry.setBinding("tab.close", {kCtrl, 'e'});
    // This command has no default, so after the reset its chord must vanish rather than change to
    // another.
    registry.setBinding("terminal.copy", {kCtrlShift, 'c'});
    registry.saveKeybindings(path);
    view.open();
    ui.frames(30);
    ui.click("Reset All");
    ui.frames();
    EXPECT_EQ(readFile(path), "{}");
    EXPECT_FALSE(ui.shows("Reset to default"));
    EXPECT_TRUE(ui.shows("Ctrl+W"));
    EXPECT_FALSE(ui.shows("Ctrl+Shift+C"));
}

// The main loop hands every key to the page while it captures: a page closed mid-capture must stop capturing,
// and a question left open must not come back with a stale chord.
TEST_F(KeybindingsViewTest, ClosingThePageEndsTheCaptureAndTheQuestion) {
    startCapture("Ctrl+W");
    ui.click("Close");
    ui.frames(40);
    EXPECT_EQ(ui.layer(), nullptr);
    EXPECT_FALSE(view.isCapturing());

    view.open();
    ui.frames(30);
    startCapture("Ctrl+W");
    captured(kCtrlShift, 'w');
    ASSERT_FALSE(view.conflictId().empty());
    // Escape with the question open closes the whole page, not the question alone.
    ui.key(lumo::KeyEscape);
    ui.frames(40);
    EXPECT_EQ(ui.layer(), nullptr);
    EXPECT_TRUE(view.conflictId().empty());
    EXPECT_TRUE(view.capturingId().empty());
}

TEST_F(KeybindingsViewTest, TheFilterSearchesTitlesOnlyAndCollapsedGroupsStayCollapsed) {
    ui.typeText("CLOSE");
    ui.frames();
    EXPECT_EQ(headers(), (std::vector<std::string>{"▾ Tabs", "▾ Panes"}));
    EXPECT_FALSE(ui.shows("Command Palette"));

    // One backspace per letter of "CLOSE"; anything left over would join the next filter text.
    for (int i = 0; i < 5; ++i) ui.key(lumo::KeyBackspace);
    ui.typeText("clipboard");  // only in a description
    ui.frames();
    EXPECT_TRUE(ui.shows("No commands match the filter."));
    for (int i = 0; i < 9; ++i) ui.key(lumo::KeyBackspace);
    ui.frames();

    ui.click("▾ Tabs");
    EXPECT_TRUE(ui.shows("▸ Tabs"));
    EXPECT_FALSE(ui.shows("Close Tab"));
    // The qualified name is needed because the view's own open() hides the host's flag of the same
    // name.
    view.LumoHost::open = false;
    ui.frames(40);
    view.open();
    ui.frames(30);
    EXPECT_TRUE(ui.shows("▸ Tabs"));
    EXPECT_FALSE(ui.shows("Close Tab"));
}

TEST_F(KeybindingsViewTest, AFilterLongerThanItsBufferIsCutAtACharacterBoundary) {
    std::string text(126, 'x');
    text += "é";  // bytes 127 and 128
    ui.typeText(text);
    ui.frames();
    // The text is 128 bytes. Cutting after byte 127 would keep half of the two-byte "é" and leave
    // invalid UTF-8, so the whole character goes and 126 remain.
    EXPECT_EQ(view.filter(), std::string(126, 'x'));
    EXPECT_TRUE(ui.shows("No commands match the filter."));
}

} // namespace
} // namespace ovrin
