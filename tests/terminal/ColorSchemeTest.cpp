/*
 * Checks the table of built-in colour schemes, how a scheme is picked from a profile id and a
 * setting, and what applying one does to a running terminal. Lookups return pointers into the
 * table, and `applyColorScheme` hands a scheme to an emulator. The last test follows text from the
 * screen into the scrollback to show which of the two takes on a new scheme.
 */
#include "terminal/ColorScheme.h"
#include "terminal/Scrollback.h"
#include "terminal/TerminalEmulator.h"

#include <gtest/gtest.h>

namespace ovrin {
namespace {

TEST(ColorScheme, BuiltinListHoldsTheSevenSchemesInOrderWithTheirColours) {
    const auto& list = builtinColorSchemes();
    ASSERT_EQ(list.size(), 7u);
    const char* ids[] = {"default-dark", "solarized-dark", "solarized-light", "monokai", "nord", "dracula",
                         "one-dark"};
    for (size_t i = 0; i < 7; ++i) EXPECT_EQ(list[i].id, ids[i]);
    const ColorScheme& dark = list[0];
    EXPECT_EQ(dark.name, "Default Dark");
    EXPECT_EQ(dark.foreground, 0xffe5e5e5u);
    EXPECT_EQ(dark.background, 0xff1e1e1eu);
    EXPECT_EQ(dark.cursor, 0xff00ff00u);
    EXPECT_EQ(dark.selection, 0xa0dc783cu);  // #3c78dc with alpha a0, red in the lowest byte
    EXPECT_EQ(dark.palette[1], 0xff0000ccu);
    EXPECT_EQ(list[3].selection, 0xc83e4849u);
    EXPECT_EQ(list[6].palette[15], 0xffffffffu);
    // Repeated calls must return the very same list, not an equal copy.
    EXPECT_EQ(&builtinColorSchemes(), &list);
}

TEST(ColorScheme, SolarizedLightDiffersFromDarkOnlyInTextBackgroundAndCursor) {
    const ColorScheme* dark = findColorScheme("solarized-dark");
    const ColorScheme* light = findColorScheme("solarized-light");
    ASSERT_TRUE(dark && light);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(dark->palette[i], light->palette[i]) << i;
    EXPECT_EQ(dark->selection, light->selection);
    EXPECT_NE(dark->foreground, light->foreground);
    EXPECT_NE(dark->background, light->background);
    EXPECT_NE(dark->cursor, light->cursor);
}

TEST(ColorScheme, ProfileWinsOverTheSettingAndUnknownIdsFallBack) {
    EXPECT_EQ(resolveColorScheme("", "nord")->id, "nord");
    EXPECT_EQ(resolveColorScheme("dracula", "nord")->id, "dracula");
    // Ids are matched by exact case, so "Nord" is unknown. An unknown profile id goes straight to
    // the default and does not try the setting, even when that one is valid.
    EXPECT_EQ(resolveColorScheme("", "Nord")->id, "default-dark");
    EXPECT_EQ(resolveColorScheme("no-such", "nord")->id, "default-dark");
    EXPECT_EQ(findColorScheme("Nord"), nullptr);
    EXPECT_EQ(defaultColorScheme()->id, "default-dark");
}

TEST(ColorScheme, ApplyingRecoloursTheLiveScreenButNotTheScrollback) {
    Scrollback sb(1000);
    TerminalEmulator emu(2, 10);
    emu.setScrollback(&sb);
    applyColorScheme(emu, *findColorScheme("nord"));
    // Three lines on a screen of two rows: "old" is pushed into the scrollback, "plain" ends up in
    // row 0 and "live" in row 1. Code 31 selects palette entry 1.
    emu.write("\x1b[31mold\x1b[0m\r\nplain\r\n\x1b[31mlive");
    ASSERT_EQ(sb.size(), 1);
    const ColorScheme& nord = *findColorScheme("nord");
    EXPECT_EQ(sb.line(0)[0].fg, nord.palette[1]);
    EXPECT_EQ(emu.cellAt(1, 0).fg, nord.palette[1]);
    EXPECT_EQ(emu.cellAt(0, 0).fg, nord.foreground);
    EXPECT_EQ(emu.cellAt(0, 0).bg, nord.background);

    const ColorScheme& dracula = *findColorScheme("dracula");
    applyColorScheme(emu, dracula);
    EXPECT_EQ(emu.cellAt(1, 0).fg, dracula.palette[1]);
    EXPECT_EQ(emu.cellAt(0, 0).fg, dracula.foreground);
    // The line that scrolled off keeps the colour it had when it was pushed.
    EXPECT_EQ(sb.line(0)[0].fg, nord.palette[1]);
}

} // namespace
} // namespace ovrin
