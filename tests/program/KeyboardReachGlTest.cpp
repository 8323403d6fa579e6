// The program reached from the keyboard alone: F10 opens the menu bar and the arrows and Enter walk it, every menu
// entry is also in the palette, and the tab chords work from a file-browser tab and from a text field, which still
// gets what is typed into it.
#include "tests/support/ProgramSshdTest.h"

#include <set>
#include <sstream>

namespace ovrin {
namespace {

std::vector<std::string> fileLines(const std::filesystem::path& path) {
    std::vector<std::string> lines;
    std::istringstream in(test::readFile(path));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class KeyboardReachGlTest : public test::ProgramSshdTest {
protected:
    KeyboardReachGlTest() : ProgramSshdTest("ovrin-keyboard-reach") {}

    test::OwnDisplay own;
};

TEST_F(KeyboardReachGlTest, F10OpensTheMenusTheArrowsAndEnterWalkThemAndEveryEntryIsInThePalette) {
    // An X server of its own: another test's window coming and going under the pointer moves it into this window,
    // which ends the screensaver the script starts as the user's hand would.
    ASSERT_NO_FATAL_FAILURE(test::startOwnDisplay(own));
    if (IsSkipped()) return;
    const std::filesystem::path menu = dir.path() / "menu", palette = dir.path() / "palette";
    // File opens with its first entry focused, Down walks it and Enter chooses; Right twice goes to Help, where Up
    // wraps to its last entry; Left from File wraps to Help; Escape leaves. Last, into a submenu and out again:
    // View, down to Swarm, Right into it, Left back, Escape.
    const std::string script =
        "wait 5\nkey f10\nwaituntil 30000 shows Keybindings…\nkey down\nkey down\nkey enter\n"
        "waituntil 30000 log Menu: Snippets…\nwaitms 500\nkey escape\nwaituntil 30000 nolayer\n"
        "key f10\nwaituntil 30000 shows Keybindings…\nkey right\nwaituntil 30000 shows Reset Layout\n"
        "key right\nwaituntil 30000 shows Show Tour\nkey up\nkey enter\n"
        "waituntil 30000 log Dialog: About Ovrin\nkey escape\nwaituntil 30000 nolayer\n"
        "key f10\nwaituntil 30000 shows Keybindings…\nkey left\nwaituntil 30000 shows Show Tour\nkey escape\n"
        "waituntil 30000 nolayer\n"
        "key f10\nkey right\nwaituntil 30000 shows Reset Layout\nkey down\nkey down\nkey right\n"
        "waituntil 30000 shows Alert Rules…\nkey left\nwaituntil 30000 not shows Alert Rules…\nkey escape\n"
        "waituntil 30000 nolayer\n"
        "dump menu " + menu.string() + "\ndump palette " + palette.string() + "\n"
        // The screensaver's entry from the palette with Enter: the key's release does not end what it started.
        "chord ctrl+shift+p\nmove 100 100\ntext Start Screensaver\nwaituntil 30000 drawn Start Screensaver\n"
        "key enter\nwaituntil 30000 log ScreensaverEngine: started by hand\nwaitms 1000\n"
        "set ui.activity_log.show_debug false\nkey escape\nwaituntil 30000 log dismissed by user input\nquit\n";
    std::string out;
    ASSERT_EQ(program.run(script, &out), 0) << out << log();
    const std::string l = log();
    EXPECT_EQ(l.find("gave up"), std::string::npos) << l;
    EXPECT_EQ(test::occurrences(l, "Menu: Snippets…"), 1u) << l;
    EXPECT_EQ(test::occurrences(l, "Menu: About Ovrin"), 1u) << l;
    const size_t started = l.find("ScreensaverEngine: started by hand"), marker = l.find("AppUiTest: set ui."),
                 dismissed = l.find("ScreensaverEngine: dismissed by user input");
    ASSERT_NE(started, std::string::npos) << l;
    EXPECT_LT(started, marker) << l;
    EXPECT_LT(marker, dismissed) << "it ran until the key pressed after the start\n" << l;

    const std::vector<std::string> palettes = fileLines(palette);
    const std::set<std::string> listed(palettes.begin(), palettes.end());
    const std::vector<std::string> entries = fileLines(menu);
    ASSERT_GT(entries.size(), 15u) << test::readFile(menu);
    for (const std::string& entry : entries) {
        const std::string command = entry.substr(entry.find('\t') + 1);
        EXPECT_TRUE(listed.count(command)) << entry << ": the palette does not list it";
    }
    for (const char* id : {"app.quit", "help.credits", "help.welcome_wizard", "help.tour", "app.menu_bar"})
        EXPECT_TRUE(listed.count(id)) << id;
}

// From a file-browser tab, Alt+1 and Ctrl+Tab bring the terminal back with the keyboard on it; from the sidebar's
// search field too, while a letter typed there stays in the field.
TEST_F(KeyboardReachGlTest, TabChordsWorkFromAFileBrowserTabAndFromATextField) {
    addProfile("reach");
    const std::string script =
        "wait 5\nmove 120 196\nclick 120 196\nclick 120 196\nwaituntil 120000 connected\nclick 800 300\n"
        "click 800 300 r\nwaituntil 30000 shows Open SFTP in New Tab\nclickon Open SFTP in New Tab\n"
        "waituntil 30000 not connected\nwaituntil 60000 log SFTP: Connected to\nclick 800 400\n"
        "chord alt+1\nwaituntil 30000 connected\n"
        "move 700 400\ntext echo BACK''HOME\nkey enter\nwaituntil 30000 screen BACKHOME\n"
        "chord ctrl+tab\nwaituntil 30000 not connected\nclick 800 400\nchord ctrl+tab\nwaituntil 30000 connected\n"
        "move 700 401\ntext echo AGA''IN\nkey enter\nwaituntil 30000 screen AGAIN\n"
        "clickon Search connections...\nmove 100 100\ntext zq\nwaituntil 30000 shows zq\n"
        "chord alt+2\nwaituntil 30000 not connected\nchord alt+1\nwaituntil 30000 connected\n"
        "move 700 402\ntext echo TH''IRD\nkey enter\nwaituntil 30000 screen THIRD\nquit\n";
    std::string out;
    ASSERT_EQ(program.run(script, &out), 0) << out << log();
    const std::string l = log();
    EXPECT_EQ(l.find("gave up"), std::string::npos) << l;
}

} // namespace
} // namespace ovrin
