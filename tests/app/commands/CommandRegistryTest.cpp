/*
 * Checks a registry that ties command ids to actions and key chords, from registration through
 * lookup, search and running to a JSON file holding the user's chords. An override, set by
 * setBinding or read from the file, replaces the command's own default and outranks the defaults
 * of others. A chord loaded for an id that is not registered yet waits until that id appears.
 * Plain tests build their commands with command(); those that touch the file use Bindings, which
 * pairs a fresh registry with a path in a temporary folder. Each test's steps build on the state
 * left by the ones before, so their order matters.
 */
#include "app/commands/CommandRegistry.h"

#include "tests/support/CapturedLog.h"
#include "tests/app/FileSizeLimit.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace ovrin {
namespace {

using test::CapturedLog;
using test::readFile;
using test::TempDir;
using test::writeFile;
using Level = spdlog::level::level_enum;

constexpr int32_t kCtrl = KeyChord::kCtrl;
constexpr int32_t kShift = KeyChord::kShift;
constexpr int32_t kKeyK = 'k';
constexpr int32_t kKeyP = 'p';

// The category is "Test" for each command, which lets the search test show that categories are not
// matched. The action does nothing but can be called, so a command may be run without the test
// supplying one. A chord left out is an empty KeyChord, meaning no default.
Command command(std::string id, std::string title, KeyChord chord = {}, std::string description = {}) {
    Command c;
    c.id = std::move(id);
    c.category = "Test";
    c.title = std::move(title);
    c.description = std::move(description);
    c.action = [] {};
    c.defaultChord = chord;
    return c;
}

// Sorted so that a comparison does not depend on the order in which search returns its matches.
std::vector<std::string> ids(const std::vector<Command*>& commands) {
    std::vector<std::string> out;
    for (const Command* c : commands) out.push_back(c->id);
    std::sort(out.begin(), out.end());
    return out;
}

TEST(CommandRegistryTest, FirstRegistrationWinsAndExecuteHonoursEnabled) {
    CommandRegistry registry;
    int first = 0, second = 0;
    auto a = command("view.settings", "Settings");
    a.action = [&] { ++first; };
    auto b = command("view.settings", "Other");
    b.action = [&] { ++second; };
    registry.registerCommand(a);
    // The id is already taken, so this call changes nothing and raises no error: title and action
    // stay those of the first.
    registry.registerCommand(b);
    EXPECT_EQ(registry.find("view.settings")->title, "Settings");
    registry.execute("view.settings");
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);

    bool enabled = false;
    // find gives access to the stored command itself, so this assignment changes what execute
    // consults. The condition is asked again at each run: while it yields false, execute returns
    // quietly and the count stays at 1, and once the captured variable turns true the count
    // reaches 2.
    registry.find("view.settings")->enabled = [&] { return enabled; };
    registry.execute("view.settings");
    EXPECT_EQ(first, 1);
    enabled = true;
    registry.execute("view.settings");
    EXPECT_EQ(first, 2);

    // Spelled out instead of using EXPECT_THROW because the message is compared as well; FAIL
    // covers the case where nothing is thrown.
    try {
        registry.execute("view.nothing");
        FAIL() << "expected runtime_error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Unknown command: view.nothing");
    }
    // A chord for an unknown id is refused with an exception and must not leave an override
    // behind. Loading from a file differs: there an unknown id is kept for later.
    EXPECT_THROW(registry.setBinding("view.nothing", {kCtrl, kKeyK}), std::runtime_error);
    EXPECT_TRUE(registry.overrides().empty());
}

TEST(CommandRegistryTest, ActionMayUnregisterItsOwnCommand) {
    CommandRegistry registry;
    int runs = 0;
    auto c = command("snippet.1", "Snippet");
    // The 64-character capture is too long for the in-place storage of common std::string
    // implementations, so it lives on the heap. If execute ran the action straight from the stored
    // command, unregistering would destroy the closure while it runs and tag.size() would read
    // freed memory. The action has to outlive its command's removal.
    c.action = [&registry, &runs, tag = std::string(64, 'x')] {
        registry.unregisterCommand("snippet.1");
        runs += static_cast<int>(tag.size());  // touches the closure after its command is gone
    };
    registry.registerCommand(c);
    registry.execute("snippet.1");
    EXPECT_EQ(runs, 64);
    EXPECT_EQ(registry.find("snippet.1"), nullptr);
}

TEST(CommandRegistryTest, OverridesHideDefaultsAndBeatOtherCommands) {
    CommandRegistry registry;
    registry.registerCommand(command("a", "A", {kCtrl, kKeyK}));
    registry.registerCommand(command("c", "C"));
    EXPECT_EQ(registry.findByChord(kCtrl, kKeyK)->id, "a");

    registry.setBinding("a", {kCtrl | kShift, kKeyK});
    EXPECT_EQ(registry.findByChord(kCtrl, kKeyK), nullptr);  // the default is hidden by the override
    EXPECT_EQ(registry.findByChord(kCtrl | kShift, kKeyK)->id, "a");
    EXPECT_EQ(registry.bindingFor("a"), (KeyChord{kCtrl | kShift, kKeyK}));

    // "b" can take Ctrl+K as a default because "a", though still registered with the same default,
    // is overridden to Ctrl+Shift+K and no longer competes for it.
    registry.registerCommand(command("b", "B", {kCtrl, kKeyK}));
    EXPECT_EQ(registry.findByChord(kCtrl, kKeyK)->id, "b");
    registry.setBinding("c", {kCtrl, kKeyK});
    EXPECT_EQ(registry.findByChord(kCtrl, kKeyK)->id, "c");  // an override beats another command's default
    // ... and that command shows no chord, since its own would run the other one.
    EXPECT_EQ(registry.bindingFor("c"), (KeyChord{kCtrl, kKeyK}));
    EXPECT_EQ(registry.bindingFor("b"), KeyChord{});

    // Key 0 is no chord at all, although "c" had none by default.
    EXPECT_EQ(registry.findByChord(0, 0), nullptr);
    // A modifier without a key finds nothing either, so commands without a chord cannot be hit by
    // pressing Ctrl alone.
    EXPECT_EQ(registry.findByChord(kCtrl, 0), nullptr);
    EXPECT_EQ(registry.bindingFor("missing"), KeyChord{});

    // The return value is the number of overrides removed: 1 the first time, 0 when there is none
    // left to remove.
    EXPECT_EQ(registry.clearBinding("a"), 1u);
    EXPECT_EQ(registry.clearBinding("a"), 0u);
    EXPECT_EQ(registry.bindingFor("a"), KeyChord{}) << "back to a default that c's override holds";
    EXPECT_EQ(registry.unregisterCommand("c"), 1u);
    // With "c" gone nothing overrides Ctrl+K, so the default of "a" shows again without "a" itself
    // being touched.
    EXPECT_EQ(registry.bindingFor("a"), (KeyChord{kCtrl, kKeyK}));
    EXPECT_EQ(registry.unregisterCommand("c"), 0u);
    ASSERT_NE(registry.findByChord(kCtrl, kKeyK), nullptr);
    // "a" and "b" now both have Ctrl+K as their default. Which of them is found is left open here;
    // the check asks just that it is not the removed command.
    EXPECT_NE(registry.findByChord(kCtrl, kKeyK)->id, "c");  // its override left with it
    registry.setBinding("b", {kShift, kKeyP});
    registry.clearAllBindings();
    EXPECT_TRUE(registry.overrides().empty());
    EXPECT_EQ(registry.bindingFor("b"), (KeyChord{kCtrl, kKeyK}));
}

TEST(CommandRegistryTest, SearchMatchesTitleOrDescriptionIgnoringAsciiCase) {
    CommandRegistry registry;
    registry.registerCommand(command("tab.closeAll", "Close All Tabs", {}, "Close all open tabs"));
    registry.registerCommand(command("view.settings", "Settings", {}, "Open the settings page"));
    registry.registerCommand(command("app.quit", "Quit", {}, "Leave the program"));
    EXPECT_EQ(ids(registry.search("CLOSE ALL")), std::vector<std::string>{"tab.closeAll"});
    // "open" is in neither title: it matches "Close all open tabs" and "Open the settings page",
    // which shows that descriptions are searched and that capitals do not matter.
    EXPECT_EQ(ids(registry.search("open")), (std::vector<std::string>{"tab.closeAll", "view.settings"}));
    EXPECT_TRUE(registry.search("tab.closeAll").empty());  // ids are not searched
    EXPECT_TRUE(registry.search("Test").empty());          // nor categories
    // An empty search text filters nothing out, so all three commands come back.
    EXPECT_EQ(registry.search("").size(), 3u);
    EXPECT_EQ(registry.list().size(), 3u);
}

struct ChordTextCase {
    int32_t modifiers;
    int32_t key;
    const char* expected;
};
class KeyChordTextTest : public ::testing::TestWithParam<ChordTextCase> {};

TEST_P(KeyChordTextTest, NamesModifiersInFixedOrder) {
    const auto& c = GetParam();
    EXPECT_EQ(keyChordToText(c.modifiers, c.key), c.expected);
}

// Key 112 is 'p', shown as a capital. kCtrl is saved as 192, which is 0x40 | 0x80, yet 0x0040
// alone already reads "Ctrl", and having both bits set, as in 195, names it just once. In the last
// case the key is 0, so the text is empty however many modifiers are set.
INSTANTIATE_TEST_SUITE_P(KeyChord, KeyChordTextTest, ::testing::Values(
    ChordTextCase{195, 112, "Ctrl+Shift+P"},
    ChordTextCase{0x0040, 112, "Ctrl+P"},
    ChordTextCase{0x0C00 | 0x0100 | 0x0002 | 0x0080, 13, "Ctrl+Shift+Alt+Super+Return"},
    ChordTextCase{0, 0x4000003A, "F1"},
    ChordTextCase{0x0FFF, 0, ""}));

// A registry with three built-in commands, loading a bindings file from a private folder.
struct Bindings {
    // Declared before path, which is built from it; members are initialised in order of
    // declaration.
    TempDir dir;
    std::string path = (dir / "keybindings.json").string();
    CommandRegistry registry;

    Bindings() {
        // Just "app.a" has a default. A chord shown by "app.b" or "app.c" must therefore have come
        // from the file or from setBinding.
        registry.registerCommand(command("app.a", "A", {kCtrl, 'a'}));
        registry.registerCommand(command("app.b", "B"));
        registry.registerCommand(command("app.c", "C"));
    }
    void load(const std::string& text) {
        writeFile(path, text);
        registry.loadKeybindings(path);
    }
};

TEST(CommandRegistryTest, LoadReadsEntriesLeniently) {
    Bindings b;
    // Numbers are converted rather than rejected: 98.9 is cut to 98 and true becomes 1. A missing
    // "modifiers" counts as 0, which gives "app.c" the plain key 99.
    b.load(R"({
        "app.a": {"key": 0, "modifiers": 192},
        "app.b": {"key": 98.9, "modifiers": true},
        "app.c": {"key": 99},
        "app.d": {"key": 100, "modifiers": 192},
        "app.e": "not an object"
    })");
    EXPECT_EQ(b.registry.bindingFor("app.a"), (KeyChord{kCtrl, 'a'}));  // key 0 leaves the command unchanged
    EXPECT_EQ(b.registry.bindingFor("app.b"), (KeyChord{1, 98}));
    EXPECT_EQ(b.registry.bindingFor("app.c"), (KeyChord{0, 99}));
    // The two are "app.b" and "app.c": key 0 made no override for "app.a", and "app.d" is not
    // registered.
    EXPECT_EQ(b.registry.overrides().size(), 2u);  // only registered commands are listed
}

TEST(CommandRegistryTest, MalformedEntryStopsTheLoadKeepingEarlierOnes) {
    Bindings b;
    b.registry.setBinding("app.c", {kShift, 'z'});
    CapturedLog log;
    // The entry for "app.b" has a string as its key, which ends the load there. "app.a" has been
    // applied by then, while 121 for "app.c" is not reached.
    b.load(R"({"app.a": {"key": 120}, "app.b": {"key": "98"}, "app.c": {"key": 121}})");
    EXPECT_EQ(b.registry.bindingFor("app.a"), (KeyChord{0, 120}));
    EXPECT_EQ(b.registry.bindingFor("app.b"), KeyChord{});
    EXPECT_EQ(b.registry.bindingFor("app.c"), (KeyChord{kShift, 'z'}));  // not read; the earlier override stays
    EXPECT_EQ(log.count(Level::warn, "Failed to load keybindings from " + b.path + ": "), 1);

    CapturedLog parseLog;
    b.load("{\"app.a\": ");
    EXPECT_EQ(parseLog.count(Level::warn, "Failed to load keybindings from "), 1);
    // Neither this load nor the one after the file is removed clears anything: "app.a" still has
    // key 120 at the end.
    b.load("[1, 2]");
    std::filesystem::remove(b.path);
    b.registry.loadKeybindings(b.path);
    EXPECT_EQ(parseLog.entries().size(), 1u);  // a non-object root and a missing file are silent
    EXPECT_EQ(b.registry.bindingFor("app.a"), (KeyChord{0, 120}));
}

TEST(CommandRegistryTest, SaveWritesSortedEntriesWithoutTrailingLineFeed) {
    Bindings b;
    // The default chord of "app.a" is not written; a file holds overrides, and without any it is
    // an empty object.
    ASSERT_TRUE(b.registry.saveKeybindings(b.path));
    EXPECT_EQ(readFile(b.path), "{}");

    // Set in the order c, a, so that the sorted file below cannot be the result of insertion
    // order.
    b.registry.setBinding("app.c", {kCtrl, 'c'});
    b.registry.setBinding("app.a", {kCtrl, 'a'});  // equal to the default, still an override
    ASSERT_TRUE(b.registry.saveKeybindings(b.path));
    EXPECT_EQ(readFile(b.path),
              "{\n"
              "  \"app.a\": {\n"
              "    \"key\": 97,\n"
              "    \"modifiers\": 192\n"
              "  },\n"
              "  \"app.c\": {\n"
              "    \"key\": 99,\n"
              "    \"modifiers\": 192\n"
              "  }\n"
              "}");
}

TEST(CommandRegistryTest, BindingForCommandRegisteredLaterIsAppliedAndSaved) {
    Bindings b;
    // The malformed "plugin.z.run" stands last, so the two entries before it are already kept when
    // the load stops.
    b.load(R"({"plugin.x.run": {"key": 120, "modifiers": 192}, "plugin.y.run": {"key": 121},
               "plugin.z.run": {"key": "bad"}})");
    EXPECT_EQ(b.registry.findByChord(kCtrl, 'x'), nullptr);

    b.registry.registerCommand(command("plugin.x.run", "Run X"));
    EXPECT_EQ(b.registry.bindingFor("plugin.x.run"), (KeyChord{kCtrl, 'x'}));
    EXPECT_EQ(b.registry.findByChord(kCtrl, 'x')->id, "plugin.x.run");
    EXPECT_TRUE(b.registry.overrides().contains("plugin.x.run"));

    // "plugin.y.run" never registers this run: the user's chord is written back all the same.
    ASSERT_TRUE(b.registry.saveKeybindings(b.path));
    // This registry loads before it has any commands, as at a start where plugins register late.
    // Both chords must survive the trip through the file and attach on registration: 121 is 'y'
    // without modifiers, 120 is 'x' with Ctrl.
    CommandRegistry next;
    next.loadKeybindings(b.path);
    next.registerCommand(command("plugin.y.run", "Run Y"));
    next.registerCommand(command("plugin.x.run", "Run X"));
    EXPECT_EQ(next.bindingFor("plugin.y.run"), (KeyChord{0, 'y'}));
    EXPECT_EQ(next.bindingFor("plugin.x.run"), (KeyChord{kCtrl, 'x'}));

    // Reset All forgets the waiting chords too.
    b.registry.clearAllBindings();
    ASSERT_TRUE(b.registry.saveKeybindings(b.path));
    EXPECT_EQ(readFile(b.path), "{}");
}

TEST(CommandRegistryTest, FailedSaveKeepsTheOldFile) {
    Bindings b;
    b.registry.setBinding("app.b", {kCtrl, 'b'});
    ASSERT_TRUE(b.registry.saveKeybindings(b.path));
    const std::string before = readFile(b.path);

    b.registry.setBinding("app.c", {kCtrl, 'c'});
    CapturedLog log;
    {
        // Eight bytes is less than the saved text needs, so the write fails partway. The inner
        // block keeps the limit alive for this one save.
        test::FileSizeLimit diskFull(8);
        EXPECT_FALSE(b.registry.saveKeybindings(b.path));
    }
    EXPECT_EQ(log.count(Level::warn, "Failed to save keybindings to " + b.path), 1);
    EXPECT_EQ(readFile(b.path), before);
}

} // namespace
} // namespace ovrin
