// The entries of the pane and tab menus, from the facts the shell gathers about the pane and the tabs.
#include "lumo/Context.h"
#include "shell/AppShell.h"
#include "shell/MenuEntries.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace ovrin {
namespace {

// Checks which labels the pane and tab menus offer, and in what order, for given facts. Each table
// row goes through tabMenuEntries or paneMenuEntries, and labels() flattens the result into one
// string to compare with the expected text. Pane cases mostly start from everything() and switch
// single facts through with(), so a failure points at the fact that was changed. Two further tests
// cover panel plug-in rows and a shell that has no tab manager.
struct MenuCase {
    // Free text with spaces and commas, which GoogleTest does not accept in test names; it appears
    // in failure output, while the test itself is named by index.
    const char* name;
    // A tab menu for `tabCount` tabs when set, else the pane menu for `pane`.
    bool tabMenu;
    PaneMenuFacts pane;
    // Read for tab menus alone; pane cases pass 0.
    size_t tabCount;
    const char* expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the raw bytes
// of the struct.
void PrintTo(const MenuCase& c, std::ostream* os) { *os << c.name; }

// A saved, connected terminal pane with a selection, in a build where everything the menu can offer exists.
PaneMenuFacts everything() {
    // Facts not listed keep their defaults, so this pane is in no broadcast group and has no panel
    // plug-ins.
    return PaneMenuFacts{.kind = 0, .profileId = 7, .hasSelection = true, .connected = true, .sftpAvailable = true,
                         .openSftpSet = true, .openSnippetsSet = true, .broadcastSet = true};
}

// Works on its own copy and returns it. The plain function pointer means that a lambda passed here
// cannot capture anything.
PaneMenuFacts with(PaneMenuFacts f, void (*change)(PaneMenuFacts&)) {
    change(f);
    return f;
}

std::string labels(const std::vector<MenuEntry>& entries) {
    std::string out;
    // The bar goes in front of every label but the first, so two entries give "Copy|Paste".
    // Actions and flags are not compared this way.
    for (const auto& e : entries) out += (out.empty() ? "" : "|") + e.label;
    return out;
}

class MenuEntriesTest : public ::testing::TestWithParam<MenuCase> {};

TEST_P(MenuEntriesTest, ShowOnlyWhatApplies) {
    const auto& c = GetParam();
    const auto entries = c.tabMenu ? tabMenuEntries(c.tabCount) : paneMenuEntries(c.pane);
    EXPECT_EQ(labels(entries), c.expected) << c.name;
}

// Neighbouring cases show which fact governs which entry: profile id 0 removes all three SFTP
// entries, while a missing open-SFTP hook removes just "Open SFTP in New Tab" and leaves both SFTP
// splits. The lambda at the end yields names such as case0 and case1.
INSTANTIATE_TEST_SUITE_P(
    Menus, MenuEntriesTest,
    ::testing::Values(
        MenuCase{"everything", false, everything(), 0,
                 "Copy|Paste|Open SFTP in New Tab|Split Right|Split Down|Split Right \u2192 SFTP|"
                 "Split Down \u2192 SFTP|Snippets\u2026|Add to Broadcast Group|Close Pane"},
        MenuCase{"an SFTP pane", false,
                 with(everything(), [](PaneMenuFacts& f) { f.kind = 1, f.profileId = 0, f.broadcastGroupSize = 3; }),
                 0, "Split Right|Split Down|Close Pane"},
        MenuCase{"a quick-connect pane", false, with(everything(), [](PaneMenuFacts& f) { f.profileId = 0; }), 0,
                 "Copy|Paste|Split Right|Split Down|Snippets\u2026|Add to Broadcast Group|Close Pane"},
        MenuCase{"no selection, not connected", false,
                 with(everything(), [](PaneMenuFacts& f) { f.hasSelection = false, f.connected = false; }), 0,
                 "Open SFTP in New Tab|Split Right|Split Down|Split Right \u2192 SFTP|Split Down \u2192 SFTP|"
                 "Snippets\u2026|Add to Broadcast Group|Close Pane"},
        MenuCase{"no transfer queue: no SFTP entries", false,
                 with(everything(), [](PaneMenuFacts& f) { f.sftpAvailable = false; }), 0,
                 "Copy|Paste|Split Right|Split Down|Snippets\u2026|Add to Broadcast Group|Close Pane"},
        MenuCase{"no open-SFTP hook", false, with(everything(), [](PaneMenuFacts& f) { f.openSftpSet = false; }), 0,
                 "Copy|Paste|Split Right|Split Down|Split Right \u2192 SFTP|Split Down \u2192 SFTP|Snippets\u2026|"
                 "Add to Broadcast Group|Close Pane"},
        MenuCase{"a member of a group of two", false,
                 with(everything(),
                      [](PaneMenuFacts& f) { f.sftpAvailable = false, f.inBroadcastGroup = true, f.broadcastGroupSize = 2; }),
                 0,
                 "Copy|Paste|Split Right|Split Down|Snippets\u2026|Remove from Broadcast Group|Clear Broadcast Group|"
                 "Close Pane"},
        MenuCase{"outside a group of one", false,
                 with(everything(), [](PaneMenuFacts& f) { f.sftpAvailable = false, f.broadcastGroupSize = 1; }), 0,
                 "Copy|Paste|Split Right|Split Down|Snippets\u2026|Add to Broadcast Group|Clear Broadcast Group|"
                 "Close Pane"},
        MenuCase{"no hooks, nothing known", false, PaneMenuFacts{}, 0, "Split Right|Split Down|Close Pane"},
        MenuCase{"a single tab", true, {}, 1, "Close|Close All|Split Right|Split Down"},
        MenuCase{"three tabs", true, {}, 3, "Close|Close Others|Close All|Split Right|Split Down"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// Each panel plug-in is a check row of a terminal pane's menu, checked while its panel is open there; an SFTP pane
// has no panels.
TEST(PaneMenuPanels, EachPanelPluginIsACheckRowOfATerminalPane) {
    PaneMenuFacts f = everything();
    // The second plug-in has an empty title, so its row falls back to the id "logs".
    f.panelPlugins = {{"cpu", "CPU Gauge", true}, {"logs", "", false}};
    const auto entries = paneMenuEntries(f);
    EXPECT_EQ(labels(entries), "Copy|Paste|Open SFTP in New Tab|Split Right|Split Down|Split Right \u2192 SFTP|"
                               "Split Down \u2192 SFTP|Snippets\u2026|CPU Gauge|logs|Add to Broadcast Group|Close Pane");
    const MenuEntry cpu{"CPU Gauge", MenuAction::TogglePluginPanel, true, true, "cpu"};
    const MenuEntry logs{"logs", MenuAction::TogglePluginPanel, true, false, "logs"};
    // Eight entries, Copy to Snippets, come first and take indexes 0 to 7, so the plug-in rows are
    // at 8 and 9 in the order given.
    EXPECT_EQ(entries[8], cpu);
    EXPECT_EQ(entries[9], logs);
    // Same facts, plug-ins included; just the pane kind changes, so the missing row is due to
    // that.
    f.kind = 1;
    EXPECT_EQ(labels(paneMenuEntries(f)).find("CPU"), std::string::npos);
}

TEST(ShellMenus, NeitherMenuOpensWithoutATabManager) {
    // The shell is built on the context, so the context is declared first and destroyed last.
    lumo::Context context;
    AppShell shell(context);
    shell.openPaneMenu(1, 10, 10);
    shell.openTabMenu(1, 10, 10);
    EXPECT_TRUE(context.layers().empty());
}

} // namespace
} // namespace ovrin
