// A palette row narrower than its line: the description, then the title, shorten with "…" before the chord, and
// the row's tooltip gives the whole line; a row with room shows everything and no tooltip. 7 px per byte.
#include "shell/palette/PaletteRow.h"

#include "lumo/Theme.h"
#include "tests/lumo/FakeRenderer.h"

#include <gtest/gtest.h>

namespace ovrin {
namespace {

struct PaletteRowWorld {
    PaletteRowWorld() {
        row.category = "View";
        row.title = "Show Tunnels Panel";
        row.description = "Open the port-forwarding tunnels panel";
        row.chord = "Ctrl+Shift+T";
    }
    void paint(float width) {
        r.beginFrame(0);
        row.layout(r, {0, 0, width, 30});
        row.paint(r, lumo::Theme::makeDefault());
    }
    lumo::test::FakeRenderer r;
    PaletteRow row;
};

TEST(PaletteRowTest, ANarrowRowShortensTheDescriptionFirstAndTellsTheWholeLine) {
    PaletteRowWorld w;
    w.paint(480);
    EXPECT_TRUE(w.r.cutTexts().empty());
    ASSERT_NE(w.r.findText("Show Tunnels Panel"), nullptr) << "the title keeps all of it";
    ASSERT_NE(w.r.findText("Ctrl+Shift+T"), nullptr);
    const float chordLeft = w.r.findText("Ctrl+Shift+T")->x;
    bool description = false;
    for (const auto& t : w.r.texts()) {
        if (t.text.rfind("\u2014 Open", 0) == 0) {
            description = true;
            EXPECT_EQ(t.text.substr(t.text.size() - 3), "\u2026");
            EXPECT_LE(t.x + 7 * t.scale * t.text.size(), chordLeft) << "it ends before the chord";
        }
    }
    EXPECT_TRUE(description);
    EXPECT_EQ(w.row.tooltip, "Show Tunnels Panel \u2014 Open the port-forwarding tunnels panel");

    w.paint(1100);
    EXPECT_NE(w.r.findText("\u2014 Open the port-forwarding tunnels panel"), nullptr);
    EXPECT_EQ(w.row.tooltip, "");
}

TEST(PaletteRowTest, ARowTooNarrowEvenForTheTitleShortensItToo) {
    PaletteRowWorld w;
    w.paint(300);
    EXPECT_TRUE(w.r.cutTexts().empty());
    EXPECT_EQ(w.r.findText("Show Tunnels Panel"), nullptr);
    bool title = false;
    for (const auto& t : w.r.texts())
        title |= t.text.rfind("Show", 0) == 0 && t.text.find("\u2026") != std::string::npos;
    EXPECT_TRUE(title);
}

} // namespace
} // namespace ovrin
