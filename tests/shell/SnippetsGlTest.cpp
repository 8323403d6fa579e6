// The snippet library in the running program: snippets typed into the editor as a user types them are stored
// byte for byte, their hotkeys survive a restart, and their commands type a multi-line command into a live session
// of the test's sshd.
#include "connections/ConnectionDb.h"
#include "tests/support/ProgramUnderTest.h"
#include "tests/support/SshTestHome.h"
#include "tests/support/SshdServer.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

namespace ovrin {
namespace {

namespace fs = std::filesystem;

// Opens the library's editor for a new snippet; its name field has the keyboard.
constexpr const char* kNewSnippet = "wait 5\ncmd view.snippets\nwaituntil 20000 shows New Snippet\nclickon New Snippet\n"
                                    "waituntil 20000 shows Hotkey\n";
// A click into the command's text area, below its label; and one into the name field.
constexpr const char* kClickCommand = "clickrel 20 45 Command\n";
constexpr const char* kClickName = "clickrel 20 45 Name\n";

class SnippetsGlTest : public test::SshdTest {
protected:
    void SetUp() override {
        if (!test::hasDisplay()) GTEST_SKIP() << "no display (run under Xvfb)";
        test::SshdTest::SetUp();
        if (HasFatalFailure()) return;
        fs::create_directories(home / ".ssh");
    }
    std::string run(const std::string& script) {
        std::string out;
        EXPECT_EQ(program.run(script, &out), 0) << out;
        const std::string log = program.log();
        EXPECT_EQ(log.find("gave up"), std::string::npos) << log;
        return log;
    }
    std::vector<Snippet> stored() const {
        ConnectionDb db((program.config() / "connections.db").string());
        return db.allSnippets();
    }
    nlohmann::json bindings() const {
        return nlohmann::json::parse(test::readFile(program.config() / "keybindings.json"));
    }

    test::TempDir dir{"ovrin-snippets-gl"};
    fs::path home = dir.path() / "home";
    test::ProgramUnderTest program{dir.path(), home};
};

// The command's second line counts the runs of its first: it creates done-1 only when the line break reached the
// shell, and done-2 after the second run.
TEST_F(SnippetsGlTest, ATypedSnippetKeepsItsHotkeyAcrossARestartAndRunsInTheFocusedSession) {
    const fs::path count = dir.path() / "count";
    const std::string line1 = "echo ran >> " + count.string();
    const std::string line2 = "touch " + dir.path().string() + "/done-$(wc -l < " + count.string() + ")";
    run(std::string(kNewSnippet) + "text Count runs\n" + kClickCommand + "text " + line1 + "\nkey enter\ntext " +
        line2 + "\nclickon Set…\nwaituntil 20000 shows Press a key combination… (Esc to cancel)\n"
        "chord ctrl+alt+m\nwaituntil 20000 shows Ctrl+Alt+M\nclickon Save\n"
        "waituntil 20000 shows Saved \"Count runs\".\nquit\n");
    const auto snippets = stored();
    ASSERT_EQ(snippets.size(), 1u);
    EXPECT_EQ(snippets[0].name, "Count runs");
    EXPECT_EQ(snippets[0].command, line1 + "\n" + line2);
    const std::string commandId = "snippet.run." + std::to_string(snippets[0].id);
    EXPECT_EQ(bindings()[commandId], nlohmann::json::parse(R"({"key": 109, "modifiers": 960})")) << bindings().dump();

    {
        ConnectionDb db((program.config() / "connections.db").string());
        db.createProfile(test::keyProfile(*server, "fixture"));
    }
    // Started again: the command exists before anything opens the library, and the chord from the file runs it.
    const std::string log = run("wait 5\nmove 120 196\nclick 120 196\nclick 120 196\nwaituntil 120000 connected\n"
                                "cmd " + commandId + "\nwaituntil 60000 file " + (dir.path() / "done-1").string() +
                                "\nchord ctrl+alt+m\nwaituntil 60000 file " + (dir.path() / "done-2").string() +
                                "\nquit\n");
    EXPECT_EQ(test::readFile(count), "ran\nran\n");
    EXPECT_NE(log.find("Snippet \"Count runs\": run in the focused session"), std::string::npos) << log;
}

// The editor's refusals and a chord another command holds, as the user sees them; then a 1500-byte command of
// three lines and a name of 200 bytes of two-byte characters stored, opened and saved again, unchanged.
TEST_F(SnippetsGlTest, RefusalsAndConflictsAreShownAndLongTextsRoundTripByteForByte) {
    std::string name;
    for (int i = 0; i < 100; ++i) name += "\u00e9";
    const std::string first(700, 'a'), second(500, 'b'), third(298, 'c');
    run(std::string(kNewSnippet) + "clickon Save\nwaituntil 20000 shows Give the snippet a name.\n" + kClickName +
        "text " + name + "\nclickon Save\nwaituntil 20000 shows Give the snippet a command to run.\n"
        "clickon Set…\nchord ctrl+alt+m\nwaituntil 20000 shows Ctrl+Alt+M\n"
        "clickon Change…\nchord ctrl+shift+p\n"
        "waituntil 20000 shows Ctrl+Shift+P is already bound to \"Command Palette\". Pick another, or rebind that one "
        "in Keybindings.\n"
        "waituntil 2000 shows Ctrl+Alt+M\n" +
        kClickCommand + "text " + first + "\nkey enter\ntext " + second + "\nkey enter\ntext " + third +
        "\nclickon Save\nwaituntil 20000 shows Saved \"" + name + "\".\nquit\n");
    auto snippets = stored();
    ASSERT_EQ(snippets.size(), 1u);
    const std::string command = first + "\n" + second + "\n" + third;
    ASSERT_EQ(command.size(), 1500u);
    EXPECT_EQ(snippets[0].name, name);
    EXPECT_EQ(snippets[0].command, command);
    EXPECT_EQ(bindings()["snippet.run." + std::to_string(snippets[0].id)],
              nlohmann::json::parse(R"({"key": 109, "modifiers": 960})"))
        << "the refused chord left the chosen one in place: " << bindings().dump();

    run("wait 5\ncmd view.snippets\nwaituntil 20000 shows Edit snippet\nclickon Edit snippet\n"
        "waituntil 20000 shows Edit Snippet\nclickon Save\nwaituntil 20000 shows Saved \"" + name + "\".\nquit\n");
    snippets = stored();
    ASSERT_EQ(snippets.size(), 1u);
    EXPECT_EQ(snippets[0].name, name);
    EXPECT_EQ(snippets[0].command, command);
}

// A connection's "Run Snippet…" opens the library for that connection; its run button hands the snippet to
// multi-execute, which the log reports.
TEST_F(SnippetsGlTest, RunSnippetFromAConnectionsMenuRunsOnThatConnection) {
    {
        ConnectionDb db((program.config() / "connections.db").string());
        db.createProfile(test::keyProfile(*server, "web1"));
        Snippet s;
        s.name = "Uptime";
        s.command = "uptime";
        db.createSnippet(s);
    }
    const std::string log = run("wait 5\nclick 120 196 r\nwait 5\nclickon Run Snippet…\n"
                                "waituntil 20000 shows Pick a snippet to run on: web1\nclickon Run on web1\n"
                                "waituntil 20000 log Snippet \"Uptime\": dispatched to\nquit\n");
    EXPECT_NE(log.find("Snippet \"Uptime\": dispatched to"), std::string::npos) << log;
}

// A snippet run on a connection whose session sits in a tab behind another says where its output went: the notice
// and the log name the connection and its tab, and that the tab is in the background.
TEST_F(SnippetsGlTest, ASnippetRunInABackgroundTabNamesTheConnectionAndTheTab) {
    {
        ConnectionDb db((program.config() / "connections.db").string());
        db.createProfile(test::keyProfile(*server, "alpha"));
        db.createProfile(test::keyProfile(*server, "bravo"));
        Snippet s;
        s.name = "Uptime";
        s.command = "touch " + (dir.path() / "ran").string();
        db.createSnippet(s);
    }
    const std::string where = "alpha in tab \"alpha\" (in the background)";
    const std::string log = run("wait 5\nmove 120 196\nclick 120 196\nclick 120 196\nwaituntil 120000 connected\n"
                                "clickon bravo\nclickon bravo\nwaituntil 20000 drawn bravo\nwaitms 300\n"
                                "waituntil 120000 connected\n"
                                "click 120 196 r\nwait 5\nclickon Run Snippet…\n"
                                "waituntil 20000 shows Pick a snippet to run on: alpha\nclickon Run on alpha\n"
                                "waituntil 20000 toast Snippet \"Uptime\" sent\n"
                                "waituntil 60000 file " + (dir.path() / "ran").string() + "\nquit\n");
    EXPECT_NE(log.find("Snippet \"Uptime\": dispatched to 1 connection(s): " + where), std::string::npos) << log;
}

} // namespace
} // namespace ovrin
