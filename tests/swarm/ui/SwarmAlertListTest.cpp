// The alerts list: durations, selection through the list, context presses and the layout of a row.
#include "swarm/ui/SwarmAlertList.h"

#include "lumo/Theme.h"
#include "swarm/ui/SwarmTheme.h"
#include "tests/lumo/FakeRenderer.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

namespace ovrin::test {
namespace {

using Op = lumo::test::FakeRenderer::Op;
using Call = lumo::test::FakeRenderer::Call;

// Position of the list and height of a row in pixels. The fractional height makes rounding in the
// row layout show up in the expected positions.
constexpr float kLeft = 10, kTop = 20, kRow = 37.3f;
constexpr int64_t kNow = 1'800'000'000'000;

struct DurationCase {
    const char* name;
    int64_t now, since;
    const char* expected;
    // Test names and ctest entries show the case, not its bytes.
    friend void PrintTo(const DurationCase& c, std::ostream* os) { *os << c.name; }
};

class AlertDurationTest : public ::testing::TestWithParam<DurationCase> {};

// Time is cut down to whole units, never rounded up: 59,999 ms reads "59s" and ninety minutes read
// "1h". Anything under a second, including a start in the future from a clock that is off, reads
// "1s". Hours are the largest unit, so a day is "24h". A start or reference time of zero or less
// means unknown and gives no text.
TEST_P(AlertDurationTest, RoundsTheTimeInPhase) {
    const auto& c = GetParam();
    SwarmAlertList list;
    list.nowMs = c.now;
    EXPECT_EQ(list.durationText(c.since), c.expected) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Boundaries, AlertDurationTest,
    ::testing::Values(DurationCase{"unknown start", kNow, 0, ""}, DurationCase{"negative start", kNow, -5, ""},
                      DurationCase{"unknown reference", 0, kNow, ""},
                      DurationCase{"half a second reads one", kNow, kNow - 500, "for 1s"},
                      DurationCase{"a start in the future reads one", kNow, kNow + 5000, "for 1s"},
                      DurationCase{"thirty seconds", kNow, kNow - 30'000, "for 30s"},
                      DurationCase{"just under a minute", kNow, kNow - 59'999, "for 59s"},
                      DurationCase{"one minute", kNow, kNow - 60'000, "for 1m"},
                      DurationCase{"just under an hour", kNow, kNow - 3'599'999, "for 59m"},
                      DurationCase{"ninety minutes", kNow, kNow - 5'400'000, "for 1h"},
                      DurationCase{"a day", kNow, kNow - 86'400'000, "for 24h"}),
    [](const ::testing::TestParamInfo<DurationCase>& info) {
        // GoogleTest accepts letters, digits and underscores in test names, so other characters
        // become underscores. Case names must still differ after that. The cast matters because
        // isalnum is undefined for negative char values.
        std::string name;
        for (const char ch : std::string(info.param.name))
            name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        return name;
    });

// The default start of 0 means unknown, so such a row shows no duration.
AlertRow alert(std::string fingerprint, int severity, int phase, std::string note = "", int64_t since = 0) {
    AlertRow row;
    row.fingerprint = std::move(fingerprint);
    row.summary = "summary of " + row.fingerprint;
    row.severity = severity;
    row.phase = phase;
    row.note = std::move(note);
    row.phaseSinceMs = since;
    return row;
}

// The four rows cover a critical firing alert, a noted one, a resolved one with a note but no
// start time, and one with an empty fingerprint and a phase number that has no name. The callbacks
// capture this, so the fixture must stay where it was built.
struct ListFixture {
    SwarmAlertList list;
    lumo::Theme theme;
    std::vector<std::string> selectedKeys, menuKeys;

    ListFixture() {
        list.bounds = {kLeft, kTop, 612, 300};
        list.nowMs = kNow;
        list.rows = {alert("fp-a", 2, 2, "", kNow - 30'000), alert("fp-b", 1, 1, "acked", kNow - 5'400'000),
                     alert("fp-c", 0, 4, "silenced until 10:00"), alert("", 1, 9)};
        list.onSelectAlert = [this](const std::string& k) { selectedKeys.push_back(k); };
        list.onAlertContextMenu = [this](const std::string& k, float, float) { menuKeys.push_back(k); };
    }
    // Aims 5 px below the top edge of a row. Button 0 is the primary one and 1 the secondary. Rows
    // 0 to 3 end about 149 px down while the list is 300 px high, so rows 5 and 7 hit empty space
    // inside the bounds.
    bool press(int row, int button) {
        return list.onMouseDown(kLeft + 50, kTop + kRow * static_cast<float>(row) + 5, button, false, false);
    }
    lumo::test::FakeRenderer paintRow(int row) {
        lumo::test::FakeRenderer r;
        r.beginFrame(0);
        list.paintRow(r, theme, row, lumo::Rect{kLeft, kTop + kRow * static_cast<float>(row), 600, kRow}, false,
                      false);
        return r;
    }
};

TEST(SwarmAlertList, PrimaryPressSelectsTheAlertByFingerprint) {
    ListFixture f;
    EXPECT_TRUE(f.press(1, 0));
    EXPECT_EQ(f.list.selectedKey, "fp-b");
    EXPECT_EQ(f.selectedKeys, (std::vector<std::string>{"fp-b"}));
    EXPECT_TRUE(f.press(7, 0));  // below the rows: nothing changes
    EXPECT_EQ(f.list.selectedKey, "fp-b");
    // Keys reach the listener too; out-of-range indices from it are ignored.
    f.list.onSelectionChanged(9);
    f.list.onSelectionChanged(-1);
    EXPECT_EQ(f.selectedKeys.size(), 1u);
    // The move starts from row 1, which the ignored indices left selected, so one step down lands
    // on "fp-c".
    f.list.moveSelection(1, false);
    EXPECT_EQ(f.list.selectedKey, "fp-c");
}

TEST(SwarmAlertList, SecondaryPressReportsTheRowAndLeavesTheSelection) {
    ListFixture f;
    f.list.selectSingle(0);
    // Drops what selecting row 0 may have reported, so an entry found at the end could only come
    // from the secondary presses.
    f.selectedKeys.clear();
    EXPECT_TRUE(f.press(2, 1));
    EXPECT_TRUE(f.press(5, 1));  // below the rows
    // Just above the first row. Like the press below the rows it is consumed but opens no menu, so
    // no key is reported for a place without an alert.
    EXPECT_TRUE(f.list.onMouseDown(kLeft + 50, kTop - 3, 1, false, false));
    EXPECT_EQ(f.menuKeys, (std::vector<std::string>{"fp-c"}));
    EXPECT_EQ(f.list.selected, 0);
    EXPECT_EQ(f.list.selectedKey, "fp-a");
    EXPECT_TRUE(f.selectedKeys.empty());
}

TEST(SwarmAlertList, RowLaysPhaseDurationAndNoteRightToLeft) {
    ListFixture f;
    const lumo::Color dim = themeTextDimColor(f.theme);
    lumo::test::FakeRenderer r = f.paintRow(0);
    // The right edge is 10 + 600 - 8 = 602. The text top is half a row down, less 10.65, plus 1:
    // 20 + 18.65 - 10.65 + 1 = 29.
    const float right = kLeft + 600 - 8, top = kTop + kRow / 2 - 10.65f + 1;
    const Call* phase = r.findText("firing");
    const Call* duration = r.findText("for 30s");
    ASSERT_NE(phase, nullptr);
    ASSERT_NE(duration, nullptr);
    // The fake renderer's characters are 7 px wide, 6.3 px at the 0.9 scale. "firing" takes 37.8
    // px and so starts at 564.2.
    EXPECT_FLOAT_EQ(phase->x, right - 7 * 0.9f * 6);
    EXPECT_FLOAT_EQ(phase->y, top);
    EXPECT_EQ(phase->color, dim);
    // The duration stands 14 px left of the phase and is seven characters, 44.1 px, wide: 564.2 -
    // 14 - 44.1 = 506.1.
    EXPECT_FLOAT_EQ(duration->x, right - 7 * 0.9f * 6 - 14 - 7 * 0.9f * 7);
    const Call* summary = r.findText("summary of fp-a");
    ASSERT_NE(summary, nullptr);
    EXPECT_TRUE(summary->clipped);
    // The summary is clipped to 390 px, leaving 210 px of the row for the texts on the right, so a
    // long summary cannot run into them.
    EXPECT_FLOAT_EQ(summary->clip.w, 600 - 210);
    EXPECT_FLOAT_EQ(summary->x, kLeft + 12);
    // The severity bar is recognised by its width of 3 px. It must have the error colour and start
    // 3 px below the top of the row.
    bool bar = false;
    for (const Call& c : r.calls)
        if (c.op == Op::Rect && c.w == 3) bar = c.color == themeErrorColor(f.theme) && c.y == kTop + 3;
    EXPECT_TRUE(bar);

    // Unknown start: the note stands 14 px left of the phase text.
    lumo::test::FakeRenderer silenced = f.paintRow(2);
    const Call* resolved = silenced.findText("resolved");
    const Call* note = silenced.findText("silenced until 10:00");
    ASSERT_NE(resolved, nullptr);
    ASSERT_NE(note, nullptr);
    EXPECT_FLOAT_EQ(note->x + 7 * 0.9f * 20 + 14, resolved->x);
    // Summary, note and phase. An unknown duration must not be drawn as an empty text, and must
    // not leave a gap either: the note takes its place.
    EXPECT_EQ(silenced.texts().size(), 3u);

    lumo::test::FakeRenderer unknown = f.paintRow(3);
    EXPECT_NE(unknown.findText("unknown"), nullptr);
}

TEST(SwarmAlertList, NotedAlertRecedesButItsSelectionDoesNot) {
    ListFixture f;
    const lumo::Color accent = lumo::rgba(0x60, 0x7e, 0xcd);
    // Setting the key alone is enough for the highlight, since painting compares fingerprints and
    // not the selected index.
    f.list.selectedKey = "fp-b";
    lumo::test::FakeRenderer r = f.paintRow(1);
    // A second renderer with the expected opacity computes the faded colours, so the comparison
    // uses the same blending and rounding as the painted row.
    lumo::test::FakeRenderer faded;
    faded.pushOpacity(0.6f);
    std::vector<Call> rects = r.ofOp(Op::Rect);
    ASSERT_GE(rects.size(), 3u);
    // The highlight and its edge lines are painted before the row is faded. A noted alert would
    // otherwise look only half selected.
    EXPECT_EQ(rects[0].color, lumo::withAlpha(accent, 130));  // full strength
    EXPECT_EQ(rects[1].color, accent);
    EXPECT_FLOAT_EQ(rects[1].h, 1);
    // The lower edge line sits on the last pixel of row 1: 20 + 37.3 + 37.3 - 1 = 93.6.
    EXPECT_FLOAT_EQ(rects[2].y, kTop + kRow + kRow - 1);
    const Call* acked = r.findText("acked");
    ASSERT_NE(acked, nullptr);
    EXPECT_EQ(acked->color, faded.applyOpacity(themeWarningColor(f.theme)));
    ASSERT_NE(r.findText("for 1h"), nullptr);
    EXPECT_LT(acked->x, r.findText("for 1h")->x);
    EXPECT_EQ(r.findText("summary of fp-b")->color, faded.applyOpacity(lumo::rgba(0xe0, 0xe3, 0xee)));
    // The opacity pushed for the noted row has to be popped again, or the rows painted after it
    // would fade as well.
    EXPECT_FLOAT_EQ(r.currentOpacity(), 1.0f);

    // An empty fingerprint never matches an empty selected key.
    f.list.selectedKey.clear();
    lumo::test::FakeRenderer blank = f.paintRow(3);
    ASSERT_FALSE(blank.ofOp(Op::Rect).empty());
    EXPECT_EQ(blank.ofOp(Op::Rect)[0].color,
              lumo::withAlpha(lumo::rgba(0x20, 0x22, 0x30), 90));  // odd row stripe, not the highlight
}

} // namespace
} // namespace ovrin::test
