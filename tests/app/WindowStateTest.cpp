/*
 * Exercises saving and loading of the window state file: the window's place, the tabs and each
 * tab's tree of split panes. Tests either feed hand-written JSON to the loader or save a state,
 * inspect the text and load it again. Loading gives an empty optional when the file is absent or
 * its structure is wrong, while absent members and certain odd values merely fall back to
 * defaults. A test must therefore assert the optional before looking inside it. Log output is
 * captured where the number of messages is part of the contract.
 */
#include "app/WindowState.h"

#include "tests/support/CapturedLog.h"
#include "tests/app/FileSizeLimit.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace ovrin {
namespace {

using nlohmann::json;
using test::CapturedLog;
using test::readFile;
using test::TempDir;
using test::writeFile;
using Level = spdlog::level::level_enum;

// `dir` must stay declared before `path`, because members are initialised in declaration order and
// `path` is built from it. The state file itself does not exist until a test loads text or saves.
struct StateFile {
    TempDir dir;
    std::string path = (dir / "window-state.json").string();

    // Replaces the whole file before loading, so one StateFile can serve several cases in a row
    // without the earlier text showing through.
    std::optional<WindowState> load(const std::string& text) {
        writeFile(path, text);
        return loadWindowState(path);
    }
};

TEST(WindowStateTest, MissingMembersFallBackToDefaults) {
    StateFile f;
    auto empty = f.load("{}");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->x, 100);
    EXPECT_EQ(empty->y, 100);
    EXPECT_EQ(empty->width, 1280);
    EXPECT_EQ(empty->height, 800);
    EXPECT_FALSE(empty->maximized);
    EXPECT_EQ(empty->activeTabIndex, 0);
    EXPECT_TRUE(empty->tabs.empty());

    // An object in place of the tab array counts as no tabs and the file is still accepted. The
    // window is filled member by member: width comes from the file while height stays 800.
    auto wide = f.load(R"({"window": {"width": 1600}, "tabs": {"not": "an array"}})");
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->width, 1600);
    EXPECT_EQ(wide->height, 800);
    EXPECT_EQ(wide->x, 100);
    EXPECT_TRUE(wide->tabs.empty());

    auto sftp = f.load(R"({"tabs": [{"kind": "sftp"}]})");
    ASSERT_TRUE(sftp);
    ASSERT_EQ(sftp->tabs.size(), 1u);
    EXPECT_EQ(sftp->tabs[0].kind, "sftp");
    EXPECT_EQ(sftp->tabs[0].profileId, 0);
    EXPECT_EQ(sftp->tabs[0].cwd, "");
    // The tab's kind does not pass down to its tree: an "sftp" tab without a tree still gets a
    // single leaf of kind "terminal".
    EXPECT_TRUE(sftp->tabs[0].splitTree.isLeaf);
    EXPECT_EQ(sftp->tabs[0].splitTree.kind, "terminal");
}

TEST(WindowStateTest, MissingFileIsSilentAndUnreadableContentIsWarned) {
    StateFile f;
    {
        // Nothing has written the file yet, as on a first start, and that must not produce any log
        // line.
        CapturedLog log;
        EXPECT_FALSE(loadWindowState(f.path));
        EXPECT_TRUE(log.empty());
    }
    // These cover a wrong type at each level (number, root, window, tab, tree, flag), then a
    // truncated document and an empty one. Unlike "{}", each refuses the whole file.
    for (const char* text : {R"({"window": {"x": "10"}})", "[]", R"({"window": 3})", R"({"tabs": [1]})",
                             R"({"tabs": [{"splitTree": "leaf"}]})", R"({"window": {"maximized": 1}})",
                             "{\"window\": {", ""}) {
        // A new capture for each text ties the count of exactly one warning to that text.
        CapturedLog log;
        EXPECT_FALSE(f.load(text)) << text;
        EXPECT_EQ(log.count(Level::warn, "Failed to parse window state file: "), 1) << text;
    }
}

// A chain of splits whose first child is the next split and whose second child is a leaf with the level's number
// as profile, `levels` splits deep.
json chain(int levels) {
    json node = {{"type", "leaf"}, {"profileId", 1000}};
    // Builds from the innermost split outwards, so level 0 ends up as the root. For chain(2), the
    // root's second leaf has profile 1, and its first child is a split holding leaf 1000 and leaf
    // 2.
    for (int level = levels - 1; level >= 0; --level)
        node = {{"type", "split"}, {"direction", "horizontal"}, {"ratio", 0.25},
                {"first", node}, {"second", {{"type", "leaf"}, {"profileId", level + 1}}}};
    return node;
}

TEST(WindowStateTest, SplitTreeDeeperThanTheLimitIsCut) {
    StateFile f;
    CapturedLog log;
    // Splits at depths 0..8: the split at depth 8 and its sibling leaf are replaced by default leaves.
    auto state = f.load(json{{"tabs", json::array({{{"splitTree", chain(9)}}})}}.dump());
    ASSERT_TRUE(state);
    // One warning for each node cut at depth 8. The nodes beneath the cut split add none, so a
    // deep file cannot flood the log.
    EXPECT_EQ(log.count(Level::warn, "Window state: split tree exceeds max depth 8"), 2);

    const SplitNodeState* node = &state->tabs[0].splitTree;
    // Steps through the splits at depths 0 to 6 and leaves `node` at depth 7. The second leaf
    // beside each step carries depth + 1, which shows that no level was skipped or swapped.
    for (int depth = 0; depth < 7; ++depth) {
        ASSERT_FALSE(node->isLeaf) << depth;
        EXPECT_EQ(node->direction, "horizontal");
        EXPECT_FLOAT_EQ(node->ratio, 0.25f);
        EXPECT_EQ(node->second->profileId, depth + 1);
        node = node->first.get();
    }
    ASSERT_FALSE(node->isLeaf);  // depth 7 survives, its children do not
    EXPECT_TRUE(node->first->isLeaf);
    EXPECT_EQ(node->first->profileId, 0);
    EXPECT_TRUE(node->second->isLeaf);
    // The file gave this leaf profile 8; reading 0 proves it was replaced by a default leaf and
    // not merely kept.
    EXPECT_EQ(node->second->profileId, 0);
}

TEST(WindowStateTest, NodeTypesAndDefaults) {
    StateFile f;
    auto state = f.load(R"({"tabs": [
        {"splitTree": {"type": "Split", "direction": "horizontal", "profileId": 4}},
        {"splitTree": {"type": "split", "second": {"kind": "sftp", "cwd": "/srv"}}}
    ]})");
    ASSERT_TRUE(state);
    const auto& capital = state->tabs[0].splitTree;
    // The type is matched with case: "Split" is not a split, so the node is read as a leaf and
    // keeps its profile 4.
    EXPECT_TRUE(capital.isLeaf);
    EXPECT_EQ(capital.profileId, 4);

    const auto& split = state->tabs[1].splitTree;
    ASSERT_FALSE(split.isLeaf);
    EXPECT_EQ(split.direction, "vertical");
    EXPECT_FLOAT_EQ(split.ratio, 0.5f);
    // A child absent from the file stays a null pointer and is not filled with a default leaf, so
    // code that walks a split must check both children.
    EXPECT_EQ(split.first, nullptr);
    ASSERT_NE(split.second, nullptr);
    EXPECT_EQ(split.second->kind, "sftp");
    EXPECT_EQ(split.second->cwd, "/srv");
}

// A number the file cannot hold as an int keeps that field's default and keeps the tabs; a string still refuses the file.
TEST(WindowStateTest, NumbersThatDoNotFitKeepTheDefault) {
    StateFile f;
    // An `x` of 100 doubles as the mark for a refused number. The two 64-bit limits would become
    // -1 and 0 if cut to 32 bits, so expecting 100 also rules out silent wrapping. 12.0 is
    // accepted because it is whole, 2.5 is not.
    const struct {
        const char* value;
        int32_t x;
    } cases[] = {
        {"44444444444444444444444444444444444444444444444444444444444444444444444444410", 100},
        {"4.4e75", 100}, {"-1e300", 100}, {"2.5", 100}, {"18446744073709551615", 100},
        {"-9223372036854775808", 100}, {"2147483647", 2147483647}, {"-2147483648", -2147483648}, {"12.0", 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        auto state = f.load(std::string(R"({"window": {"x": )") + c.value +
                            R"(}, "tabs": [{"profileId": )" + c.value +
                            R"(, "splitTree": {"type": "split", "ratio": )" + c.value + "}}]}");
        ASSERT_TRUE(state);
        EXPECT_EQ(state->x, c.x);
        ASSERT_EQ(state->tabs.size(), 1u);
        // The same number is used for the profile, whose default is 0 where that of `x` is 100.
        EXPECT_EQ(state->tabs[0].profileId, c.x == 100 ? 0 : c.x);
        // None of the values is usable as a ratio, not even 12.0 or 2.5, so the default half split
        // is expected in every case.
        EXPECT_FLOAT_EQ(state->tabs[0].splitTree.ratio, 0.5f);
    }
    EXPECT_FALSE(f.load(R"({"window": {"x": "12"}})"));
}

// One tab of each shape: a split terminal tab, an sftp tab and an s3 tab. The window values differ
// from the loader's defaults, so a field lost on the way cannot pass as a default.
WindowState sampleState() {
    WindowState state;
    state.x = -20;
    state.y = 40;
    state.width = 1600;
    state.height = 900;
    state.maximized = true;
    state.activeTabIndex = 2;

    TabState terminal;
    terminal.profileId = 7;
    terminal.focusedPaneIndex = 1;
    terminal.splitTree.isLeaf = false;
    terminal.splitTree.direction = "vertical";
    terminal.splitTree.ratio = 0.3f;
    terminal.splitTree.first = std::make_unique<SplitNodeState>();
    terminal.splitTree.first->profileId = 7;
    terminal.splitTree.second = std::make_unique<SplitNodeState>();
    terminal.splitTree.second->profileId = 8;
    terminal.splitTree.second->kind = "sftp";
    terminal.splitTree.second->cwd = "/var/log";

    TabState sftp;
    sftp.kind = "sftp";
    sftp.profileId = 3;
    sftp.cwd = "/home/ops";

    TabState s3;
    s3.kind = "s3";
    s3.s3ConnectionId = 5;
    s3.bucket = "backups";
    s3.prefix = "2026/";
    // A braced list copies its elements, so this line already relies on tabs being copyable
    // together with their split children.
    state.tabs = {terminal, sftp, s3};
    return state;
}

TEST(WindowStateTest, SaveWritesTheFileFormatAndReadsBack) {
    StateFile f;
    const WindowState state = sampleState();
    ASSERT_TRUE(saveWindowState(f.path, state));
    const std::string text = readFile(f.path);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    // Searching backwards from position 0 can only match at the start, so this is a prefix check.
    // It fixes the two-space indentation and the alphabetical key order.
    EXPECT_EQ(text.rfind("{\n  \"activeTabIndex\": 2,\n  \"tabs\": [", 0), 0u);
    EXPECT_NE(text.find("\"version\": 4,\n  \"window\": {\n    \"height\": 900,"), std::string::npos);

    const json doc = json::parse(text);
    const json& tabs = doc["tabs"];
    // Comparing whole objects also proves that no further key is written: a plain leaf has no cwd,
    // host or port.
    EXPECT_EQ(tabs[0]["splitTree"]["first"], (json{{"type", "leaf"}, {"profileId", 7}, {"kind", "terminal"}}));
    // The ratio is a float widened to double, about 0.30000001, so comparing with the literal 0.3
    // would fail.
    EXPECT_EQ(tabs[0]["splitTree"]["ratio"].get<double>(), static_cast<double>(0.3f));
    EXPECT_FALSE(tabs[0].contains("cwd"));
    EXPECT_EQ(tabs[1]["cwd"], "/home/ops");
    EXPECT_EQ(tabs[1]["focusedPaneIndex"], 0);
    EXPECT_EQ(tabs[1]["splitTree"], (json{{"type", "leaf"}, {"profileId", 0}, {"kind", "terminal"}}));
    // An s3 tab is written without a split tree, focused pane or cwd, whereas the sftp tab above
    // carries a default leaf.
    EXPECT_EQ(tabs[2], (json{{"kind", "s3"}, {"profileId", 0}, {"s3ConnectionId", 5}, {"bucket", "backups"},
                             {"prefix", "2026/"}}));

    auto back = loadWindowState(f.path);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->x, -20);
    EXPECT_TRUE(back->maximized);
    ASSERT_EQ(back->tabs.size(), 3u);
    EXPECT_EQ(back->tabs[0].focusedPaneIndex, 1);
    EXPECT_EQ(back->tabs[0].splitTree.second->cwd, "/var/log");
    EXPECT_FLOAT_EQ(back->tabs[0].splitTree.ratio, 0.3f);
    EXPECT_EQ(back->tabs[2].bucket, "backups");
    EXPECT_EQ(back->tabs[2].prefix, "2026/");
}

// The sidebar's width is kept beside the window's place; a width that makes no sense is dropped alone.
TEST(WindowStateTest, SidebarWidthIsSavedAndOddValuesFallBackToTheDefaultSplit) {
    StateFile f;
    WindowState state;
    state.sidebarWidth = 412;
    ASSERT_TRUE(saveWindowState(f.path, state));
    EXPECT_EQ(json::parse(readFile(f.path))["window"]["sidebarWidth"], 412);
    auto back = loadWindowState(f.path);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->sidebarWidth, 412);

    // Zero stands for "no width chosen", which is why the writer leaves the key out and the loader
    // gives 0 when it finds nothing usable.
    state.sidebarWidth = 0;
    ASSERT_TRUE(saveWindowState(f.path, state));
    EXPECT_FALSE(json::parse(readFile(f.path))["window"].contains("sidebarWidth")) << "the default is not written";

    // Looser than for the other window fields: a string as `x` refuses the file, but here it costs
    // only the width. 1e9 would fit an int, so it is dropped for its size and not for overflow.
    for (const char* value : {"-40", "0", "2.5", "1e9", "\"wide\"", "null"}) {
        writeFile(f.path, std::string(R"({"window": {"x": 7, "sidebarWidth": )") + value + "}}");
        back = loadWindowState(f.path);
        ASSERT_TRUE(back) << value;
        EXPECT_EQ(back->sidebarWidth, 0) << value;
        EXPECT_EQ(back->x, 7) << value << ": the rest of the file still counts";
    }
}

TEST(WindowStateTest, NoTabsAndOddFolderNamesStillSave) {
    StateFile f;
    WindowState state;
    ASSERT_TRUE(saveWindowState(f.path, state));
    const json doc = json::parse(readFile(f.path));
    // An empty list must be written as [] and not as null, which is what an untouched JSON value
    // would give.
    EXPECT_EQ(doc["tabs"], json::array());
    EXPECT_EQ(doc["activeTabIndex"], 0);

    // A remote folder name that is not UTF-8 must not cost the user the whole file.
    TabState sftp;
    sftp.kind = "sftp";
    // The lone byte e9 is not valid UTF-8, and nlohmann's dump throws on such text under its
    // default settings, so the save has to handle it in another way.
    sftp.cwd = "/data/caf\xe9";
    state.tabs = {sftp};
    ASSERT_TRUE(saveWindowState(f.path, state));
    auto back = loadWindowState(f.path);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->tabs.size(), 1u);
}

// A quick-connect pane has no saved profile: its leaf keeps where it connected (never a secret), and reads back.
TEST(WindowStateTest, AQuickConnectLeafKeepsItsHostPortUserAndMethod) {
    StateFile f;
    WindowState state;
    TabState tab;
    tab.splitTree.host = "db.example.com";
    tab.splitTree.port = 2222;
    tab.splitTree.user = "ann";
    tab.splitTree.authMethod = "password";
    state.tabs = {tab};
    ASSERT_TRUE(saveWindowState(f.path, state));
    // The exact comparison guards the promise about secrets: the method's name "password" is
    // stored, and any additional key would fail the test.
    EXPECT_EQ(json::parse(readFile(f.path))["tabs"][0]["splitTree"],
              (json{{"type", "leaf"}, {"profileId", 0}, {"kind", "terminal"}, {"host", "db.example.com"},
                    {"port", 2222}, {"user", "ann"}, {"authMethod", "password"}}));
    auto back = loadWindowState(f.path);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->tabs.size(), 1u);
    // Taken by value, so the checks below also cover copying of the four connection fields.
    const SplitNodeState copy = back->tabs[0].splitTree;
    EXPECT_EQ(copy.host, "db.example.com");
    EXPECT_EQ(copy.port, 2222);
    EXPECT_EQ(copy.user, "ann");
    EXPECT_EQ(copy.authMethod, "password");

    // A leaf without a host (a saved profile's, or a file of an older version) reads as before.
    back = f.load(R"({"tabs": [{"kind": "terminal", "splitTree": {"type": "leaf", "profileId": 3}}]})");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->tabs[0].splitTree.host, "");
    EXPECT_EQ(back->tabs[0].splitTree.port, 22);
}

TEST(WindowStateTest, CopiesAreDeep) {
    const WindowState original = sampleState();
    WindowState copy = original;
    // The change goes through a child pointer. If the copy shared its children with the original,
    // the original would now read "/changed" as well.
    copy.tabs[0].splitTree.second->cwd = "/changed";
    EXPECT_EQ(original.tabs[0].splitTree.second->cwd, "/var/log");
}

TEST(WindowStateTest, FailedSaveKeepsTheOldFile) {
    StateFile f;
    ASSERT_TRUE(saveWindowState(f.path, WindowState{}));
    const std::string before = readFile(f.path);

    // Opened after the first, successful save, so the counts below belong to the failing save
    // alone.
    CapturedLog log;
    {
        // The limit object lives only in this block, so the checks that follow run after it has
        // been destroyed.
        test::FileSizeLimit diskFull(32);
        EXPECT_FALSE(saveWindowState(f.path, sampleState()));
    }
    EXPECT_EQ(log.count(Level::err, "Failed to write window state to " + f.path), 1);
    EXPECT_EQ(log.count(Level::info, "Window state saved"), 0);
    // The old contents must survive byte for byte, so a save may not truncate the existing file
    // before the new text is completely written.
    EXPECT_EQ(readFile(f.path), before);
}

} // namespace
} // namespace ovrin
