/*
 * Checks how swarm nodes, tasks and audit entries become table text, and how the table that shows
 * them sorts, colours and reports its rows. Builders turn the state into rows of strings, and the
 * status colour is then chosen from the cell's string alone, so wording and colour rules have to
 * change together. The table keeps its data rows in place and sorts through an order vector, so a
 * press on a view row must be mapped back before a callback gets it. Presses are timed by a
 * replaceable clock in nanoseconds, which the fixture moves by hand.
 */
#include "swarm/ui/SwarmStateTable.h"

#include "lumo/Theme.h"
#include "tests/lumo/FakeRenderer.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace ovrin {
namespace {

using lumo::test::FakeRenderer;
using swarm::NodeAvailability;
using swarm::NodeReachability;
using swarm::NodeRole;
using swarm::NodeState;
using swarm::TaskState;

// Turns milliseconds into the nanoseconds that the table's clock counts in.
constexpr int64_t kMs = 1'000'000;
constexpr int64_t kGiB = 1LL << 30;
constexpr int64_t kMiB = 1LL << 20;

// Every key has its own red value, so a colour taken from the wrong key cannot pass by accident.
lumo::Theme namedTheme() {
    lumo::Theme t;
    t.colors = {{"error", lumo::rgba(1, 0, 0)},   {"warning", lumo::rgba(2, 0, 0)}, {"success", lumo::rgba(3, 0, 0)},
                {"textDim", lumo::rgba(4, 0, 0)}, {"text", lumo::rgba(5, 0, 0)},    {"surface", lumo::rgba(6, 0, 0)},
                {"accent", lumo::rgba(7, 0, 0)}};
    return t;
}

swarm::SwarmNode node(std::string host, NodeRole role, NodeState state, int64_t cpus, int64_t memory) {
    swarm::SwarmNode n;
    n.hostname = std::move(host);
    n.role = role;
    // Derived from the role, so that the two fields never contradict each other in a test node.
    n.isManager = role == NodeRole::Manager;
    n.state = state;
    n.availability = NodeAvailability::Active;
    n.nanoCpus = cpus;
    n.memoryBytes = memory;
    return n;
}

TEST(SwarmStateTableTest, NodeRowsSpellOutRoleStatusAndReservations) {
    auto leader = node("m1", NodeRole::Manager, NodeState::Ready, 4'000'000'000, 8 * kGiB);
    leader.leader = true;
    leader.engineVersion = "24.0.7";
    leader.runningTasks = 3;
    leader.reservedNanoCpus = 1'500'000'000;
    leader.reservedMemoryBytes = 512 * kMiB;
    // A CPU total of 0 means there is nothing to compare a reservation with, so that cell becomes
    // "-", while the memory cell still reads "0 / 8.0 GiB".
    auto lost = node("m2", NodeRole::Manager, NodeState::Ready, 0, 8 * kGiB);
    lost.reachability = NodeReachability::Unreachable;
    lost.availability = NodeAvailability::Drain;
    auto odd = node("w1", NodeRole::Unknown, NodeState::Unknown, 2'000'000'000, 0);
    odd.availability = NodeAvailability::Unknown;
    // A worker never reports manager reachability; a stray "unreachable" must not be shown for it.
    auto worker = node("w2", NodeRole::Worker, NodeState::Down, 1'000'000'000, 3 * kGiB / 2);
    worker.reachability = NodeReachability::Unreachable;
    worker.availability = NodeAvailability::Pause;

    const auto rows = buildNodeRows({leader, lost, odd, worker});
    ASSERT_EQ(rows.size(), 4u);
    // The reservation cells show used and total: 1.5 of 4 billion nano CPUs give "1.5 / 4.0". Each
    // memory figure picks its own unit, so 512 MiB can stand beside 8.0 GiB.
    EXPECT_EQ(rows[0], (SwarmTableRow{"m1", "manager", "active", "Ready", "yes", "24.0.7", "3", "1.5 / 4.0",
                                      "512 MiB / 8.0 GiB"}));
    EXPECT_EQ(rows[1], (SwarmTableRow{"m2", "manager", "drain", "Ready (unreachable)", "", "", "0", "-",
                                      "0 / 8.0 GiB"}));
    EXPECT_EQ(rows[2], (SwarmTableRow{"w1", "unknown", "unknown", "Unknown", "", "", "0", "0.0 / 2.0", "-"}));
    EXPECT_EQ(rows[3], (SwarmTableRow{"w2", "worker", "pause", "Down", "", "", "0", "0.0 / 1.0", "0 / 1.5 GiB"}));
    // Cells are matched to columns by position, so a column added on one side only would shift
    // every cell after it.
    EXPECT_EQ(nodeTableColumns().size(), rows[0].size());
    EXPECT_TRUE(buildNodeRows({}).empty());
}

TEST(SwarmStateTableTest, TaskLabelsStateTitlesAndRows) {
    struct Case {
        std::string service, node;
        int32_t slot;
        std::string label;
    };
    // A slot above zero wins and hides the node, as in "web.3". Without one the node is named, and
    // if that is empty too the service name stands alone. An empty service name becomes "task",
    // and a slot of -1 counts as none.
    for (const Case& c : {Case{"web", "db-2", 0, "web on db-2"}, Case{"web", "db-2", 3, "web.3"},
                          Case{"", "", 0, "task"}, Case{"", "n1", 0, "task on n1"}, Case{"", "", 2, "task.2"},
                          Case{"web", "", -1, "web"}}) {
        swarm::SwarmTask t;
        t.serviceName = c.service;
        t.nodeName = c.node;
        t.slot = c.slot;
        EXPECT_EQ(taskLabel(t), c.label) << c.service << "/" << c.node << "/" << c.slot;
    }
    EXPECT_EQ(taskStateTitle(0), "Unknown");
    EXPECT_EQ(taskStateTitle(1), "New");
    EXPECT_EQ(taskStateTitle(9), "Running");
    EXPECT_EQ(taskStateTitle(15), "Orphaned");
    // 15 is the last state with a title; the numbers on both sides of the range have to fall back
    // to "Unknown".
    EXPECT_EQ(taskStateTitle(16), "Unknown");
    EXPECT_EQ(taskStateTitle(-1), "Unknown");

    swarm::SwarmTask a;
    a.serviceName = "api";
    a.slot = 2;
    a.nodeName = "n1";
    a.desiredState = TaskState::Running;
    a.currentState = TaskState::Failed;
    a.error = "exit 1";
    swarm::SwarmTask b;
    b.serviceName = "agent";
    b.nodeName = "n2";
    // Null entries are skipped and leave no blank row, so a row's index can differ from the index
    // of its task in the input.
    const auto rows = buildTaskRows({&a, nullptr, &b});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (SwarmTableRow{"api.2", "api", "n1", "Running", "Failed", "exit 1"}));
    // Neither state was set on this task, so both columns show the default.
    EXPECT_EQ(rows[1], (SwarmTableRow{"agent on n2", "agent", "n2", "Unknown", "Unknown", ""}));
}

TEST(SwarmStateTableTest, CpuAndMemoryFormats) {
    EXPECT_EQ(formatCpus(4'000'000'000), "4.0");
    // 0.25 lies exactly between two results and comes out as 0.2, not 0.3.
    EXPECT_EQ(formatCpus(250'000'000), "0.2");
    EXPECT_EQ(formatMemory(0), "0");
    EXPECT_EQ(formatMemory(-5), "0");
    // The unit is chosen before rounding: one byte less than a GiB still counts in MiB and is then
    // rounded up to 1024.
    EXPECT_EQ(formatMemory(kGiB - 1), "1024 MiB");
    EXPECT_EQ(formatMemory(kGiB), "1.0 GiB");
    // A small positive amount keeps its unit, unlike zero or a negative one, which give a bare
    // "0".
    EXPECT_EQ(formatMemory(kMiB / 2), "0 MiB");
    // A total of zero or less gives "-" whatever is used, whereas zero used of a real total is
    // written out.
    EXPECT_EQ(formatUsedOfTotal(1, 0, formatCpus), "-");
    EXPECT_EQ(formatUsedOfTotal(1, -1, formatMemory), "-");
    EXPECT_EQ(formatUsedOfTotal(0, 2 * kGiB, formatMemory), "0 / 2.0 GiB");
}

TEST(SwarmStateTableTest, StatusColoursPerTable) {
    const lumo::Theme theme = namedTheme();
    const lumo::Theme bare;  // no keys: the fallbacks
    const lumo::Color red = theme.colors.at("error"), amber = theme.colors.at("warning"),
                      grey = theme.colors.at("textDim");
    SwarmNodeTable nodes;
    SwarmTaskTable tasks;
    SwarmAuditTable audit;
    struct Case {
        // The call goes through the base class, so each table's own colour rule has to be reached
        // from there.
        const SwarmStateTable* table;
        std::string cell;
        lumo::Color colour;
    };
    // Colour 0 means that the cell keeps its normal text colour. Matching is exact and depends on
    // case: "failed" is red in the audit table but an unknown word to the task table. Unknown
    // words turn amber for nodes and tasks and stay uncoloured in the audit table. A node that is
    // both down and unreachable is red, because down weighs more.
    const Case cases[] = {
        {&nodes, "Down", red},
        {&nodes, "Disconnected", red},
        {&nodes, "Down (unreachable)", red},
        {&nodes, "Ready (unreachable)", amber},
        {&nodes, "Ready", 0},
        {&nodes, "Unknown", amber},
        {&nodes, "", amber},
        {&tasks, "Failed", red},
        {&tasks, "Rejected", red},
        {&tasks, "Orphaned", red},
        {&tasks, "Shutdown", grey},
        {&tasks, "Complete", grey},
        {&tasks, "Remove", grey},
        {&tasks, "Running", 0},
        {&tasks, "Pending", amber},
        {&tasks, "failed", amber},
        {&audit, "failed", red},
        {&audit, "blocked", amber},
        {&audit, "in-flight", amber},
        {&audit, "ok", 0},
        {&audit, "Failed", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(c.table->statusColor(theme, c.cell), c.colour) << c.cell;
    // These indices have to follow the column sets: 3 is "Status" for nodes and 4 is "Current" for
    // tasks.
    EXPECT_EQ(nodes.statusColumn(), 3);
    EXPECT_EQ(tasks.statusColumn(), 4);
    EXPECT_EQ(audit.statusColumn(), 4);
    EXPECT_EQ(nodes.statusColor(bare, "Down"), lumo::rgba(0xd6, 0x60, 0x60));
    EXPECT_EQ(nodes.statusColor(bare, "Unknown"), lumo::rgba(0xe2, 0xa0, 0x4a));
    EXPECT_EQ(tasks.statusColor(bare, "Complete"), lumo::rgba(0x8c, 0x90, 0xa0));
}

// A task table of five rows laid out 412 wide (400 for the columns), 400 high.
struct TableFixture {
    TableFixture() {
        table.columns = taskTableColumnSet();
        // The Error cells hold numbers in mixed order, so that sorting by them changes the place
        // of the rows.
        table.setRows({{"a", "x", "n", "-", "Failed", "3"},
                       {"b", "x", "n", "-", "Running", "1"},
                       {"c", "x", "n", "-", "Complete", "5"},
                       {"d", "x", "n", "-", "Pending", "2"},
                       {"e", "x", "n", "-", "Shutdown", "4"}});
        // Of the 412 px, 12 are the scrollbar gutter. The Error column starts at 400 * 5.9 / 8.9 =
        // 265, so a press at x = 300 falls on its header.
        table.layout(r, lumo::Rect{0, 0, 412, 400});
        // The callbacks capture this, so the fixture must not be copied. Reading now through the
        // clock lets a test set the gap between two presses exactly.
        table.clockNs = [this] { return now; };
        table.onSelect = [this](int row) { selects.push_back(row); };
        table.onActivate = [this](int row) { activations.push_back(row); };
        table.onContextMenu = [this](int row, float, float) { menus.push_back(row); };
    }
    // The header is 30 px high, so the middle of view row 1 lies at 30 + 1.5 * 31.3 = 76.95. The
    // argument is a view row, not a data row.
    float rowY(int viewRow) const { return 30 + (static_cast<float>(viewRow) + 0.5f) * table.rowHeight; }
    void sortErrorDescending() {
        // The first press sorts ascending and the second one turns the order round.
        table.onMouseDown(table.bounds.x + 300, 10, 0, false, false);  // the Error column's header
        table.onMouseDown(table.bounds.x + 300, 10, 0, false, false);
        // Moves the clock well past the double-press window, so the next press on a row cannot
        // pair with the header presses.
        now += 1000 * kMs;
    }
    void paint() {
        r.beginFrame(0);
        table.paint(r, theme);
    }
    FakeRenderer r;
    lumo::Theme theme = namedTheme();
    SwarmTaskTable table;
    // Starts far from 0, the initial value of lastPressNs, so the very first press is not taken
    // for the second of a pair.
    int64_t now = 5'000 * kMs;
    std::vector<int> selects, activations, menus;
};

TEST(SwarmStateTableTest, ConstructionState) {
    SwarmNodeTable t;
    EXPECT_NEAR(t.rowHeight, 31.3f, 1e-4);
    EXPECT_FLOAT_EQ(t.scale, 1.1f);
    // -1 means unsorted: the rows are then shown in the order they were given.
    EXPECT_EQ(t.sortColumn, -1);
    EXPECT_TRUE(t.sortAscending);
    EXPECT_TRUE(t.resizable);
    EXPECT_FLOAT_EQ(t.minColumnWidth, 44);
    EXPECT_EQ(t.lastPressNs, 0);
    EXPECT_TRUE(t.columns.empty() && t.rows.empty() && t.order.empty());
    const auto nodeCols = nodeTableColumnSet();
    ASSERT_EQ(nodeCols.size(), 9u);
    EXPECT_EQ(nodeCols[3].title, "Status");
    EXPECT_FLOAT_EQ(nodeCols[3].weight, 2.0f);
    EXPECT_EQ(taskTableColumns(), (std::vector<std::string>{"Task", "Service", "Node", "Desired", "Current", "Error"}));
}

TEST(SwarmStateTableTest, DoublePressReportsTheDataRowOfASortedTable) {
    // The third displayed row of the table sorted descending by Error is data row 0.
    const float third = 30 + 2.5f * 31.3f;
    struct Case {
        int64_t gapMs;
        float x1, y1, x2, y2;
        bool activates;
        const char* what;
    };
    // The time limit is exclusive, 449 ms pairs and 450 does not, while a distance of 5 px still
    // counts and 6 does not. In the last two cases both presses are close enough in time and
    // place, but the second one misses the rows: y = 28 is in the header and x = 401 is beyond the
    // 400 px of the columns.
    const Case cases[] = {
        {449, 200, third, 205, third + 5, true, "449 ms, 5 px"},
        {449, 200, third, 195, third - 5, true, "449 ms, -5 px"},
        {450, 200, third, 200, third, false, "450 ms"},
        {100, 200, third, 206, third, false, "6 px right"},
        {100, 200, third, 200, third - 6, false, "6 px up"},
        {100, 200, 32, 200, 28, false, "second press on the header"},
        {100, 397, third, 401, third, false, "second press in the scrollbar gutter"},
    };
    for (const Case& c : cases) {
        TableFixture f;
        f.sortErrorDescending();
        // The Error values 5, 4, 3, 2, 1 belong to data rows 2, 4, 0, 3, 1, so view row 2 is data
        // row 0. Reporting the view row by mistake would give 2.
        ASSERT_EQ(f.table.order, (std::vector<int>{2, 4, 0, 3, 1}));
        f.table.onMouseDown(c.x1, c.y1, 0, false, false);
        f.now += c.gapMs * kMs;
        f.table.onMouseDown(c.x2, c.y2, 0, false, false);
        if (c.activates) EXPECT_EQ(f.activations, std::vector<int>{0}) << c.what;
        else EXPECT_TRUE(f.activations.empty()) << c.what;
    }
    TableFixture f;
    f.sortErrorDescending();
    f.table.onMouseDown(200, third, 0, false, false);
    EXPECT_EQ(f.selects, std::vector<int>{0});  // the selection reports the data row too
}

TEST(SwarmStateTableTest, EveryPrimaryPressRestartsThePairAndSecondaryPressesAreIgnored) {
    TableFixture f;
    const float y = f.rowY(1);
    f.table.onMouseDown(100, y, 0, false, false);
    f.now += 300 * kMs;
    f.table.onMouseDown(100, y, 1, false, false);  // secondary: not part of a pair
    // The time is still that of the first press, so the primary press at 5400 ms is measured from
    // 5000 ms and pairs after 400 ms.
    EXPECT_EQ(f.table.lastPressNs, 5'000 * kMs);
    f.now += 100 * kMs;
    f.table.onMouseDown(100, y, 0, false, false);
    EXPECT_EQ(f.activations, std::vector<int>{1});
    f.now += 100 * kMs;
    // An activation does not clear the stored press, so three quick presses activate twice.
    f.table.onMouseDown(100, y, 0, false, false);  // a third press pairs with the second
    EXPECT_EQ(f.activations, (std::vector<int>{1, 1}));
    // Far apart in time, then a press 5 px lower within the window pairs again.
    f.now += 2000 * kMs;
    // Two seconds after the last press this one only starts a new pair; the activation counted
    // below comes from the press after it.
    f.table.onMouseDown(100, y, 0, false, false);
    f.now += 10 * kMs;
    f.table.onMouseDown(100, y + 5, 0, false, false);
    EXPECT_EQ(f.activations.size(), 3u);
}

TEST(SwarmStateTableTest, DoublePressBelowTheLastRowActivatesNothing) {
    TableFixture f;
    const float lastBottom = 30 + 5 * f.table.rowHeight;
    // The rows end at 30 + 5 * 31.3 = 186.5. The two presses are 4 px and 100 ms apart, near
    // enough to pair, so only the missing row under the second one prevents the activation.
    f.table.onMouseDown(100, lastBottom - 2, 0, false, false);
    ASSERT_EQ(f.table.selected, 4);
    f.now += 100 * kMs;
    f.table.onMouseDown(100, lastBottom + 2, 0, false, false);
    EXPECT_TRUE(f.activations.empty());
    EXPECT_EQ(f.table.selected, 4);
}

TEST(SwarmStateTableTest, SecondaryPressSelectsAndReportsTheDataRow) {
    TableFixture f;
    f.sortErrorDescending();
    // The five rows end at 186.5, so y = 390 is empty space. With no selection to fall back on, no
    // menu is reported.
    f.table.onMouseDown(100, 390, 1, false, false);  // below the last row, nothing selected
    EXPECT_TRUE(f.menus.empty());
    EXPECT_TRUE(f.table.onMouseDown(100, f.rowY(1), 1, false, false));
    // View row 1 is data row 4 in the descending order, and both the menu and the selection report
    // the data row.
    EXPECT_EQ(f.menus, std::vector<int>{4});
    EXPECT_EQ(f.selects, std::vector<int>{4});
    f.table.onMouseDown(100, 390, 1, false, false);  // below the rows again: the selected row is reported
    EXPECT_EQ(f.menus, (std::vector<int>{4, 4}));
    EXPECT_TRUE(f.activations.empty());
}

TEST(SwarmStateTableTest, ReplacedRowsKeepTheSortAndSelectionMapsThroughIt) {
    TableFixture f;
    f.sortErrorDescending();
    f.table.setRows({{"p", "", "", "", "", "10"}, {"q", "", "", "", "", "30"}, {"r", "", "", "", "", "20"}});
    EXPECT_EQ(f.table.rowCount(), 3);
    // The new values 10, 30, 20 are sorted at once by the column and direction chosen before,
    // which gives data rows 1, 2, 0. An order left over from the old five rows would point past
    // the end.
    EXPECT_EQ(f.table.order, (std::vector<int>{1, 2, 0}));
    f.table.onMouseDown(100, f.rowY(0), 0, false, false);
    EXPECT_EQ(f.selects, std::vector<int>{1});
    f.table.onSelectionChanged(-1);
    // The order has three entries, so -1 and 7 cannot be mapped. They are handed on unchanged, and
    // a receiver has to check the range itself; -1 tells it that nothing is selected.
    f.table.onSelectionChanged(7);  // outside the view order: passed through
    EXPECT_EQ(f.selects, (std::vector<int>{1, -1, 7}));
}

TEST(SwarmStateTableTest, RowFieldsPairTitlesWithCells) {
    SwarmTaskTable t;
    t.columns = taskTableColumnSet();
    // Cells missing from a short row become empty strings, so even an empty row gives all six
    // pairs. Only an index outside the rows gives an empty list.
    t.setRows({{"web.1", "web"}, {}});
    EXPECT_EQ(t.rowFields(0), (std::vector<std::pair<std::string, std::string>>{
                                  {"Task", "web.1"}, {"Service", "web"}, {"Node", ""}, {"Desired", ""},
                                  {"Current", ""}, {"Error", ""}}));
    EXPECT_EQ(t.rowFields(1).size(), 6u);
    EXPECT_TRUE(t.rowFields(-1).empty());
    EXPECT_TRUE(t.rowFields(2).empty());
}

TEST(SwarmStateTableTest, StatusCellIsRepaintedInItsColour) {
    TableFixture f;
    f.sortErrorDescending();  // view rows: Complete, Shutdown, Failed, Pending, Running
    f.table.onMouseDown(100, f.rowY(2), 0, false, false);  // select view row 2 (Failed)
    // The wider layout comes after the press, so the selection also has to survive a new layout.
    // It leaves 800 px for the columns, enough for every status text to fit its cell.
    f.table.layout(f.r, lumo::Rect{0, 0, 812, 400});
    f.paint();
    const lumo::Theme& th = f.theme;
    // Column 4 starts at 800 * (1.5 + 1.3 + 1 + 1) / 8.9 and is 800 * 1.1 / 8.9 - 4 wide.
    const float cellX = 800.0f * 4.8f / 8.9f, cellW = 800.0f * 1.1f / 8.9f - 4;
    auto statusTexts = [&](const std::string& s) {
        std::vector<FakeRenderer::Call> out;
        for (const auto& c : f.r.texts())
            if (c.text == s) out.push_back(c);
        return out;
    };
    struct Case {
        std::string cell;
        int viewRow;
        // No value means that the cell is not repainted and its text appears once, in the normal
        // text colour.
        std::optional<lumo::Color> colour;
    };
    for (const Case& c : {Case{"Complete", 0, th.colors.at("textDim")}, Case{"Shutdown", 1, th.colors.at("textDim")},
                          Case{"Failed", 2, th.colors.at("error")}, Case{"Pending", 3, th.colors.at("warning")},
                          Case{"Running", 4, std::nullopt}}) {
        const auto calls = statusTexts(c.cell);
        const float rowTop = 30 + static_cast<float>(c.viewRow) * f.table.rowHeight;
        if (!c.colour) {
            ASSERT_EQ(calls.size(), 1u) << c.cell;
            EXPECT_EQ(calls[0].color, th.colors.at("text"));
            continue;
        }
        ASSERT_EQ(calls.size(), 2u) << c.cell;  // the base's text, then the coloured one on top
        EXPECT_EQ(calls[1].color, *c.colour) << c.cell;
        // The coloured text has to cover the base's text exactly: 10 px from the left of the cell
        // and (31.3 - 21.3) / 2 = 5 px below the top of the row.
        EXPECT_NEAR(calls[1].x, cellX + 10, 1e-3);
        EXPECT_NEAR(calls[1].y, rowTop + (f.table.rowHeight - 21.3f) / 2, 1e-3);
        EXPECT_FLOAT_EQ(calls[1].scale, 1.1f);
        EXPECT_NEAR(calls[1].clip.w, 800, 1e-3);  // a text that fits its cell is drawn under the list's clip
    }
    // Behind the repainted cell: the surface, then the selection (row 2) or the odd-row stripe (rows 1, 3).
    std::vector<lumo::Color> fills;
    // Only fills with the position and width of the status cell are kept, so the stripes and
    // highlights of whole rows drop out.
    for (const auto& c : f.r.ofOp(FakeRenderer::Op::Rect))
        if (std::abs(c.x - cellX) < 1e-3 && std::abs(c.w - cellW) < 1e-3) fills.push_back(c.color);
    const lumo::Color surface = th.colors.at("surface"), stripe = lumo::rgba(255, 255, 255, 6),
                      chosen = lumo::withAlpha(th.colors.at("accent"), 90);
    // In paint order: one fill for Complete, two each for Shutdown, Failed and Pending, and none
    // for Running, which has no colour of its own. The surface comes first to hide the base's text
    // under the new one.
    EXPECT_EQ(fills, (std::vector<lumo::Color>{surface, surface, stripe, surface, chosen, surface, stripe}));
}

TEST(SwarmStateTableTest, StatusTextWiderThanItsCellIsClippedToIt) {
    TableFixture f;
    f.table.layout(f.r, lumo::Rect{0, 0, 212, 400});  // Current: 200 * 1.1 / 8.9 - 4 = 20.7 px
    // "Failed" needs 6 * 7 * 1.1 = 46.2 px and the cell has 20.7, so without a clip the text would
    // run into the Error column.
    f.paint();
    const float cellX = 200.0f * 4.8f / 8.9f, cellW = 200.0f * 1.1f / 8.9f - 4;
    const FakeRenderer::Call* coloured = nullptr;
    // The base draws the same word in the normal text colour, so the colour is needed to find the
    // repainted one.
    for (const auto& c : f.r.texts())
        if (c.text == "Failed" && c.color == f.theme.colors.at("error")) coloured = &c;
    ASSERT_NE(coloured, nullptr);
    ASSERT_TRUE(coloured->clipped);
    EXPECT_NEAR(coloured->clip.x, cellX, 1e-3);
    EXPECT_NEAR(coloured->clip.w, cellW, 1e-3);
    EXPECT_NEAR(coloured->clip.h, f.table.rowHeight, 1e-3);
    // The clip is popped again: the next row's first cell is clipped to its own column.
    const FakeRenderer::Call* next = f.r.findText("b");
    ASSERT_NE(next, nullptr);
    EXPECT_NEAR(next->clip.x, 0, 1e-3);
}

TEST(SwarmStateTableTest, NoStatusPaintingForShortRowsOrWithoutWeights) {
    TableFixture f;
    // The row has no cell at index 4, so the status painting has to stop before it reads one.
    f.table.setRows({{"a", "b"}});
    f.paint();
    EXPECT_EQ(f.r.texts().size(), 6u + 2u);  // six header titles, two cells
    // With all weights at zero there is no sum to divide by, so the status cell has no place to be
    // painted in. The word must then appear once, from the base alone.
    for (auto& c : f.table.columns) c.weight = 0;
    f.table.setRows({{"a", "x", "n", "Running", "Failed", ""}});
    f.paint();
    int failed = 0;
    for (const auto& c : f.r.texts()) failed += c.text == "Failed";
    EXPECT_EQ(failed, 1);
}

} // namespace
} // namespace ovrin
