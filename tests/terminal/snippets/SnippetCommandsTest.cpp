/*
 * Checks the two steps between a stored snippet and a terminal: cleaning up its command text, and
 * mirroring the snippet list into the command registry. The sync owns the ids that begin with
 * "snippet.run." and puts the snippet's id after that prefix. Running it again with a new list
 * updates, adds and removes commands, while chords the user has set stay with ids that survive.
 */
#include "terminal/snippets/SnippetCommands.h"

#include "app/commands/CommandRegistry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ovrin {
namespace {

struct NormalizeCase {
    const char* name;
    std::string command;
    std::string sent;
};

class NormalizeCommandTextTest : public ::testing::TestWithParam<NormalizeCase> {};

TEST_P(NormalizeCommandTextTest, GivesTheTextATerminalReceives) {
    const auto& c = GetParam();
    EXPECT_EQ(normalizeCommandText(c.command), c.sent) << c.name;
}

// Carriage returns are dropped everywhere, and a line feed is added only when the text does not
// already end in one, so "ls\n\n" is unchanged. Text of nothing but whitespace becomes empty,
// without even a line feed.
INSTANTIATE_TEST_SUITE_P(
    Snippets, NormalizeCommandTextTest,
    ::testing::Values(NormalizeCase{"one line without an ending", "uptime", "uptime\n"},
                      NormalizeCase{"CR LF ending", "uptime\r\n", "uptime\n"},
                      NormalizeCase{"CR inside a line", "up\rtime", "uptime\n"},
                      NormalizeCase{"two lines, no final LF", "cd /tmp\nls", "cd /tmp\nls\n"},
                      NormalizeCase{"two final LFs kept", "ls\n\n", "ls\n\n"},
                      NormalizeCase{"trailing blanks before the LF", "ls  ", "ls  \n"},
                      NormalizeCase{"empty", "", ""},
                      NormalizeCase{"white space only", " \t\n\v\f\r\n", ""},
                      NormalizeCase{"escape is content", "\x1b", "\x1b\n"},
                      NormalizeCase{"UTF-8 is content", "\xc3\xa9", "\xc3\xa9\n"}));

// An id of 0 marks a snippet that has not been stored.
Snippet snippet(int id, std::string name, std::string command) {
    Snippet s;
    s.id = id;
    s.name = std::move(name);
    s.command = std::move(command);
    return s;
}

void addCommand(CommandRegistry& registry, const std::string& id) {
    Command c;
    c.id = id;
    c.title = id;
    c.action = [] {};
    registry.registerCommand(std::move(c));
}

TEST(SyncSnippetCommandsTest, RemovesStaleIdsAndTheBarePrefixButNoOtherCommand) {
    CommandRegistry registry;
    // The first three ids carry the full prefix and must go, even with no number after it.
    // "snippet.runner" differs only in lacking the final dot, and guards against a looser match.
    for (const char* id : {"snippet.run.", "snippet.run.7", "snippet.run.x", "snippet.runner", "app.quit"})
        addCommand(registry, id);
    // Gives the stale command a user chord, to show that its removal clears the override too.
    registry.setBinding("snippet.run.7", KeyChord{0xC0, 'k'});

    syncSnippetCommands(registry, {snippet(3, "Disk", "df -h"), snippet(0, "Unsaved", "ls")}, {});

    EXPECT_EQ(registry.find("snippet.run."), nullptr);
    EXPECT_EQ(registry.find("snippet.run.7"), nullptr);
    EXPECT_EQ(registry.find("snippet.run.x"), nullptr);
    EXPECT_TRUE(registry.overrides().empty()) << "the stale command's chord goes with it";
    EXPECT_NE(registry.find("snippet.runner"), nullptr);
    EXPECT_NE(registry.find("app.quit"), nullptr);
    EXPECT_EQ(registry.find("snippet.run.0"), nullptr) << "a snippet that is not stored has no command";

    const Command* disk = registry.find("snippet.run.3");
    ASSERT_NE(disk, nullptr);
    EXPECT_EQ(disk->category, "Snippets");
    EXPECT_EQ(disk->title, "Disk");
    EXPECT_EQ(disk->description, "Run snippet: df -h");
    EXPECT_TRUE(disk->showInPalette);
    EXPECT_TRUE(disk->defaultChord.isEmpty());
    registry.execute("snippet.run.3");  // an empty runner does nothing
}

TEST(SyncSnippetCommandsTest, ARenamedSnippetKeepsItsIdAndChordAndRunsItsNewText) {
    CommandRegistry registry;
    std::vector<std::string> ran;
    auto run = [&ran](const Snippet& s) { ran.push_back(s.name + ":" + s.command); };
    syncSnippetCommands(registry, {snippet(5, "Disk", "df -h")}, run);
    registry.setBinding("snippet.run.5", KeyChord{0xC3, 'd'});

    // Same id with a new name and text: the command has to be updated without losing the chord set
    // above.
    syncSnippetCommands(registry, {snippet(5, "Disks", "df -hT")}, run);

    const Command* command = registry.find("snippet.run.5");
    ASSERT_NE(command, nullptr);
    EXPECT_EQ(command->title, "Disks");
    EXPECT_EQ(command->description, "Run snippet: df -hT");
    EXPECT_EQ(registry.bindingFor("snippet.run.5"), (KeyChord{0xC3, 'd'}));
    registry.execute("snippet.run.5");
    // The action must carry the new snippet; one left from the first sync would record "Disk:df
    // -h".
    EXPECT_EQ(ran, std::vector<std::string>{"Disks:df -hT"});
}

} // namespace
} // namespace ovrin
