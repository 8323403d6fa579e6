// The events list: relative times, rows read from the engine's log in place, and the layout of a row.
#include "swarm/ui/SwarmEventList.h"

#include "lumo/Theme.h"
#include "swarm/engine/EventLog.h"
#include "swarm/ui/SwarmTheme.h"
#include "tests/lumo/FakeRenderer.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>

namespace ovrin::test {
namespace {

using Op = lumo::test::FakeRenderer::Op;
using Call = lumo::test::FakeRenderer::Call;

// The list's origin and row height; row n starts at kTop + n * kRow, so row 2 starts at 73.3.
constexpr float kLeft = 10, kTop = 20, kRow = 26.65f;
// In milliseconds, and far from zero because a time of 0 means that none is known.
constexpr int64_t kNow = 1'800'000'000'000;

struct AgoCase {
    const char* name;
    int64_t now, at;
    const char* expected;
    // Test names and ctest entries show the case, not its bytes.
    friend void PrintTo(const AgoCase& c, std::ostream* os) { *os << c.name; }
};

class EventAgoTest : public ::testing::TestWithParam<AgoCase> {};

TEST_P(EventAgoTest, GivesTheRelativeTime) {
    const auto& c = GetParam();
    SwarmEventList list;
    list.nowMs = c.now;
    EXPECT_EQ(list.agoText(c.at), c.expected) << c.name;
}

// Units are cut off, not rounded: 59,999 ms is still "59s ago", 3599 s is "59m ago", and 7300 s is
// "2h ago". Less than a second, or a time in the future, reads "now", and a zero on either side
// gives empty text.
INSTANTIATE_TEST_SUITE_P(
    Boundaries, EventAgoTest,
    ::testing::Values(AgoCase{"no time", kNow, 0, ""}, AgoCase{"no reference", 0, kNow, ""},
                      AgoCase{"same second", kNow, kNow - 999, "now"}, AgoCase{"in the future", kNow, kNow + 4000, "now"},
                      AgoCase{"one second", kNow, kNow - 1000, "1s ago"},
                      AgoCase{"59 seconds", kNow, kNow - 59'999, "59s ago"},
                      AgoCase{"61 seconds", kNow, kNow - 61'000, "1m ago"},
                      AgoCase{"3599 seconds", kNow, kNow - 3'599'000, "59m ago"},
                      AgoCase{"an hour", kNow, kNow - 3'600'000, "1h ago"},
                      AgoCase{"7300 seconds", kNow, kNow - 7'300'000, "2h ago"}),
    [](const ::testing::TestParamInfo<AgoCase>& info) {
        // GoogleTest accepts only letters, digits and underscores here, so "no time" becomes
        // "no_time". The cast matters because isalnum is undefined for negative char values.
        std::string name;
        for (const char ch : std::string(info.param.name))
            name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        return name;
    });

swarm::ChangeEvent event(int severity, std::string text, int64_t at, int count = 1) {
    swarm::ChangeEvent e;
    e.severity = severity;
    e.text = std::move(text);
    e.atMs = at;
    e.count = count;
    return e;
}

// Rows follow the order of appending: a plain event two minutes old, a failure repeated three
// times, and a warning without a time. The list points at the log member, so a copied fixture
// would still read the original's log.
struct EventFixture {
    swarm::EventLog log;
    SwarmEventList list;
    lumo::Theme theme;

    EventFixture() {
        log.append(event(0, "web scaled 2 → 3", kNow - 120'000));
        log.append(event(2, "web.1 failed", kNow - 400, 3));
        log.append(event(1, "node-2 drained", 0));
        list.bounds = {kLeft, kTop, 612, 300};
        list.nowMs = kNow;
        list.log = &log;
    }
    // Paints one row into a fresh recorder, so calls from an earlier row never mix in. A smaller
    // width narrows the row without touching the list's bounds.
    lumo::test::FakeRenderer paintRow(int row, bool selected = false, float width = 600) {
        lumo::test::FakeRenderer r;
        r.beginFrame(0);
        list.paintRow(r, theme, row, lumo::Rect{kLeft, kTop + kRow * static_cast<float>(row), width, kRow}, selected,
                      false);
        return r;
    }
};

// A message longer than its room ends in "…" before the repeat count, and chat-style marks show as plain words.
TEST(SwarmEventList, ALongOrMarkedUpMessageShowsPlainAndShortened) {
    EventFixture f;
    f.log.append(event(1, "service `api` *restarted*: " + std::string(80, 'x'), kNow, 2));
    lumo::test::FakeRenderer r = f.paintRow(3);
    // The literal is split because a hex escape takes in every hex digit after it, so the 2 would
    // otherwise become part of the escape.
    const std::string repeats = "\xC3\x97" "2";
    const Call* count = r.findText(repeats);
    ASSERT_NE(count, nullptr);
    const Call* message = nullptr;
    const auto texts = r.texts();
    for (const auto& t : texts)
        if (t.text.rfind("service api restarted: xx", 0) == 0) message = &t;
    ASSERT_NE(message, nullptr);
    // The ellipsis takes three bytes in UTF-8, hence the last three bytes of the text.
    EXPECT_EQ(message->text.substr(message->text.size() - 3), "\u2026");
    // Reckons 7 units per byte at scale 1.05. The shortened text must end at least 12 units before
    // the count, with a little slack for float rounding.
    EXPECT_LE(message->x + 7 * 1.05f * static_cast<float>(message->text.size()), count->x - 12 + 0.01f);
}

TEST(SwarmEventList, ReadsTheLogInPlaceAndHasNoRowsWithoutOne) {
    EventFixture f;
    EXPECT_EQ(f.list.rowCount(), 3);
    f.log.append(event(0, "node-3 joined", kNow));
    EXPECT_EQ(f.list.rowCount(), 4);
    // A list without a log is valid: it has no rows, and painting one draws nothing.
    f.list.log = nullptr;
    EXPECT_EQ(f.list.rowCount(), 0);
    lumo::test::FakeRenderer r = f.paintRow(0);
    EXPECT_TRUE(r.calls.empty());
}

TEST(SwarmEventList, RowShowsTimeMessageAndRepeatCount) {
    EventFixture f;
    const float ty = kTop + kRow + (kRow - 20.65f) / 2;
    lumo::test::FakeRenderer r = f.paintRow(1);
    const Call* ago = r.findText("now");
    ASSERT_NE(ago, nullptr);
    EXPECT_FLOAT_EQ(ago->x, kLeft + 8);
    EXPECT_FLOAT_EQ(ago->y, ty);
    EXPECT_EQ(ago->color, themeTextDimColor(f.theme));
    const std::string times3 = "\xC3\x97" "3";
    const Call* repeats = r.findText(times3);
    ASSERT_NE(repeats, nullptr);
    // The sign takes two bytes and the digit one, so the width is 21 and the count starts at 10 +
    // 600 - 21 - 8 = 581.
    const float rw = 7.0f * static_cast<float>(times3.size());
    EXPECT_FLOAT_EQ(repeats->x, kLeft + 600 - rw - 8);
    const Call* message = r.findText("web.1 failed");
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->color, themeErrorColor(f.theme));
    EXPECT_FLOAT_EQ(message->x, kLeft + 74);
    EXPECT_FLOAT_EQ(message->scale, 1.05f);
    EXPECT_FALSE(message->clipped) << "shortened to its room, never cut";
    // Odd row stripe.
    ASSERT_FALSE(r.ofOp(Op::Rect).empty());
    EXPECT_EQ(r.ofOp(Op::Rect)[0].color, lumo::withAlpha(lumo::rgba(0x20, 0x22, 0x30), 90));

    lumo::test::FakeRenderer first = f.paintRow(0, true);
    EXPECT_NE(first.findText("2m ago"), nullptr);
    EXPECT_EQ(first.findText("web scaled 2 → 3")->color, lumo::rgba(0xe0, 0xe3, 0xee));
    EXPECT_EQ(first.ofOp(Op::Rect)[0].color, lumo::withAlpha(lumo::rgba(0x60, 0x7e, 0xcd), 60));
    EXPECT_EQ(first.texts().size(), 2u);  // no repeat count for a single event

    lumo::test::FakeRenderer untimed = f.paintRow(2);
    ASSERT_EQ(untimed.texts().size(), 1u);  // no time text
    EXPECT_EQ(untimed.texts()[0].color, themeWarningColor(f.theme));
    EXPECT_TRUE(untimed.ofOp(Op::Rect).empty());  // even row, not selected
}

TEST(SwarmEventList, NarrowRowDropsTheMessageButKeepsTheCount) {
    EventFixture f;
    // The width is 115, so the count starts at 115 - 21 - 8 = 86 within the row. Less the gap of
    // 12, that is 74, exactly where the message would start, leaving it no room.
    lumo::test::FakeRenderer r = f.paintRow(1, false, 82 + 7 * 3 + 12);
    EXPECT_EQ(r.findText("web.1 failed"), nullptr);
    EXPECT_NE(r.findText("\xC3\x97" "3"), nullptr);
}

TEST(SwarmEventList, PrimaryPressSelectsTheRow) {
    EventFixture f;
    // The press lands 3 units into the third row: 56.3 / 26.65 is about 2.1, which gives index 2.
    EXPECT_TRUE(f.list.onMouseDown(kLeft + 40, kTop + kRow * 2 + 3, 0, false, false));
    EXPECT_EQ(f.list.selected, 2);
}

} // namespace
} // namespace ovrin::test
