/*
 * Checks the swarm status widgets by painting them into a fake renderer that records its calls,
 * then comparing positions, sizes and colours with numbers worked out by hand. The theme helper
 * gives each colour name its own value, so a recorded colour shows which name was looked up. Line
 * drawing arrives as meshes, so a derived renderer turns these back into end points for the
 * history graphs. The health strip tests share a fixture that lays the strip out once and collects
 * the filters it reports. Plain text and colour rules are tested by direct calls, without
 * painting.
 */
#include "swarm/ui/SwarmStatusWidgets.h"

#include "lumo/Theme.h"
#include "lumo/controls/Sparkline.h"
#include "tests/lumo/FakeRenderer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <optional>

namespace ovrin {
namespace {

using lumo::test::FakeRenderer;
using swarm::HealthFilter;

// Each name gets a different red channel, so comparing two colours also tells which theme entry
// was used. With realistic colours, two names could share a value and hide a mix-up.
lumo::Theme namedTheme() {
    lumo::Theme t;
    t.colors = {{"error", lumo::rgba(1, 0, 0)},   {"warning", lumo::rgba(2, 0, 0)}, {"success", lumo::rgba(3, 0, 0)},
                {"textDim", lumo::rgba(4, 0, 0)}, {"accent", lumo::rgba(7, 0, 0)}, {"surfaceAlt", lumo::rgba(8, 0, 0)}};
    return t;
}

// Records the two end points of every line (drawLine paints one quad through fillMesh: p1 + n, p2 + n, p2 - n,
// p1 - n).
class LineRenderer : public FakeRenderer {
public:
    struct Line {
        float x1, y1, x2, y2;
        lumo::Color colour;
    };
    // Grows with every mesh painted; beginFrame does not empty it. A test that paints more than
    // once has to clear it before counting lines again.
    std::vector<Line> lines;
    // Averaging opposite corners cancels the offset n: vertices 0 and 3 are p1 + n and p1 - n, so
    // their middle is p1, and vertices 1 and 2 give p2 in the same way.
    void fillMesh(const std::vector<lumo::MeshVertex>& v, const std::vector<uint32_t>& i) override {
        // The base class still sees the mesh, so its own handling of the call stays the same as in
        // a plain FakeRenderer.
        FakeRenderer::fillMesh(v, i);
        // Fewer than four vertices cannot be a line quad, and the indexing below would read past
        // the end.
        if (v.size() < 4) return;
        // The colour is stored with the current opacity applied, as it would appear on screen.
        lines.push_back({(v[0].x + v[3].x) / 2, (v[0].y + v[3].y) / 2, (v[1].x + v[2].x) / 2, (v[1].y + v[2].y) / 2,
                         applyOpacity(v[0].color)});
    }
};

// Zero and negative timestamps mean "never", and a time in the future reads "just now" instead of
// a negative age. Units are cut off, not rounded: 59'999 ms is still "59s ago", and 7'300'000 ms,
// a little over 2.02 hours, is "2h ago".
TEST(SwarmStatusWidgetsTest, FormatAgo) {
    const int64_t now = 1'700'000'000'000;
    struct Case {
        int64_t ts;
        const char* text;
    };
    for (const Case& c : {Case{0, "never"}, Case{-5, "never"}, Case{now, "just now"}, Case{now - 500, "just now"},
                          Case{now + 60'000, "just now"}, Case{now - 1'000, "1s ago"}, Case{now - 59'000, "59s ago"},
                          Case{now - 59'999, "59s ago"}, Case{now - 60'000, "1m ago"}, Case{now - 61'000, "1m ago"},
                          Case{now - 3'599'000, "59m ago"}, Case{now - 3'600'000, "1h ago"},
                          Case{now - 7'300'000, "2h ago"}})
        EXPECT_EQ(formatAgo(c.ts, now), c.text) << now - c.ts << " ms ago";
    const int64_t wallNow = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
    // Without a second argument the age is measured against the real clock. The chosen age is 100
    // s past two hours and almost an hour short of three, so a slow test run does not change the
    // text.
    EXPECT_EQ(formatAgo(wallNow - 7'300'000), "2h ago");
}

// The expected widths divide the bar by the larger of the desired count and the sum of running,
// failed and pending. With 3 desired, 1 running and 5 failed the divisor is 6, giving 20 px of
// green and 100 px of red; with 4 desired and 2 running, half the bar is green and the rest of the
// track can stay empty.
TEST(SwarmStatusWidgetsTest, ReplicaBarSegments) {
    const lumo::Theme theme = namedTheme();
    const lumo::Color green = theme.colors.at("success"), accent = theme.colors.at("accent"),
                      red = theme.colors.at("error");
    struct Seg {
        float x, w;
        lumo::Color colour;
    };
    struct Case {
        swarm::ReplicaCounts counts;  // desired, running, failed, pending, finished
        std::vector<Seg> segments;
    };
    const float W = 120;
    const Case cases[] = {
        {{3, 1, 5, 0, 0}, {{0, W / 6, green}, {W / 6, 5 * W / 6, red}}},
        {{0, 0, 0, 0, 0}, {}},
        {{4, 2, 0, 1, 7}, {{0, W / 2, green}, {W / 2, W / 4, accent}}},  // finished tasks neither drawn nor counted
        {{0, 0, 0, 3, 0}, {{0, W, accent}}},
        {{120, 1, 1, 0, 0}, {{0, 2, green}, {1, 2, red}}},  // the 2 px minimum does not move the next segment
    };
    for (const Case& c : cases) {
        FakeRenderer r;
        r.beginFrame(0);
        paintReplicaBar(r, theme, lumo::Rect{0, 10, W, 6}, c.counts);
        // The track is the only rounded rectangle, while the segments are plain ones, so the two
        // can be picked apart by operation.
        const auto track = r.ofOp(FakeRenderer::Op::RoundedRect);
        ASSERT_EQ(track.size(), 1u);
        EXPECT_EQ(track[0].color, theme.colors.at("surfaceAlt"));
        EXPECT_EQ(track[0].radius, 3);
        EXPECT_EQ(track[0].w, W);
        const auto rects = r.ofOp(FakeRenderer::Op::Rect);
        // This has to stop the test on a mismatch, because the loop below uses the same index for
        // both lists.
        ASSERT_EQ(rects.size(), c.segments.size()) << c.counts.desired;
        for (size_t i = 0; i < rects.size(); ++i) {
            EXPECT_NEAR(rects[i].x, c.segments[i].x, 1e-3) << c.counts.desired << " #" << i;
            EXPECT_NEAR(rects[i].w, c.segments[i].w, 1e-3) << c.counts.desired << " #" << i;
            EXPECT_EQ(rects[i].color, c.segments[i].colour);
            EXPECT_EQ(rects[i].y, 10);
            EXPECT_EQ(rects[i].h, 6);
        }
    }
    ReplicaBar bar;
    FakeRenderer r;
    // With no width on offer the bar asks for 160 px; otherwise it takes the whole width. The
    // height stays 10 in both cases.
    EXPECT_EQ(bar.measure(r, 0, 0), (lumo::Size{160, 10}));
    EXPECT_EQ(bar.measure(r, 300, 0), (lumo::Size{300, 10}));
    EXPECT_FALSE(bar.hitTestable);
}

// The id doubles as the name, so tasks made with the same string belong to this service.
swarm::SwarmService service(std::string id, int32_t desired, swarm::UpdateState update = swarm::UpdateState::None) {
    swarm::SwarmService s;
    s.id = s.name = std::move(id);
    s.mode = swarm::ServiceMode::Replicated;
    s.desiredReplicas = desired;
    s.updateState = update;
    return s;
}

swarm::SwarmTask task(std::string serviceId, swarm::TaskState state) {
    swarm::SwarmTask t;
    t.serviceId = std::move(serviceId);
    t.desiredState = swarm::TaskState::Running;
    t.currentState = state;
    return t;
}

// The strip's 824 px hold four 200 px cards and three gaps of 8 px, so cards start 208 px apart.
// The callback captures this, so a fixture must stay where it was built and not be copied or
// moved.
struct StripFixture {
    StripFixture() {
        strip.layout(r, lumo::Rect{10, 5, 824, 62});  // cards 200 wide at 10, 218, 426, 634
        strip.onFilter = [this](HealthFilter f) { reports.push_back(f); };
    }
    void paint() {
        r.beginFrame(0);
        strip.paint(r, theme);
    }
    LineRenderer r;
    lumo::Theme theme = namedTheme();
    SwarmHealthStrip strip;
    std::vector<HealthFilter> reports;
};

// Each row is one press at y 30, inside the strip. Pressing the card whose filter is already
// active reports None, which clears it; another card replaces the filter. NODES has no filter, so
// it takes the press and reports nothing. A card includes its left edge but not its right: 218
// hits TASKS, while 210 is already gap and 834 is outside.
TEST(SwarmStatusWidgetsTest, HealthStripClickCodes) {
    struct Case {
        float x;
        int button;
        HealthFilter active;
        bool handled;
        std::optional<HealthFilter> report;
        const char* what;
    };
    const Case cases[] = {
        {20, 0, HealthFilter::None, true, HealthFilter::Unhealthy, "SERVICES"},
        {209, 0, HealthFilter::Unhealthy, true, HealthFilter::None, "SERVICES again clears"},
        {300, 0, HealthFilter::FailedTasks, true, HealthFilter::None, "TASKS while 2"},
        {300, 0, HealthFilter::Unhealthy, true, HealthFilter::FailedTasks, "TASKS while 1"},
        {218, 0, HealthFilter::None, true, HealthFilter::FailedTasks, "TASKS left edge"},
        {500, 0, HealthFilter::None, true, std::nullopt, "NODES"},
        {500, 0, HealthFilter::Updating, true, std::nullopt, "NODES while filtered"},
        {700, 0, HealthFilter::FailedTasks, true, HealthFilter::Updating, "UPDATES"},
        {833.9f, 0, HealthFilter::Updating, true, HealthFilter::None, "UPDATES right edge again"},
        {300, 1, HealthFilter::None, false, std::nullopt, "secondary"},
        {300, 2, HealthFilter::None, false, std::nullopt, "middle"},
        {213, 0, HealthFilter::None, false, std::nullopt, "gap"},
        {210, 0, HealthFilter::None, false, std::nullopt, "gap's left edge"},
        {5, 0, HealthFilter::None, false, std::nullopt, "left of the strip"},
        {834, 0, HealthFilter::None, false, std::nullopt, "right of the strip"},
    };
    for (const Case& c : cases) {
        // A new fixture for each case keeps earlier reports out of the comparison.
        StripFixture f;
        // The active filter is set from outside; the strip reads it to decide between setting and
        // clearing.
        f.strip.activeFilter = c.active;
        EXPECT_EQ(f.strip.onMouseDown(c.x, 30, c.button, false, false), c.handled) << c.what;
        if (c.report) EXPECT_EQ(f.reports, std::vector<HealthFilter>{*c.report}) << c.what;
        else EXPECT_TRUE(f.reports.empty()) << c.what;
    }
    StripFixture f;
    f.strip.onFilter = nullptr;
    // With nobody to report to, even a press on a filter card is left unhandled.
    EXPECT_FALSE(f.strip.onMouseDown(20, 30, 0, false, false));
    EXPECT_TRUE(f.strip.focusable);
}

TEST(SwarmStatusWidgetsTest, HealthStripCardsFromASnapshot) {
    using swarm::TaskState;
    using swarm::UpdateState;
    auto snap = std::make_shared<swarm::SwarmSnapshot>();
    // Three of the five services count as converged: a and b have their one running task, and c
    // wants none and has none. Both d and e fall short, and both count as paused, since a paused
    // rollback is treated like a paused update.
    snap->services = {service("a", 1), service("b", 1), service("c", 0), service("d", 2, UpdateState::Paused),
                      service("e", 2, UpdateState::RollbackPaused)};
    // Three tasks run and one has failed, which gives the TASKS card its "3" and "1 failed" and
    // turns its value red.
    snap->tasks = {task("a", TaskState::Running), task("b", TaskState::Running), task("d", TaskState::Running),
                   task("e", TaskState::Failed), task("e", TaskState::Preparing)};
    swarm::SwarmNode ready;
    ready.state = swarm::NodeState::Ready;
    ready.availability = swarm::NodeAvailability::Active;
    ready.isManager = true;
    ready.reachability = swarm::NodeReachability::Reachable;
    // Copied from the ready node, so its state is still Ready. Only the drain keeps it out of the
    // ready count, which makes the NODES card read "1/2".
    swarm::SwarmNode drained = ready;
    drained.availability = swarm::NodeAvailability::Drain;
    drained.isManager = false;
    snap->nodes = {ready, drained};

    StripFixture f;
    f.strip.snapshot = snap;
    f.strip.activeFilter = HealthFilter::Updating;
    // The index is the card's position, so this is the TASKS history. Three points make two line
    // pieces.
    f.strip.history[1] = {1, 3, 2};
    f.paint();
    const lumo::Theme& th = f.theme;
    const lumo::Color amber = th.colors.at("warning"), red = th.colors.at("error"), dim = th.colors.at("textDim");
    struct Expect {
        const char* text;
        float x, y, scale;
        lumo::Color colour;
    };
    // Text starts 12 px inside its card, so the columns are 22, 230, 438 and 646. The strip's top
    // is 5, which puts label, value and detail 8, 22 and 46 px below it.
    for (const Expect& e : {Expect{"SERVICES", 22, 13, 0.85f, dim}, Expect{"3/5", 22, 27, 1.5f, amber},
                            Expect{"2 update paused", 22, 51, 0.9f, dim}, Expect{"TASKS", 230, 13, 0.85f, dim},
                            Expect{"3", 230, 27, 1.5f, red}, Expect{"1 failed", 230, 51, 0.9f, dim},
                            Expect{"1/2", 438, 27, 1.5f, amber}, Expect{"1 drained", 438, 51, 0.9f, dim},
                            Expect{"UPDATES", 646, 13, 0.85f, dim}, Expect{"2", 646, 27, 1.5f, red},
                            Expect{"2 PAUSED", 646, 51, 0.9f, dim}}) {
        const auto* c = f.r.findText(e.text);
        ASSERT_NE(c, nullptr) << e.text;
        EXPECT_FLOAT_EQ(c->x, e.x) << e.text;
        EXPECT_FLOAT_EQ(c->y, e.y) << e.text;
        EXPECT_FLOAT_EQ(c->scale, e.scale) << e.text;
        EXPECT_EQ(c->color, e.colour) << e.text;
    }
    // Cards: surfaceAlt backgrounds of radius 8, the highlighted UPDATES card tinted with its status colour and
    // underlined.
    const auto cards = f.r.ofOp(FakeRenderer::Op::RoundedRect);
    ASSERT_EQ(cards.size(), 4u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(cards[i].color, th.colors.at("surfaceAlt"));
        EXPECT_FLOAT_EQ(cards[i].x, 10 + i * 208.0f);
        EXPECT_FLOAT_EQ(cards[i].w, 200);
        EXPECT_EQ(cards[i].radius, 8);
    }
    EXPECT_EQ(cards[3].color, lumo::withAlpha(red, 40));
    const auto bars = f.r.ofOp(FakeRenderer::Op::Rect);
    // Only the highlighted card gets an underline, so a second rectangle would mean that another
    // card was drawn as active.
    ASSERT_EQ(bars.size(), 1u);
    EXPECT_EQ(bars[0].color, red);
    EXPECT_EQ(bars[0].y, 5 + 62 - 2);
    EXPECT_EQ(bars[0].h, 2);
    // The TASKS history: right half of the card, y + 30 at the minimum, y + 10 at the maximum.
    ASSERT_EQ(f.r.lines.size(), 2u);
    // The 90 px graph begins at the card's middle and has a step of 45 px. The values 1, 3, 2 map
    // to 30, 10 and 20 px below the strip's top, because 2 lies halfway between the extremes.
    EXPECT_NEAR(f.r.lines[0].x1, 218 + 90, 1e-3);
    EXPECT_NEAR(f.r.lines[0].y1, 5 + 30, 1e-3);
    EXPECT_NEAR(f.r.lines[0].x2, 218 + 135, 1e-3);
    EXPECT_NEAR(f.r.lines[0].y2, 5 + 10, 1e-3);
    EXPECT_NEAR(f.r.lines[1].x2, 218 + 180, 1e-3);
    EXPECT_NEAR(f.r.lines[1].y2, 5 + 20, 1e-3);
    EXPECT_EQ(f.r.lines[0].colour, lumo::withAlpha(red, 150));
}

// An empty strip still paints all its cards, with zero counts and the calm detail texts. The text
// list is compared whole, so it also fixes the order: label, value, detail, card by card.
TEST(SwarmStatusWidgetsTest, HealthStripWithoutSnapshotAndDimmed) {
    StripFixture f;
    f.strip.dimmed = true;
    f.strip.history[0] = {4};  // one point: no line
    f.paint();
    std::vector<std::string> texts;
    for (const auto& c : f.r.texts()) texts.push_back(c.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"SERVICES", "0/0", "all converged", "TASKS", "0", "running", "NODES",
                                               "0/0", "0/0 managers", "UPDATES", "0", "none in flight"}));
    EXPECT_TRUE(f.r.lines.empty());
    const lumo::Color green = f.theme.colors.at("success");
    // Dimming scales alpha to 0.6, and 0.6 of 255 is 153.
    EXPECT_EQ(f.r.findText("running")->color, lumo::withAlpha(f.theme.colors.at("textDim"), 153));
    // Taken by index because "0/0" appears twice, on SERVICES and on NODES; entry 1 is the value
    // of the SERVICES card.
    EXPECT_EQ(f.r.texts()[1].color, lumo::withAlpha(green, 153));
    // The opacity is popped again: whatever paints next is at full strength.
    f.r.fillRect(0, 0, 1, 1, green);
    EXPECT_EQ(f.r.calls.back().color, green);
    EXPECT_EQ(f.strip.measure(f.r, 0, 0), (lumo::Size{480, 62}));
}

// Several conditions hold at once, so each expected text shows which one wins. Clearing the winner
// then uncovers the next: services go from not converged to paused to updating, nodes from down to
// drained.
TEST(SwarmStatusWidgetsTest, HealthCardDetailRulesInOrder) {
    swarm::HealthCounts c;
    c.servicesTotal = 6;
    c.servicesConverged = 2;
    c.servicesDegraded = 1;
    c.servicesPaused = 1;
    c.servicesUpdating = 2;
    c.nodesTotal = 3;
    c.nodesReady = 1;
    c.nodesDown = 1;
    c.nodesUnavailable = 1;
    c.tasksPending = 4;
    EXPECT_EQ(healthCardText(0, c).detail, "1 not converged");
    EXPECT_EQ(healthCardText(1, c).detail, "4 pending");
    EXPECT_EQ(healthCardText(2, c).detail, "1 down");
    c.servicesDegraded = 0;
    c.nodesDown = 0;
    EXPECT_EQ(healthCardText(0, c).detail, "1 update paused");
    EXPECT_EQ(healthCardText(2, c).detail, "1 drained");
    c.servicesPaused = 0;
    EXPECT_EQ(healthCardText(0, c).detail, "2 updating");
    EXPECT_EQ(healthCardText(3, c).detail, "rolling out");
    EXPECT_EQ(healthCardText(3, c).value, "2");
    const lumo::Theme th = namedTheme();
    EXPECT_EQ(healthCardColor(th, 0, c), th.colors.at("success"));  // updating alone is not trouble
    // One node of three is still unavailable after the down count was cleared, which is enough for
    // a warning.
    EXPECT_EQ(healthCardColor(th, 2, c), th.colors.at("warning"));
    EXPECT_EQ(healthCardColor(th, 3, c), th.colors.at("textDim"));
}

// The phase grows by the elapsed time and wraps at 2, so 0.5 + 1.0 + 0.75 ends at 0.25. While
// pulsing, the phase decides the alpha and the callback's 77 is replaced: 255 at phase 0.5 and 25
// at 1.5.
TEST(SwarmStatusWidgetsTest, StatusDotPulse) {
    const lumo::Theme theme = namedTheme();
    SwarmStatusDot dot;
    EXPECT_FALSE(dot.hitTestable);
    dot.colorFn = [](const lumo::Theme&) { return lumo::rgba(10, 20, 30, 77); };
    EXPECT_EQ(dot.dotColor(theme), lumo::rgba(10, 20, 30, 77));
    EXPECT_FALSE(dot.isAnimating());
    dot.pulsing = true;
    EXPECT_TRUE(dot.isAnimating());
    dot.update(0.5f);
    EXPECT_EQ(dot.dotColor(theme), lumo::rgba(10, 20, 30, 255));
    dot.update(1.0f);
    EXPECT_EQ(lumo::alpha(dot.dotColor(theme)), 25);
    dot.update(0.75f);  // wraps to 0.25
    EXPECT_NEAR(dot.phase, 0.25f, 1e-5);
    // Without a callback the dot falls back to textDim. Pulsing goes off too, so the leftover
    // phase does not change the alpha.
    dot.colorFn = nullptr;
    dot.pulsing = false;
    EXPECT_EQ(dot.dotColor(theme), theme.colors.at("textDim"));

    FakeRenderer r;
    EXPECT_EQ(dot.measure(r, 500, 500), (lumo::Size{12, 12}));
    // The box is taller than it is wide, to show that the 9 px dot is centred on both axes: its
    // centre is (106, 50), and its corner lies 4.5 px before that.
    dot.layout(r, lumo::Rect{100, 40, 12, 20});
    r.beginFrame(0);
    dot.paint(r, theme);
    const auto rr = r.ofOp(FakeRenderer::Op::RoundedRect);
    ASSERT_EQ(rr.size(), 1u);
    EXPECT_FLOAT_EQ(rr[0].x, 106 - 4.5f);
    EXPECT_FLOAT_EQ(rr[0].y, 50 - 4.5f);
    EXPECT_FLOAT_EQ(rr[0].w, 9);
    EXPECT_FLOAT_EQ(rr[0].radius, 4.5f);
}

TEST(SwarmStatusWidgetsTest, LiveTextAsksItsCallbacksEveryTime) {
    const lumo::Theme theme = namedTheme();
    lumo::Widget parent;
    // The parent owns the new widget through its children list; the returned pointer is only a
    // view of it and is valid as long as the parent keeps the child.
    SwarmLiveText* live = addSwarmLiveText(parent);
    ASSERT_EQ(parent.children.size(), 1u);
    EXPECT_EQ(parent.children[0].get(), live);
    EXPECT_FLOAT_EQ(live->scale, 1.05f);
    EXPECT_FALSE(live->hitTestable);
    FakeRenderer r;
    EXPECT_EQ(live->measure(r, 100, 0).w, 0);  // no callback: no text
    r.beginFrame(0);
    live->paint(r, theme);
    EXPECT_TRUE(r.calls.empty());

    int asked = 0;
    // Each call returns a text one character longer, so the text reveals how often the callback
    // was asked. The two measure calls get "x" and "xx", and paint gets "xxx", which shows that
    // nothing was cached and that layout did not ask.
    live->textFn = [&] { return std::string(++asked, 'x'); };  // 7 px per byte at scale 1
    live->scale = 1;
    EXPECT_EQ(live->measure(r, 100, 0), (lumo::Size{7, 22}));
    EXPECT_EQ(live->measure(r, 10, 0).w, 10);  // 14 wide, limited to what is available
    live->layout(r, lumo::Rect{5, 8, 10, 22});
    live->paint(r, theme);
    ASSERT_EQ(r.texts().size(), 1u);
    EXPECT_EQ(r.texts()[0].text, "xxx");  // whole text, not shortened
    EXPECT_EQ(r.texts()[0].y, 9);
    EXPECT_EQ(r.texts()[0].color, theme.colors.at("textDim"));
}

// The first measurements use the offered width, or 60 px if there is none. An explicit width is
// taken instead but cut to the offer, so 300 becomes 200 and 50 stays 50. Painting follows the
// laid-out box, not these wishes.
TEST(SwarmStatusWidgetsTest, SparklineScalesToItsRange) {
    const lumo::Theme theme = namedTheme();
    lumo::Sparkline line;
    EXPECT_FALSE(line.hitTestable);
    LineRenderer r;
    EXPECT_EQ(line.measure(r, 0, 0), (lumo::Size{60, 18}));
    EXPECT_EQ(line.measure(r, 200, 0), (lumo::Size{200, 18}));
    line.width = 300;
    EXPECT_EQ(line.measure(r, 200, 0).w, 200);
    line.width = 50;
    line.height = 30;
    EXPECT_EQ(line.measure(r, 200, 0), (lumo::Size{50, 30}));
    line.layout(r, lumo::Rect{10, 100, 80, 20});

    line.values = {5};
    r.beginFrame(0);
    line.paint(r, theme);
    EXPECT_TRUE(r.lines.empty());

    // Equal values leave a range of zero, so there is nothing to scale by. The line then runs at y
    // 110, the middle of a box from 100 to 120, and ends at the right edge, x 90.
    line.values = {5, 5, 5};  // flat: along the middle
    line.paint(r, theme);
    ASSERT_EQ(r.lines.size(), 2u);
    EXPECT_NEAR(r.lines[0].y1, 110, 1e-3);
    EXPECT_NEAR(r.lines[1].y2, 110, 1e-3);
    EXPECT_NEAR(r.lines[1].x2, 90, 1e-3);
    EXPECT_EQ(r.lines[0].colour, theme.colors.at("accent"));

    // The two pieces of the flat line are still stored and would spoil the next count.
    r.lines.clear();
    // The smallest value sits on the bottom edge, y 120, and the largest on the top edge, y 100.
    line.values = {0, 10};
    // An explicit line colour takes the place of the theme's accent.
    line.lineColor = lumo::rgba(9, 9, 9);
    line.paint(r, theme);
    ASSERT_EQ(r.lines.size(), 1u);
    EXPECT_NEAR(r.lines[0].x1, 10, 1e-3);
    EXPECT_NEAR(r.lines[0].y1, 120, 1e-3);
    EXPECT_NEAR(r.lines[0].y2, 100, 1e-3);
    EXPECT_EQ(r.lines[0].colour, lumo::rgba(9, 9, 9));
}

} // namespace
} // namespace ovrin
