// The services tree: replica counts per snapshot, presses on headers and services, and how rows are painted.
#include "swarm/ui/SwarmServiceTree.h"

#include "lumo/Theme.h"
#include "swarm/ui/SwarmTheme.h"
#include "tests/lumo/FakeRenderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace ovrin::test {
namespace {

using Op = lumo::test::FakeRenderer::Op;
using Call = lumo::test::FakeRenderer::Call;

// kRow has to match the tree's own row height: presses, paint rectangles and the expected rowAt
// results are all worked out from it.
constexpr float kLeft = 10, kTop = 20, kRow = 39.3f;

// The fake renderer records a mesh's colour only; the triangles' corners tell which way a stack points.
struct MeshRecorder : lumo::test::FakeRenderer {
    std::vector<std::vector<lumo::MeshVertex>> meshes;
    // Each call adds one entry to meshes and then goes on to the base recorder, so colours and
    // call order are still recorded as usual.
    void fillMesh(const std::vector<lumo::MeshVertex>& v, const std::vector<uint32_t>& i) override {
        meshes.push_back(v);
        FakeRenderer::fillMesh(v, i);
    }
};

// Sets just the fields these tests read. The desired count is stored on the service, and the tree
// combines it with the tasks when it counts replicas.
swarm::SwarmService service(std::string id, std::string stack, std::string name, int desired,
                            swarm::UpdateState update = swarm::UpdateState::None) {
    swarm::SwarmService s;
    s.id = std::move(id);
    s.stack = std::move(stack);
    s.name = std::move(name);
    s.desiredReplicas = desired;
    s.updateState = update;
    return s;
}

// The desired state is Running for every task, so a Failed one stands for a replica that should be
// up and is not.
swarm::SwarmTask task(const std::string& serviceId, swarm::TaskState state) {
    swarm::SwarmTask t;
    t.serviceId = serviceId;
    t.currentState = state;
    t.desiredState = swarm::TaskState::Running;
    return t;
}

// Level 0 marks a header. It carries the stack and a service count but no id, so a press on it can
// report nothing but the stack name.
ServiceTreeRow header(std::string stack, int count, bool collapsed = false) {
    return ServiceTreeRow{0, std::move(stack), "", "", count, collapsed};
}

// Level 1 marks a service. Its id links the row to the snapshot, the counts and the callbacks; the
// name is only the text drawn.
ServiceTreeRow serviceRow(std::string stack, std::string id, std::string name) {
    return ServiceTreeRow{1, std::move(stack), std::move(id), std::move(name), 0, false};
}

// Stack "shop" with api (3 of 3), web (2 of 3, one failed) and db (paused, 3 of 3); the rows as the tab builds them.
std::shared_ptr<swarm::SwarmSnapshot> shopSnapshot(int64_t sequence = 1) {
    auto snap = std::make_shared<swarm::SwarmSnapshot>();
    // The tree compares this number to decide whether to count again, so a test that wants a
    // recount has to pass a new one.
    snap->sequence = sequence;
    snap->services = {service("s-api", "shop", "api", 3), service("s-web", "shop", "web", 3),
                      service("s-db", "shop", "db", 3, swarm::UpdateState::Paused)};
    for (int i = 0; i < 3; ++i) snap->tasks.push_back(task("s-api", swarm::TaskState::Running));
    for (int i = 0; i < 2; ++i) snap->tasks.push_back(task("s-web", swarm::TaskState::Running));
    snap->tasks.push_back(task("s-web", swarm::TaskState::Failed));
    for (int i = 0; i < 3; ++i) snap->tasks.push_back(task("s-db", swarm::TaskState::Running));
    return snap;
}

// The callbacks capture this, so a fixture must stay where it was built: a copy would go on
// recording into the original's vectors.
struct TreeFixture {
    SwarmServiceTree tree;
    lumo::Theme theme;
    std::vector<std::string> toggled, selectedIds, menuIds;

    TreeFixture() {
        tree.bounds = {kLeft, kTop, 612, 400};
        tree.setSnapshot(shopSnapshot());
        // Tests address rows by these indices: 0 is the "shop" header, 1 db, 2 api, 3 web, and 4
        // the collapsed header of the services without a stack. The order differs from that of the
        // snapshot, so a row can be matched to its service by id only.
        tree.rows = {header("shop", 3), serviceRow("shop", "s-db", "db"), serviceRow("shop", "s-api", "api"),
                     serviceRow("shop", "s-web", "web"), header("", 1, true)};
        tree.onToggleStack = [this](const std::string& s) { toggled.push_back(s); };
        tree.onSelectService = [this](const std::string& id) { selectedIds.push_back(id); };
        tree.onServiceContextMenu = [this](const std::string& id, float, float) { menuIds.push_back(id); };
    }
    // The result is a screen position that ignores scrolling. Row 1 gives 20 + 39.3 + 19.65 =
    // 78.95; once the list is scrolled, another row lies under that point.
    static float rowMiddle(int row) { return kTop + kRow * static_cast<float>(row) + kRow / 2; }
    bool press(int row, int button = 0) { return tree.onMouseDown(kLeft + 100, rowMiddle(row), button, false, false); }

    // Paints one row into a fresh recorder over the 600 px row width a 612 px list gives.
    MeshRecorder paintRow(int row, float width = 600) {
        // A new recorder for every row keeps the calls of one row from being found in the checks
        // of the next.
        MeshRecorder r;
        r.beginFrame(0);
        tree.paintRow(r, theme, row, lumo::Rect{kLeft, kTop + kRow * static_cast<float>(row), width, kRow}, false,
                      false);
        return r;
    }
};

// Counting is tied to the snapshot's sequence number. The test plants a false count and watches
// whether it survives: it does when the same snapshot is set again, and a newer one replaces it.
TEST(SwarmServiceTree, CountsReplicasOncePerNewSnapshotAndForgetsThemWithoutOne) {
    SwarmServiceTree tree;
    auto first = shopSnapshot(1);
    tree.setSnapshot(first);
    EXPECT_EQ(tree.countsFor("s-web").running, 2);
    EXPECT_EQ(tree.countsFor("s-web").failed, 1);
    EXPECT_EQ(tree.countsFor("s-web").desired, 3);
    // An unknown id gives zero counts, so callers need no check of their own.
    EXPECT_EQ(tree.countsFor("nope").desired, 0);

    // The same poll result again (same object, or another object with the same sequence number) is not recounted.
    tree.counts["s-web"].running = 99;
    tree.setSnapshot(first);
    EXPECT_EQ(tree.countsFor("s-web").running, 99);
    // Sequence 2 forces a recount, and the planted 99 gives way to the two running tasks of s-web.
    tree.setSnapshot(shopSnapshot(2));
    EXPECT_EQ(tree.countsFor("s-web").running, 2);
    EXPECT_EQ(tree.snapshot->sequence, 2);

    tree.setSnapshot(nullptr);
    EXPECT_TRUE(tree.counts.empty());
    EXPECT_EQ(tree.snapshot, nullptr);
    EXPECT_EQ(first.use_count(), 1);  // the tree let go of what it held
}

TEST(SwarmServiceTree, HeaderPressTogglesItsStackWithoutMovingTheSelection) {
    TreeFixture f;
    // The selection is put on a service row first, so a header press that moved it would show.
    // selectedIds stays empty below, so this call does not report a service either.
    f.tree.selectSingle(2);
    EXPECT_TRUE(f.press(0));
    EXPECT_TRUE(f.press(4));
    // The header without a stack reports the empty string, so a receiver has to accept "" as a
    // valid stack key.
    EXPECT_EQ(f.toggled, (std::vector<std::string>{"shop", ""}));
    EXPECT_EQ(f.tree.selected, 2);
    EXPECT_TRUE(f.selectedIds.empty());

    EXPECT_TRUE(f.press(3));
    EXPECT_EQ(f.selectedIds, (std::vector<std::string>{"s-web"}));
    EXPECT_EQ(f.tree.selected, 3);
    EXPECT_EQ(f.toggled.size(), 2u);
}

TEST(SwarmServiceTree, SecondaryPressReportsOnlyServiceRowsAndNeverSelects) {
    TreeFixture f;
    // Screen row 1 now shows row 2, and screen row 3 shows row 4. The presses below name screen
    // rows, so they pass only if the scroll offset is added before the row is looked up.
    f.tree.scroll = kRow;  // row 2 now sits where row 1 was
    std::vector<std::pair<float, float>> positions;
    f.tree.onServiceContextMenu = [&](const std::string& id, float x, float y) {
        f.menuIds.push_back(id);
        positions.emplace_back(x, y);
    };
    // Every one of these presses returns true, including those that report nothing: the tree
    // consumes the press whatever it lands on.
    EXPECT_TRUE(f.press(1, 1));         // row 2: api
    EXPECT_TRUE(f.press(3, 1));         // row 4: a header
    EXPECT_TRUE(f.press(6, 1));         // below the last row
    // The point is 50 px above the list. Adding the scroll of 39.3 gives -10.7, still above row 0,
    // so no row is hit.
    EXPECT_TRUE(f.tree.onMouseDown(kLeft + 5, kTop - 50, 1, false, false));  // above the list, scroll included
    EXPECT_EQ(f.menuIds, (std::vector<std::string>{"s-api"}));
    // The menu position is the point of the press as given, without the scroll offset, so a menu
    // can open under the pointer.
    EXPECT_EQ(positions.front(), (std::pair<float, float>{kLeft + 100, TreeFixture::rowMiddle(1)}));
    EXPECT_EQ(f.tree.selected, -1);
    EXPECT_TRUE(f.selectedIds.empty());
    EXPECT_TRUE(f.toggled.empty());
    // Three rows and 1 px down the screen, plus one scrolled row, falls in row 4, the last one. A
    // row further down there is none, and the result is -1.
    EXPECT_EQ(f.tree.rowAt(kTop + 3 * kRow + 1), 4);
    EXPECT_EQ(f.tree.rowAt(kTop + 4 * kRow + 1), -1);
}

TEST(SwarmServiceTree, PressesWithoutCallbacksStillBehave) {
    SwarmServiceTree tree;
    tree.bounds = {0, 0, 300, 200};
    tree.rows = {header("a", 1), serviceRow("a", "x", "x")};
    EXPECT_TRUE(tree.onMouseDown(50, 5, 0, false, false));
    EXPECT_EQ(tree.selected, -1);
    // With the list at the top edge, y = 45 lies in row 1, which spans 39.3 to 78.6. The secondary
    // press comes first, so the selection checked below can only stem from the primary press.
    EXPECT_TRUE(tree.onMouseDown(50, 45, 1, false, false));
    EXPECT_TRUE(tree.onMouseDown(50, 45, 0, false, false));
    EXPECT_EQ(tree.selected, 1);
    // Two rows make 0 and 1 the valid indices; one past the end and -1 must both be refused before
    // the rows are read.
    EXPECT_FALSE(tree.onRowActivated(2, 0, false));
    EXPECT_FALSE(tree.onRowActivated(-1, 0, false));
}

TEST(SwarmServiceTree, HeaderRowsShowTheStackItsCountAndWhichWayItPoints) {
    TreeFixture f;
    const lumo::Color dim = themeTextDimColor(f.theme);
    MeshRecorder open = f.paintRow(0);
    const float ym0 = kTop + kRow / 2;
    ASSERT_EQ(open.meshes.size(), 1u);
    // The first corner and the tip are enough to tell the direction: the third corner is the tip
    // of the expanded triangle, the second that of the collapsed one.
    EXPECT_FLOAT_EQ(open.meshes[0][0].x, kLeft + 9);
    EXPECT_FLOAT_EQ(open.meshes[0][0].y, ym0 - 3);
    EXPECT_FLOAT_EQ(open.meshes[0][2].x, kLeft + 14);
    EXPECT_FLOAT_EQ(open.meshes[0][2].y, ym0 + 4);  // expanded: pointing down
    EXPECT_EQ(open.meshes[0][0].color, dim);
    const Call* name = open.findText("shop");
    ASSERT_NE(name, nullptr);
    EXPECT_FLOAT_EQ(name->x, kLeft + 26);
    EXPECT_FLOAT_EQ(name->scale, 1.05f);
    const Call* count = open.findText("3 service(s)");
    ASSERT_NE(count, nullptr);
    // The fake renderer counts 7 px per character at scale 1. "3 service(s)" has 12 characters at
    // scale 0.9, so it is 75.6 px wide and starts at 600 - 75.6 = 524.4.
    EXPECT_FLOAT_EQ(count->x + 7 * 0.9f * 12, kLeft + 600 - 10);  // right-aligned 10 px from the edge
    EXPECT_EQ(count->color, dim);

    MeshRecorder closed = f.paintRow(4);
    const float ym4 = kTop + 4 * kRow + kRow / 2;
    ASSERT_EQ(closed.meshes.size(), 1u);
    EXPECT_FLOAT_EQ(closed.meshes[0][1].x, kLeft + 17);  // collapsed: pointing right
    EXPECT_FLOAT_EQ(closed.meshes[0][1].y, ym4);
    // An empty stack name is replaced by a label when painted, while the row itself keeps "" for
    // the toggle callback.
    EXPECT_NE(closed.findText("(no stack)"), nullptr);
    EXPECT_NE(closed.findText("1 service(s)"), nullptr);
}


// Badge and replica text are coloured by separate rules, which the paused row shows: its badge is
// red while its full count of 3/3 stays dim.
TEST(SwarmServiceTree, ServiceRowsShowHealthBadgeStripeAndReplicaText) {
    TreeFixture f;
    const lumo::Color red = themeErrorColor(f.theme), amber = themeWarningColor(f.theme),
                      green = themeSuccessColor(f.theme), dim = themeTextDimColor(f.theme);
    struct Case {
        int row;
        const char* badge;
        lumo::Color color;
        const char* replicas;
        lumo::Color replicaColor;
    } cases[] = {
        {1, "PAUSED", red, "3/3", dim},              // paused although every replica runs
        {2, "OK", green, "3/3", dim},
        {3, "DEGRADED", amber, "2/3  1 failed", red},  // a failed task turns the counts red
    };
    for (const auto& c : cases) {
        MeshRecorder r = f.paintRow(c.row);
        const float y = kTop + kRow * static_cast<float>(c.row), ym = y + kRow / 2;
        const Call* badge = r.findText(c.badge);
        ASSERT_NE(badge, nullptr) << c.badge;
        EXPECT_EQ(badge->color, c.color) << c.badge;
        // The badge column starts 96 px from the right edge of the row, at x = 514, and the text
        // sits 7 px inside the pill.
        EXPECT_FLOAT_EQ(badge->x, kLeft + 600 - 96 + 7);
        bool pill = false, stripe = false;
        // A row draws several rectangles, so pill and stripe are picked out by size and position
        // first, and only then is their colour compared.
        for (const Call& call : r.calls) {
            // The pill is as wide as its text at scale 0.95 plus 7 px on each side: "OK" gives
            // 13.3 + 14 = 27.3 px. Its middle has to lie on the middle of the row.
            if (call.op == Op::RoundedRect && call.h == 21.35f && std::abs(call.x - (kLeft + 600 - 96)) < 1e-3f)
                pill = call.color == lumo::withAlpha(c.color, 46) && std::abs(call.y + call.h / 2 - ym) < 1e-3f &&
                       std::abs(call.w - (7 * 0.95f * static_cast<float>(std::string(c.badge).size()) + 14)) < 1e-3f;
            // The stripe leaves 4 px free above and below, so it is 39.3 - 8 = 31.3 px high.
            if (call.op == Op::Rect && call.x == kLeft + 26 && call.w == 2)
                stripe = call.y == y + 4 && call.h == kRow - 8 && call.color == lumo::withAlpha(c.color, 150);
        }
        EXPECT_TRUE(pill) << c.badge;
        EXPECT_TRUE(stripe) << c.badge;
        const Call* replicas = r.findText(c.replicas);
        ASSERT_NE(replicas, nullptr) << c.replicas;
        EXPECT_EQ(replicas->color, c.replicaColor) << c.replicas;
        EXPECT_FLOAT_EQ(replicas->y, ym - 10);
        // The replica text ends 12 px before the badge column, so a longer text starts further
        // left: "3/3" at 481, and the 13 characters of "2/3  1 failed" at 411.
        const float rw = 7.0f * static_cast<float>(std::string(c.replicas).size());
        EXPECT_FLOAT_EQ(replicas->x, kLeft + 600 - 96 - rw - 12);
    }
}

TEST(SwarmServiceTree, ServiceMissingFromTheSnapshotIsDownWithTheCountsOfItsId) {
    TreeFixture f;
    f.tree.rows.push_back(serviceRow("shop", "s-gone", "gone"));
    // Two of two running would be Ok if the counts decided. The badge must read DOWN because the
    // service is not in the snapshot, while the text still shows the stored counts.
    f.tree.counts["s-gone"] = swarm::ReplicaCounts{.desired = 2, .running = 2};
    MeshRecorder r = f.paintRow(5);
    ASSERT_NE(r.findText("DOWN"), nullptr);
    EXPECT_EQ(r.findText("DOWN")->color, themeErrorColor(f.theme));
    EXPECT_NE(r.findText("2/2"), nullptr);

    // Dropping the snapshot empties the counts as well, which is why the row reads 0/0.
    f.tree.setSnapshot(nullptr);  // no snapshot at all: every service row is down
    MeshRecorder none = f.paintRow(2);
    EXPECT_NE(none.findText("DOWN"), nullptr);
    EXPECT_NE(none.findText("0/0"), nullptr);
}

TEST(SwarmServiceTree, SuffixFollowsTheCountsInAmberAndPushesThemLeft) {
    TreeFixture f;
    f.tree.suffixFor = [](const std::string& id) { return id == "s-api" ? std::string(" scaling") : std::string(); };
    MeshRecorder r = f.paintRow(2);
    const Call* counts = r.findText("3/3");
    const Call* suffix = r.findText(" scaling");
    ASSERT_NE(counts, nullptr);
    ASSERT_NE(suffix, nullptr);
    // "3/3" takes 21 px and " scaling" 56 px. Both are right-aligned as one block, so the counts
    // start at 610 - 96 - 56 - 21 - 12 = 425 and the suffix follows at 446.
    EXPECT_FLOAT_EQ(counts->x, kLeft + 600 - 96 - 21 - 56 - 12);
    EXPECT_FLOAT_EQ(suffix->x, counts->x + 21);
    EXPECT_EQ(suffix->color, themeWarningColor(f.theme));
    // A service without a suffix draws no empty text.
    MeshRecorder other = f.paintRow(3);
    EXPECT_EQ(other.texts().size(), 3u);  // name, badge, counts
}

TEST(SwarmServiceTree, MiniBarFillsTheGapOnlyWhenMoreThanFiftyPixelsAreFree) {
    TreeFixture f;
    // Row 2, "api" (3 letters at 1.1) then "3/3": the gap between name and counts is the row width − 188.1.
    const auto bar = [](const MeshRecorder& r) {
        for (const Call& c : r.calls)
            if (c.op == Op::RoundedRect && c.h == 6) return c;
        return Call{};
    };
    // The 188.1 px are 36 before the name, 23.1 for the name, 21 for the counts, 12 of spacing and
    // 96 for the badge column. This width leaves 49.5 px free, just too little.
    EXPECT_EQ(bar(f.paintRow(2, 188.1f + 49.5f)).h, 0);
    const float width = 188.1f + 50.5f;
    const Call wide = bar(f.paintRow(2, width));
    ASSERT_EQ(wide.h, 6);
    const float nameEnd = kLeft + 36 + 7 * 1.1f * 3;
    // The bar keeps 14 px from the name and 12 px from the counts, so a gap of 50.5 px leaves a
    // bar of 24.5 px.
    EXPECT_NEAR(wide.x, nameEnd + 14, 1e-3);
    EXPECT_NEAR(wide.x + wide.w, kLeft + width - 96 - 21 - 12 - 12, 1e-3);
    EXPECT_NEAR(wide.y, kTop + 2 * kRow + kRow / 2 - 3, 1e-3);
}

TEST(SwarmServiceTree, HighlightFollowsTheSelectedIdAndStaleDataIsDimmed) {
    TreeFixture f;
    const lumo::Color accentFallback = lumo::rgba(0x60, 0x7e, 0xcd);
    const lumo::Color altFallback = lumo::rgba(0x20, 0x22, 0x30);
    // A row background is the only plain rectangle as wide as the row. Colour 0 stands for no
    // background drawn.
    const auto background = [](const MeshRecorder& r) {
        for (const Call& c : r.calls)
            if (c.op == Op::Rect && c.w == 600) return c.color;
        return lumo::Color{0};
    };
    // s-db is on row 1, an odd row, so the highlight also has to take the place of the alternate
    // row colour.
    f.tree.selectedServiceId = "s-db";
    f.tree.selectSingle(2);  // the list's own selection is not drawn
    EXPECT_EQ(background(f.paintRow(1)), lumo::withAlpha(accentFallback, 60));
    EXPECT_EQ(background(f.paintRow(3)), lumo::withAlpha(altFallback, 90));  // odd row
    EXPECT_EQ(background(f.paintRow(2)), lumo::Color{0});                   // even row: no fill
    f.tree.selectedServiceId = "s-api";

    f.tree.dimmed = true;
    MeshRecorder dimmed = f.paintRow(2);
    // The expected colours go through the renderer's own opacity arithmetic, so rounding of the
    // alpha value cannot make the comparison fail.
    lumo::test::FakeRenderer faded;
    faded.pushOpacity(0.6f);
    EXPECT_EQ(background(dimmed), faded.applyOpacity(lumo::withAlpha(accentFallback, 60)));
    EXPECT_EQ(dimmed.findText("OK")->color, faded.applyOpacity(themeSuccessColor(f.theme)));
    EXPECT_FLOAT_EQ(dimmed.currentOpacity(), 1.0f);  // pushed and popped within the row
}

TEST(SwarmServiceTree, PaintDrawsOnlyTheVisibleRows) {
    TreeFixture f;
    f.tree.rows.clear();
    for (int i = 0; i < 1000; ++i)
        f.tree.rows.push_back(serviceRow("shop", "s-" + std::to_string(i), "svc-" + std::to_string(i)));
    // The extra pixel puts row 499 wholly above the list and cuts 1 px off row 500, so the two
    // checks at the end test the exact upper limit.
    f.tree.scroll = 500 * kRow + 1;
    lumo::test::FakeRenderer r;
    r.beginFrame(0);
    f.tree.paint(r, f.theme);
    int names = 0;
    // Badges and counts are texts too, so the rows are counted by the prefix of their names.
    for (const Call& c : r.texts())
        if (c.text.rfind("svc-", 0) == 0) ++names;
    // Rows 500 to 510 touch the 400 px of the list, 11 in all; the limit leaves room for one more
    // at the edge.
    EXPECT_LE(names, 12);  // 400 px of 39.3 px rows
    EXPECT_NE(r.findText("svc-500"), nullptr);
    EXPECT_EQ(r.findText("svc-499"), nullptr);
}

} // namespace
} // namespace ovrin::test
