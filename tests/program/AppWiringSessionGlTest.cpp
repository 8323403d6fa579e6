// The program's chords beside a live session: the control keys the shell needs reach it, the commands that had
// them run on the same keys with Shift, the key that ran a command never reaches the host; a font change and back
// leaves the text as it was; a quick connect without an agent asks for a password instead of retrying.
#include "app/commands/KeyChord.h"
#include "tests/support/ProgramSshdTest.h"
#include "tests/support/ScopedEnv.h"

#include <fstream>
#include <map>
#include <sstream>
#include <vector>

namespace ovrin {
namespace {

// Opens the profile of the first sidebar row and waits for its session; the click after it focuses the terminal.
constexpr const char* kOpenSession = "wait 5\nmove 120 196\nclick 120 196\nclick 120 196\nwaituntil 120000 connected\n"
                                     "click 800 300\n";

std::vector<std::string> fileLines(const std::filesystem::path& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class AppWiringSessionGlTest : public test::ProgramSshdTest {
protected:
    AppWiringSessionGlTest() : ProgramSshdTest("ovrin-app-wiring-session") {}
};

// A chord the shell needs (a control byte) and the chord its old command runs on now.
struct MovedChord {
    const char* name;
    const char* shellChord;
    const char* controlText;  // the byte as cat -v writes it
    const char* commandChord;
    const char* ran;          // the condition that holds once the command ran
    const char* putBack;      // what closes what the command opened
};

const MovedChord kMovedChords[] = {
    {"close tab", "ctrl+w", "^W", "ctrl+shift+w", "shows Close Tab?", "key escape\nwaituntil 30000 nolayer\n"},
    {"quick connect", "ctrl+k", "^K", "ctrl+shift+k", "shows Save as connection profile",
     "key escape\nwaituntil 30000 nolayer\n"},
    {"larger font", "ctrl+]", "^]", "ctrl+shift+]", "log font size 15", ""},
    {"smaller font", "ctrl+[", "^[", "ctrl+shift+[", "log font size 14", ""},
};

TEST_F(AppWiringSessionGlTest, TheShellGetsItsControlKeysAndTheCommandsRunWithShift) {
    addProfile("control-keys");
    const std::filesystem::path typed = dir.path() / "typed", done = dir.path() / "done",
                                commands = dir.path() / "commands";
    // The terminal reads key by key with no line editing or signals, so every control byte reaches cat as sent.
    std::string script = std::string(kOpenSession) + "text stty -icanon -isig -iexten; echo RE''ADY; head -c " +
                         std::to_string(std::size(kMovedChords) + 1) + " | cat -v > " + typed.string() +
                         "; stty sane; touch " + done.string() + "\nkey enter\nwaituntil 30000 screen READY\n";
    for (const MovedChord& c : kMovedChords) script += std::string("chord ") + c.shellChord + "\n";
    script += "key enter\nwaituntil 60000 file " + done.string() + "\n";
    for (const MovedChord& c : kMovedChords)
        script += std::string("click 800 300\nchord ") + c.commandChord + "\nwaituntil 30000 " + c.ran + "\n" +
                  c.putBack;
    script += "dump commands " + commands.string() + "\nquit\n";
    std::string out;
    ASSERT_EQ(program.run(script, &out), 0) << out << log();

    std::string expected;
    for (const MovedChord& c : kMovedChords) expected += c.controlText;
    EXPECT_EQ(test::readFile(typed), expected + "\n") << log();
    const std::string l = log();
    for (const MovedChord& c : kMovedChords)
        EXPECT_EQ(l.find(std::string("`waituntil ") + c.ran + "` gave up"), std::string::npos) << c.name << "\n" << l;

    // No command keeps a chord that is a control byte, and no two commands share one.
    std::map<std::string, std::string> holders;
    for (const std::string& line : fileLines(commands)) {
        std::istringstream fields(line);
        std::string id;
        int modifiers = 0, key = 0;
        fields >> id >> modifiers >> key;
        if (key == 0) continue;
        const bool control = modifiers == KeyChord::kCtrl &&
                             ((key >= 'a' && key <= 'z') || std::string("[\\]^_@").find(static_cast<char>(key)) !=
                                                                std::string::npos);
        EXPECT_FALSE(control) << id << " takes the control byte of " << keyChordToText(modifiers, key);
        const std::string chord = keyChordToText(modifiers, key);
        const auto [it, fresh] = holders.emplace(chord, id);
        EXPECT_TRUE(fresh) << chord << " is held by " << it->second << " and " << id;
    }
    EXPECT_GT(holders.size(), 10u);
}

TEST_F(AppWiringSessionGlTest, TheQuickConnectChordIsConsumedByItsCommand) {
    addProfile("chords");
    const std::filesystem::path typed = dir.path() / "typed", done = dir.path() / "done";
    // The remote cat writes what reaches it, control characters made visible; Enter flushes its line, Ctrl+D ends it.
    // The keys wait for the shell to run the line: typed while the shell is still starting, a Ctrl+D that the
    // terminal stored as end-of-file becomes a plain NUL byte once the line editor takes the terminal over.
    std::string script = std::string(kOpenSession) + "text echo RE''ADY; cat -v > " + typed.string() +
                         "\nkey enter\nwaituntil 30000 screen READY\n"
                         "chord ctrl+shift+k\nwaituntil 30000 shows Save as connection profile\nkey escape\n"
                         "waituntil 30000 nolayer\nclick 800 300\nkey enter\nchord ctrl+d\n"
                         "text touch " + done.string() + "\nkey enter\nwaituntil 60000 file " + done.string() +
                         "\nquit\n";
    std::string out;
    ASSERT_EQ(program.run(script, &out), 0) << out << log();
    EXPECT_EQ(test::readFile(typed), "\n") << "the host got the chord's key";
}

// The font grown from 15 to 32 points cuts every line of a listing in two and pushes most of it into the history;
// back at 15 points, screen and history hold the lines as they were, byte for byte.
TEST_F(AppWiringSessionGlTest, AFontChangeAndBackLeavesTheTextAsItWas) {
    addProfile("font-round-trip");
    test::writeFile(program.config() / "settings.json", R"({"terminal.font_size": 15})");
    const std::filesystem::path before = dir.path() / "before", narrow = dir.path() / "narrow",
                                after = dir.path() / "after", historyBefore = dir.path() / "history-before",
                                historyAfter = dir.path() / "history-after";
    // A line of 71 digits: whole on the screen at 15 points, cut at 32.
    const std::string digits = "12345678910111213141516171819202122232425262728293031323334353637383940";
    std::string script = std::string(kOpenSession) +
                         "text clear; seq 1 40; ls -la /etc | head -30; seq -s '' 1 40; cat\nkey enter\n"
                         "waituntil 30000 screen " + digits + "\nscreen " + before.string() +
                         "\ndump scrollback " + historyBefore.string() + "\n";
    for (int i = 15; i < 32; ++i) script += "chord ctrl+shift+]\n";
    script += "waituntil 30000 log font size 32\nwaituntil 30000 not screen " + digits + "\nscreen " +
              narrow.string() + "\n";
    for (int i = 32; i > 15; --i) script += "chord ctrl+shift+[\n";
    script += "waituntil 30000 log font size 15\nwaituntil 30000 screen " + digits + "\nscreen " + after.string() +
              "\ndump scrollback " + historyAfter.string() + "\nchord ctrl+c\nquit\n";
    std::string out;
    ASSERT_EQ(program.run(script, &out), 0) << out << log();
    EXPECT_EQ(log().find("gave up"), std::string::npos) << log();

    const std::string shown = test::readFile(before);
    ASSERT_NE(shown.find(digits), std::string::npos) << shown;
    EXPECT_NE(test::readFile(narrow), shown) << "the font change did not reach the screen";
    EXPECT_EQ(test::readFile(after), shown);
    const std::vector<std::string> history = fileLines(historyBefore);
    ASSERT_GT(history.size(), 10u) << "the listing should reach into the history\n" << shown;
    EXPECT_EQ(fileLines(historyAfter), history);
}

// Copying a selection tells the user how much went to the clipboard; the notification centre's limit of three
// notices a minute per source holds for the copy notices too, and the fourth becomes a "suppressed" card.
TEST_F(AppWiringSessionGlTest, CopyingASelectionShowsItsLengthAndTheFourthNoticeIsSuppressed) {
    addProfile("copies");
    const std::filesystem::path shown = dir.path() / "shown";
    // Every row above the prompt is the 12-letter word, from the first column; a double press on it selects it.
    // The press lands in the word's fourth cell whatever the font's width (the grid starts near x 370 here).
    const std::string doublePress = "click 400 300\nclick 400 300\n";
    std::string script = "wait 5\nmove 120 196\nclick 120 196\nclick 120 196\nwaituntil 120000 connected\n"
                         "click 800 300\ntext clear; for i in $(seq 80); do echo ABCDEF''GHIJKL; done\nkey enter\n"
                         "waituntil 30000 screen ABCDEFGHIJKL\nwaitms 600\n" +
                         doublePress + "waituntil 30000 toast Copied to clipboard\ndrawn " + shown.string() + "\n";
    // Three more copies, each its own double press: the third notice is the last one the minute allows.
    for (int i = 0; i < 3; ++i) script += "waitms 600\n" + doublePress;
    script += "waituntil 30000 toast 1 notification(s) suppressed\nquit\n";
    std::string out;
    ASSERT_EQ(program.run(script, &out), 0) << out << log();
    const std::string drawn = test::readFile(shown);
    EXPECT_NE(drawn.find("12 characters"), std::string::npos) << drawn;
    EXPECT_EQ(log().find("gave up"), std::string::npos) << log();
}

// The fixture's password account, for logins that end in the password prompt.
class QuickConnectPasswordGlTest : public test::ProgramSshdTest {
protected:
    QuickConnectPasswordGlTest() : ProgramSshdTest("ovrin-quick-connect-password") {}
    void SetUp() override {
        if (!test::hasDisplay()) GTEST_SKIP() << "no display (run under Xvfb)";
        std::string error;
        if (!test::SshdServer::ensurePasswordUser(test::SshdServer::kPasswordUser, test::SshdServer::kPassword, error))
            GTEST_SKIP() << error;
        ProgramSshdTest::SetUp();
    }
    test::SshdServer::Options options() const override { return {.passwordAuth = true}; }
};

// Quick connect logs in through the agent. With none running the pane says so and what would help, the password
// prompt logs in this once, and nothing is retried on a timer.
TEST_F(QuickConnectPasswordGlTest, WithoutAnAgentItAsksForThePasswordAndRetriesNothing) {
    test::ScopedEnv noAgent("SSH_AUTH_SOCK", std::nullopt);
    const auto screenFile = dir.path() / "asked.screen";
    const std::string target = std::string(test::SshdServer::kPasswordUser) + "@" + server->host();
    std::string script = "wait 5\ncmd app.quick_connect\nwaituntil 30000 shows Save as connection profile\ntext " +
                         target + ":" + std::to_string(server->port()) + "\nkey enter\n"
                         "waituntil 60000 screen SSH agent not found. Is your agent running?\n"
                         "waituntil 30000 screen start an SSH agent\n"
                         "waituntil 30000 shows Enter password for " + target + "\nscreen " + screenFile.string() +
                         "\n";
    script += std::string("text ") + test::SshdServer::kPassword + "\nkey enter\nwaituntil 120000 connected\n"
              "click 800 300\ntext echo LOGGED''-IN-AS-$(id -un)\nkey enter\nwaituntil 60000 screen LOGGED-IN-AS-" +
              test::SshdServer::kPasswordUser + "\nquit\n";
    std::string out;
    ASSERT_EQ(program.run(script, &out), 0) << out << log();
    const std::string l = log();
    EXPECT_EQ(l.find("gave up"), std::string::npos) << l;
    EXPECT_NE(l.find("Authenticated as '" + std::string(test::SshdServer::kPasswordUser) + "' using password"),
              std::string::npos) << l;
    EXPECT_EQ(l.find("Reconnect"), std::string::npos) << l;
    EXPECT_EQ(l.find(test::SshdServer::kPassword), std::string::npos) << "the password is never logged";
    // The fresh home has no known_hosts yet: one line says where the server's key goes, and nothing warns.
    EXPECT_EQ(test::occurrences(l, "[info] SSH: No known_hosts file yet; '" + (home / ".ssh/known_hosts").string() +
                                       "' will be created"),
              1u)
        << l;
    EXPECT_EQ(l.find("Could not read known_hosts"), std::string::npos) << l;
    // The advice wraps at the pane's edge between words: its rows read back as the sentence.
    std::string screen;
    for (const char c : test::readFile(screenFile))
        if (c != '\n' && c != ' ') screen += c;
        else if (!screen.empty() && screen.back() != ' ') screen += ' ';
    EXPECT_NE(screen.find("To log in with a key, start an SSH agent and add the key to it (ssh-add), or save a "
                          "connection with a key file or a password. Or enter a password to log in this time."),
              std::string::npos)
        << test::readFile(screenFile);
}

// A quick-connect tab of two panes comes back at the next start: its panes connect to the same target by the
// method they ended with (the password typed into the prompt), which is asked for again since no secret is kept.
TEST_F(QuickConnectPasswordGlTest, ATabComesBackAtTheNextStartWithItsPanes) {
    test::ScopedEnv noAgent("SSH_AUTH_SOCK", std::nullopt);
    const std::string target = std::string(test::SshdServer::kPasswordUser) + "@" + server->host();
    const std::string answer = std::string("waituntil 60000 shows Enter password for ") + target + "\ntext " +
                               test::SshdServer::kPassword + "\nkey enter\nwaituntil 120000 connected\n";
    std::string out;
    ASSERT_EQ(program.run("wait 5\ncmd app.quick_connect\nwaituntil 30000 shows Save as connection profile\ntext " +
                              target + ":" + std::to_string(server->port()) + "\nkey enter\n" + answer +
                              "cmd pane.splitVertical\n" + answer + "quit\n",
                          &out),
              0)
        << out << log();
    ASSERT_EQ(log().find("gave up"), std::string::npos) << log();
    const nlohmann::json tabs = savedTabs();
    ASSERT_EQ(tabs.size(), 1u) << tabs.dump(2);
    const nlohmann::json& tree = tabs[0]["splitTree"];
    ASSERT_EQ(tree.value("type", ""), "split") << tree.dump(2);
    for (const char* side : {"first", "second"}) {
        const nlohmann::json& leaf = tree[side];
        EXPECT_EQ(leaf.value("host", ""), server->host()) << leaf.dump();
        EXPECT_EQ(leaf.value("port", 0), server->port()) << leaf.dump();
        EXPECT_EQ(leaf.value("user", ""), test::SshdServer::kPasswordUser) << leaf.dump();
        EXPECT_EQ(leaf.value("authMethod", ""), "password") << leaf.dump();
    }
    EXPECT_EQ(test::readFile(program.config() / "window-state.json").find(test::SshdServer::kPassword),
              std::string::npos)
        << "no secret is kept";

    ASSERT_EQ(program.run("waituntil 60000 log Prompt: Enter password for " + target + "\nwaituntil 10000 paneindex 1\n"
                          "quit\n",
                          &out),
              0)
        << out << log();
    const std::string l = log();
    const size_t second = l.rfind("Restored 1 tab(s)");
    ASSERT_NE(second, std::string::npos) << l;
    EXPECT_EQ(l.find("gave up", second), std::string::npos) << l;
    EXPECT_EQ(l.find("deleted profile"), std::string::npos) << l;
    EXPECT_GE(test::occurrences(l.substr(second), "SSH: asking for the password of " + target), 2u)
        << "both panes connect to the saved target\n" << l;
}

} // namespace
} // namespace ovrin
